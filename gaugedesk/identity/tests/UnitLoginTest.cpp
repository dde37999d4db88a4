// The unit login, offscreen, against an in-process unit: one dialog at a time, the answer
// in the unit's words, a new challenge after a refusal.
#include "FakeUnit.h"
#include "WidgetApplication.h"

#include "SCADAConnection.h"
#include "UnitCommands.h"
#include "UnitLogin.h"
#include "dlgLogin.h"

#include <QtCore/QPointer>
#include <QtCore/QTemporaryDir>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>
#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>

#include <gtest/gtest.h>

using namespace UnitCommand;

namespace
{
// Connects a real SCADAConnection over the loopback interface to a unit in the same process and
// plays the unit's side of the login by hand. SetUp() brings the link to the point where the
// program has asked whether a login is required; each test then sends a challenge, fills in the
// dialog that appears and checks the bytes the unit received. The dialogs are looked up as
// children of the window, and each wait has to process events, because the unit, the connection
// and the dialogs share one thread.
class UnitLoginTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        window = std::make_unique<QWidget>();
        connection = std::make_unique<SCADAConnection>(dir.path());
        new UnitLogin(connection.get(), window.get());
        connection->connectToHost(QHostAddress::LocalHost, unit.port());
        ASSERT_TRUE(waitUntil([&] { return unit.connected() && connection->isOpen; }));
        ASSERT_TRUE(unit.waitFor(MESSAGE_VERSION));
        // The program sends its version first and asks about the login only after the unit has
        // answered with its own, so this reply is needed before the wait below can succeed.
        unit.send(MESSAGE_VERSION, "S", "v3.32");
        ASSERT_TRUE(unit.waitFor(MESSAGE_CHECK_LOGIN_REQUIRED));
    }

    // The visible login dialogs, oldest first.
    QList<dlgLogin *> dialogs() const
    {
        QList<dlgLogin *> open;
        for (dlgLogin *dialog : window->findChildren<dlgLogin *>()) {
            // A closed dialog stays a child of the window until its deletion is carried out, so
            // hidden ones are left out of the count.
            if (dialog->isVisible())
                open.append(dialog);
        }
        return open;
    }

    dlgLogin *challenge(const QByteArray &bytes)
    {
        // Waits for one dialog more than before. A challenge that goes to a dialog already open
        // adds none and ends in nullptr, so tests that want that case call unit.send() themselves.
        const qsizetype before = dialogs().size();
        unit.send(MESSAGE_LOGIN_REQUEST, "B", bytes);
        if (!waitUntil([&] { return dialogs().size() == before + 1; }))
            return nullptr;
        return dialogs().last();
    }

    // Finds the fields by object name and clicks the real button, so the dialog's own accept or
    // reject path runs as it would for a user.
    static void answer(dlgLogin *dialog, const QString &user, const QString &password,
                       QDialogButtonBox::StandardButton which)
    {
        dialog->findChild<QLineEdit *>(QStringLiteral("txtUsername"))->setText(user);
        dialog->findChild<QLineEdit *>(QStringLiteral("txtPassword"))->setText(password);
        QTest::mouseClick(dialog->findChild<QDialogButtonBox *>(QStringLiteral("buttonBox"))->button(which),
                          Qt::LeftButton);
    }

    static bool deleted(const QPointer<dlgLogin> &dialog)
    {
        return waitUntil([&] {
            // Qt holds a deleteLater() back until control returns to the event loop it was called
            // from, and a test body has no such loop. Delivering the event here lets the deletion
            // happen while waiting, and the QPointer then turns null.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return dialog.isNull();
        });
    }

    // Members are destroyed in reverse order: the connection goes first, while the window, the
    // unit and the folder it was given still exist.
    QTemporaryDir dir;
    FakeUnit unit;
    std::unique_ptr<QWidget> window;
    std::unique_ptr<SCADAConnection> connection;
};

TEST_F(UnitLoginTest, RefusedAnswerBringsANewChallengeAndASecondDialog)
{
    QPointer<dlgLogin> first = challenge("first-challenge");
    ASSERT_TRUE(first);
    EXPECT_EQ(first->windowTitle(), QStringLiteral("Login"));
    EXPECT_EQ(first->findChild<QLineEdit *>(QStringLiteral("txtPassword"))->echoMode(), QLineEdit::Password);
    first->findChild<QLineEdit *>(QStringLiteral("txtUsername"))->setText(QStringLiteral("Bjørn"));
    EXPECT_TRUE(saveImage(first, QStringLiteral("login")));
    answer(first, QStringLiteral("Bjørn"), QStringLiteral("wrong"), QDialogButtonBox::Ok);
    ASSERT_TRUE(unit.waitFor(MESSAGE_LOGIN_RESPONSE));
    const Message *sent = unit.last(MESSAGE_LOGIN_RESPONSE);
    // The name travels as Latin-1, where "ø" is the single byte F8; UTF-8 would have sent C3 B8.
    EXPECT_EQ(QByteArray(sent->parameterAsString(0)), QByteArray("Bj\xF8rn"));
    // The expected value comes from the program's own loginResponse(), so this checks that the
    // typed password and this very challenge went into the answer, not the calculation itself.
    EXPECT_EQ(sent->parameterAsByteArray(1),
              SCADAConnection::loginResponse(QStringLiteral("wrong"), "first-challenge"));
    EXPECT_TRUE(deleted(first));

    // Counted before the refusal, so that asked + 1 can only be reached by a request sent because
    // of it.
    const int asked = unit.count(MESSAGE_LOGIN_REQUEST);
    unit.send(MESSAGE_LOGIN_RESPONSE, "c", 0);
    ASSERT_TRUE(unit.waitFor(MESSAGE_LOGIN_REQUEST, asked + 1));
    // The same message type is used both ways: the program's request has no parameters, while the
    // unit's challenge carries bytes ("B").
    EXPECT_STREQ(unit.last(MESSAGE_LOGIN_REQUEST)->formatString(), "");

    QPointer<dlgLogin> second = challenge("second-challenge");
    ASSERT_TRUE(second);
    answer(second, QStringLiteral("bjorn"), QStringLiteral("right"), QDialogButtonBox::Ok);
    ASSERT_TRUE(unit.waitFor(MESSAGE_LOGIN_RESPONSE, 2));
    EXPECT_EQ(unit.last(MESSAGE_LOGIN_RESPONSE)->parameterAsByteArray(1),
              SCADAConnection::loginResponse(QStringLiteral("right"), "second-challenge"));
    // The spy must exist before the acceptance is sent, or the signal could be missed.
    QSignalSpy complete(connection.get(), &SCADAConnection::loginComplete);
    unit.send(MESSAGE_LOGIN_RESPONSE, "c", 1);
    ASSERT_TRUE(waitUntil([&] { return complete.count() == 1; }));
    // One refusal led to one new request, and the acceptance adds none.
    EXPECT_EQ(unit.count(MESSAGE_LOGIN_REQUEST), asked + 1);
}

// The dialog names the unit it logs in to, as the user typed it, and shows it as plain text.
TEST_F(UnitLoginTest, DialogNamesTheUnitItLogsInTo)
{
    // The name contains markup on purpose: a label that detected rich text would show "rig7" in
    // bold and hide the tags.
    connection->setHostName(QStringLiteral("<b>rig7</b>:1102"));
    QPointer<dlgLogin> dialog = challenge("challenge");
    ASSERT_TRUE(dialog);
    auto *unitName = dialog->findChild<QLabel *>(QStringLiteral("lblUnit"));
    ASSERT_TRUE(unitName);
    EXPECT_EQ(unitName->text(), QStringLiteral("Log in to the unit <b>rig7</b>:1102"));
    EXPECT_EQ(unitName->textFormat(), Qt::PlainText);
    EXPECT_TRUE(saveImage(dialog, QStringLiteral("login-names-unit")));
}

// One dialog at a time, however many challenges come: the open one answers the newest.
TEST_F(UnitLoginTest, ChallengesWhileTheDialogIsOpenGoToItAndCancelSendsNothing)
{
    QPointer<dlgLogin> first = challenge("one");
    ASSERT_TRUE(first);
    // With "two" after the loop, 501 further challenges arrive while the first dialog is open.
    for (int i = 0; i < 500; ++i)
        unit.send(MESSAGE_LOGIN_REQUEST, "B", QByteArray("flood-") + QByteArray::number(i));
    unit.send(MESSAGE_LOGIN_REQUEST, "B", QByteArray("two"));
    const int asked = unit.count(MESSAGE_LOGIN_REQUEST);
    unit.send(MESSAGE_GET_JOB, "S", "marker"); // answered after every challenge before it
    ASSERT_TRUE(waitUntil([&] { return connection->job() == QStringLiteral("marker"); }));
    EXPECT_EQ(dialogs().size(), 1);
    EXPECT_EQ(dialogs().value(0), first.data());
    answer(first, QStringLiteral("u"), QStringLiteral("p"), QDialogButtonBox::Ok);
    ASSERT_TRUE(unit.waitFor(MESSAGE_LOGIN_RESPONSE));
    // The dialog was opened by "one", but the answer must be made from "two", the last challenge
    // to arrive.
    EXPECT_EQ(unit.last(MESSAGE_LOGIN_RESPONSE)->parameterAsByteArray(1),
              SCADAConnection::loginResponse("p", "two"));
    EXPECT_TRUE(deleted(first));
    EXPECT_EQ(unit.count(MESSAGE_LOGIN_REQUEST), asked);

    QPointer<dlgLogin> third = challenge("three");
    ASSERT_TRUE(third);
    answer(third, QStringLiteral("u"), QStringLiteral("p"), QDialogButtonBox::Cancel);
    EXPECT_TRUE(deleted(third));
    // A message that must not come cannot be waited for, so time is given for a stray one to
    // arrive. The one response counted below is the answer to "two".
    settle(100);
    EXPECT_EQ(unit.count(MESSAGE_LOGIN_RESPONSE), 1);
}

TEST_F(UnitLoginTest, AClosedLinkClosesAndRemovesAnOpenDialog)
{
    QPointer<dlgLogin> dialog = challenge("pending");
    ASSERT_TRUE(dialog);
    unit.close();
    EXPECT_TRUE(deleted(dialog));
    EXPECT_TRUE(dialogs().isEmpty());
}
} // namespace
