// Changes the unit cannot save are answered as failures: the configuration folder is a full
// tmpfs, and every command that saves the configuration or a gauge's settings says so and
// keeps its old state in force, so a later save (with room again) writes nothing of the
// refused change and no gauge loses a file.
#include "LinkCommandTable.h"
#include "LinkTestSupport.h"

#include "FixtureTree.h"
#include "MODBUSMasterSlaveType.h"
#include "TmpfsMount.h"

#include <QCryptographicHash>
#include <QFile>
#include <QMap>

#include <csignal>

using namespace LinkConstants;

namespace
{

// Both slots must agree with the slot attributes in the system.xml the test writes, and this one
// also with the slt2_ prefix of the gauge folder names; those are literal text and don't follow a
// change here.
constexpr int GaugeSlot = 2;  // the gauge-driver card
constexpr int MasterSlot = 9; // the serial MODBUS master on port 1

// The helpers come in two kinds: roomyGaugeFolder() arranges the disk before the unit starts, and
// the others read state, from files or over the link, so that the test can take it before the
// refused commands and compare it afterwards. The readers return a fixed value when they fail
// instead of asserting, so the test must check its first readings, or two failed ones would
// compare equal.
class LinkSaveFailure : public LinkEndToEnd
{
protected:
    // Runs after a skipped test as well, when the rack was never started; the pid check covers
    // that case.
    void TearDown() override
    {
        if (rack.pid() > 0 && rack.running()) {
            rack.signal(SIGTERM);
            rack.wait(10000);
        }
    }

    // Reads through the root/config link, so the bytes come from the tmpfs. A file that can't be
    // opened gives an empty array.
    QByteArray configuration() const
    {
        QFile file(root() + QStringLiteral("/root/config/system.xml"));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    // Every file of the job's gauge folders with its digest.
    QMap<QString, QByteArray> gaugeFiles() const
    {
        QMap<QString, QByteArray> files;
        const QString gauges = root() + QStringLiteral("/root/config/Default/gauges");
        // Dirs also lets through links to folders, which is how gauges 35 and 40 appear here.
        // Hidden files count too, so a dot file left behind by a failed save would show.
        const QDir::Filters filter = QDir::Files | QDir::Hidden | QDir::Dirs | QDir::NoDotAndDotDot;
        for (const QFileInfo &folder : QDir(gauges).entryInfoList(filter)) {
            for (const QFileInfo &entry : QDir(folder.filePath()).entryInfoList(filter)) {
                QFile file(entry.filePath());
                // Keys look like "slt2_adr34/gauge.xml". An entry that can't be read keeps its key
                // with a marker in place of the digest, so comparing two maps finds added, lost
                // and changed files alike. An empty folder adds no key.
                files.insert(folder.fileName() + QLatin1Char('/') + entry.fileName(),
                             file.open(QIODevice::ReadOnly)
                                 ? QCryptographicHash::hash(file.readAll(), QCryptographicHash::Md5).toHex()
                                 : QByteArray("unreadable"));
            }
        }
        return files;
    }
    // Keeps the order of the reply, so a moved gauge makes the list differ. Without an answer the
    // list is empty, which the loading loop takes as not ready yet.
    QList<int> gaugeList(RawLink &link)
    {
        Message reply;
        QList<int> list;
        if (!link.request(&reply, 10000, MESSAGE_GET_GAUGE_LIST_FOR_CARD, "c", GaugeSlot))
            return list;
        int count = 0;
        const qint32 *addresses = reply.parameterAsInt32Array(1, &count);
        for (int i = 0; i < count; ++i)
            list << addresses[i];
        return list;
    }
    // A gauge's settings as 0x2110 reports them (enabled, name, description, ...).
    QByteArray gaugeName(RawLink &link, int address)
    {
        // Joins parameters 3 and 2 of the reply into one value, such as "__HXR__35 on", so a
        // single comparison covers both the name and the enabled state. Fewer than four parameters
        // count as no answer.
        Message reply;
        if (!link.request(&reply, 10000, MESSAGE_GET_GAUGE_INFO, "cs", GaugeSlot, qint16(address)) ||
            reply.parameterCount() < 4)
            return QByteArray("no answer");
        return QByteArray(reply.parameterAsString(3)) + (reply.parameterAsInt8(2) ? " on" : " off");
    }
    QByteArray slaveList(RawLink &link)
    {
        Message reply;
        return link.request(&reply, 10000, MESSAGE_MODBUSMASTER_GET_SLAVE_LIST, "c", MasterSlot) &&
                       reply.parameterCount() == 2
                   ? QByteArray(reply.parameterAsString(1))
                   : QByteArray("no answer");
    }
    // A gauge folder kept on a file system with room: its gauge's own files save.
    void roomyGaugeFolder(const QString &name)
    {
        // The real folder sits under the test's root, outside the tmpfs, and a link takes its
        // place in the gauges folder. Call this after the configuration was copied to the tmpfs
        // and before the unit starts.
        const QString roomy = root() + QStringLiteral("/roomy/") + name;
        const QString folder = tmpfs.path(QStringLiteral("/config/Default/gauges/")) + name;
        ASSERT_TRUE(QDir().mkpath(roomy));
        // Gauge 35's folder may come with the fixture and is then moved with its files; a gauge
        // without a folder gets a link to an empty one. The old folder has to go first, because a
        // link can't be made over an existing name.
        if (QDir(folder).exists()) {
            ASSERT_TRUE(copyTree(folder, roomy));
            ASSERT_TRUE(QDir(folder).removeRecursively());
        }
        ASSERT_TRUE(QFile::link(roomy, folder));
    }

    // Declared before the rack, so it is destroyed after it: members go in reverse order.
    TmpfsMount tmpfs;
    TestProcess rack;
};

// The order matters: prepare the disk, start rack and unit, make the objects the commands will act
// on, record the state, fill the tmpfs, send each command, compare, then free the space and save.
// Anything that must be saved on the tmpfs has to happen before the fill.
TEST_F(LinkSaveFailure, EveryCommandThatSavesAnswersAFullDiskAsAFailureAndKeepsItsOldState)
{
    // Where a tmpfs can't be mounted the test is skipped with the reason, not failed. The 4 MiB
    // must hold the fixture's configuration and what the setup adds to it.
    if (!tmpfs.mount(4 * 1024 * 1024))
        GTEST_SKIP() << tmpfs.reason().toStdString();
    // The configuration folder lives on the tmpfs, with the HXR unit's gauges 33 and 34 and a
    // MODBUS master card on serial port 1; gauge 35's folder and the folder a new gauge 40
    // would take have room elsewhere, so only the configuration fails to save for them.
    ASSERT_TRUE(copyTree(QStringLiteral(LINK_HXR_FIXTURE "/config"), tmpfs.path(QStringLiteral("/config"))));
    // The data folder stays outside the tmpfs, so the fill takes no room from it.
    ASSERT_TRUE(copyTree(QStringLiteral(LINK_HXR_FIXTURE "/data"), root() + QStringLiteral("/root/data")));
    // Written after the copy, so that it replaces a system.xml the fixture may bring.
    ASSERT_TRUE(
        writeFile(tmpfs.path(QStringLiteral("/config/system.xml")),
                  "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<root>"
                  "<expansionCard slot=\"2\" type=\"gauge-driver\"><voltage value=\"20\"/>"
                  "<current-limit value=\"0.05\"/></expansionCard>"
                  "<expansionCard slot=\"9\" type=\"modbus-master-driver\"/><MODBUSManager/></root>\n"));
    ASSERT_TRUE(writeFile(tmpfs.path(QStringLiteral("/config/modbus-port-serial1.xml")),
                          "<process><type>linepoller</type><port>1</port><port-type>RS232</port-type>"
                          "<baud>19200</baud><parity>even</parity></process>"));
    // The type allows one gauge when the unit starts. The same object is changed to four later,
    // which gives the slave type row content that differs from the stored one.
    MODBUSMasterSlaveType hub;
    hub.setName(QStringLiteral("gaugehub"));
    hub.setMaxGaugeCount(1);
    ASSERT_TRUE(QDir().mkpath(tmpfs.path(QStringLiteral("/config/slavetypes"))));
    ASSERT_TRUE(writeFile(tmpfs.path(QStringLiteral("/config/slavetypes/gaugehub.xml")), hub.serialized()));
    roomyGaugeFolder(QStringLiteral("slt2_adr35"));
    roomyGaugeFolder(QStringLiteral("slt2_adr40"));
    ASSERT_TRUE(QDir().mkpath(root() + QStringLiteral("/root")));
    // The unit reaches its configuration by the usual path under its root, and each write there
    // lands on the tmpfs.
    ASSERT_TRUE(QFile::link(tmpfs.path(QStringLiteral("/config")), root() + QStringLiteral("/root/config")));
    // The SNMP agent's users live on the tmpfs too; its watcher leaves a mark when it runs.
    const QByteArray agentUsers = "createUser snmpbridge-ro SHA oldauth123 AES oldpriv123\n";
    ASSERT_TRUE(QDir().mkpath(tmpfs.path(QStringLiteral("/net-snmp"))));
    ASSERT_TRUE(writeFile(tmpfs.path(QStringLiteral("/net-snmp/snmpd.conf")), agentUsers));
    ASSERT_TRUE(QDir().mkpath(root() + QStringLiteral("/var")));
    // Linked like the configuration, so a rewrite of the agent's users runs out of room too.
    ASSERT_TRUE(
        QFile::link(tmpfs.path(QStringLiteral("/net-snmp")), root() + QStringLiteral("/var/net-snmp")));
    const QString watcherMark = root() + QStringLiteral("/watcher-ran");
    // The mark is written under the root and not on the tmpfs, so the script can leave it while
    // the tmpfs is full.
    ASSERT_TRUE(writeFile(root() + QStringLiteral("/root/watchsnmpd.sh"),
                          "#!/bin/sh\necho ran >> \"$SCADA_ROOT/watcher-ran\"\n"));
    ASSERT_TRUE(QFile::setPermissions(root() + QStringLiteral("/root/watchsnmpd.sh"),
                                      QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    // The HXR line's rack with the VKD card beside it.
    const QString rackFile = root() + QStringLiteral("/vkd.rack");
    QFile hxrLine(QStringLiteral(LINK_RACKS "/hxr-line.rack"));
    ASSERT_TRUE(hxrLine.open(QIODevice::ReadOnly));
    // The leading newline puts the slot on a line of its own even if the rack file doesn't end
    // with one.
    ASSERT_TRUE(writeFile(rackFile, hxrLine.readAll() + "\nslot 3 vkd-io\n  fpga 0x00010203\n"));
    ASSERT_TRUE(rack.start(unitBinDir() + QStringLiteral("/cardrack-sim"),
                           {QStringLiteral("--rack"), rackFile, QStringLiteral("--quiet")}, environment(), -1,
                           TestProcess::Capture::Nothing));
    // rfind with position 0 matches only at the start, so this waits for a status that begins with
    // "ok", asking every 50 ms for at most 15 seconds. The unit is started afterwards, to find the
    // cards in place.
    for (const long long deadline = testNowMs() + 15000;
         rackControl(root(), "status").rfind("ok", 0) != 0 && testNowMs() < deadline;)
        ::usleep(50 * 1000);
    startUnit();

    createUser(port, "chief", "s3cret pass");
    RawLink link;
    Message reply;
    ASSERT_TRUE(link.connect(port) && link.identify());
    ASSERT_EQ(loginOn(link, "chief", "s3cret pass"), 1);
    // This user is the target of the refused deletion and of the refused grant; the login at the
    // end shows that the account survived.
    ASSERT_TRUE(link.request(&reply, 10000, MESSAGE_CREATE_USER, "SSc", "op", "op pass", 0));
    ASSERT_EQ(reply.parameterAsInt8(0), 1);
    // Output 0 of the VKD card, from 0 to 100 by hand at 4 mA.
    ASSERT_TRUE(link.request(&reply, 10000, MESSAGE_VKDIO_SET_OUTPUT_SETTINGS, "cccsfff", 3, 0, 0, qint16(0),
                             0.0f, 100.0f, 4.0f));
    ASSERT_STREQ(reply.formatString(), "ccc") << "the VKD card's output was not set";
    // The limit in force is read from the unit, so the later check doesn't depend on a particular
    // default.
    ASSERT_TRUE(link.request(&reply, 10000, MESSAGE_GET_TEMPERATURE_STD_MAX, ""));
    const int limitOn = reply.parameterAsInt8(0);
    const float limit = reply.parameterAsFloat(1);
    const QList<int> gauges{33, 34, 35};
    // Gauges load while the unit is already answering, so the list is polled every 200 ms for up
    // to 30 seconds. The state recorded below needs all three in place.
    for (const long long deadline = testNowMs() + 30000; gaugeList(link) != gauges && testNowMs() < deadline;)
        ::usleep(200 * 1000);
    ASSERT_EQ(gaugeList(link), gauges) << "the fixture's gauges were not loaded";
    // Slave 5 of the hub type, with its gauge.
    ASSERT_TRUE(
        link.request(&reply, 10000, MESSAGE_MODBUSMASTER_ADD_SLAVE, "ccS", MasterSlot, 5, "gaugehub"));
    // A slave that was added is answered with its own address, here 5; the refused rows expect the
    // negative address instead.
    ASSERT_EQ(reply.parameterAsInt8(1), 5) << "slave 5 was not added";
    const QByteArray slaves = slaveList(link);
    ASSERT_EQ(slaves, QByteArray("0;5;1"));
    // Taken once the user and the slave are in the file. The two checks below also prove that the
    // reading isn't empty, which the comparison at the end relies on.
    const QByteArray before = configuration();
    ASSERT_TRUE(before.contains("\"op\"")) << before.constData();
    ASSERT_TRUE(before.contains("gaugehub")) << before.constData();
    ASSERT_TRUE(link.request(&reply, 10000, MESSAGE_MODBUSMASTER_GET_SLAVE_TYPE_CONFIG, "cS", MasterSlot,
                             "gaugehub"));
    const QByteArray hubType = reply.parameterAsByteArray(2);
    ASSERT_FALSE(hubType.isEmpty());
    hub.setMaxGaugeCount(4);
    const QByteArray hubChanged = hub.serialized();
    const QByteArray name33 = gaugeName(link, 33);
    // These bytes serve two rows: gauge 33 gets them with a newline added, so that they differ
    // from its file, and gauge 40 gets them as they are.
    const QByteArray coefficients33 = [&] {
        QFile file(root() + QStringLiteral("/root/config/Default/gauges/slt2_adr33/HXR33.coe"));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }();
    ASSERT_FALSE(coefficients33.isEmpty());

    // From here on, a save to the tmpfs finds no room. The space comes back when the filler file
    // is removed near the end.
    ASSERT_TRUE(tmpfs.fillLeaving(0));
    // Gauge 35 (its folder has room) waits for the serial number it reads to become its name.
    ASSERT_TRUE(link.request(&reply, 10000, MESSAGE_SET_GAUGE_INFO, "cscSSiiiiiciS", GaugeSlot, qint16(35), 1,
                             "__HXR__35", "node", 0, 0, 3, 0, 1800, 1, 2, "SN35"));
    ASSERT_EQ(reply.parameterAsInt8(2), 1);
    // Must follow the change to gauge 35 above, which is a permitted one and would otherwise be
    // reported as a difference.
    const QMap<QString, QByteArray> filesBefore = gaugeFiles();
    ASSERT_TRUE(filesBefore.contains(QStringLiteral("slt2_adr34/gauge.xml")))
        << QStringList(filesBefore.keys()).join(QLatin1Char(' ')).toStdString();
    struct Row {
        const char *name;
        // Returns false when no answer came, which is not the same as an answer without
        // parameters. The lambdas hold references to locals of the test, so the rows must not
        // outlive it.
        std::function<bool(Message *)> send;
        QByteArray format; // of the answer
        int resultAt;      // the parameter that carries the failure; -1: none
        int result;        // its value
    };
    const QByteArray hxrBytes = coefficients33;
    // The rows run in order on one connection and build on each other's refusal: granting an item
    // to "op", for example, needs the deletion one row earlier to have failed.
    const Row rows[] = {
        {"create a user",
         [&](Message *r) { return link.request(r, 10000, MESSAGE_CREATE_USER, "SSc", "eve", "eve pass", 0); },
         "c", 0, 0},
        {"delete a user", [&](Message *r) { return link.request(r, 10000, MESSAGE_DELETE_USER, "S", "op"); },
         "c", 0, 0},
        {"grant an item",
         [&](Message *r) {
             return link.request(r, 10000, MESASGE_SET_USER_AUTH, "SSi", "op", "DebugMessages", 1);
         },
         "c", 0, 0},
        {"temperature limit",
         [&](Message *r) { return link.request(r, 10000, MESSAGE_SET_TEMPERATURE_STD_MAX, "cf", 1, 2.5f); },
         "c", 0, 0},
        {"card output setting",
         [&](Message *r) {
             // Differs from the accepted setting in one value, 250 in place of 100, which is read
             // back after the loop.
             return link.request(r, 10000, MESSAGE_VKDIO_SET_OUTPUT_SETTINGS, "cccsfff", 3, 0, 0, qint16(0),
                                 0.0f, 250.0f, 4.0f);
         },
         "", -1, 0},
        {"delete a gauge",
         [&](Message *r) {
             // The refusal is an answer without parameters. The same request at the end of the
             // test, with room again, is answered with "cs".
             return link.request(r, 10000, MESSAGE_DELETE_GAUGE, "csS", GaugeSlot, qint16(34), "YES");
         },
         "", -1, 0},
        {"a gauge's settings",
         [&](Message *r) {
             return link.request(r, 10000, MESSAGE_SET_GAUGE_INFO, "cscSSiiiiiciS", GaugeSlot, qint16(33), 0,
                                 "renamed", "changed", 5, 5, 3, 0, 1800, 1, 0, "SN33");
         },
         "csc", 2, 0},
        {"enable a gauge",
         [&](Message *r) {
             // The 0 asks for the gauge to be switched off; the comparison with name33 covers the
             // enabled state as well.
             return link.request(r, 10000, MESSAGE_SET_GAUGE_ENABLED, "csc", GaugeSlot, qint16(33), 0);
         },
         "csc", 2, 0},
        {"reorder the gauges",
         [&](Message *r) {
             return link.request(r, 10000, MESSAGE_REORDER_GAUGE, "csi", GaugeSlot, qint16(33), 2);
         },
         "csc", 2, 0},
        {"a gauge's coefficients",
         [&](Message *r) {
             return link.request(r, 10000, MESSAGE_SET_GAUGE_COEFFICIENTS, "csSB", GaugeSlot, qint16(33),
                                 "HXR33.coe", hxrBytes + "\n");
         },
         "csc", 2, 0},
        {"a gauge made by its coefficients",
         [&](Message *r) {
             // The folder for gauge 40 has room, so its coefficients could be written before the
             // configuration fails to save. As the folder starts empty and adds no key to
             // filesBefore, a file left in it would show up as a new key.
             return link.request(r, 10000, MESSAGE_SET_GAUGE_COEFFICIENTS, "csSB", GaugeSlot, qint16(40),
                                 "HXR40.coe", hxrBytes);
         },
         "", -1, 0},
        {"the name an HXR gauge reads",
         [&](Message *r) {
             // This answer carries no result to check, so the refusal is proved later, when gauge
             // 35 still has the name "__HXR__35".
             return link.request(r, 20000, MESSAGE_HXR_READ_GAUGE_INFO, "cs", GaugeSlot, qint16(35));
         },
         "cs", -1, 0},
        {"add a MODBUS slave",
         [&](Message *r) {
             return link.request(r, 10000, MESSAGE_MODBUSMASTER_ADD_SLAVE, "ccS", MasterSlot, 6, "gaugehub");
         },
         "cc", 1, -6},
        {"remove a MODBUS slave",
         [&](Message *r) {
             return link.request(r, 20000, MESSAGE_MODBUSMASTER_REMOVE_SLAVE, "cc", MasterSlot, 5);
         },
         "cc", 1, -5},
        {"a slave type",
         [&](Message *r) {
             return link.request(r, 10000, MESSAGE_MODBUSMASTER_SET_SLAVE_TYPE_CONFIG, "cSB", MasterSlot,
                                 "gaugehub", hubChanged);
         },
         "c", 0, 0},
        {"the SNMP switch",
         [&](Message *r) { return link.request(r, 10000, MESSAGE_SNMP_SET_STATUS, "cc", 1, 1); }, "", -1, 0},
        {"the SNMP passwords",
         [&](Message *r) {
             const QByteArray nonce = "nonce-0815";
             // Both passwords are masked with the nonce that travels in the same message.
             return link.request(r, 10000, MESSAGE_SNMP_SET_PASSWORD, "BBB", nonce,
                                 maskedSnmpPassword("newauth123", nonce),
                                 maskedSnmpPassword("newpriv456", nonce));
         },
         "c", 0, 0},
    };
    // A row that fails is noted under its name and the loop goes on, so one run reports on all the
    // commands.
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        Message answer;
        if (!row.send(&answer)) {
            ADD_FAILURE() << "no answer";
            continue;
        }
        EXPECT_EQ(QByteArray(answer.formatString()), row.format);
        // The result is read only if the format matched, so the parameter is known to exist with
        // the expected type. For adding slave 6 the format is "cc" and parameter 1 must be -6.
        if (row.resultAt >= 0 && answer.formatString() == row.format) {
            EXPECT_EQ(answer.parameterAsInt8(row.resultAt), row.result);
        }
    }

    // The old state is still in force.
    ASSERT_TRUE(link.request(&reply, 10000, MESSAGE_GET_TEMPERATURE_STD_MAX, ""));
    EXPECT_EQ(reply.parameterAsInt8(0), limitOn);
    EXPECT_EQ(reply.parameterAsFloat(1), limit);
    ASSERT_TRUE(link.request(&reply, 10000, MESSAGE_VKDIO_GET_OUTPUT_SETTINGS, "cc", 3, 0));
    ASSERT_STREQ(reply.formatString(), "cccsfff");
    // Parameter 5 is the second of the three floats: 100 was accepted before the fill and 250 was
    // refused.
    EXPECT_EQ(reply.parameterAsFloat(5), 100.0f);
    EXPECT_EQ(loginFrom(port, "127.0.0.1", "eve", "eve pass"), 0);
    EXPECT_EQ(gaugeList(link), gauges) << "gauges deleted, added or moved";
    EXPECT_EQ(gaugeFiles(), filesBefore) << "a gauge's files changed";
    EXPECT_EQ(gaugeName(link, 33), name33);
    EXPECT_EQ(gaugeName(link, 35), QByteArray("__HXR__35 on"));
    EXPECT_EQ(slaveList(link), slaves);
    ASSERT_TRUE(link.request(&reply, 10000, MESSAGE_MODBUSMASTER_GET_SLAVE_TYPE_CONFIG, "cS", MasterSlot,
                             "gaugehub"));
    EXPECT_EQ(reply.parameterAsByteArray(2), hubType) << "the library took the slave type it could not save";
    // Even an empty file would fail this check.
    EXPECT_FALSE(QFile::exists(root() + QStringLiteral("/root/config/snmp.txt")));
    QFile users(root() + QStringLiteral("/var/net-snmp/snmpd.conf"));
    // Compares the whole content, so a file that was cut short before its write failed is caught
    // as well.
    EXPECT_TRUE(users.open(QIODevice::ReadOnly) && users.readAll() == agentUsers);
    // The agent, stopped for the new users, comes back with the old ones.
    for (const long long deadline = testNowMs() + 10000;
         !QFile::exists(watcherMark) && testNowMs() < deadline;)
        ::usleep(50 * 1000);
    EXPECT_TRUE(QFile::exists(watcherMark)) << "the SNMP agent's watcher was not started again";

    // With room again, the next save writes the state as it was before the refused changes.
    ASSERT_TRUE(QFile::remove(tmpfs.path(QStringLiteral("/filler"))));
    ASSERT_TRUE(link.request(&reply, 10000, MESSAGE_SAVE_CONFIGURATION, ""));
    EXPECT_EQ(reply.parameterAsInt8(0), 1);
    // The save writes what the unit holds in memory, so equal bytes mean that no refused change
    // stayed there. The earlier reading predates gauge 35's new name, so that change must not show
    // in system.xml either.
    EXPECT_EQ(configuration(), before);
    EXPECT_EQ(loginFrom(port, "127.0.0.1", "op", "op pass"), 1);
    // And the gauge whose deletion was refused goes with its folder.
    ASSERT_TRUE(link.request(&reply, 10000, MESSAGE_DELETE_GAUGE, "csS", GaugeSlot, qint16(34), "YES"));
    EXPECT_STREQ(reply.formatString(), "cs");
    EXPECT_FALSE(QDir(root() + QStringLiteral("/root/config/Default/gauges/slt2_adr34")).exists());
    EXPECT_TRUE(scada.running());
}

} // namespace
