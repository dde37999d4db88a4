// The unit account dialogs offscreen against the in-process stand-in unit: verdicts matched
// to requests in order, the password check and confirmations, the Users button's gate, and a
// grab() of each dialog under test-artifacts.
#include "ConnectedUnit.h"
#include "DesktopTestEnvironment.h"
#include "GrabArtifact.h"
#include "RightsOnly.h"

#include "MainWindow.h"
#include "SCADAConnection.h"
#include "UnitCommands.h"
#include "UserPrompt.h"
#include "UserRequests.h"
#include "dlgCreateUser.h"
#include "dlgDeleteUser.h"
#include "dlgUserManager.h"
#include "wgtSCADAConnection.h"

#include <QtCore/QTimer>
#include <QtTest/QSignalSpy>
#include <QtWidgets/QApplication>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>

#include <gtest/gtest.h>

namespace
{
using DesktopTest::saveGrab;
using UserPrompt::Kind;

// Checks account changes from three sides: the bookkeeping that pairs verdicts with requests, the
// dialogs' traffic with a connected unit, and the right that shows the Users button. The unit's
// verdict carries only a result and no user name, so UserRequests has to find the user by kind and
// order of sending. In the dialog tests a UserPrompt::Script holds the answers to message boxes
// and records what was asked, so it has to be in place before a button is clicked.
TEST(UserRequests, EachVerdictAnswersTheOldestOpenRequestOfItsKind)
{
    UserRequests requests;
    requests.sent(UserRequests::Create, QStringLiteral("ann"));
    requests.sent(UserRequests::Delete, QStringLiteral("bob"));
    // The quotes in the name check that it is put into the message as it stands, without escaping.
    requests.sent(UserRequests::Create, QStringLiteral("cy \"x\""));
    struct Case {
        UserRequests::Kind kind;
        bool done;
        bool matched;
        const char *title;
        const char *text;
    };
    // The kinds have separate queues: the first verdict is for a deletion and takes "bob",
    // although "ann" was sent earlier. The second takes "ann"; the third finds no deletion open,
    // so it is unmatched and its texts are empty. The fourth takes "cy", and the last again finds
    // nothing.
    const Case cases[] = {
        {UserRequests::Delete, false, true, "Refused", "The unit refused the request for user \"bob\"."},
        {UserRequests::Create, true, true, "User Created", "The unit created the user \"ann\"."},
        {UserRequests::Delete, true, false, "", ""},
        {UserRequests::Create, false, true, "Refused", "The unit refused the request for user \"cy \"x\"\"."},
        {UserRequests::Create, true, false, "", ""},
    };
    for (const Case &c : cases) {
        const UserRequests::Verdict verdict = requests.answered(c.kind, c.done);
        EXPECT_EQ(verdict.matched, c.matched);
        EXPECT_EQ(verdict.title, QLatin1String(c.title));
        EXPECT_EQ(verdict.text, QLatin1String(c.text));
    }
    // A queue that has run empty, and has even had a verdict too many, must still pair the next
    // request correctly.
    requests.sent(UserRequests::Delete, QStringLiteral("dee"));
    EXPECT_EQ(requests.answered(UserRequests::Delete, true).text,
              QStringLiteral("The unit deleted the user \"dee\"."));
    EXPECT_EQ(requests.open(UserRequests::Create) + requests.open(UserRequests::Delete), 0);
}

// Adds nothing to the base fixture; it gives these tests a suite name of their own.
class UserAccountsDialogs : public ConnectedUnitTest
{
};

TEST_F(UserAccountsDialogs, CreateChecksThePasswordsAsksAndSendsOnlyOnYes)
{
    struct Case {
        const char *name;
        QString password1, password2;
        bool admin;
        int answer;
        bool sent;
        bool control = false; // "May change the unit's settings" ticked
    };
    // The scripted Yes of the first case is never used, because differing passwords are reported
    // before the question is put. Two empty passwords are equal and therefore go through.
    const Case cases[] = {
        {"differ in case", QStringLiteral("Secret"), QStringLiteral("secret"), false, QMessageBox::Yes,
         false},
        {"No", QStringLiteral("pw"), QStringLiteral("pw"), true, QMessageBox::No, false},
        {"administrator", QStringLiteral("p\u00e4ss word"), QStringLiteral("p\u00e4ss word"), true,
         QMessageBox::Yes, true},
        {"empty passwords", QString(), QString(), false, QMessageBox::Yes, true},
        {"operator", QStringLiteral("op"), QStringLiteral("op"), false, QMessageBox::Yes, true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new script for each case, so the questions recorded by an earlier case do not count in
        // the checks below.
        UserPrompt::Script script;
        script.answer(Kind::Question, QStringLiteral("Create User?"), c.answer);
        dlgCreateUser dialog(connection.get(), nullptr);
        QSignalSpy sent(&dialog, &dlgCreateUser::requestSent);
        dialog.findChild<QLineEdit *>(QStringLiteral("txtUsername"))->setText(QStringLiteral("J\u00f6rg"));
        dialog.findChild<QLineEdit *>(QStringLiteral("txtPassword1"))->setText(c.password1);
        dialog.findChild<QLineEdit *>(QStringLiteral("txtPassword2"))->setText(c.password2);
        // Set before chkIsAdmin, which takes this box over when ticked. setChecked() also works on
        // a disabled box, so in the other order the test would overwrite what the dialog had set.
        dialog.findChild<QCheckBox *>(QStringLiteral("chkControl"))->setChecked(c.control);
        dialog.findChild<QCheckBox *>(QStringLiteral("chkIsAdmin"))->setChecked(c.admin);
        // An administrator holds "Control" with "UserAdmin": the box follows and cannot be cleared.
        EXPECT_EQ(dialog.findChild<QCheckBox *>(QStringLiteral("chkControl"))->isEnabled(), !c.admin);
        // The unit is shared by all the cases and its counts keep growing, so each case compares
        // with the count from before its own click.
        const int before = unit.count(MESSAGE_CREATE_USER);
        const int grantsBefore = unit.count(MESASGE_SET_USER_AUTH);
        dialog.findChild<QDialogButtonBox *>(QStringLiteral("buttonBox"))
            ->button(QDialogButtonBox::Ok)
            ->click();
        EXPECT_EQ(dialog.result(), int(QDialog::Accepted)); // OK closes in every case
        EXPECT_EQ(sent.count(), c.sent ? 1 : 0);
        // Differing passwords bring one error box and no question; equal ones go straight to the
        // question, even when it is then answered No.
        if (c.password1 != c.password2) {
            ASSERT_EQ(script.asked(Kind::Critical).size(), 1);
            EXPECT_EQ(script.asked(Kind::Critical).first().text,
                      QStringLiteral("The passwords you entered do not match."));
            EXPECT_TRUE(script.asked(Kind::Question).isEmpty());
        } else {
            EXPECT_EQ(script.asked(Kind::Question).first().text,
                      QStringLiteral("Are you sure you want to create the user \"J\u00f6rg\"?"));
        }
        // Nothing reached the unit in these cases, so a wait for the message would only run into
        // its time limit.
        if (!c.sent)
            continue;
        ASSERT_TRUE(unit.waitFor(MESSAGE_CREATE_USER, before + 1));
        const Message *m = unit.last(MESSAGE_CREATE_USER);
        // "ö" arrives as the one Latin-1 byte F6. The password is compared in the same encoding,
        // which the administrator case tests with "ä".
        EXPECT_EQ(QByteArray(m->parameterAsString(0)), "J\xF6rg");
        EXPECT_EQ(QByteArray(m->parameterAsString(1)), c.password1.toLatin1());
        EXPECT_EQ(m->parameterAsInt8(2), c.admin ? 1 : 0);
        // The typed password must not stay in the dialog's field once the request is out.
        EXPECT_TRUE(dialog.findChild<QLineEdit *>(QStringLiteral("txtPassword1"))->text().isEmpty());
        // A plain user given "Control" gets it right after the creation.
        if (c.control && !c.admin) {
            ASSERT_TRUE(unit.waitFor(MESASGE_SET_USER_AUTH, grantsBefore + 1));
            const Message *grant = unit.last(MESASGE_SET_USER_AUTH);
            // Two strings and a 32-bit number: the user, the right, and 1 to grant it.
            EXPECT_STREQ(grant->formatString(), "SSi");
            EXPECT_EQ(QByteArray(grant->parameterAsString(0)), "J\xF6rg");
            EXPECT_EQ(QByteArray(grant->parameterAsString(1)), "Control");
            EXPECT_EQ(grant->parameterAsInt32(2), 1);
        } else {
            // An administrator gets no separate grant, even though the "Control" box is ticked
            // along with chkIsAdmin; the flag in the creation message is enough.
            EXPECT_EQ(unit.count(MESASGE_SET_USER_AUTH), grantsBefore);
        }
    }
}

TEST_F(UserAccountsDialogs, TheDeleteDialogStaysOpenAndTheManagerIgnoresVerdictsOfOthersAndClosesWithTheLink)
{
    UserPrompt::Script script;
    // Each question uses up one scripted answer, and the two deletions ask one question each.
    for (int i = 0; i < 2; ++i)
        script.answer(Kind::Question, QStringLiteral("Delete User?"), int(QMessageBox::Yes));
    // Must be declared before the delete dialog, which is given a pointer to it. Locals are
    // destroyed in reverse order, so the child goes first; a Qt parent destroyed earlier would try
    // to delete a child that lives on the stack.
    dlgUserManager manager(connection.get(), nullptr);
    // Two deletions from one run of the delete dialog; the unit answers them in order.
    dlgDeleteUser remove(connection.get(), &manager);
    auto *name = remove.findChild<QLineEdit *>(QStringLiteral("txtUsername"));
    auto *button = remove.findChild<QPushButton *>(QStringLiteral("btnDelete"));
    for (const QString &user : {QStringLiteral("first"), QStringLiteral("second")}) {
        name->setText(user);
        // The dialog stays open after a deletion, so the same field and button serve for the
        // second user.
        button->click();
    }
    ASSERT_TRUE(unit.waitFor(MESSAGE_DELETE_USER, 2));
    EXPECT_EQ(QByteArray(unit.last(MESSAGE_DELETE_USER)->parameterAsString(0)), "second");
    EXPECT_EQ(script.asked(Kind::Question).first().text,
              QStringLiteral("Are you sure you want to delete the user \"first\"?"));
    // Only requests the manager saw count: these came from a dialog it did not open.
    unit.send(MESSAGE_DELETE_USER, "c", 1);
    // Gives the verdict time to arrive and be handled; without it the check for no message box
    // would pass too early.
    settle();
    EXPECT_TRUE(script.asked(Kind::Information).isEmpty());

    remove.show();
    saveGrab(&remove, QStringLiteral("users-delete"));
    remove.reject();

    manager.show();
    saveGrab(&manager, QStringLiteral("users-manager"));
    // Watches the manager alone. The delete dialog was already rejected above, so the one signal
    // expected below comes from the closed link.
    QSignalSpy rejected(&manager, &QDialog::rejected);
    unit.close();
    ASSERT_TRUE(waitUntil([&] { return rejected.count() == 1; }));
    EXPECT_FALSE(manager.isVisible());
}

TEST(UserAccountsGate, TheUsersButtonNeedsControl)
{
    MainWindow main{StartOptions{}};
    for (const bool control : {true, false}) {
        // Both rounds hold "viewSystemTab", which leaves "control" as the only difference. The
        // rights are set before the window is built and last until the end of the round.
        DesktopTest::RightsOnly rights(
            control ? QStringList{QStringLiteral("viewSystemTab"), QStringLiteral("control")}
                    : QStringList{QStringLiteral("viewSystemTab")});
        wgtSCADAConnection window(nullptr, nullptr);
        auto *users = window.findChild<QPushButton *>(QStringLiteral("btnUserManager"));
        ASSERT_NE(users, nullptr);
        EXPECT_EQ(users->text(), QStringLiteral("Users"));
        // The window is never shown, so isVisible() would be false in both rounds. isVisibleTo()
        // tells whether the button would appear if its parent were shown.
        EXPECT_EQ(users->isVisibleTo(users->parentWidget()), control);
    }
    // No connection is needed here, as the dialog is only looked at and grabbed and nothing is
    // sent.
    dlgCreateUser create(nullptr, nullptr);
    EXPECT_EQ(create.windowTitle(), QStringLiteral("Create User"));
    EXPECT_EQ(create.findChild<QLineEdit *>(QStringLiteral("txtPassword2"))->echoMode(), QLineEdit::Password);
    create.show();
    saveGrab(&create, QStringLiteral("users-create"));
}
} // namespace
