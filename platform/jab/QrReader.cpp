/*
 * Finds QR codes in a picture by reducing it to 8-bit luminance and running ZXing over that
 * buffer. Codes that fail to decode stay in the result with an error text and no bytes, so callers
 * must check the error before using the bytes.
 */
#include "QrReader.h"

#define ZX_USE_UTF8
#include <ZXing/ReadBarcode.h>

namespace QrReader
{
QByteArray luminance(const QImage &image)
{
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    const int width = argb.width();
    const int height = argb.height();
    // Rows follow each other without padding, because read() gives ZXing no row stride.
    QByteArray buffer(qsizetype(width) * height, Qt::Uninitialized);
    auto *out = reinterpret_cast<uchar *>(buffer.data());
    for (int y = 0; y < height; ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(argb.constScanLine(y));
        uchar *row = out + qsizetype(y) * width;
        for (int x = 0; x < width; ++x) {
            const QRgb pixel = line[x];
            // The weights add up to 238, so the sum stays within a byte after the shift: white
            // gives 60690 >> 8 = 237.
            row[x] =
                uchar((59 * ((pixel >> 16) & 0xff) + 150 * ((pixel >> 8) & 0xff) + 29 * (pixel & 0xff)) >> 8);
        }
    }
    return buffer;
}

Scan read(const QImage &image)
{
    Scan scan;
    if (image.isNull() || image.width() < 10 || image.height() < 10)
        return scan;
    scan.read = true;
    // The view refers to this buffer without copying it, so lum has to live until the codes are
    // read.
    const QByteArray lum = luminance(image);
    const ZXing::ImageView view(reinterpret_cast<const uint8_t *>(lum.constData()), image.width(),
                                image.height(), ZXing::ImageFormat::Lum);
    ZXing::DecodeHints hints;
    hints.setFormats(ZXing::BarcodeFormat::QRCode);
    hints.setTryHarder(true);
    hints.setTryRotate(true);
    // Without this, ZXing would leave out codes that it located but could not decode.
    hints.setReturnErrors(true);
    hints.setCharacterSet("ISO-8859-1");
    for (const ZXing::Result &result : ZXing::ReadBarcodes(view, hints)) {
        Code code;
        if (result.error()) {
            code.error = QString::fromStdString(ZXing::ToString(result.error()));
        } else {
            const ZXing::ByteArray &bytes = result.bytes();
            code.bytes = QByteArray(reinterpret_cast<const char *>(bytes.data()), qsizetype(bytes.size()));
        }
        const std::string level = result.ecLevel();
        code.ecc = level.empty() ? '?' : level.front();
        scan.codes.append(code);
    }
    return scan;
}
} // namespace QrReader
