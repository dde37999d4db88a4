// Unit user accounts: the create and delete requests as the unit receives them and the
// verdicts the unit sends back.
#include "ConnectedUnit.h"

#include <QtTest/QSignalSpy>

#include <gtest/gtest.h>

#include <functional>

using namespace UnitCommand;

namespace
{
class UserAccountsTest : public ConnectedUnitTest
{
};

QByteArray text(const Message *m, int i)
{
    return QByteArray(m->parameterAsString(i));
}

TEST_F(UserAccountsTest, RequestsCarryLatin1NamesPasswordsAndTheAdministratorFlag)
{
    struct Case {
        const char *name;
        std::function<bool(SCADAConnection *)> send;
        int command;
        const char *format;
        std::function<void(const Message *)> check;
    };
    // The parameters are the name, the password and the administrator flag as 1 or 0; a deletion
    // carries the name alone.
    const Case cases[] = {
        {"administrator",
         [](SCADAConnection *c) {
             return c->createUser(QStringLiteral("chief"), QStringLiteral("s3cret pass"), true);
         },
         MESSAGE_CREATE_USER, "SSc",
         [](const Message *m) {
             EXPECT_EQ(text(m, 0), "chief");
             EXPECT_EQ(text(m, 1), "s3cret pass");
             EXPECT_EQ(m->parameterAsInt8(2), 1);
         }},
        {"plain user, Latin-1 and beyond",
         [](SCADAConnection *c) {
             return c->createUser(QStringLiteral("Jörg"), QStringLiteral("pä€ss"), false);
         },
         MESSAGE_CREATE_USER, "SSc",
         [](const Message *m) {
             // "ö" is the single byte F6 in Latin-1.
             EXPECT_EQ(text(m, 0), "J\xF6rg");
             // "ä" becomes E4, but the euro sign has no Latin-1 code and is replaced by a question
             // mark. Five characters go in and five bytes come out, and the call still reports
             // success.
             EXPECT_EQ(text(m, 1), "p\xE4?ss");
             EXPECT_EQ(m->parameterAsInt8(2), 0);
         }},
        {"empty password as typed",
         [](SCADAConnection *c) { return c->createUser(QStringLiteral("x"), QString(), false); },
         MESSAGE_CREATE_USER, "SSc", [](const Message *m) { EXPECT_EQ(text(m, 1), ""); }},
        {"delete exactly as typed",
         [](SCADAConnection *c) { return c->deleteUser(QStringLiteral(" Jörg ")); }, MESSAGE_DELETE_USER, "S",
         [](const Message *m) { EXPECT_EQ(text(m, 0), " J\xF6rg "); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Three rows in a row use MESSAGE_CREATE_USER, so each has to wait for one message more
        // than before; otherwise it could check its predecessor's.
        const int before = unit.count(c.command);
        EXPECT_TRUE(c.send(connection.get()));
        ASSERT_TRUE(unit.waitFor(c.command, before + 1));
        const Message *m = unit.last(c.command);
        EXPECT_STREQ(m->formatString(), c.format);
        c.check(m);
    }
}

TEST_F(UserAccountsTest, VerdictsBecomeSignalsAndMalformedRepliesAreDropped)
{
    // Both spies have to be connected before the unit replies, since a signal emitted earlier
    // would not be recorded.
    QSignalSpy created(connection.get(), &SCADAConnection::userCreated);
    QSignalSpy deleted(connection.get(), &SCADAConnection::userDeleted);
    DebugLines log;
    unit.send(MESSAGE_CREATE_USER, "c", 1);
    unit.send(MESSAGE_CREATE_USER, "c", 0);
    unit.send(MESSAGE_CREATE_USER, "i", 1); // wrong shape
    unit.sendBare(MESSAGE_DELETE_USER);     // no verdict at all
    unit.send(MESSAGE_DELETE_USER, "c", 0);
    unit.send(MESSAGE_DELETE_USER, "c", -3); // any non-zero value is a yes
    // The second deletion verdict belongs to the last reply sent. Once it is in, all earlier
    // replies have been handled, and the creation count below can be checked without a wait of its
    // own.
    ASSERT_TRUE(waitUntil([&] { return deleted.size() == 2; }));
    // Three creation replies were sent, but the one with format "i" must not raise a signal, which
    // leaves two.
    ASSERT_EQ(created.size(), 2);
    EXPECT_TRUE(created[0][0].toBool());
    EXPECT_FALSE(created[1][0].toBool());
    EXPECT_FALSE(deleted[0][0].toBool());
    EXPECT_TRUE(deleted[1][0].toBool());
    EXPECT_TRUE(log.contains(QStringLiteral("MESSAGE_CREATE_USER : BAD RETURN")));
    EXPECT_TRUE(log.contains(QStringLiteral("MESSAGE_DELETE_USER : BAD RETURN")));
}

TEST_F(UserAccountsTest, NothingGoesOutOnAClosedConnectionAndNoPasswordIsLogged)
{
    DebugLines log;
    const int before = unit.count(MESSAGE_CREATE_USER);
    connection->closeMessageReceived();
    // The requests below must meet a connection that is already closed, so the test waits for the
    // flag to drop.
    ASSERT_TRUE(waitUntil([&] { return !connection->isOpen; }));
    connection->createUser(QStringLiteral("late"), QStringLiteral("hidden-pass-99"), true);
    connection->deleteUser(QStringLiteral("late"));
    EXPECT_TRUE(log.contains(QStringLiteral("ATTEMPTING TO SEND MESSAGE TO CLOSED CONNECTION")));
    // The password is a text that occurs nowhere else in the test, so finding it in the log could
    // only mean that the refused request had been written out.
    EXPECT_FALSE(log.contains(QStringLiteral("hidden-pass-99")));
    EXPECT_EQ(unit.count(MESSAGE_CREATE_USER), before);
}
} // namespace
