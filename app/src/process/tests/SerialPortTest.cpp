// Serial port layer on a pseudo-terminal under a temporary unit root: naming, port type,
// line settings with their fall-backs, modem lines and RS-485 refused by the terminal.
#include "SerialPort.h"
#include "SerialLog.h"

#include "Message.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QStringList>

#include <cstdlib>
#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

namespace
{

// Opening with WriteOnly creates the file, or empties one that exists, and the destructor closes
// it. No bytes are written, since the callers need only its presence.
bool writeFileForTest(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly);
}

// A file that cannot be opened reads as "<missing>", so a failed comparison tells an absent file
// from an empty one.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// A temporary unit root whose "/dev/ttySP3" is one end of a pseudo-terminal.
class UnitProcessSerialPortFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // mkdtemp replaces the X's in place, so this must be a writable array. Afterwards it holds
        // the real folder name, which setenv uses below.
        char folder[] = "/tmp/serialport-XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        root = QString::fromLocal8Bit(folder);
        ASSERT_TRUE(QDir(root).mkpath(QStringLiteral("dev")));
        // The driver's file may go under "/dev" or "/root", and opening a QFile for writing does
        // not create folders, so both must exist beforehand.
        ASSERT_TRUE(QDir(root).mkpath(QStringLiteral("root")));
        // The variable is process-wide. It is set before a test body creates its SerialPort, and
        // TearDown unsets it again for the tests that follow.
        setenv("SCADA_ROOT", folder, 1);
        char name[128];
        // The test keeps both ends open: the slave to read back the line settings with tcgetattr,
        // the master to receive what the port writes.
        ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
        // The first argument is the link's target, the second the link itself, so opening
        // "/dev/ttySP3" under the root opens the slave end.
        ASSERT_TRUE(QFile::link(QString::fromLocal8Bit(name), root + QStringLiteral("/dev/ttySP3")));
    }
    void TearDown() override
    {
        close(master);
        close(slave);
        unsetenv("SCADA_ROOT");
        QDir(root).removeRecursively();
    }

    QString root;
    int master = -1;
    int slave = -1;
    QStringList lines;
    // Captures the fixture, which outlives the ports that the test bodies declare as locals. Each
    // log line becomes one entry in lines.
    std::function<void(const QByteArray &)> collect = [this](const QByteArray &line) {
        lines << QString::fromLatin1(line);
    };
};

// Negative numbers stand for USB adapters by bitwise complement: ~(-1) is 0 and ~(-2) is 1. This
// leaves port number 0 free for "/dev/ttySP0".
TEST(UnitProcessSerialPortNames, UnitPortsAndUSBAdaptersByComplement)
{
    EXPECT_EQ(SerialPort::deviceName(0), QStringLiteral("/dev/ttySP0"));
    EXPECT_EQ(SerialPort::deviceName(3), QStringLiteral("/dev/ttySP3"));
    EXPECT_EQ(SerialPort::deviceName(-1), QStringLiteral("/dev/ttyUSB0"));
    EXPECT_EQ(SerialPort::deviceName(-2), QStringLiteral("/dev/ttyUSB1"));
}

TEST_F(UnitProcessSerialPortFixture, OpensThePortUnderTheRootAndTellsTheDriverItsType)
{
    SerialPort port(collect);
    port.setPortNumber(3);
    // The type is given before opening, and by the time openPort has returned the driver's file
    // holds it: "M31" is port 3 with type 1.
    port.setPortTypeValue(1);
    ASSERT_TRUE(port.openPort());
    EXPECT_GE(port.fd(), 0);
    EXPECT_TRUE(lines.contains(QStringLiteral("Setting port type for /dev/ttySP3 to RS485/422")));
    EXPECT_TRUE(lines.contains(QStringLiteral("Opening port /dev/ttySP3")));
    // Without "/dev/scada_ctl" the driver's files live under "/root".
    EXPECT_EQ(readAll(root + QStringLiteral("/root/scada_debug")), QByteArray("M31\n"));

    // The marker file appears while the port is already open, yet the next type change goes to
    // "/dev". The choice of folder must therefore be made at each write, not once at opening.
    ASSERT_TRUE(writeFileForTest(root + QStringLiteral("/dev/scada_ctl")));
    port.setPortType(0);
    EXPECT_EQ(readAll(root + QStringLiteral("/dev/scada_debug")), QByteArray("M30\n"));
}

TEST_F(UnitProcessSerialPortFixture, USBPortsSetNoTypeAndAMissingPortFails)
{
    SerialPort port(collect);
    port.setPortNumber(-1);
    // SetUp links only ttySP3. The attempt is still logged, and because the "root" folder exists,
    // the missing scada_debug shows that no type was written.
    EXPECT_FALSE(port.openPort()); // no "/dev/ttyUSB0" under the root
    EXPECT_TRUE(lines.contains(QStringLiteral("Opening port /dev/ttyUSB0")));
    EXPECT_FALSE(QFile::exists(root + QStringLiteral("/root/scada_debug")));
}

struct SettingsCase {
    int baud, parity, dataBits, stopBits;
    speed_t speed;
    tcflag_t flags; // parity, stop and size bits applied
    // What the port reports afterwards. These differ from the requested values where a fall-back
    // took over, as with 4800 baud becoming 38400.
    int keptBaud, keptParity, keptStopBits;
    const char *complaint; // a log line expected, or null
};

class UnitProcessSerialPortSettings : public UnitProcessSerialPortFixture,
                                      public ::testing::WithParamInterface<SettingsCase>
{
};

TEST_P(UnitProcessSerialPortSettings, AppliesRawSettingsOrTheirFallbacks)
{
    const SettingsCase c = GetParam();
    SerialPort port(collect);
    port.setPortNumber(3);
    ASSERT_TRUE(port.openPort());
    // The result is 1 for the replaced values too: a bad setting is logged and substituted, not
    // reported as a failure.
    EXPECT_EQ(port.setCommSettings(c.baud, c.parity, c.dataBits, c.stopBits), 1);
    termios tio;
    // Line settings belong to the terminal, not to a descriptor, so the slave descriptor shows
    // what was set through the port's own one.
    ASSERT_EQ(tcgetattr(slave, &tio), 0);
    EXPECT_EQ(cfgetospeed(&tio), c.speed);
    // A pseudo-terminal forces 8 bits without parity; the parity sense and stop bits stay.
    EXPECT_EQ(tio.c_cflag & (PARODD | CSTOPB), c.flags & (PARODD | CSTOPB));
    EXPECT_EQ(tio.c_lflag & (ICANON | ECHO | ISIG), 0u);
    // With canonical mode off, VMIN 0 lets a read return without waiting for a minimum number of
    // bytes.
    EXPECT_EQ(tio.c_cc[VMIN], 0);
    EXPECT_EQ(port.currentBaudRate(), c.keptBaud);
    EXPECT_EQ(port.currentParity(), c.keptParity);
    EXPECT_EQ(port.currentStopBits(), c.keptStopBits);
    if (c.complaint) {
        EXPECT_TRUE(lines.contains(QString::fromLatin1(c.complaint)))
            << lines.join(QLatin1Char('\n')).toStdString();
    }
}

// Each row after the first bends one rule: unknown baud, parity 3, stop bits 0, then 9 data bits.
// The PARENB and size bits in the flags are not compared, because the test masks them out.
INSTANTIATE_TEST_SUITE_P(
    UnitProcessTable, UnitProcessSerialPortSettings,
    ::testing::Values(SettingsCase{9600, 0, 8, 1, B9600, CS8, 9600, 0, 1,
                                   "port /dev/ttySP3, baud 9600, parity none, db 8, sb 1"},
                      SettingsCase{4800, 1, 8, 1, B38400, PARENB | CS8, 38400, 1, 1,
                                   "INVALID BAUD RATE 4800, DEFAULTING TO 38400"},
                      SettingsCase{19200, 3, 8, 1, B19200, CS8, 19200, 0, 1,
                                   "BAD PARITY VALUE, DEFAULTING TO NONE"},
                      SettingsCase{921600, 2, 7, 0, B921600, PARENB | PARODD | CS7, 921600, 2, 1,
                                   "BAD STOP BITS VALUE, DEFAULTING TO 1"},
                      SettingsCase{115200, 1, 9, 2, B115200, PARENB | CSTOPB | CS8, 115200, 1, 2, nullptr}),
    [](const ::testing::TestParamInfo<SettingsCase> &info) {
        // Test names allow only letters, digits and underscores and must be unique, which gives
        // for example "baud9600parity0stop1".
        return "baud" + std::to_string(info.param.baud) + "parity" + std::to_string(info.param.parity) +
               "stop" + std::to_string(info.param.stopBits);
    });

TEST_F(UnitProcessSerialPortFixture, RestoresTheSettingsFoundAtStart)
{
    termios before;
    ASSERT_EQ(tcgetattr(slave, &before), 0);
    SerialPort port(collect);
    port.setPortNumber(3);
    ASSERT_TRUE(port.openPort());
    // Saving must come after opening and before the first change, or the restore would not bring
    // back the settings found at the start.
    ASSERT_TRUE(port.saveCommSettings());
    port.setCommSettings(230400, 1, 8, 2);
    EXPECT_TRUE(port.restoreCommSettings());
    termios after;
    ASSERT_EQ(tcgetattr(slave, &after), 0);
    EXPECT_EQ(cfgetospeed(&after), cfgetospeed(&before));
    EXPECT_EQ(after.c_cflag, before.c_cflag);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
}

TEST_F(UnitProcessSerialPortFixture, ModemLinesAndRS485RefusedByATerminalAreLoggedNotFatal)
{
    SerialPort port(collect);
    port.setPortNumber(3);
    ASSERT_TRUE(port.openPort());
    // A pseudo-terminal has no modem lines or RS-485 mode, so the requests fail with ENOTTY, whose
    // text is "Inappropriate ioctl for device".
    EXPECT_FALSE(port.rts_enable(1));
    EXPECT_FALSE(port.dtr_enable(0));
    EXPECT_FALSE(port.disableKernelRS485(1));
    // QStringList::contains matches whole entries. Joining the lines lets the checks look for a
    // part of a line.
    const QString all = lines.join(QLatin1Char('\n'));
    EXPECT_TRUE(all.contains(QStringLiteral("RTS on not set"))) << all.toStdString();
    EXPECT_TRUE(all.contains(QStringLiteral("DTR off not set"))) << all.toStdString();
    EXPECT_TRUE(all.contains(QStringLiteral("Inappropriate ioctl"))) << all.toStdString();
    EXPECT_TRUE(lines.contains(QStringLiteral("RTS mode 1")));
    // The port still works.
    EXPECT_EQ(port.setCommSettings(9600, 0, 8, 1), 1);
    EXPECT_EQ(write(port.fd(), "hi", 2), 2);
    char got[2];
    EXPECT_EQ(read(master, got, 2), 2);
}

TEST_F(UnitProcessSerialPortFixture, SettingsChangesAreLoggedAsPortChangeEntries)
{
    // Declared before the port, so it is destroyed after the port that holds its address.
    SerialLog log;
    log.serialLogInit();
    log.serialLogAddReference();
    SerialPort port(collect, &log);
    port.setPortNumber(3);
    ASSERT_TRUE(port.openPort());
    port.setCommSettings(57600, 2, 8, 2);
    std::vector<Message> sent;
    log.sendSerialLogEntries(
        3, 0, [&](const Message &m) { sent.push_back(m); }, nullptr);
    // Exactly one entry: opening the port added none, and the settings change added one.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(quint8(sent[0].parameterAsInt8(2)), LogTypeChangePortSettings);
    EXPECT_EQ(quint8(sent[0].parameterAsInt8(3)), LogProtocolPortSettings);
    EXPECT_EQ(sent[0].parameterAsByteArray(4),
              QByteArray("port /dev/ttySP3, baud 57600, parity odd, db 8, sb 2"));
}

} // namespace

// Every serial process reads a port's parity letter through one parser, into the numbering
// of the port settings.
TEST(SerialParityText, NamesTheParityByItsFirstLetter)
{
    // Only lower case is recognised: "e" gives Even but "E" gives -1. Unknown and empty text also
    // give -1, which stays distinct from None.
    const struct {
        const char *text;
        int parity;
    } cases[] = {{"e", SerialParity::Even},
                 {"even", SerialParity::Even},
                 {"o", SerialParity::Odd},
                 {"odd", SerialParity::Odd},
                 {"n", SerialParity::None},
                 {"none", SerialParity::None},
                 {"E", -1},
                 {"x", -1},
                 {"", -1}};
    for (const auto &c : cases)
        EXPECT_EQ(SerialParity::fromText(QString::fromLatin1(c.text)), c.parity) << c.text;
    EXPECT_EQ(SerialParity::Even, 1) << "the serial settings command's numbering";
    EXPECT_EQ(SerialParity::Odd, 2);
}
