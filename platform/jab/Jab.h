// Identity request pictures. A code is one QR symbol of 8-bit data with error correction M,
// drawn one pixel per module inside a quiet zone of four modules.
#pragma once

#include <QtCore/QByteArray>
#include <QtGui/QImage>

// The code of the data; a null image when the data does not fit one symbol. The five numbers
// after the data are the callers' code options; one layout serves them all.
QImage createJab(const QByteArray &data, int colours = 8, int moduleSize = 1, int symbols = 1,
                 int eccLevel = 1, int version = 1);
// The bytes of the first code found in the image; empty when none is found.
QByteArray decodeJabFromQImage(const QImage &image);
