// Refusals are shown only for a change this link sent and still waits on, named by the table of
// the commands the desktop sends, in words that fit whom the unit refused.
#include "ConnectedUnit.h"
#include "LinkRequest.h"

#include "LinkConstants.h"
#include "UnitRefusals.h"

#include <QtCore/QDirIterator>
#include <QtCore/QFile>
#include <QtCore/QHash>
#include <QtCore/QRegularExpression>
#include <QtCore/QSet>

#include <functional>

namespace
{
using namespace UnitCommand;

// Plays the unit's side of a login and of the questions about the user's rights. The levels in
// m_levels are read when a question is answered, so a test changes them before it answers.
class UnitRefusalsTest : public ConnectedUnitTest
{
protected:
    // The refusals shown, as "command: text".
    QStringList refusalsAfter(const std::function<void()> &act)
    {
        // The spy has to exist before the action runs, or a refusal told during it would be lost.
        QSignalSpy refused(connection.get(), &SCADAConnection::unitRefused);
        act();
        sync();
        // The items asked for again before a refusal is worded, answered as the unit holds them now.
        if (unit.count(MESASGE_GET_AUTH) > m_authAnswered) {
            // Each answer moves m_authAnswered up by one, so the loop ends when it reaches the
            // number of questions received.
            while (unit.count(MESASGE_GET_AUTH) > m_authAnswered)
                answerAuth();
            // A refusal held back for these answers is told only after they arrive, so a second
            // round is needed before the spy is read.
            sync();
        }
        QStringList shown;
        // The command is written in base 16 without a prefix, so a refused description reads
        // "1104: ...".
        for (const QList<QVariant> &signal : refused)
            shown << QStringLiteral("%1: %2").arg(signal.at(0).toInt(), 0, 16).arg(signal.at(1).toString());
        return shown;
    }
    void sendDescription()
    {
        Message message;
        ASSERT_TRUE(message.construct(MESSAGE_SET_SYSTEM_DESCRIPTION, "S", "Rig 7 north"));
        LinkRequest::sendBuilt(connection.get(), message);
        // The unit counts over the whole test, so the expected total rises with each call. A
        // failed ASSERT here leaves only this helper, which is why callers wrap it in
        // ASSERT_NO_FATAL_FAILURE.
        ASSERT_TRUE(unit.waitFor(MESSAGE_SET_SYSTEM_DESCRIPTION, ++m_descriptionsSent));
    }
    // Logs in and answers the two questions the connection then asks. The level given is that of
    // "UserAdmin"; any other item keeps what the test put in m_levels before the call, or 0.
    void loginWithAUser(int userAdminLevel)
    {
        unit.send(MESSAGE_LOGIN_RESPONSE, "c", 1);
        ASSERT_TRUE(unit.waitFor(MESASGE_GET_AUTH, 2));
        ASSERT_NE(unit.last(MESASGE_GET_AUTH), nullptr);
        EXPECT_STREQ(unit.last(MESASGE_GET_AUTH)->parameterAsString(0), "UserAdmin");
        // Created after the questions came in and before they are answered, so it would catch any
        // answer passed on to other listeners.
        QSignalSpy told(connection.get(), &SCADAConnection::authResponse);
        m_levels[QStringLiteral("UserAdmin")] = userAdminLevel;
        answerAuth();
        answerAuth();
        sync();
        EXPECT_EQ(told.count(), 0) << "the connection's own question is answered to it alone";
    }
    // The n-th item question the desktop sent.
    const Message *authQuestion(int n) const
    {
        int seen = 0;
        // The position advances only for item questions, because the && skips the increment for
        // other commands.
        for (const auto &message : unit.received)
            if (message->command() == MESASGE_GET_AUTH && seen++ == n)
                return message.get();
        return nullptr;
    }
    // Answers the next item question with the item's level as the unit holds it (0 when none).
    void answerAuth()
    {
        // Questions are answered strictly in the order they came. The index moves on even when the
        // question is missing and the next line fails.
        const Message *question = authQuestion(m_authAnswered++);
        ASSERT_NE(question, nullptr);
        const QByteArray item(question->parameterAsString(0));
        // The answer repeats the item's name under the question's own command, so the connection
        // can tell which of its questions it belongs to.
        unit.send(MESASGE_GET_AUTH, "Si", item.constData(), m_levels.value(QString::fromLatin1(item)));
    }

    // Counts only what sendDescription() sent. A test that sends a description another way has to
    // take its own count from the unit.
    int m_descriptionsSent = 0;
    QHash<QString, int> m_levels; // the logged-in user's items as the unit holds them now
    // Both the number of questions answered and the index of the next one, so m_authAnswered + 2
    // is the total to wait for when two more are due.
    int m_authAnswered = 0;
};

TEST_F(UnitRefusalsTest, WhatThisLinkDidNotSendOrIsNoChangeIsNeverARefusal)
{
    // Has to be in place before the rows run, since the debug lines they leave are checked after
    // the loop.
    DebugLines lines;
    struct Row {
        const char *name;
        std::function<void()> act;
    } rows[] = {
        {"an unasked Wi-Fi status \"c\" 0", [&] { unit.send(MESSAGE_CELLMODEM_WIFI_STATUS, "c", 0); }},
        {"an unasked notification count \"c\" 0", [&] { unit.send(MESSAGE_GET_NOTIFICATIONS, "c", 0); }},
        {"an unasked description \"c\" 0", [&] { unit.send(MESSAGE_SET_SYSTEM_DESCRIPTION, "c", 0); }},
        {"an unasked register write \"c\" 0", [&] { unit.send(MESSAGE_WRITE_REGISTER, "c", 0); }},
        {"an unasked network settings bare reply", [&] { unit.sendBare(MESSAGE_SET_NETWORK_SETTINGS); }},
        {"a Wi-Fi status asked for, answered \"c\" 0",
         [&] {
             // This request is awaited, but it asks for something and changes nothing, so even its
             // "c" 0 must not be shown as a refusal.
             LinkRequest::sendCommand(connection.get(), MESSAGE_CELLMODEM_WIFI_STATUS);
             ASSERT_TRUE(unit.waitFor(MESSAGE_CELLMODEM_WIFI_STATUS));
             unit.send(MESSAGE_CELLMODEM_WIFI_STATUS, "c", 0);
         }},
        {"a number the desktop never sends", [&] { unit.send(0x2999, "c", 0); }},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(refusalsAfter(row.act), QStringList());
    }
    // A change nobody waits on, and a number the desktop never sends, leave a debug line.
    EXPECT_TRUE(lines.contains(QStringLiteral("0x1104 refusal of no change this link waits on; not shown")))
        << lines.lines.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(lines.contains(QStringLiteral("0x2999 refusal of no change this link waits on; not shown")));
}

TEST_F(UnitRefusalsTest, AChangeSentIsRefusedOnceAndNamedInWords)
{
    ASSERT_NO_FATAL_FAILURE(sendDescription());
    // Both answers go out within one action, so the list holds whatever the pair produced: the
    // first uses up the wait and the second finds none.
    const QStringList shown = refusalsAfter([&] {
        unit.send(MESSAGE_SET_SYSTEM_DESCRIPTION, "c", 0);
        // The same answer again: nothing more waits for it.
        unit.send(MESSAGE_SET_SYSTEM_DESCRIPTION, "c", 0);
    });
    ASSERT_EQ(shown.size(), 1) << shown.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(shown.first().startsWith(QStringLiteral("1104: The unit refused the unit's description. ")))
        << shown.first().toStdString();

    // An answer that takes the change ends the wait too: a later "c" 0 is not shown.
    ASSERT_NO_FATAL_FAILURE(sendDescription());
    // The order matters: "c" 1 settles the one change sent, so the "c" 0 behind it has nothing
    // left to refuse.
    EXPECT_EQ(refusalsAfter([&] {
                  unit.send(MESSAGE_SET_SYSTEM_DESCRIPTION, "c", 1);
                  unit.send(MESSAGE_SET_SYSTEM_DESCRIPTION, "c", 0);
              }),
              QStringList());

    // Two sent, two refused.
    ASSERT_NO_FATAL_FAILURE(sendDescription());
    ASSERT_NO_FATAL_FAILURE(sendDescription());
    // Waits are counted per change sent, not kept as a flag per command. With two sent and three
    // refusals, the third is dropped and two are shown.
    EXPECT_EQ(refusalsAfter([&] {
                  for (int i = 0; i < 3; ++i)
                      unit.send(MESSAGE_SET_SYSTEM_DESCRIPTION, "c", 0);
              }).size(),
              2);
}

TEST_F(UnitRefusalsTest, AChangeLongUnansweredIsNoLongerWaitedOn)
{
    qint64 now = 1000;
    // The connection reads the local variable at each call, so adding to it moves time on without
    // any real waiting.
    connection->setSteadyClock([&now] { return now; });
    ASSERT_NO_FATAL_FAILURE(sendDescription());
    // Sent at 1000 and answered at 1000 + AwaitedAnswerMs + 1, one millisecond past the limit, so
    // the refusal is dropped.
    now += SCADAConnection::AwaitedAnswerMs + 1;
    EXPECT_EQ(refusalsAfter([&] { unit.send(MESSAGE_SET_SYSTEM_DESCRIPTION, "c", 0); }), QStringList());
    // Within the wait it is still shown.
    ASSERT_NO_FATAL_FAILURE(sendDescription());
    // Exactly AwaitedAnswerMs after the second send, so the limit itself still counts as within
    // the wait. The single refusal also shows that the expired first change adds nothing.
    now += SCADAConnection::AwaitedAnswerMs;
    EXPECT_EQ(refusalsAfter([&] { unit.send(MESSAGE_SET_SYSTEM_DESCRIPTION, "c", 0); }).size(), 1);
}

TEST_F(UnitRefusalsTest, AnAcceptanceCountsOnlyForAChangeSent)
{
    QSignalSpy accepted(connection.get(), &SCADAConnection::changeAccepted);
    // The same bytes as the answer below, but with no change sent before them, so no acceptance
    // may be told.
    unit.send(MESSAGE_SET_NETWORK_SETTINGS, "c", 1);
    sync();
    EXPECT_EQ(accepted.count(), 0);
    SCADANetworkSettings settings;
    settings.ip = 0x0200000A;
    settings.netmask = 0x00FFFFFF;
    // The return value is checked so that a send that failed is not mistaken for an acceptance
    // that never came.
    ASSERT_TRUE(connection->setNetworkSettings(settings));
    ASSERT_TRUE(unit.waitFor(MESSAGE_SET_NETWORK_SETTINGS));
    unit.send(MESSAGE_SET_NETWORK_SETTINGS, "c", 1);
    sync();
    // Stops the test when the spy is empty, since first() in the next check needs an entry.
    ASSERT_EQ(accepted.count(), 1);
    EXPECT_EQ(accepted.first().at(0).toInt(), int(MESSAGE_SET_NETWORK_SETTINGS));
}

TEST_F(UnitRefusalsTest, EachAnswerGoesToItsOwnSignalAndOnlyUntoldRefusalsToTheShell)
{
    SCADANetworkSettings settings;
    settings.ip = 0x0200000A;
    settings.netmask = 0x00FFFFFF;
    // For commands sent here without a method of the connection. The message is built and handed
    // to the link directly, as the register and MODBUS rows need.
    const auto sendCard = [&](int command) {
        Message message;
        ASSERT_TRUE(message.construct(command, "i", 1));
        LinkRequest::sendBuilt(connection.get(), message);
    };
    struct Row {
        const char *name;
        int command;
        std::function<void()> send;
        std::function<void()> answer;
        // Kept apart from "told": a refused register write is still reported by unitRefused, yet
        // neither the two answer signals nor the shell's strip tells it.
        bool refused;
        // What is told: "quit accepted", "quit refused", "network accepted", "network refused",
        // "shown" (the shell's strip), in order.
        QStringList told;
    };
    // The meaning of a bare reply depends on the command: it accepts a restart but refuses network
    // settings. The two rows with bare replies hold that difference in place.
    const Row rows[] = {
        {"restart accepted",
         MESSAGE_QUIT_PROGRAM,
         [&] { connection->quitProgram(); },
         [&] { unit.sendBare(MESSAGE_QUIT_PROGRAM); },
         false,
         {QStringLiteral("quit accepted")}},
        {"restart refused",
         MESSAGE_QUIT_PROGRAM,
         [&] { connection->quitProgram(); },
         [&] { unit.send(MESSAGE_QUIT_PROGRAM, "c", 0); },
         true,
         {QStringLiteral("quit refused")}},
        {"network accepted",
         MESSAGE_SET_NETWORK_SETTINGS,
         [&] { connection->setNetworkSettings(settings); },
         [&] { unit.send(MESSAGE_SET_NETWORK_SETTINGS, "c", 1); },
         false,
         {QStringLiteral("network accepted")}},
        {"network refused bare",
         MESSAGE_SET_NETWORK_SETTINGS,
         [&] { connection->setNetworkSettings(settings); },
         [&] { unit.sendBare(MESSAGE_SET_NETWORK_SETTINGS); },
         true,
         {QStringLiteral("network refused")}},
        {"register write refused",
         MESSAGE_WRITE_REGISTER,
         [&] { sendCard(MESSAGE_WRITE_REGISTER); },
         [&] { unit.send(MESSAGE_WRITE_REGISTER, "c", 0); },
         true,
         {}},
        {"MODBUS restart refused",
         MESSAGE_RESTART_MODBUS_PROCESS,
         [&] { sendCard(MESSAGE_RESTART_MODBUS_PROCESS); },
         [&] { unit.send(MESSAGE_RESTART_MODBUS_PROCESS, "c", 0); },
         true,
         {}},
        {"description refused",
         MESSAGE_SET_SYSTEM_DESCRIPTION,
         [&] { connection->setSystemDescription(QStringLiteral("Rig")); },
         [&] { unit.send(MESSAGE_SET_SYSTEM_DESCRIPTION, "c", 0); },
         true,
         {QStringLiteral("shown")}},
        {"description accepted",
         MESSAGE_SET_SYSTEM_DESCRIPTION,
         [&] { connection->setSystemDescription(QStringLiteral("Rig")); },
         [&] { unit.send(MESSAGE_SET_SYSTEM_DESCRIPTION, "c", 1); },
         false,
         {}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        QStringList told;
        QStringList refusalTexts;
        // Shared by the two answer signals. Besides noting the outcome, it checks that a refusal
        // text is present exactly when the change was not accepted.
        const auto record = [&](const QString &what, bool accepted, const QString &refusal) {
            told << what + (accepted ? QStringLiteral(" accepted") : QStringLiteral(" refused"));
            EXPECT_EQ(refusal.isEmpty(), accepted);
            if (!accepted)
                refusalTexts << refusal;
        };
        // Context for the connections below. It is destroyed at the end of each row, before the
        // lists declared above it, which drops the connections. Without it, the next row's signals
        // would also run these lambdas on lists that no longer exist.
        QObject scope;
        QObject::connect(connection.get(), &SCADAConnection::quitProgramAnswered, &scope,
                         [&](bool accepted, const QString &refusal) {
                             record(QStringLiteral("quit"), accepted, refusal);
                         });
        QObject::connect(connection.get(), &SCADAConnection::networkSettingsAnswered, &scope,
                         [&](bool accepted, const QString &refusal) {
                             record(QStringLiteral("network"), accepted, refusal);
                         });
        QObject::connect(connection.get(), &SCADAConnection::refusalToShow, &scope, [&](const QString &text) {
            told << QStringLiteral("shown");
            refusalTexts << text;
        });
        QSignalSpy refused(connection.get(), &SCADAConnection::unitRefused);
        // Several rows use the same command on one unit, so the wait below is for one more than
        // the count so far.
        const int before = unit.count(row.command);
        row.send();
        // The answer may go out only after the unit has the request; an answer ahead of it would
        // meet no waiting change.
        ASSERT_TRUE(unit.waitFor(row.command, before + 1));
        row.answer();
        sync();
        EXPECT_EQ(told, row.told);
        // Every refusal still goes to the refusal signal, and is told in its words.
        ASSERT_EQ(refused.count(), row.refused ? 1 : 0);
        // The answer signals and the strip must repeat the wording of unitRefused, not make up
        // their own. Rows that tell no refusal leave this loop nothing to check.
        for (const QString &text : refusalTexts) {
            EXPECT_EQ(text, refused.first().at(1).toString());
            EXPECT_TRUE(text.startsWith(QStringLiteral("The unit refused "))) << text.toStdString();
        }
    }
}

TEST_F(UnitRefusalsTest, TheTextSaysWhomTheUnitRefused)
{
    ASSERT_NO_FATAL_FAILURE(sendDescription());
    const QStringList noUsers = refusalsAfter([&] {
        // Sent ahead of the refusal, so the connection already knows that no login is needed when
        // it words it. The openWithoutLogin() check below confirms that this was taken in.
        unit.send(MESSAGE_CHECK_LOGIN_REQUIRED, "c", 0);
        unit.send(MESSAGE_SET_SYSTEM_DESCRIPTION, "c", 0);
    });
    ASSERT_EQ(noUsers.size(), 1);
    EXPECT_TRUE(connection->openWithoutLogin());
    EXPECT_TRUE(noUsers.first().contains(QStringLiteral("This unit has no users")))
        << noUsers.first().toStdString();
    // Compared without case, because the phrase may open a sentence with a capital "The" or stand
    // inside one.
    EXPECT_FALSE(
        noUsers.first().contains(QStringLiteral("the unit user you logged in with"), Qt::CaseInsensitive));
}

TEST_F(UnitRefusalsTest, AnAdministratorsRefusalIsAChangeTheUnitCouldNotMake)
{
    // "UserAdmin" is 1 and "Control" is not set, so it is answered as 0. The administrator right
    // alone has to be enough to rule out a missing right as the reason.
    ASSERT_NO_FATAL_FAILURE(loginWithAUser(1));
    ASSERT_NO_FATAL_FAILURE(sendDescription());
    const QStringList shown = refusalsAfter([&] { unit.send(MESSAGE_SET_SYSTEM_DESCRIPTION, "c", 0); });
    ASSERT_EQ(shown.size(), 1);
    EXPECT_TRUE(shown.first().contains(QStringLiteral("could not make or save the change")))
        << shown.first().toStdString();
    EXPECT_FALSE(
        shown.first().contains(QStringLiteral("the unit user you logged in with"), Qt::CaseInsensitive));
}

// The unit reports the user's "Control" at a level below 0, which the desktop reads as neither
// held nor absent.
TEST_F(UnitRefusalsTest, AUserWithoutUserAdminMayLackTheRight)
{
    // Set before the login, since the helper answers the "Control" question with whatever the
    // table holds at that moment.
    m_levels[QStringLiteral("Control")] = -1;
    ASSERT_NO_FATAL_FAILURE(loginWithAUser(0));
    ASSERT_NO_FATAL_FAILURE(sendDescription());
    const QStringList shown = refusalsAfter([&] { unit.send(MESSAGE_SET_SYSTEM_DESCRIPTION, "c", 0); });
    ASSERT_EQ(shown.size(), 1);
    // With the right neither held nor absent, the text says "may not change" and does not claim
    // that the user lacks a certain right.
    EXPECT_TRUE(shown.first().contains(QStringLiteral("The unit user you logged in with may not change")))
        << shown.first().toStdString();
}

// A "Control" user refused a change that needs "UserAdmin" is told the right it lacks, not
// the one it holds; a refusal of a change it may make is the unit's failure. Once a user's
// rights change, the link asks its own user's items again and the words follow.
TEST_F(UnitRefusalsTest, TheRefusalNamesTheRightTheCommandNeeds)
{
    unit.send(MESSAGE_LOGIN_RESPONSE, "c", 1);
    ASSERT_TRUE(unit.waitFor(MESASGE_GET_AUTH, 2));
    QSignalSpy told(connection.get(), &SCADAConnection::authResponse);
    // Only "Control" is given; "UserAdmin" is missing from the table and so answered as 0. The two
    // refusals below therefore fall on opposite sides.
    m_levels[QStringLiteral("Control")] = 1;
    answerAuth();
    answerAuth();
    sync();
    EXPECT_EQ(told.count(), 0) << "the connection's own questions are answered to it alone";

    Message message;
    // The job needs "UserAdmin", which this user lacks, while the description sent later needs
    // "Control", which it holds. One login thus gives both wordings.
    ASSERT_TRUE(message.construct(MESSAGE_SET_JOB, "S", "north"));
    ASSERT_TRUE(LinkRequest::sendBuilt(connection.get(), message));
    ASSERT_TRUE(unit.waitFor(MESSAGE_SET_JOB));
    QStringList shown = refusalsAfter([&] { unit.send(MESSAGE_SET_JOB, "c", 0); });
    ASSERT_EQ(shown.size(), 1);
    // Compared whole, so the number, the subject, the right's label and name, and the closing
    // sentence are all fixed by this check.
    EXPECT_EQ(shown.first(),
              QStringLiteral("1221: The unit refused the change of the job. It needs \"Administrator "
                             "account\" (the unit right \"UserAdmin\"), which the unit user you "
                             "logged in with does not hold. Nothing was changed."));

    ASSERT_NO_FATAL_FAILURE(sendDescription());
    shown = refusalsAfter([&] { unit.send(MESSAGE_SET_SYSTEM_DESCRIPTION, "c", 0); });
    ASSERT_EQ(shown.size(), 1);
    EXPECT_TRUE(
        shown.first().contains(QStringLiteral("holds \"May change the unit's settings\" (the unit right "
                                              "\"Control\"), which it needs: the unit could not make or "
                                              "save the change")))
        << shown.first().toStdString();

    // Its "Control" is taken away (by this link, or one that tells it): asked again.
    ASSERT_TRUE(connection->setUserAuthorization(QStringLiteral("operator"), QStringLiteral("Control"), 0));
    ASSERT_TRUE(unit.waitFor(MESASGE_SET_USER_AUTH));
    // Lowered before the questions are answered; the link learns the new level from the answers,
    // not from the change it sent.
    m_levels[QStringLiteral("Control")] = 0;
    unit.send(MESASGE_SET_USER_AUTH, "c", 1);
    // All earlier questions have been answered, so two more than that number means that both items
    // were asked again.
    ASSERT_TRUE(unit.waitFor(MESASGE_GET_AUTH, m_authAnswered + 2));
    answerAuth();
    answerAuth();
    sync();
    EXPECT_EQ(told.count(), 0);
    ASSERT_NO_FATAL_FAILURE(sendDescription());
    shown = refusalsAfter([&] { unit.send(MESSAGE_SET_SYSTEM_DESCRIPTION, "c", 0); });
    ASSERT_EQ(shown.size(), 1);
    EXPECT_TRUE(
        shown.first().contains(QStringLiteral("It needs \"May change the unit's settings\" (the unit right "
                                              "\"Control\"), which the unit user you logged in with does "
                                              "not hold")))
        << shown.first().toStdString();
}

// Rights changed from another desktop tell this link nothing: a refusal is worded only once
// the items are asked again and answered, from the rights the user holds then, either way.
TEST_F(UnitRefusalsTest, ARefusalIsWordedFromTheRightsTheUserHoldsWhenItComes)
{
    // In the first row the link last heard 1 and the unit now holds 0, so the text must say the
    // right is missing. The second row goes from 0 to 1 and must say it is held.
    const struct {
        const char *name;
        int before, now; // the user's "Control"
        const char *words;
    } rows[] = {
        {"demoted elsewhere", 1, 0,
         "It needs \"May change the unit's settings\" (the unit right \"Control\"), which the unit user "
         "you logged in with does not hold"},
        {"promoted elsewhere", 0, 1,
         "holds \"May change the unit's settings\" (the unit right \"Control\"), which it needs"},
    };
    unit.send(MESSAGE_LOGIN_RESPONSE, "c", 1);
    ASSERT_TRUE(unit.waitFor(MESASGE_GET_AUTH, 2));
    answerAuth();
    answerAuth();
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        // What the link knows: the level before.
        m_levels[QStringLiteral("Control")] = row.before;
        const int changes = unit.count(MESASGE_SET_USER_AUTH);
        // Only a means to make the link ask again; the level 0 sent here is for another user. What
        // the link learns is row.before, taken from m_levels.
        ASSERT_TRUE(
            connection->setUserAuthorization(QStringLiteral("someone"), QStringLiteral("Control"), 0));
        ASSERT_TRUE(unit.waitFor(MESASGE_SET_USER_AUTH, changes + 1));
        unit.send(MESASGE_SET_USER_AUTH, "c", 1);
        ASSERT_TRUE(unit.waitFor(MESASGE_GET_AUTH, m_authAnswered + 2));
        answerAuth();
        answerAuth();
        // The answers must be handled before the level is switched, so that the link really holds
        // the old one when the refusal comes.
        sync();
        // Changed from elsewhere, unannounced.
        m_levels[QStringLiteral("Control")] = row.now;
        ASSERT_NO_FATAL_FAILURE(sendDescription());
        // Checked before any question is answered. A text already told at that point could rest
        // only on the old level.
        QSignalSpy early(connection.get(), &SCADAConnection::unitRefused);
        unit.send(MESSAGE_SET_SYSTEM_DESCRIPTION, "c", 0);
        sync();
        EXPECT_EQ(early.count(), 0) << "worded before the items were asked again";
        ASSERT_TRUE(unit.waitFor(MESASGE_GET_AUTH, m_authAnswered + 2)) << "the items were not asked again";
        // The refusal is already waiting, so there is nothing to do in the action. The call is
        // used because it answers the two open questions and collects the refusal that follows.
        const QStringList shown = refusalsAfter([] {});
        ASSERT_EQ(shown.size(), 1);
        EXPECT_TRUE(shown.first().contains(QLatin1String(row.words))) << shown.first().toStdString();
    }
}

// Names and numbers of the command constants the desktop's sources use: the link's command
// table (LinkCommandTable.h) and the desktop's ranges and masks (UnitCommands.h).
QHash<QString, int> commandNumbers()
{
    QHash<QString, int> numbers;
    // Takes lines such as "NAME = 0x1104," or "NAME = Scope::OTHER,". The comma is required, so an
    // entry without one is not picked up.
    const QRegularExpression line(QStringLiteral("^\\s*(\\w+)\\s*=\\s*(0x[0-9A-Fa-f]+|[\\w:]+),"));
    // Held back until both headers are read, because an alias may point to a name that comes later
    // or stands in the other header.
    QHash<QString, QString> aliases;
    for (const char *header :
         {"/platform/message/LinkCommandTable.h", "/gaugedesk/connection/UnitCommands.h"}) {
        QFile file(QStringLiteral(GAUGEDESK_SOURCES_DIR) + QLatin1String(header));
        EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << header;
        for (const QByteArray &text : file.readAll().split('\n')) {
            const QRegularExpressionMatch match = line.match(QString::fromLatin1(text));
            if (!match.hasMatch())
                continue;
            bool isNumber = false;
            // Base 16 accepts the 0x prefix, and a failed conversion marks the value as the name
            // of another constant.
            const int number = match.captured(2).toInt(&isNumber, 16);
            if (isNumber)
                numbers.insert(match.captured(1), number);
            else
                aliases.insert(match.captured(1), match.captured(2).section(QStringLiteral("::"), -1));
        }
    }
    // Follows one step only. An alias whose target has no number yet is left out, and the test
    // that uses the table then fails on that name.
    for (auto it = aliases.constBegin(); it != aliases.constEnd(); ++it)
        if (numbers.contains(it.value()))
            numbers.insert(it.key(), numbers.value(it.value()));
    return numbers;
}

// Every command constant that the desktop's and the command-line program's sources hand to
// a message they build or send (not a comparison, a case label or a range bound).
QSet<QString> commandsTheSourcesSend()
{
    QSet<QString> names;
    // The first group takes names written with the namespace, the second bare names that begin
    // with MES, so the spellings MESSAGE_ and MESASGE_ are both found.
    const QRegularExpression qualified(
        QStringLiteral("\\bUnitCommand::([A-Z]\\w+)|\\b(MES[A-Z]*_[A-Z0-9_]+)\\b"));
    // Texts in quotes (log lines that name a command) are no sends.
    const QRegularExpression quoted(QStringLiteral("\"(?:\\\\.|[^\"\\\\])*\""));
    // Files that name the commands without their namespace.
    const QRegularExpression bare(QStringLiteral("(?:sendMessage\\(int\\(|construct\\()([A-Z]\\w+)[,)]"));
    // These match the qualified pattern too, but are masks, range bounds or types. Left in, they
    // would be reported as commands without a row.
    const QSet<QString> notCommands = {
        QStringLiteral("CardMask"),         QStringLiteral("WirelessMask"),
        QStringLiteral("WirelessSlot"),     QStringLiteral("FileTransferFirst"),
        QStringLiteral("FileTransferLast"), QStringLiteral("Effect"),
        QStringLiteral("SentCommand"),      QStringLiteral("SentCommands")};
    for (const char *folder : {"/gaugedesk", "/gaugedesk-cli"}) {
        QDirIterator files(QStringLiteral(GAUGEDESK_SOURCES_DIR) + QLatin1String(folder),
                           {QStringLiteral("*.cpp"), QStringLiteral("*.h")}, QDir::Files,
                           QDirIterator::Subdirectories);
        while (files.hasNext()) {
            const QString path = files.next();
            // The tables of what is sent and of what is read name commands without sending them.
            if (path.contains(QLatin1String("/tests/")) || path.endsWith(QLatin1String("/UnitCommands.h")) ||
                path.endsWith(QLatin1String("/ReplyFormats.cpp")))
                continue;
            QFile file(path);
            EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
            // The patterns see one line at a time, so a name without namespace or MES prefix is
            // missed when it stands on the line after "construct(".
            for (const QByteArray &bytes : file.readAll().split('\n')) {
                const QString text = QString::fromLatin1(bytes).remove(quoted);
                // The whole line is skipped, so a send that shares a line with a comparison is not
                // counted either.
                if (text.contains(QLatin1String("case ")) || text.contains(QLatin1String("==")) ||
                    text.contains(QLatin1String("!=")) || text.contains(QLatin1String(">=")) ||
                    text.contains(QLatin1String("<=")) || text.trimmed().startsWith(QLatin1String("//")))
                    continue;
                for (const QRegularExpression *pattern : {&qualified, &bare}) {
                    auto matches = pattern->globalMatch(text);
                    while (matches.hasNext()) {
                        const QRegularExpressionMatch match = matches.next();
                        // The second pattern has only one group, so the fallback to group 2
                        // matters just for the MES names of the first.
                        const QString name =
                            match.captured(1).isEmpty() ? match.captured(2) : match.captured(1);
                        // "construct(MESSAGE_SET_JOB," matches both patterns; the set keeps the
                        // name once.
                        if (!notCommands.contains(name))
                            names.insert(name);
                    }
                }
            }
        }
    }
    return names;
}

TEST(SentCommandTable, EveryRowHasANameAndOneRowPerCommand)
{
    QSet<int> seen;
    for (const SentCommand &row : SentCommands) {
        SCOPED_TRACE(QStringLiteral("0x%1").arg(row.command, 4, 16).toStdString());
        // ASSERT, because the lines below read the words. A row without them ends the test and
        // leaves later rows unchecked.
        ASSERT_NE(row.words, nullptr);
        EXPECT_FALSE(QByteArray(row.words).trimmed().isEmpty())
            << "a command the desktop sends without a name";
        // Checked before the insert, or each command would be found as its own duplicate.
        EXPECT_FALSE(seen.contains(row.command)) << "two rows for one command";
        seen.insert(row.command);
        // The refusal words are the table's.
        EXPECT_EQ(UnitRefusals::subject(row.command), QString::fromLatin1(row.words));
        // The effect in the table alone decides what can be refused: a row marked Asks is no
        // change, and any other effect is one.
        EXPECT_EQ(UnitRefusals::isChange(row.command), row.effect != Effect::Asks);
    }
}

TEST(SentCommandTable, EveryCommandTheSourcesSendHasARow)
{
    const QHash<QString, int> numbers = commandNumbers();
    // Shows that the header scan worked before its result is relied on. The next line compares a
    // scanned number with the compiled constant, which would expose a misread value.
    ASSERT_TRUE(numbers.contains(QStringLiteral("MESSAGE_SET_SYSTEM_DESCRIPTION")));
    ASSERT_EQ(numbers.value(QStringLiteral("MESSAGE_FILE_DELETE")), int(MESSAGE_FILE_DELETE));
    const QSet<QString> sent = commandsTheSourcesSend();
    // The scan finds the sends it must: a change, a read, a file command, a system command.
    for (const char *known : {"MESSAGE_SET_GAUGE_INFO", "MESSAGE_GET_SYSTEM_STATUS", "MESSAGE_FILE_OPEN",
                              "MESSAGE_SET_SYSTEM_DESCRIPTION"})
        EXPECT_TRUE(sent.contains(QLatin1String(known))) << known;
    // Checks one direction only, from the sources to the table; a row that no source sends would
    // go unnoticed.
    for (const QString &name : sent) {
        SCOPED_TRACE(name.toStdString());
        // Has to stop here, since value() gives 0 for an unknown name and the lookup below would
        // then judge the wrong command.
        ASSERT_TRUE(numbers.contains(name)) << "a command constant the scan cannot place";
        EXPECT_NE(sentCommand(numbers.value(name)), nullptr)
            << "sent by the desktop but missing from the table of sent commands (UnitCommands.h)";
    }
}

} // namespace
