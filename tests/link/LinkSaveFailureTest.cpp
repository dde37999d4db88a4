// Changes the unit cannot save are answered as failures: the configuration folder is a full
// tmpfs, and every command that saves the configuration says so and keeps its old state in
// force, so a later save (with room again) writes nothing of the refused change.
#include "LinkTestSupport.h"

#include "TmpfsMount.h"

#include <QFile>

#include <csignal>

using namespace LinkConstants;

namespace {

constexpr int MESSAGE_SAVE_CONFIGURATION = 0x1200;
constexpr int MESSAGE_VKDIO_SET_OUTPUT_SETTINGS = 0x2340; // "cccsfff" slot, output, source, gauge, min, max, manual
constexpr int MESSAGE_VKDIO_GET_OUTPUT_SETTINGS = 0x2341; // "cc" slot, output

class LinkSaveFailure : public LinkEndToEnd
{
protected:
    void TearDown() override
    {
        if (rack.pid() > 0 && rack.running()) {
            rack.signal(SIGTERM);
            rack.wait(10000);
        }
    }

    QByteArray configuration() const
    {
        QFile file(root() + QStringLiteral("/root/config/system.xml"));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    TmpfsMount tmpfs;
    TestProcess rack;
};

TEST_F(LinkSaveFailure, EveryCommandThatSavesAnswersAFullDiskAsAFailureAndKeepsItsOldState)
{
    if (!tmpfs.mount(4 * 1024 * 1024))
        GTEST_SKIP() << tmpfs.reason().toStdString();
    // The configuration folder lives on the tmpfs.
    ASSERT_TRUE(QDir().mkpath(tmpfs.path(QStringLiteral("/config"))));
    ASSERT_TRUE(QDir().mkpath(root() + QStringLiteral("/root")));
    ASSERT_TRUE(QFile::link(tmpfs.path(QStringLiteral("/config")), root() + QStringLiteral("/root/config")));
    const QString rackFile = root() + QStringLiteral("/vkd.rack");
    ASSERT_TRUE(writeFile(rackFile, "slot 3 vkd-io\n  fpga 0x00010203\n"));
    ASSERT_TRUE(rack.start(unitBinDir() + QStringLiteral("/cardrack-sim"),
                           {QStringLiteral("--rack"), rackFile, QStringLiteral("--quiet")}, environment(), -1,
                           TestProcess::Capture::Nothing));
    for (const long long deadline = testNowMs() + 15000;
         rackControl(root(), "status").rfind("ok", 0) != 0 && testNowMs() < deadline;)
        ::usleep(50 * 1000);
    startUnit();

    createUser(port, "chief", "s3cret pass");
    RawLink link;
    Message reply;
    ASSERT_TRUE(link.connect(port) && link.identify());
    ASSERT_EQ(loginOn(link, "chief", "s3cret pass"), 1);
    ASSERT_TRUE(link.request(&reply, 10000, MESSAGE_CREATE_USER, "SSc", "op", "op pass", 0));
    ASSERT_EQ(reply.parameterAsInt8(0), 1);
    // Output 0 of the VKD card, from 0 to 100 by hand at 4 mA.
    ASSERT_TRUE(link.request(&reply, 10000, MESSAGE_VKDIO_SET_OUTPUT_SETTINGS, "cccsfff", 3, 0, 0, qint16(0), 0.0f,
                             100.0f, 4.0f));
    ASSERT_STREQ(reply.formatString(), "ccc") << "the VKD card's output was not set";
    ASSERT_TRUE(link.request(&reply, 10000, MESSAGE_GET_TEMPERATURE_STD_MAX, ""));
    const int limitOn = reply.parameterAsInt8(0);
    const float limit = reply.parameterAsFloat(1);
    const QByteArray before = configuration();
    ASSERT_TRUE(before.contains("\"op\"")) << before.constData();

    ASSERT_TRUE(tmpfs.fillLeaving(0));
    struct Row {
        const char *name;
        std::function<bool(Message *)> send;
        QByteArray reply; // the reply's format and first value: "c0", or "" for the empty reply
    };
    const Row rows[] = {
        {"create a user", [&](Message *r) { return link.request(r, 10000, MESSAGE_CREATE_USER, "SSc", "eve", "eve pass", 0); }, "c0"},
        {"delete a user", [&](Message *r) { return link.request(r, 10000, MESSAGE_DELETE_USER, "S", "op"); }, "c0"},
        {"grant an item", [&](Message *r) { return link.request(r, 10000, MESASGE_SET_USER_AUTH, "SSi", "op", "DebugMessages", 1); }, "c0"},
        {"temperature limit", [&](Message *r) { return link.request(r, 10000, MESSAGE_SET_TEMPERATURE_STD_MAX, "cf", 1, 2.5f); }, "c0"},
        {"card output setting", [&](Message *r) {
             return link.request(r, 10000, MESSAGE_VKDIO_SET_OUTPUT_SETTINGS, "cccsfff", 3, 0, 0, qint16(0), 0.0f, 250.0f, 4.0f);
         }, ""},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        Message answer;
        ASSERT_TRUE(row.send(&answer)) << "no answer";
        if (row.reply.isEmpty()) {
            EXPECT_STREQ(answer.formatString(), "");
        } else {
            ASSERT_STREQ(answer.formatString(), "c");
            EXPECT_EQ(answer.parameterAsInt8(0), 0);
        }
    }

    // The old state is still in force.
    ASSERT_TRUE(link.request(&reply, 10000, MESSAGE_GET_TEMPERATURE_STD_MAX, ""));
    EXPECT_EQ(reply.parameterAsInt8(0), limitOn);
    EXPECT_EQ(reply.parameterAsFloat(1), limit);
    ASSERT_TRUE(link.request(&reply, 10000, MESSAGE_VKDIO_GET_OUTPUT_SETTINGS, "cc", 3, 0));
    ASSERT_STREQ(reply.formatString(), "cccsfff");
    EXPECT_EQ(reply.parameterAsFloat(5), 100.0f);
    EXPECT_EQ(loginFrom(port, "127.0.0.1", "eve", "eve pass"), 0);

    // With room again, the next save writes the state as it was before the refused changes.
    ASSERT_TRUE(QFile::remove(tmpfs.path(QStringLiteral("/filler"))));
    ASSERT_TRUE(link.request(&reply, 10000, MESSAGE_SAVE_CONFIGURATION, ""));
    EXPECT_EQ(reply.parameterAsInt8(0), 1);
    EXPECT_EQ(configuration(), before);
    EXPECT_EQ(loginFrom(port, "127.0.0.1", "op", "op pass"), 1);
    EXPECT_TRUE(scada.running());
}

} // namespace
