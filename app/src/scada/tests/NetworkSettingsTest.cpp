// Network settings: address conversion, the PC block, and "rc.conf" read back by a real shell.
#include "NetworkSettings.h"

#include "LogSink.h"
#include "SystemActions.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>

#include <sys/stat.h>

namespace
{

// Keeps the texts in the order they were logged and ignores the first argument, so tests can
// compare or search them.
class Lines : public LogSink
{
public:
    void log(const QString &, const QString &text) override { lines << text; }
    QStringList lines;
};

// ---- parseIP / constructIP ---------------------------------------------------------------

struct AddressCase {
    const char *text;
    quint32 word;
    bool valid;
};

// GoogleTest finds this function through the type's namespace and uses it to show the parameter;
// without it the struct would be printed as raw bytes.
void PrintTo(const AddressCase &c, std::ostream *out)
{
    *out << '"' << c.text << '"';
}

class AddressConversion : public ::testing::TestWithParam<AddressCase>
{
};

TEST_P(AddressConversion, ParsesAndFormats)
{
    const AddressCase c = GetParam();
    const QString text = QString::fromLatin1(c.text);
    EXPECT_EQ(parseIP(text), c.word) << c.text;
    EXPECT_EQ(isValidIP(text), c.valid) << c.text;
    if (c.valid) {
        EXPECT_EQ(constructIP(c.word), text);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, AddressConversion,
    ::testing::Values(
        AddressCase{"192.168.1.20", 0x1401a8c0u, true}, AddressCase{"0.0.0.0", 0, true},
        AddressCase{"255.255.255.255", 0xffffffffu, true}, AddressCase{"10.0.0.1", 0x0100000au, true},
        // Not four parts.
        AddressCase{"1.2.3", 0, false}, AddressCase{"1.2.3.4.5", 0, false}, AddressCase{"", 0, false},
        // Four parts: an empty or bad part reads as 0, the others stay.
        AddressCase{"1..3.4", 0x04030001u, false}, AddressCase{"1.2.3.", 0x00030201u, false},
        // Parts above 255 read as 0 instead of spilling into the next byte.
        AddressCase{"1.2.3.256", 0x00030201u, false}, AddressCase{"300.1.1.1", 0x01010100u, false},
        AddressCase{"1.2.3.-1", 0x00030201u, false}, AddressCase{"1.2.x.4", 0x04000201u, false},
        AddressCase{" 1.2.3.4", 0x04030200u, false}, AddressCase{"1.2.3.0004", 0x04030201u, false},
        AddressCase{"99999999999.2.3.4", 0x04030200u, false}));

TEST(NetworkSettingsBlock, AddressBytesAreTheDottedNumbersInOrder)
{
    SCADANetworkSettings settings;
    settings.dhcp = 0;
    settings.ipAddress = parseIP(QStringLiteral("192.168.1.20"));
    settings.netmask = parseIP(QStringLiteral("255.255.255.0"));
    settings.broadcast = parseIP(QStringLiteral("192.168.1.255"));
    settings.gateway = parseIP(QStringLiteral("192.168.1.1"));
    settings.nameServer = parseIP(QStringLiteral("8.8.4.4"));

    const QByteArray block = settings.toBlock();
    // Six words of four bytes: the DHCP word comes first, the address at 4, the netmask at 8 and
    // the name server at 20, with broadcast and gateway in the bytes from 12 to 19.
    ASSERT_EQ(block.size(), 24);
    EXPECT_EQ(block.mid(0, 4), QByteArray::fromHex("00000000"));
    // c0 a8 01 14 is 192, 168, 1, 20: the lowest byte of the word goes out first, which puts the
    // address in its written order.
    EXPECT_EQ(block.mid(4, 4), QByteArray::fromHex("c0a80114"));
    EXPECT_EQ(block.mid(8, 4), QByteArray::fromHex("ffffff00"));
    EXPECT_EQ(block.mid(20, 4), QByteArray::fromHex("08080404"));

    SCADANetworkSettings back;
    ASSERT_TRUE(SCADANetworkSettings::fromBlock(block, &back));
    EXPECT_EQ(back, settings);

    // A block one byte short (23) or one byte long (25) is refused, and the record passed in must
    // keep what it held.
    SCADANetworkSettings untouched;
    untouched.gateway = 7;
    EXPECT_FALSE(SCADANetworkSettings::fromBlock(block.left(23), &untouched));
    EXPECT_FALSE(SCADANetworkSettings::fromBlock(block + '\0', &untouched));
    EXPECT_EQ(untouched.gateway, 7u);
}

// ---- The file ------------------------------------------------------------------------------

class NetworkSettingsFileTest : public ::testing::Test
{
protected:
    // Only the path is set; the file does not exist until a test writes it, which the tests for a
    // missing file rely on.
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        path = dir.filePath(QStringLiteral("rc.conf"));
    }

    // Without the second argument the file keeps the permissions it was opened with. They are set
    // after closing, once the bytes are written.
    void writeFile(const QByteArray &bytes, QFile::Permissions permissions = QFile::Permissions())
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
        file.close();
        if (permissions)
            file.setPermissions(permissions);
    }

    // A missing file reads as "<missing>", so it cannot be mistaken for an empty one.
    QByteArray readFile() const
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }

    QTemporaryDir dir;
    QString path;
    Lines log;
};

struct LoadCase {
    const char *name;
    const char *contents;
    quint32 dhcp;
    const char *ip, *netmask, *broadcast, *gateway, *nameServer;
};

// Shows the case by its name instead of the bytes of the struct, which would be mostly pointers.
void PrintTo(const LoadCase &c, std::ostream *out)
{
    *out << c.name;
}

class NetworkSettingsLoad : public NetworkSettingsFileTest, public ::testing::WithParamInterface<LoadCase>
{
};

TEST_P(NetworkSettingsLoad, ReadsTheSettingsLines)
{
    const LoadCase c = GetParam();
    writeFile(c.contents);
    SCADANetworkSettings settings;
    settings.gateway = 0x12345678; // every word starts at 0 on a load
    ASSERT_TRUE(NetworkSettingsFile::load(path, &settings, log));
    EXPECT_EQ(settings.dhcp, c.dhcp);
    EXPECT_EQ(constructIP(settings.ipAddress), QLatin1String(c.ip));
    EXPECT_EQ(constructIP(settings.netmask), QLatin1String(c.netmask));
    EXPECT_EQ(constructIP(settings.broadcast), QLatin1String(c.broadcast));
    EXPECT_EQ(constructIP(settings.gateway), QLatin1String(c.gateway));
    EXPECT_EQ(constructIP(settings.nameServer), QLatin1String(c.nameServer));
}

// The cases fix the rules of reading: quotes and outer blanks are optional, the last line needs no
// line feed, "dhcp" matches in capitals but the keys do not match in another case, and the last
// line for a key decides. A static address after "dhcp" therefore sets the DHCP word back to 0.
INSTANTIATE_TEST_SUITE_P(
    Files, NetworkSettingsLoad,
    ::testing::Values(
        LoadCase{"Quoted",
                 "#!/bin/sh\nexport HOSTNAME=\"unit\"\n\nexport IPADDR0=\"10.1.2.3\"\nexport "
                 "NETMASK0=\"255.0.0.0\"\n"
                 "export BROADCAST0=\"10.255.255.255\"\nexport GATEWAY0=\"10.0.0.1\"\nexport "
                 "NAMESERVER0=\"10.0.0.2\"\n",
                 0, "10.1.2.3", "255.0.0.0", "10.255.255.255", "10.0.0.1", "10.0.0.2"},
        LoadCase{"UnquotedWithBlanks",
                 "  export IPADDR0=10.1.2.3  \nexport NETMASK0=255.0.0.0\nexport GATEWAY0=10.0.0.1", 0,
                 "10.1.2.3", "255.0.0.0", "0.0.0.0", "10.0.0.1", "0.0.0.0"},
        LoadCase{"DhcpInCapitals", "export IPADDR0=\"DHCP\"\nexport NETMASK0=\"255.255.0.0\"\n", 1, "0.0.0.0",
                 "255.255.0.0", "0.0.0.0", "0.0.0.0", "0.0.0.0"},
        LoadCase{"LaterLineWins", "export IPADDR0=\"1.1.1.1\"\nexport IPADDR0=\"2.2.2.2\"\n", 0, "2.2.2.2",
                 "0.0.0.0", "0.0.0.0", "0.0.0.0", "0.0.0.0"},
        LoadCase{"StaticAfterDhcp", "export IPADDR0=dhcp\nexport IPADDR0=3.3.3.3\n", 0, "3.3.3.3", "0.0.0.0",
                 "0.0.0.0", "0.0.0.0", "0.0.0.0"},
        LoadCase{"KeysAreCaseSensitive", "export ipaddr0=\"1.1.1.1\"\nEXPORT NETMASK0=\"255.0.0.0\"\n", 0,
                 "0.0.0.0", "0.0.0.0", "0.0.0.0", "0.0.0.0", "0.0.0.0"},
        LoadCase{"BadPartIsZeroAndTheRestStays",
                 "export IPADDR0=\"192.168.1.300\"\nexport GATEWAY0=\"1.2.3\"\n", 0, "192.168.1.0", "0.0.0.0",
                 "0.0.0.0", "0.0.0.0", "0.0.0.0"}),
    [](const ::testing::TestParamInfo<LoadCase> &info) { return std::string(info.param.name); });

TEST_F(NetworkSettingsFileTest, LoadLogsTheSettingsAndBadAddresses)
{
    writeFile("export IPADDR0=\"192.168.1.300\"\nexport NETMASK0=\"255.255.255.0\"\n");
    SCADANetworkSettings settings;
    ASSERT_TRUE(NetworkSettingsFile::load(path, &settings, log));
    EXPECT_TRUE(log.lines.contains(QStringLiteral("NETWORK SETTINGS: IP 192.168.1.0")));
    EXPECT_TRUE(log.lines.contains(QStringLiteral("NETWORK SETTINGS: netmask 255.255.255.0")));
    EXPECT_TRUE(log.lines.contains(QStringLiteral("NETWORK SETTINGS: nameserver 0.0.0.0")));
    // The bad address must be named as it stood in the file, in exactly one line; the IP line
    // above shows only the value made from it, 192.168.1.0.
    EXPECT_TRUE(log.lines.filter(QStringLiteral("192.168.1.300")).size() == 1)
        << log.lines.join('\n').toStdString();

    writeFile("export IPADDR0=dhcp\n");
    // Cleared so that index 0 is the first line of the second load. value(0) gives an empty string
    // when nothing was logged, where at(0) would not be allowed.
    log.lines.clear();
    ASSERT_TRUE(NetworkSettingsFile::load(path, &settings, log));
    EXPECT_EQ(log.lines.value(0), QStringLiteral("NETWORK SETTINGS: USE DHCP"));
}

TEST_F(NetworkSettingsFileTest, MissingFileKeepsTheRecord)
{
    // The words are set to 0 only once the file could be opened: after a failure the caller still
    // has its earlier settings, here the 42.
    SCADANetworkSettings settings;
    settings.ipAddress = 42;
    EXPECT_FALSE(NetworkSettingsFile::load(path, &settings, log));
    EXPECT_EQ(settings.ipAddress, 42u);
    EXPECT_EQ(log.lines, QStringList{QStringLiteral("FAILED TO OPEN NETWORK SETTINGS FILE")});
}

TEST_F(NetworkSettingsFileTest, SaveKeepsOtherLinesAndPutsTheSettingsLast)
{
    // The old file mixes lines to keep and lines to replace. The old settings must go even when
    // indented or with the quotes around the whole assignment, as for GATEWAY0. Empty lines go
    // too, while the line of three blanks stays.
    writeFile("#!/bin/sh\n\nexport IPADDR0=\"1.1.1.1\"\nexport HOSTNAME=\"unit\"\n   \n"
              "  export \"GATEWAY0=9.9.9.9\"\nMODULES=\"a b\"\n\n",
              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ReadOther);
    SCADANetworkSettings settings;
    settings.dhcp = 1;
    // With DHCP on, this address must not reach the file: the IPADDR0 line says "dhcp" instead,
    // and the other four settings are written as they are.
    settings.ipAddress = parseIP(QStringLiteral("4.4.4.4"));
    settings.netmask = parseIP(QStringLiteral("255.255.255.0"));
    settings.broadcast = parseIP(QStringLiteral("4.4.4.255"));
    settings.gateway = parseIP(QStringLiteral("4.4.4.1"));
    settings.nameServer = parseIP(QStringLiteral("4.4.4.2"));
    ASSERT_TRUE(NetworkSettingsFile::save(path, settings, log));

    EXPECT_EQ(readFile(), QByteArray("#!/bin/sh\nexport HOSTNAME=\"unit\"\n   \nMODULES=\"a b\"\n"
                                     "export IPADDR0=\"dhcp\"\nexport NETMASK0=\"255.255.255.0\"\n"
                                     "export BROADCAST0=\"4.4.4.255\"\nexport GATEWAY0=\"4.4.4.1\"\n"
                                     "export NAMESERVER0=\"4.4.4.2\"\n"));
    // The start-up sources the file: its mode stays, and no temporary is left beside it.
    struct stat status;
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &status), 0);
    // 0744 is the mode given above: 7 for the owner's read, write and execute, 4 for the group's
    // read and 4 for the others' read. The save must not replace it with the default mode of a new
    // file.
    EXPECT_EQ(status.st_mode & 07777, 0744u);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("rc.conf")});

    SCADANetworkSettings back;
    ASSERT_TRUE(NetworkSettingsFile::load(path, &back, log));
    EXPECT_EQ(back.dhcp, 1u);
    EXPECT_EQ(back.ipAddress, 0u); // a DHCP file carries no address
    EXPECT_EQ(back.gateway, settings.gateway);
}

TEST_F(NetworkSettingsFileTest, SaveWithoutAnOldFileFailsAndCreatesNothing)
{
    // The old file supplies the lines to keep, so a save without one is refused rather than
    // writing a file with the settings alone.
    EXPECT_FALSE(NetworkSettingsFile::save(path, SCADANetworkSettings(), log));
    EXPECT_FALSE(QFile::exists(path));
    EXPECT_TRUE(QDir(dir.path()).entryList(QDir::Files).isEmpty());
}

// The operating system's start-up sources the file with a shell: a real shell must read back
// exactly what was saved.
TEST_F(NetworkSettingsFileTest, RealShellReadsBackTheSavedSettings)
{
    writeFile("export HOSTNAME=\"unit\"\nexport IPADDR0=dhcp\n");
    // dhcp is left at its default, which has to be 0 for the shell to print the address below and
    // not "dhcp".
    SCADANetworkSettings settings;
    settings.ipAddress = parseIP(QStringLiteral("192.168.1.20"));
    settings.netmask = parseIP(QStringLiteral("255.255.255.0"));
    settings.broadcast = parseIP(QStringLiteral("192.168.1.255"));
    settings.gateway = parseIP(QStringLiteral("192.168.1.1"));
    settings.nameServer = parseIP(QStringLiteral("192.168.1.2"));
    ASSERT_TRUE(NetworkSettingsFile::save(path, settings, log));

    SystemActions::RunOptions options;
    // The path goes in through the environment, so the script can quote it as a variable and needs
    // no escaping of its characters.
    options.environment << QStringLiteral("RC_CONF=%1").arg(path);
    options.timeoutMs = 10000;
    // The dot command runs the file in the same shell, so its variables are there for the echo.
    // HOSTNAME is printed too, to show that a line the save did not own still works.
    const SystemActions::Result result =
        SystemActions::run(QStringLiteral("sh"),
                           {QStringLiteral("-c"),
                            QStringLiteral(". \"$RC_CONF\"; echo \"$IPADDR0 $NETMASK0 $BROADCAST0 $GATEWAY0 "
                                           "$NAMESERVER0 $HOSTNAME\"")},
                           options);
    ASSERT_TRUE(result.succeeded()) << result.errorText.toStdString() << result.errors.toStdString();
    EXPECT_EQ(result.output,
              QByteArray("192.168.1.20 255.255.255.0 192.168.1.255 192.168.1.1 192.168.1.2 unit\n"));

    // The second save works on the file the first one left: its static address must be replaced by
    // "dhcp" while the gateway stays.
    settings.dhcp = 1;
    ASSERT_TRUE(NetworkSettingsFile::save(path, settings, log));
    const SystemActions::Result dhcp = SystemActions::run(
        QStringLiteral("sh"),
        {QStringLiteral("-c"), QStringLiteral(". \"$RC_CONF\"; echo \"$IPADDR0 $GATEWAY0\"")}, options);
    ASSERT_TRUE(dhcp.succeeded());
    EXPECT_EQ(dhcp.output, QByteArray("dhcp 192.168.1.1\n"));
}

} // namespace
