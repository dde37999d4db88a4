// Identity request codes against Debian's own QR tools: our pictures read by zbarimg and
// ZXingReader, qrencode's pictures read by our reader.
#include "Jab.h"
#include "QrReader.h"

#include <QtCore/QProcess>
#include <QtCore/QRandomGenerator>
#include <QtCore/QTemporaryDir>
#include <QtGui/QPainter>

#include <gtest/gtest.h>

namespace
{
// The same seed gives the same bytes, so a failing size can be repeated.
QByteArray bytesOf(int size, quint32 seed)
{
    QByteArray data(size, Qt::Uninitialized);
    QRandomGenerator random(seed);
    for (char &c : data)
        c = char(random.bounded(256));
    return data;
}

// A status of -1 stands for a program that did not start, crashed or did not finish in time.
struct ToolRun {
    int status = -1;
    QByteArray out;
};

ToolRun run(const QString &program, const QStringList &arguments, const QByteArray &input = {})
{
    QProcess process;
    process.start(program, arguments);
    ToolRun result;
    if (!process.waitForStarted(10000))
        return result;
    process.write(input);
    // Ends the tool's standard input; a program that reads to the end of its input would otherwise
    // wait until the timeout.
    process.closeWriteChannel();
    process.waitForFinished(60000);
    result.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = process.readAllStandardOutput();
    return result;
}

// A picture as a viewer shows it: each module four pixels wide, 32-bit colour.
QImage enlarged(const QImage &code)
{
    // Fast transformation repeats pixels, which keeps the module edges sharp.
    return code.scaled(code.size() * 4, Qt::IgnoreAspectRatio, Qt::FastTransformation)
        .convertToFormat(QImage::Format_ARGB32);
}

// qrencode's own picture of the data (8-bit mode, error correction M).
QImage qrencodePicture(const QTemporaryDir &dir, const QByteArray &data, const QString &name)
{
    const QString file = dir.filePath(name);
    // The data goes in through standard input, so zero bytes and line breaks reach the tool
    // unchanged.
    const ToolRun made = run(QStringLiteral("qrencode"),
                             {QStringLiteral("-8"), QStringLiteral("-l"), QStringLiteral("M"),
                              QStringLiteral("-s"), QStringLiteral("3"), QStringLiteral("-o"), file},
                             data);
    EXPECT_EQ(made.status, 0);
    return QImage(file);
}

// The parameter is the number of data bytes; the test also uses it as the random seed.
class JabCodes : public ::testing::TestWithParam<int>
{
};

// Binary data of every byte value, small to near the limit of one symbol, reads back
// byte for byte with zbarimg, ZXingReader and our own decoder.
TEST_P(JabCodes, PicturesReadBackWithDebianReadersAndOurs)
{
    const QByteArray data = bytesOf(GetParam(), quint32(GetParam()));
    const QImage code = createJab(data, 8, 1, 1, 1, 1);
    ASSERT_FALSE(code.isNull());
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("code.png"));
    ASSERT_TRUE(enlarged(code).save(file));

    const ToolRun zbar =
        run(QStringLiteral("zbarimg"), {QStringLiteral("-q"), QStringLiteral("--raw"),
                                        QStringLiteral("-Sbinary"), QStringLiteral("-1"), file});
    ASSERT_EQ(zbar.status, 0);
    QByteArray zbarBytes = zbar.out;
    // Takes off one line break added by the tool, and only when the output is exactly one byte too
    // long. Data that itself ends in '\n' is thus left whole.
    if (zbarBytes.size() == data.size() + 1 && zbarBytes.endsWith('\n'))
        zbarBytes.chop(1);
    EXPECT_EQ(zbarBytes, data);

    const ToolRun zxing = run(QStringLiteral("ZXingReader"), {QStringLiteral("-bytes"), file});
    ASSERT_EQ(zxing.status, 0);
    EXPECT_EQ(zxing.out, data);

    // Decodes the saved file, so our reader sees the same picture as the two tools.
    EXPECT_EQ(decodeJabFromQImage(QImage(file)), data);
    // Grown as the import form scales a picture (longer side 640, smooth) it still reads.
    const QImage picture(file);
    // Pictures are only grown here, never shrunk. One byte gives 21 modules and 8 of quiet zone,
    // 116 pixels after enlarging; 2300 bytes give 185 modules, 740 pixels, and skip this step.
    if (picture.width() <= 640) {
        EXPECT_EQ(
            decodeJabFromQImage(picture.scaled(640, 640, Qt::KeepAspectRatio, Qt::SmoothTransformation)),
            data);
    }
}

// The largest QR symbol holds 2331 bytes at level M, so 2300 is close to the limit.
INSTANTIATE_TEST_SUITE_P(Sizes, JabCodes, ::testing::Values(1, 260, 700, 1500, 2300));

TEST(Jab, DataBeyondOneSymbolOrEmptyGivesNoPicture)
{
    // 2400 bytes are more than the 2331 of the largest symbol at level M, so the encoder returns
    // nothing.
    EXPECT_TRUE(createJab(bytesOf(2400, 7)).isNull());
    EXPECT_TRUE(createJab(QByteArray()).isNull());
}

TEST(Jab, NothingDecodesFromPicturesWithoutACode)
{
    QImage noise(300, 300, QImage::Format_ARGB32);
    QRandomGenerator random(3);
    for (int y = 0; y < noise.height(); ++y)
        for (int x = 0; x < noise.width(); ++x)
            noise.setPixel(x, y, random.bounded(2) ? 0xff000000 : 0xffffffff);
    EXPECT_TRUE(decodeJabFromQImage(noise).isEmpty());
    EXPECT_TRUE(decodeJabFromQImage(QImage()).isEmpty());
    // One pixel wide, so read() returns before scanning, just as it does for the null image above.
    QImage white(1, 5000, QImage::Format_RGB32);
    white.fill(Qt::white);
    EXPECT_TRUE(decodeJabFromQImage(white).isEmpty());
}

TEST(QrReader, LuminanceWeighsRedGreenBlueInIntegers)
{
    // Three pixels a row is not a multiple of four, so the size check of 6 would reveal padded
    // rows.
    QImage image(3, 2, QImage::Format_ARGB32);
    image.setPixel(0, 0, qRgb(255, 0, 0));
    image.setPixel(1, 0, qRgb(0, 255, 0));
    image.setPixel(2, 0, qRgb(0, 0, 255));
    image.setPixel(0, 1, qRgb(255, 255, 255));
    image.setPixel(1, 1, qRgb(10, 20, 30));
    // Fully transparent, yet it counts by its colour: 23800 >> 8 = 92.
    image.setPixel(2, 1, qRgba(100, 100, 100, 0));
    const QByteArray lum = QrReader::luminance(image);
    ASSERT_EQ(lum.size(), 6);
    // The weights add up to 238: white is 237.
    const int expected[] = {
        (59 * 255) >> 8, (150 * 255) >> 8, (29 * 255) >> 8, 237, (59 * 10 + 150 * 20 + 29 * 30) >> 8,
        100 * 238 >> 8};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(uchar(lum[i]), expected[i]) << i;
}

// The picture comes from the qrencode tool and not from createJab, so the reader is tested apart
// from our own drawing.
TEST(QrReader, ReadsQrencodePicturesWithTheirLevel)
{
    QTemporaryDir dir;
    const QByteArray data = bytesOf(600, 11);
    const QrReader::Scan scan = QrReader::read(qrencodePicture(dir, data, QStringLiteral("one.png")));
    ASSERT_TRUE(scan.read);
    ASSERT_EQ(scan.codes.size(), 1);
    EXPECT_TRUE(scan.codes[0].error.isEmpty());
    EXPECT_EQ(scan.codes[0].bytes, data);
    EXPECT_EQ(scan.codes[0].ecc, 'M');
}

TEST(QrReader, FindsEveryCodeOfAPicture)
{
    QTemporaryDir dir;
    const QByteArray first = bytesOf(300, 21);
    const QByteArray second = bytesOf(320, 22);
    const QImage a = qrencodePicture(dir, first, QStringLiteral("a.png"));
    const QImage b = qrencodePicture(dir, second, QStringLiteral("b.png"));
    // The 40 extra columns leave a white strip between the two codes, beside the margins they
    // already have.
    QImage both(a.width() + b.width() + 40, qMax(a.height(), b.height()), QImage::Format_ARGB32);
    both.fill(Qt::white);
    {
        // The inner block ends the painter before the image is read.
        QPainter painter(&both);
        painter.drawImage(0, 0, a);
        painter.drawImage(a.width() + 40, 0, b);
    }
    const QrReader::Scan scan = QrReader::read(both);
    ASSERT_EQ(scan.codes.size(), 2);
    // Either order is accepted, as the reader does not promise one.
    QList<QByteArray> found{scan.codes[0].bytes, scan.codes[1].bytes};
    EXPECT_TRUE(found.contains(first));
    EXPECT_TRUE(found.contains(second));
}

TEST(QrReader, PicturesWithASideUnderTenPixelsAreNotRead)
{
    // Nine pixels on either side is too small, and the 0 by 0 size gives a null image, which is
    // not filled.
    for (const QSize size : {QSize(9, 40), QSize(40, 9), QSize(0, 0)}) {
        QImage image(size, QImage::Format_ARGB32);
        if (!image.isNull())
            image.fill(Qt::white);
        EXPECT_FALSE(QrReader::read(image).read) << size.width() << "x" << size.height();
    }
    // Ten by ten is the smallest picture that is scanned: read is true although no code is found.
    QImage small(10, 10, QImage::Format_ARGB32);
    small.fill(Qt::white);
    const QrReader::Scan scan = QrReader::read(small);
    EXPECT_TRUE(scan.read);
    EXPECT_TRUE(scan.codes.isEmpty());
}
} // namespace
