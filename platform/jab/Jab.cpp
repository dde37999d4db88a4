/*
 * Draws bytes as a QR symbol with libqrencode and gets them back from a picture through QrReader.
 */
#include "Jab.h"

#include "QrReader.h"

#include <qrencode.h>

#include <memory>

namespace
{
constexpr int QuietZone = 4;
}

QImage createJab(const QByteArray &data, int, int, int, int, int)
{
    if (data.isEmpty())
        return {};
    // Version 0 lets libqrencode pick the smallest symbol that fits; the deleter frees it on each
    // return path.
    std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
        QRcode_encodeData(int(data.size()), reinterpret_cast<const unsigned char *>(data.constData()), 0,
                          QR_ECLEVEL_M),
        &QRcode_free);
    if (!code)
        return {};
    const int modules = code->width;
    const int side = modules + 2 * QuietZone;
    QImage image(side, side, QImage::Format_Grayscale8);
    image.fill(0xff);
    for (int y = 0; y < modules; ++y) {
        uchar *line = image.scanLine(y + QuietZone) + QuietZone;
        const unsigned char *row = code->data + qsizetype(y) * modules;
        // Bit 0 of a module byte is its colour, 1 for dark; the other bits describe the module's
        // role.
        for (int x = 0; x < modules; ++x)
            line[x] = (row[x] & 1) ? 0 : 0xff;
    }
    return image;
}

QByteArray decodeJabFromQImage(const QImage &image)
{
    const QrReader::Scan scan = QrReader::read(image);
    // Codes that were found but failed to decode are passed over.
    for (const QrReader::Code &code : scan.codes)
        if (code.error.isEmpty())
            return code.bytes;
    return {};
}
