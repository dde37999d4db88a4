// HXR frames and the line protocol's CRC, checked against an outside CRC implementation.
#include "HXRFrame.h"

#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <gtest/gtest.h>

namespace
{

// The length is passed as a quint8, so a message may have at most 255 bytes; 256 would become 0.
// The callers here stay within that.
quint16 crcOf(const QByteArray &bytes)
{
    return HXRFrame::calcCRC(reinterpret_cast<const unsigned char *>(bytes.constData()),
                             static_cast<quint8>(bytes.size()));
}

TEST(HXRFrameTest, CrcOfKnownCommands)
{
    EXPECT_EQ(crcOf(QByteArray::fromHex("010300110004")), 0x0C14);
    EXPECT_EQ(crcOf(QByteArray::fromHex("010300150002")), 0xCFD5);
    // Without any bytes the CRC keeps its start value, 0xFFFF.
    EXPECT_EQ(crcOf(QByteArray()), 0xFFFF);
}

// python3-crcmod's predefined 'modbus' CRC over random messages of every length up to 255.
TEST(HXRFrameTest, CrcAgreesWithCrcmod)
{
    QStringList hexes;
    QList<quint16> ours;
    // The fixed seed gives the same messages on every run, so a failing index can be reproduced.
    QRandomGenerator random(12);
    // The lengths are 0, 3, 6 and so on up to 255, the largest a quint8 can hold, which makes 86
    // messages.
    for (int length = 0; length <= 255; length += 3) {
        QByteArray bytes(length, Qt::Uninitialized);
        for (char &c : bytes)
            c = static_cast<char>(random.bounded(256));
        hexes << QString::fromLatin1(bytes.toHex());
        ours << crcOf(bytes);
    }
    const QString script = QStringLiteral("import sys, crcmod.predefined\n"
                                          "f = crcmod.predefined.mkCrcFun('modbus')\n"
                                          "for line in sys.stdin.read().split():\n"
                                          "    print(f(bytes.fromhex(line[1:])))\n");
    // Debian's interpreter, where python3-crcmod lives.
    const QString interpreter = QFile::exists(QStringLiteral("/usr/bin/python3"))
                                    ? QStringLiteral("/usr/bin/python3")
                                    : QStringLiteral("python3");
    QProcess python;
    python.start(interpreter, {QStringLiteral("-c"), script});
    ASSERT_TRUE(python.waitForStarted(10000));
    // The "x" keeps the empty message visible: split() in the script would drop a blank line and
    // shift all later answers by one. The script cuts the letter off again with line[1:].
    for (const QString &hex : hexes)
        python.write(("x" + hex + "\n").toLatin1());
    // The script reads its input to the end, so it prints nothing until this channel is closed.
    // Without this line the wait below would time out.
    python.closeWriteChannel();
    ASSERT_TRUE(python.waitForFinished(30000));
    // A missing crcmod module ends the script with an error, and its message is then shown here.
    ASSERT_EQ(python.exitCode(), 0) << python.readAllStandardError().constData();
    const QList<QByteArray> lines = python.readAllStandardOutput().trimmed().split('\n');
    // Both lists must have the same length before they are compared by index.
    ASSERT_EQ(lines.size(), ours.size());
    for (int i = 0; i < lines.size(); ++i)
        EXPECT_EQ(lines[i].toUInt(), ours[i]) << "message " << i;
}

TEST(HXRFrameTest, SwapCopyExchangesEachPair)
{
    const unsigned char source[] = {0x12, 0x34, 0x56, 0x78};
    unsigned char destination[4] = {};
    // The bytes swap within each pair while the pairs keep their order: 12 34 becomes 34 12.
    HXRFrame::swapCopy(destination, source, 4);
    EXPECT_EQ(QByteArray(reinterpret_cast<char *>(destination), 4), QByteArray::fromHex("34127856"));
    EXPECT_EQ(HXRFrame::readBigEndian32(source), 0x12345678u);
}

TEST(HXRFrameTest, ClearAndCopyCoverTheHxrFields)
{
    HXRFrame frame;
    // The fields get values other than their cleared ones, so both a forgotten copy and a
    // forgotten reset would show.
    frame.time = 9;
    frame.pressure = 1;
    frame._slaveAddress = 33;
    frame._functionCode = 3;
    frame._rawPressure = 14696;
    frame._rawTemperature = 212000;
    frame._crc = 0x1234;
    frame._status = 201;
    frame.addDataItem(GaugeFrameDataItem(QStringLiteral("VX")));

    HXRFrame copy(frame);
    EXPECT_EQ(copy._slaveAddress, 33);
    EXPECT_EQ(copy._rawPressure, 14696u);
    EXPECT_EQ(copy._status, 201);
    EXPECT_EQ(copy.dataItemCount(), 1);
    HXRFrame assigned;
    assigned = frame;
    EXPECT_EQ(assigned._crc, 0x1234);
    EXPECT_EQ(assigned.time, 9);

    frame.clear();
    EXPECT_EQ(frame._slaveAddress, 0);
    EXPECT_EQ(frame._functionCode, 0);
    EXPECT_EQ(frame._rawPressure, 0u);
    EXPECT_EQ(frame._rawTemperature, 0u);
    EXPECT_EQ(frame._crc, 0);
    EXPECT_EQ(frame._status, 0);
    EXPECT_EQ(frame.time, 0);
    // A cleared pressure is the marker -999, unlike the time and the raw fields, which go to 0.
    EXPECT_FLOAT_EQ(frame.pressure, -999.0f);
    EXPECT_FALSE(frame.hasDataItems());
}

} // namespace
