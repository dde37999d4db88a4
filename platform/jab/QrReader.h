// QR codes in an image: the image's luminance, Y = (59 R + 150 G + 29 B) >> 8 per pixel, is
// handed to ZXing, which reports every code it finds.
#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QList>
#include <QtCore/QString>
#include <QtGui/QImage>

namespace QrReader
{
struct Code {
    QByteArray bytes;
    QString error;  // empty when the code decoded
    char ecc = '?'; // 'L', 'M', 'Q' or 'H'
};

struct Scan {
    bool read = false; // false: the image is too small (a side under 10 pixels) or null
    QList<Code> codes; // in the reader's order
};

// The 8-bit luminance of an image, rows of exactly width bytes.
QByteArray luminance(const QImage &image);
Scan read(const QImage &image);
} // namespace QrReader
