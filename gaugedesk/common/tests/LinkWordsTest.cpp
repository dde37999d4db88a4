// What the desktop core sends in the unit's own words: confirmation texts, Latin-1 user
// texts, the login answer; the closing flag's handler; the configuration backup outcome.
#include "ConnectedUnit.h"
#include "LinkRequest.h"

#include "DeskHooks.h"
#include "LinkConstants.h"
#include "SCADAConnection.h"
#include "UnitCommands.h"

#include <QtCore/QTemporaryDir>
#include <QtTest/QSignalSpy>

#include <gtest/gtest.h>

using namespace UnitCommand;

namespace
{
class LinkWordsTest : public ConnectedUnitTest
{
protected:
    // The closing flag and its handler are global and outlive a test. The handler goes first, so
    // clearing the flag does not call a lambda whose captured local is already gone.
    void TearDown() override
    {
        DeskHooks::setClosingHandler(nullptr);
        DeskHooks::setClosing(false);
    }
};

TEST_F(LinkWordsTest, SystemCommandsCarryTheTextsScadaAccepts)
{
    connection->quitProgram();
    connection->reboot();
    // Commands arrive at the unit after the call has returned, so each is waited for before last()
    // is read.
    ASSERT_TRUE(unit.waitFor(MESSAGE_QUIT_PROGRAM));
    ASSERT_TRUE(unit.waitFor(MESSAGE_REBOOT));
    EXPECT_STREQ(unit.last(MESSAGE_QUIT_PROGRAM)->formatString(), "S");
    EXPECT_STREQ(unit.last(MESSAGE_QUIT_PROGRAM)->parameterAsString(0), LinkConstants::RestartConfirmation);
    EXPECT_STREQ(unit.last(MESSAGE_REBOOT)->parameterAsString(0), LinkConstants::RebootConfirmation);
}

TEST_F(LinkWordsTest, UserInformationAndLoginNameTravelAsLatin1)
{
    connection->setLocalUserInfo(QStringLiteral("åse"), QStringLiteral("RIG-PC"),
                                 QStringLiteral("Zoë Ødegård"), QStringLiteral("Nordal Ölfeld"),
                                 QStringLiteral("Crew €7"));
    ASSERT_TRUE(unit.waitFor(MESSAGE_SYSTEM_USER_INFO));
    const Message *info = unit.last(MESSAGE_SYSTEM_USER_INFO);
    EXPECT_STREQ(info->formatString(), "SSSSS");
    // One byte per character: "å" is E5 here, where UTF-8 would give the two bytes C3 A5.
    EXPECT_EQ(QByteArray(info->parameterAsString(0)), QByteArray("\xE5se"));
    // The literal is split because "d" and "e" are hex digits: unsplit, the escape after "\xD8"
    // would run on into "deg".
    EXPECT_EQ(QByteArray(info->parameterAsString(2)), QByteArray("Zo\xEB \xD8"
                                                                 "deg\xE5rd"));
    EXPECT_EQ(QByteArray(info->parameterAsString(3)), QByteArray("Nordal \xD6lfeld"));
    // The euro sign has no place in Latin-1 and arrives as "?".
    EXPECT_EQ(QByteArray(info->parameterAsString(4)), QByteArray("Crew ?7"));

    const QByteArray challenge = QByteArray::fromHex("00112233445566778899aabbccddeeff00112233");
    connection->sendLoginResponse(QStringLiteral("Bjørn"), QStringLiteral("pässwörd"), challenge);
    ASSERT_TRUE(unit.waitFor(MESSAGE_LOGIN_RESPONSE));
    const Message *answer = unit.last(MESSAGE_LOGIN_RESPONSE);
    EXPECT_STREQ(answer->formatString(), "SB");
    EXPECT_EQ(QByteArray(answer->parameterAsString(0)), QByteArray("Bj\xF8rn"));
    // The expected bytes come from the connection's own loginResponse(), so this shows that the
    // answer to this very challenge is sent, not that the calculation is right. The length is
    // checked on its own below.
    EXPECT_EQ(answer->parameterAsByteArray(1),
              SCADAConnection::loginResponse(QStringLiteral("pässwörd"), challenge));
    EXPECT_EQ(answer->parameterAsByteArray(1).size(), 20);

    DebugLines debug;
    // A user name of 70000 characters does not fit the message: a debug line must say so and
    // nothing may be sent.
    connection->sendLoginResponse(QString(70000, QLatin1Char('u')), QStringLiteral("p"), challenge);
    EXPECT_TRUE(debug.contains(QStringLiteral("MESSAGE_LOGIN_RESPONSE : the user name does not fit")));
    // A later command serves as a marker. Once it has arrived, a login answer sent before it would
    // have arrived too, so a count of 1 proves that the second one never left.
    LinkRequest::sendCommand(connection.get(), MESSAGE_GET_JOB);
    ASSERT_TRUE(unit.waitFor(MESSAGE_GET_JOB));
    EXPECT_EQ(unit.count(MESSAGE_LOGIN_RESPONSE), 1);
}

TEST_F(LinkWordsTest, ClosingHandlerHearsEachChangeOnce)
{
    std::vector<bool> heard;
    DeskHooks::setClosingHandler([&heard](bool closing) { heard.push_back(closing); });
    connection->closeMessageReceived();
    connection->closeMessageReceived();
    // The second close message leaves the flag as it was, so the handler is not called again; the
    // same holds for the second setClosing(false) below.
    EXPECT_EQ(heard, (std::vector<bool>{true}));
    EXPECT_TRUE(DeskHooks::isClosing());
    DeskHooks::setClosing(false);
    DeskHooks::setClosing(false);
    EXPECT_EQ(heard, (std::vector<bool>{true, false}));

    // Once cleared, a new connection reads its unit again.
    FakeUnit next;
    // Declared after `next`, so the connection is destroyed before the unit it talks to.
    SCADAConnection again(dir.path());
    again.connectToHost(QHostAddress::LocalHost, next.port());
    ASSERT_TRUE(waitUntil([&] { return next.connected() && again.isOpen; }));
    // The job name reaching the new connection shows that its messages are handled again, not just
    // that it opened.
    next.send(MESSAGE_GET_JOB, "S", "after-close");
    EXPECT_TRUE(waitUntil([&] { return again.job() == QStringLiteral("after-close"); }));
}

TEST_F(LinkWordsTest, ConfigurationBackupOutcomeReachesTheConnection)
{
    QSignalSpy saved(connection.get(), &SCADAConnection::configBackupSaved);
    QSignalSpy failed(connection.get(), &SCADAConnection::configBackupFailed);
    const int createBackup = 0x14C0;
    // 0 reports a failed backup and 1 a saved one. Each outcome is awaited before the next message
    // goes out, so a count can be tied to the message that caused it.
    unit.send(createBackup, "c", 0);
    ASSERT_TRUE(waitUntil([&] { return failed.count() == 1; }));
    unit.send(createBackup, "c", 1);
    ASSERT_TRUE(waitUntil([&] { return saved.count() == 1; }));
    // The value 1 in format "i" instead of "c" counts as a failure: the format has to match before
    // the value is believed.
    unit.send(createBackup, "i", 1);
    ASSERT_TRUE(waitUntil([&] { return failed.count() == 2; }));
    EXPECT_EQ(saved.count(), 1);
}
} // namespace
