// The unit window's and the shell's requests as the unit receives them; the network record
// and the SNMP password mask.
#include "ConnectedUnit.h"

#include "LinkConstants.h"
#include "NetworkRecord.h"
#include "SnmpMask.h"

#include <QtCore/QProcess>

#include <gtest/gtest.h>

#include <functional>

using namespace UnitCommand;

namespace
{
class UnitRequestsTest : public ConnectedUnitTest
{
};

// Copying the parameter into a QByteArray makes EXPECT_EQ compare contents with a literal, byte by
// byte. The Latin-1 cases rely on this: "\xEF" has to arrive as that one byte, not as a two-byte
// UTF-8 sequence.
QByteArray text(const Message *m, int i)
{
    return QByteArray(m->parameterAsString(i));
}

TEST_F(UnitRequestsTest, EachRequestGoesOutWithItsCommandFormatAndValues)
{
    // Only these three members are set; the rest of the record keeps its defaults, which the
    // network case below expects as zero bytes.
    SCADANetworkSettings net;
    net.dhcp = 0;
    net.ip = NetworkRecord::ipFromText(QStringLiteral("10.1.2.3"));
    net.netmask = NetworkRecord::ipFromText(QStringLiteral("255.255.0.0"));
    struct Case {
        const char *name;
        std::function<void(SCADAConnection *)> send;
        int command;
        // The letters pair with the readers used in the checks: c with parameterAsInt8, i with
        // parameterAsInt32, f with parameterAsFloat, S with parameterAsString and B with
        // parameterAsByteArray. An empty format is a message without parameters.
        const char *format;
        std::function<void(const Message *)> check;
    };
    // Each row is one call on the connection and the message it has to produce. A nullptr check
    // marks a request where the command and the empty format are all there is to verify.
    const Case cases[] = {
        {"auth", [](SCADAConnection *c) { c->requestAuth(QStringLiteral("LaunchShell")); }, MESASGE_GET_AUTH,
         "S", [](const Message *m) { EXPECT_EQ(text(m, 0), "LaunchShell"); }},
        {"temperature limit", [](SCADAConnection *c) { c->setTemperatureStdMax(true, 0.25); },
         MESSAGE_SET_TEMPERATURE_STD_MAX, "cf",
         [](const Message *m) {
             EXPECT_EQ(m->parameterAsInt8(0), 1);
             // 0.25 has an exact binary form, so narrowing the double argument to a float
             // parameter loses nothing.
             EXPECT_FLOAT_EQ(m->parameterAsFloat(1), 0.25f);
         }},
        {"property",
         [](SCADAConnection *c) {
             // The explicit length of 4 keeps the trailing NUL in the value; built from the
             // literal alone, the array would end after three bytes. The property value therefore
             // has to travel as a counted block (B), while its name goes as a string (S).
             c->setSystemProperty(QStringLiteral("Company"), QByteArray("\xD8lf\0", 4));
         },
         MESSAGE_SET_SYSTEM_PROPERTY, "SB",
         [](const Message *m) {
             EXPECT_EQ(text(m, 0), "Company");
             EXPECT_EQ(m->parameterAsByteArray(1), QByteArray("\xD8lf\0", 4));
         }},
        {"property name Latin-1",
         [](SCADAConnection *c) { c->requestSystemProperty(QStringLiteral("Dïsplay")); },
         MESSAGE_GET_SYSTEM_PROPERTY, "S", [](const Message *m) { EXPECT_EQ(text(m, 0), "D\xEFsplay"); }},
        {"network", [net](SCADAConnection *c) { c->setNetworkSettings(net); }, MESSAGE_SET_NETWORK_SETTINGS,
         "B",
         [](const Message *m) {
             EXPECT_EQ(m->parameterAsByteArray(0).toHex(),
                       QByteArray("000000000a010203ffff0000") + QByteArray(24, '0'));
         }},
        {"mnemonics", [](SCADAConnection *c) { c->reloadUserMnemonics(); }, MESSAGE_RELOAD_USER_MNEMONICS, "",
         [](const Message *m) { EXPECT_EQ(m->parameterCount(), 0); }},
        {"snmp status", [](SCADAConnection *c) { c->setSnmpStatus(true, false); }, MESSAGE_SNMP_SET_STATUS,
         "cc",
         [](const Message *m) {
             // The two flags are given different values so that swapping them would fail.
             EXPECT_EQ(m->parameterAsInt8(0), 1);
             EXPECT_EQ(m->parameterAsInt8(1), 0);
         }},
        {"launch", [](SCADAConnection *c) { c->launchInteractive(QStringLiteral("/bin/sh -l")); },
         MESSAGE_INTERACTIVE_LAUNCH, "S", [](const Message *m) { EXPECT_EQ(text(m, 0), "/bin/sh -l"); }},
        {"close", [](SCADAConnection *c) { c->closeInteractive(7); }, MESSAGE_INTERACTIVE_CLOSE, "i",
         [](const Message *m) { EXPECT_EQ(m->parameterAsInt32(0), 7); }},
        {"input", [](SCADAConnection *c) { c->sendInteractiveInput(7, QByteArray("ls\0\r", 4)); },
         MESSAGE_INTERACTIVE_INPUT, "iB",
         [](const Message *m) {
             EXPECT_EQ(m->parameterAsInt32(0), 7);
             // A carriage return follows the NUL, so input that was cut at the NUL, or sent
             // without its length, would not compare equal.
             EXPECT_EQ(m->parameterAsByteArray(1), QByteArray("ls\0\r", 4));
         }},
        {"resize", [](SCADAConnection *c) { c->resizeInteractive(7, 100, 25); }, MESSAGE_INTERACTIVE_RESIZE,
         "iii",
         [](const Message *m) {
             // Width and height differ on purpose: 100 and 25 in the wrong order would fail.
             EXPECT_EQ(m->parameterAsInt32(1), 100);
             EXPECT_EQ(m->parameterAsInt32(2), 25);
         }},
        {"halt", [](SCADAConnection *c) { c->halt(); }, MESSAGE_HALT, "S",
         [](const Message *m) { EXPECT_EQ(text(m, 0), LinkConstants::HaltConfirmation); }},
        {"power cycle", [](SCADAConnection *c) { c->powerCycle(); }, MESSAGE_POWER_CYCLE, "S",
         [](const Message *m) { EXPECT_EQ(text(m, 0), LinkConstants::PowerCycleConfirmation); }},
        {"can power cycle", [](SCADAConnection *c) { c->requestCanPowerCycle(); }, MESSAGE_CAN_POWER_CYCLE,
         "", nullptr},
        {"login challenge", [](SCADAConnection *c) { c->requestLoginChallenge(); }, MESSAGE_LOGIN_REQUEST, "",
         nullptr},
        {"system info", [](SCADAConnection *c) { c->requestSystemInfo(); }, MESSAGE_GET_SYSTEM_INFO, "",
         nullptr},
        {"description Latin-1",
         [](SCADAConnection *c) { c->setSystemDescription(QStringLiteral("Rig 7 n\u00F6rth")); },
         MESSAGE_SET_SYSTEM_DESCRIPTION, "S",
         [](const Message *m) { EXPECT_EQ(text(m, 0), "Rig 7 n\xF6rth"); }},
        {"job list", [](SCADAConnection *c) { c->requestJobList(); }, MESSAGE_GET_JOB_LIST, "", nullptr},
        {"set job", [](SCADAConnection *c) { c->setJob(QStringLiteral("Well 12")); }, MESSAGE_SET_JOB, "S",
         [](const Message *m) { EXPECT_EQ(text(m, 0), "Well 12"); }},
        {"delete job: the name twice", [](SCADAConnection *c) { c->deleteJob(QStringLiteral("Old")); },
         MESSAGE_DELETE_JOB, "SS",
         [](const Message *m) {
             // One argument goes in and two parameters come out; both have to hold the same name.
             EXPECT_EQ(text(m, 0), "Old");
             EXPECT_EQ(text(m, 1), "Old");
         }},
        {"storage location", [](SCADAConnection *c) { c->requestStorageLocation(); },
         MESSAGE_GET_STORAGE_LOCATION, "", nullptr},
        {"thumbnails", [](SCADAConnection *c) { c->generateThumbnails(QDate(2026, 3, 9)); },
         MESSAGE_GENERATE_THUMBNAILS, "S", [](const Message *m) { EXPECT_EQ(text(m, 0), "2026-03-09"); }},
        {"delete a unit file",
         [](SCADAConnection *c) { c->deleteUnitFile(QStringLiteral("/root/config/a.configBackup")); },
         MESSAGE_FILE_DELETE, "S",
         [](const Message *m) { EXPECT_EQ(text(m, 0), "/root/config/a.configBackup"); }},
        {"backup: the job and the archive",
         [](SCADAConnection *c) { c->createConfigBackup(QStringLiteral("rig.configBackup")); },
         MESSAGE_CONFIG_BACKUP_CREATE, "SS",
         [](const Message *m) {
             // The caller passes only the archive; the job is taken from the connection's own
             // state. The "set job" row above has already asked for "Well 12", yet "Job A" is
             // still expected, so the request alone must not change the job that the connection
             // names.
             EXPECT_EQ(text(m, 0), "Job A");
             EXPECT_EQ(text(m, 1), "rig.configBackup");
         }},
        {"restore: the job and the archive",
         [](SCADAConnection *c) { c->restoreConfigBackup(QStringLiteral("rig.configBackup")); },
         MESSAGE_CONFIG_BACKUP_RESTORE, "SS",
         [](const Message *m) {
             EXPECT_EQ(text(m, 0), "Job A");
             EXPECT_EQ(text(m, 1), "rig.configBackup");
         }},
        {"watch", [](SCADAConnection *c) { c->watchDebugText(QString()); }, MESSAGE_WATCH_DEBUG_TEXT, "S",
         [](const Message *m) { EXPECT_EQ(text(m, 0), ""); }},
        {"unwatch", [](SCADAConnection *c) { c->unwatchDebugText(QStringLiteral("gauge°")); },
         MESSAGE_UNWATCH_DEBUG_TEXT, "S", [](const Message *m) { EXPECT_EQ(text(m, 0), "gauge\xB0"); }},
    };
    // The job the backups name is the unit's.
    unit.send(MESSAGE_GET_JOB, "S", "Job A");
    // The unit's reply arrives asynchronously. Without this wait the backup and restore rows could
    // be sent before the connection knows the job, and their first parameter would not be "Job A".
    ASSERT_TRUE(waitUntil([&] { return connection->job() == QStringLiteral("Job A"); }));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Taking the count before the call makes the wait below hold out for a new message; an
        // earlier one with the same command cannot satisfy it.
        const int before = unit.count(c.command);
        c.send(connection.get());
        // This has to be an ASSERT, because the lines after it read the message through the
        // pointer from last().
        ASSERT_TRUE(unit.waitFor(c.command, before + 1));
        const Message *m = unit.last(c.command);
        EXPECT_STREQ(m->formatString(), c.format);
        // A std::function made from nullptr tests false, and calling it would throw, so the rows
        // without a check are skipped here.
        if (c.check)
            c.check(m);
    }
}

TEST_F(UnitRequestsTest, ARequestTooLargeForOneMessageIsLoggedAndNotSent)
{
    // The recorder has to exist before the first call, since the log lines are looked up in it
    // after each one.
    DebugLines lines;
    const QString huge(70000, QLatin1Char('x'));
    struct Case {
        const char *name;
        std::function<bool(SCADAConnection *)> send;
        int command;
        const char *logged;
    };
    // Most rows pass the 70000-character text. The job deletion needs only 40000, because the name
    // goes out twice and so takes 80000 bytes.
    const Case cases[] = {
        {"description", [&](SCADAConnection *c) { return c->setSystemDescription(huge); },
         MESSAGE_SET_SYSTEM_DESCRIPTION, "Command 0x1104 (the unit's description) could not be built"},
        {"job", [&](SCADAConnection *c) { return c->setJob(huge); }, MESSAGE_SET_JOB,
         "Command 0x1221 (the change of the job) could not be built"},
        {"job deletion", [&](SCADAConnection *c) { return c->deleteJob(QString(40000, QLatin1Char('j'))); },
         MESSAGE_DELETE_JOB, "(the deletion of a job) could not be built"},
        {"unit file", [&](SCADAConnection *c) { return c->deleteUnitFile(huge); }, MESSAGE_FILE_DELETE,
         "(the deletion of a unit file) could not be built"},
        {"backup", [&](SCADAConnection *c) { return c->createConfigBackup(huge); },
         MESSAGE_CONFIG_BACKUP_CREATE, "(the configuration backup) could not be built"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A refusal has to show in two ways: the call returns false, and a log line names what
        // could not be built. The first two rows also pin the command number in that line.
        EXPECT_FALSE(c.send(connection.get()));
        EXPECT_TRUE(lines.contains(QString::fromLatin1(c.logged)))
            << lines.lines.join(QLatin1Char('\n')).toStdString();
    }
    // What comes after them goes out, and nothing of them went before it.
    ASSERT_TRUE(connection->setJob(QStringLiteral("Next")));
    // The count starts at zero for this command, so reaching 1 with the text "Next" shows that the
    // refused job change did not go out ahead of it.
    ASSERT_TRUE(unit.waitFor(MESSAGE_SET_JOB, 1));
    EXPECT_EQ(text(unit.last(MESSAGE_SET_JOB), 0), "Next");
    // No further wait is needed. Messages arrive in the order they were sent, so once "Next" is
    // here, anything sent by the refused calls would have been counted already. Only
    // MESSAGE_SET_JOB may stand at 1.
    for (const Case &c : cases)
        EXPECT_EQ(unit.count(c.command), c.command == MESSAGE_SET_JOB ? 1 : 0) << c.name;
}

TEST_F(UnitRequestsTest, SnmpPasswordsGoMaskedOnlyWhenBothHaveAnAcceptedLength)
{
    struct Case {
        QByteArray auth, priv;
        bool sent;
    };
    // Both passwords must be 8 to 40 long, counted in bytes. Lengths 7, 41 and 0 are refused even
    // when the other password is fine, while 8 and 40 pass. The last row has only 7 characters but
    // passes, because its "ä" takes two bytes in UTF-8.
    const Case cases[] = {
        {"1234567", "abcdefgh", false},
        {"abcdefgh", QByteArray(41, 'x'), false},
        {"", "abcdefgh", false},
        {"abcdefgh", QByteArray(40, 'y'), true},
        {"p\xC3\xA4sswrd", "12345678", true}, // 8 bytes, 7 characters
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.auth.constData());
        const int before = unit.count(MESSAGE_SNMP_SET_PASSWORD);
        EXPECT_EQ(connection->setSnmpPasswords(c.auth, c.priv), c.sent);
        // Refused rows have nothing to wait for. They come first in the table, so a message sent
        // by mistake would be included in the total checked after the loop.
        if (!c.sent)
            continue;
        ASSERT_TRUE(unit.waitFor(MESSAGE_SNMP_SET_PASSWORD, before + 1));
        const Message *m = unit.last(MESSAGE_SNMP_SET_PASSWORD);
        ASSERT_STREQ(m->formatString(), "BBB");
        // The nonce travels as the first block, ahead of the two masked passwords, because the
        // mask cannot be undone without it.
        const QByteArray nonce = m->parameterAsByteArray(0);
        EXPECT_GE(nonce.size(), 12);
        // The mask is an XOR, so applying it a second time with the same nonce and salt gives back
        // the original bytes.
        EXPECT_EQ(SnmpMask::mask(m->parameterAsByteArray(1), nonce, SnmpMask::salt()), c.auth);
        EXPECT_EQ(SnmpMask::mask(m->parameterAsByteArray(2), nonce, SnmpMask::salt()), c.priv);
        // Unmasking alone would also succeed if the mask changed nothing, so the block is compared
        // with the plain password as well.
        EXPECT_NE(m->parameterAsByteArray(1), c.auth);
    }
    // Two of the five rows are accepted, so exactly two messages may have arrived.
    EXPECT_EQ(unit.count(MESSAGE_SNMP_SET_PASSWORD), 2);
    // The same passwords twice: different nonces, different blocks.
    const Message first = *unit.last(MESSAGE_SNMP_SET_PASSWORD);
    connection->setSnmpPasswords("p\xC3\xA4sswrd", "12345678");
    ASSERT_TRUE(unit.waitFor(MESSAGE_SNMP_SET_PASSWORD, 3));
    // These are the passwords of the last accepted row, so only the nonce can make the blocks
    // differ. The earlier message was copied because last() now returns the third one.
    EXPECT_NE(unit.last(MESSAGE_SNMP_SET_PASSWORD)->parameterAsByteArray(0), first.parameterAsByteArray(0));
    EXPECT_NE(unit.last(MESSAGE_SNMP_SET_PASSWORD)->parameterAsByteArray(1), first.parameterAsByteArray(1));
}

TEST(SnmpMask, AgreesWithPythonHashlib)
{
    // The nonce is the two numbers in decimal, joined by a dot.
    const QByteArray nonce = SnmpMask::makeNonce(123456789u, 1700000000);
    EXPECT_EQ(nonce, "123456789.1700000000");
    // Forty bytes is twice the length of a SHA-1 digest, so the test covers both the masked part
    // and the part beyond it.
    const QByteArray password(40, 'k');
    const QByteArray masked = SnmpMask::mask(password, nonce, SnmpMask::salt());
    // The digest has 20 bytes and is not repeated: bytes 20 to 39 of the password stay as they
    // were.
    EXPECT_EQ(masked.mid(20), password.mid(20));
    QProcess python;
    // The script computes the same mask independently: SHA-1 over nonce and salt, XORed onto the
    // first 20 bytes. All three inputs are passed as hex so that arbitrary bytes survive the
    // command line.
    python.start(QStringLiteral("python3"),
                 {QStringLiteral("-c"),
                  QStringLiteral("import hashlib,sys\n"
                                 "n,s,p=(bytes.fromhex(a) for a in sys.argv[1:4])\n"
                                 "d=hashlib.sha1(n+s).digest()\n"
                                 "print(bytes(b^(d[i] if i<20 else 0) for i,b in enumerate(p)).hex())"),
                  QString::fromLatin1(nonce.toHex()), QString::fromLatin1(SnmpMask::salt().toHex()),
                  QString::fromLatin1(password.toHex())});
    // This also fails when python3 cannot be started, so the test needs it on the path.
    ASSERT_TRUE(python.waitForFinished(30000));
    EXPECT_EQ(python.readAllStandardOutput().trimmed(), masked.toHex());
    // The comparison above would hold for any salt, since the script is given the same one; this
    // line pins which salt is in use.
    EXPECT_EQ(SnmpMask::salt(), LinkConstants::SnmpMaskSaltDefault);
}

TEST(NetworkRecord, AddressTextsAndNetmasks)
{
    struct Case {
        const char *text;
        quint32 word;
        bool valid;
    };
    const Case cases[] = {
        {"1.2.3.4", 0x04030201u, true},
        {"10.1.2", 0, false},
        {"255.255.255.0", 0x00FFFFFFu, true},
        {"1.2.3.4.5", 0, false},
        {"a.2.3.4", 0x04030200u, false},
        {"256.0.0.1", 0x01000100u, false},
        {"1..3.4", 0x04030001u, false},
        {"", 0, false},
        {" 1.2.3.4", 0x04030201u, false},
        {"-1.2.3.4", 0x04030200u, false},
        {"0.0.0.0", 0, true},
        {"0001.2.3.4", 0x04030201u, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(NetworkRecord::ipFromText(QString::fromLatin1(c.text)), c.word);
        EXPECT_EQ(NetworkRecord::isValidAddress(QString::fromLatin1(c.text)), c.valid);
    }
    struct Mask {
        const char *text;
        bool contiguous;
    };
    const Mask masks[] = {{"255.255.255.0", true},  {"255.255.0.0", true},   {"255.255.255.255", true},
                          {"0.0.0.0", true},        {"255.0.255.0", false},  {"255.255.255.254", true},
                          {"0.255.255.255", false}, {"255.255.254.0", true}, {"255.255.253.0", false}};
    for (const Mask &m : masks)
        EXPECT_EQ(NetworkRecord::isContiguousNetmask(NetworkRecord::ipFromText(QString::fromLatin1(m.text))),
                  m.contiguous)
            << m.text;
    EXPECT_EQ(
        ipv4ToString(NetworkRecord::broadcastFor(NetworkRecord::ipFromText(QStringLiteral("192.168.1.20")),
                                                 NetworkRecord::ipFromText(QStringLiteral("255.255.255.0")))),
        QStringLiteral("192.168.1.255"));
}
} // namespace
