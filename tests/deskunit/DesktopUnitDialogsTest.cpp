// The unit window's dialogs against the simulated unit (bus daemon, card-rack simulator,
// scada with netbridge and vaultkeeper): a description reaches the unit and its search
// answer, a configuration backup is the unit's archive and a load restarts the unit program,
// an update package arrives unchanged and the restart command ends the unit program.
#include "LinkGaugeUnit.h"

#include "DeviceSearchSockets.h"
#include "FakeUnit.h"
#include "SCADAConnection.h"
#include "UserPrompt.h"
#include "dlgSaveLoadConfig.h"
#include "dlgSetDescription.h"
#include "dlgUpdateSoftware.h"
#include "dlgUserManager.h"

#include <QtCore/QDirIterator>
#include <QtCore/QProcess>
#include <QtCore/QRandomGenerator>
#include <QtCore/QTemporaryDir>
#include <QtCore/QTimer>
#include <QtNetwork/QUdpSocket>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>

using UserPrompt::Kind;

namespace
{
// One widget application for the executable, in a home of its own.
QApplication &widgetApplication()
{
    // A static directory lives until the process exits, so the paths put in the environment below
    // stay valid for each later test. A local one would be deleted when this function returns.
    static QTemporaryDir home;
    // QApplication keeps a reference to argc and uses argv for as long as it lives, so both are
    // static rather than locals of the call.
    static int argc = 1;
    static char name[] = "desktop_unit_dialog_tests";
    static char *argv[] = {name, nullptr};
    // The lambda runs on the first call only, and later calls return the stored pointer. Qt allows
    // one application object per process, so an application that another test already created is
    // reused, and the environment then stays as it was.
    static QApplication *app = [] {
        if (auto *existing = qobject_cast<QApplication *>(QCoreApplication::instance()))
            return existing;
        // The variables are set before the application is constructed, so settings and data paths
        // resolved from then on lie in the temporary home, and processes started later inherit
        // them.
        qputenv("HOME", QFile::encodeName(home.path()));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.path() + QStringLiteral("/.config")));
        qputenv("XDG_DATA_HOME", QFile::encodeName(home.path() + QStringLiteral("/.local/share")));
        // The variable only has to be set. Even an empty value sends the desktop's log lines to
        // stderr.
        if (qEnvironmentVariableIsSet("DESKTOP_TEST_DEBUG"))
            DeskLog::setHandler([](const QString &line) { fprintf(stderr, "desk: %s\n", qPrintable(line)); });
        return new QApplication(argc, argv);
    }();
    return *app;
}

// Adds the desktop's side to the simulated unit. Members are destroyed in reverse order, so the
// connection goes first, while its data folder still exists.
class DesktopUnitDialogs : public LinkGaugeUnit
{
protected:
    void SetUp() override
    {
        // The application has to exist before any widget is constructed, and waits that run the
        // event loop need it too, so it comes ahead of the base fixture.
        widgetApplication();
        LinkGaugeUnit::SetUp();
    }
    // The unit with its gauges, and the desktop's connection logged in to it.
    void connectDesktop()
    {
        startGaugeUnit();
        connection = std::make_unique<SCADAConnection>(data.path());
        // The spy is attached before the connection is started, so the login's signal cannot slip
        // past it.
        QSignalSpy complete(connection.get(), &SCADAConnection::loginComplete);
        connection->connectToHost(QHostAddress::LocalHost, port);
        ASSERT_TRUE(waitUntil([&] { return complete.count() == 1; }, 30000)) << "the desktop did not log in";
        // The job comes with the first answers after the login; the backup names it.
        ASSERT_TRUE(waitUntil([&] { return !connection->job().isEmpty(); }, 10000)) << "no job from the unit";
    }
    // The unit's answer to a search query sent to it through the stand-in interface.
    QString searchedDescription(const QString &wanted, int deadlineMs)
    {
        // Binding to port 0 lets the system pick a free UDP port. The number is read while the
        // probe still holds it, and the probe is then closed so that the search socket can bind
        // the same port.
        QUdpSocket probe;
        probe.bind(QHostAddress::LocalHost, 0);
        qputenv("GAUGEDESK_SEARCH_INTERFACES", "127.0.0.1/8");
        qputenv("GAUGEDESK_SEARCH_BIND_PORT", QByteArray::number(probe.localPort()));
        probe.close();
        DeviceSearchSockets sockets;
        QString comments;
        QObject::connect(&sockets, &DeviceSearchSockets::replyReceived,
                         [&](const DeviceSearchResult &result) { comments = result.comments; });
        if (!sockets.openSockets())
            return QStringLiteral("<no socket>");
        // Each round sends a fresh query, because UDP may lose one, and waits up to 500 ms for a
        // reply. A reply that still carries the old description does not end the loop. The result
        // of the outer wait is ignored on purpose of the return value: after a timeout the caller
        // gets the last text received, and its comparison then shows what the unit really
        // answered.
        waitUntil(
            [&] {
                sockets.queryHost(QHostAddress::LocalHost);
                return waitUntil([&] { return !comments.isEmpty(); }, 500) && comments == wanted;
            },
            deadlineMs);
        // The environment belongs to the whole process, so values left in place would still be
        // there for the tests that follow.
        qunsetenv("GAUGEDESK_SEARCH_INTERFACES");
        qunsetenv("GAUGEDESK_SEARCH_BIND_PORT");
        return comments;
    }
    // Any result from 0 up counts as an end, whatever the exit code. A negative result means the
    // program did not end in time.
    bool scadaEnds(int timeoutMs) { return scada.wait(timeoutMs) >= 0; }

    QTemporaryDir data;
    std::unique_ptr<SCADAConnection> connection;
};

// The text is checked at three places: in the systemInfo signal, in the value the connection
// keeps, and in the search reply, which travels over UDP and not through the logged-in connection.
TEST_F(DesktopUnitDialogs, ADescriptionReachesTheUnitAndItsSearchAnswer)
{
    // An ASSERT inside a helper only leaves that helper. The wrapper stops the test as well, so
    // nothing below uses a connection that never logged in.
    ASSERT_NO_FATAL_FAILURE(connectDesktop());
    // Created after the login, so information received earlier is not counted and the wait below
    // needs a new answer.
    QSignalSpy info(connection.get(), &SCADAConnection::systemInfo);
    dlgSetDescription dialog(connection.get(), nullptr);
    // Key events are sent one by one, as if typed, so the field emits its editing signals, which
    // setText() would not do. The dialog need not be shown for this or for the click.
    QTest::keyClicks(dialog.findChild<QLineEdit *>(QStringLiteral("txtDesc")), QStringLiteral("Rig 7 north"));
    dialog.findChild<QDialogButtonBox *>(QStringLiteral("buttonBox"))->button(QDialogButtonBox::Ok)->click();
    // The information asked right after the description already carries it.
    ASSERT_TRUE(waitUntil([&] { return info.count() >= 1; }, 10000));
    EXPECT_EQ(info.last().at(4).toString(), QStringLiteral("Rig 7 north"));
    EXPECT_EQ(connection->comments(), QStringLiteral("Rig 7 north"));
    EXPECT_EQ(searchedDescription(QStringLiteral("Rig 7 north"), 30000), QStringLiteral("Rig 7 north"));
}

TEST_F(DesktopUnitDialogs, ASavedBackupIsTheUnitsArchiveAndLoadingItRestartsTheUnitProgram)
{
    ASSERT_NO_FATAL_FAILURE(connectDesktop());
    // findExecutable() returns an empty string when tar is not on the path, and the test then
    // fails instead of being skipped.
    const QString tar = QStandardPaths::findExecutable(QStringLiteral("tar"));
    ASSERT_FALSE(tar.isEmpty());
    UserPrompt::Script script;
    dlgSaveLoadConfig dialog(connection.get(), data.path(), nullptr);
    const QString local = data.path() + QStringLiteral("/site.configBackup");
    // The answer is queued before the slot runs, since the file prompt is asked from inside it.
    // The chosen name has no suffix: "site" goes in and the file is expected as
    // "site.configBackup".
    script.answer(Kind::SaveFile, QString(), data.path() + QStringLiteral("/site"));
    dialog.on_btnSave_clicked();
    // The transfer goes on after the slot returns. Waiting for either box lets an error end the
    // wait at once instead of using up the 30 seconds.
    ASSERT_TRUE(waitUntil(
        [&] { return !script.asked(Kind::Information).isEmpty() || !script.asked(Kind::Critical).isEmpty(); },
        30000));
    // The streamed message is evaluated only when the check fails, so first() is not called on an
    // empty list.
    ASSERT_EQ(script.asked(Kind::Critical).size(), 0)
        << script.asked(Kind::Critical).first().text.toStdString();
    EXPECT_EQ(script.asked(Kind::Information).first().title, QStringLiteral("Downloaded ConfigBackup File"));
    EXPECT_EQ(script.asked(Kind::Information).first().text,
              QStringLiteral("The system configuration has been saved in the file:\n\n") + local);

    QProcess list;
    // Listing makes tar decompress and read the archive without unpacking it, so a truncated or
    // damaged download shows up as a nonzero exit code.
    list.start(tar, {QStringLiteral("tzf"), local});
    ASSERT_TRUE(list.waitForFinished(10000));
    ASSERT_EQ(list.exitCode(), 0) << list.readAllStandardError().constData();
    const QList<QByteArray> members = list.readAllStandardOutput().trimmed().split('\n');
    ASSERT_FALSE(members.isEmpty());
    bool jobFile = false;
    // Each entry has to lie below the backup folder, and at least one has to be the job file. An
    // empty listing would split into a single empty entry and fail the prefix check.
    for (const QByteArray &member : members) {
        EXPECT_TRUE(member.startsWith("root/config/configBackup/")) << member.constData();
        jobFile = jobFile || member.endsWith("/job.xml");
    }
    EXPECT_TRUE(jobFile);
    // The unit's copy is removed once the desktop has it.
    const QString unitCopy = root() + QStringLiteral("/root/config/site.configBackup");
    // The removal may come later than the box on the desktop, so the file is polled for instead of
    // being checked once.
    EXPECT_TRUE(waitUntil([&] { return !QFile::exists(unitCopy); }, 10000));

    QSignalSpy closed(connection.get(), &SCADAConnection::connectionClosed);
    // Both answers must be in place before the load starts: Yes to the warning, then the archive
    // saved above as the file to send back.
    script.answer(Kind::Question, QStringLiteral("Really Load ConfigBackup File?"), int(QMessageBox::Yes));
    script.answer(Kind::OpenFile, QString(), local);
    dialog.on_btnLoad_clicked();
    // The end of the link and the end of the program are separate events. The first shows what the
    // desktop sees, the second that the unit's process really exited.
    ASSERT_TRUE(waitUntil([&] { return closed.count() >= 1; }, 30000)) << "the link did not end";
    EXPECT_TRUE(scadaEnds(30000)) << "scada did not end for its restart";
    EXPECT_TRUE(script.asked(Kind::Critical).isEmpty());
}

TEST_F(DesktopUnitDialogs, AnUpdateArrivesUnchangedAndTheRestartCommandEndsTheUnitProgram)
{
    ASSERT_NO_FATAL_FAILURE(connectDesktop());
    // The size is 300 * 1024 + 17 = 307217 bytes. Being odd, it cannot be a multiple of an even
    // block size, so a transfer in such blocks has to handle a shorter last one.
    QByteArray bytes(300 * 1024 + 17, '\0');
    // Random content covers zero bytes, line ends and values above 127, which a transfer that
    // treats the package as text would alter.
    for (char &byte : bytes)
        byte = char(QRandomGenerator::global()->bounded(256));
    const QString package = data.path() + QStringLiteral("/SystemUpdate_v3.40");
    ASSERT_TRUE(writeFile(package, bytes));

    UserPrompt::Script script;
    dlgUpdateSoftware dialog(nullptr, connection.get());
    QSignalSpy closed(connection.get(), &SCADAConnection::connectionClosed);
    // setText() does not emit editingFinished, so the slot that reacts to the end of editing is
    // called by hand on the next line.
    dialog.findChild<QLineEdit *>(QStringLiteral("txtFilename"))->setText(package);
    dialog.on_txtFilename_editingFinished();
    dialog.findChild<QPushButton *>(QStringLiteral("btnApply"))->click();
    ASSERT_TRUE(waitUntil(
        [&] { return !script.asked(Kind::Information).isEmpty() || !script.asked(Kind::Critical).isEmpty(); },
        60000))
        << messagesLog().right(3000).constData();
    ASSERT_TRUE(script.asked(Kind::Critical).isEmpty())
        << script.asked(Kind::Critical).first().text.toStdString();
    EXPECT_EQ(script.asked(Kind::Information).first().text, QStringLiteral("Update Sent!"));

    QProcess compare;
    // cmp exits with 0 only if both files have the same length and bytes. On a difference its
    // output names the position, which the failure message then prints.
    compare.start(QStringLiteral("cmp"), {package, root() + QStringLiteral("/root/data/updates/update.pkg")});
    ASSERT_TRUE(compare.waitForFinished(10000));
    EXPECT_EQ(compare.exitCode(), 0) << compare.readAllStandardOutput().constData();
    EXPECT_TRUE(scadaEnds(30000)) << "scada did not end after the restart command";
    EXPECT_TRUE(waitUntil([&] { return closed.count() >= 1; }, 30000));
}
// A desktop connection logged in to the unit as a user.
std::unique_ptr<SCADAConnection> loggedIn(const QString &folder, int port, const QString &user,
                                          const QString &password)
{
    auto connection = std::make_unique<SCADAConnection>(folder);
    SCADAConnection *raw = connection.get();
    // The connection is also the context object, so the handler goes away with it. User and
    // password are captured by value because the handler stays connected after this function has
    // returned and its arguments may be gone.
    QObject::connect(raw, &SCADAConnection::loginRequested, raw,
                     [raw, user, password](const QByteArray &challenge) {
                         raw->sendLoginResponse(user, password, challenge);
                     });
    QSignalSpy complete(raw, &SCADAConnection::loginComplete);
    connection->connectToHost(QHostAddress::LocalHost, port);
    // On a timeout the unique_ptr destroys the connection and the caller gets null, so callers
    // have to test the result before using it.
    if (!waitUntil([&] { return complete.count() == 1; }, 30000))
        return nullptr;
    return connection;
}

// Runs the manager's account dialog with the steps once its modal run has begun, then closes it.
void whileModal(dlgUserManager *manager, const std::function<void(QDialog *)> &steps)
{
    // A zero timer fires from the next event loop to run, which includes the nested loop of a
    // modal dialog. This function must therefore be called before the slot that opens the dialog.
    // The steps are copied into the timer, but what they capture by reference has to outlive the
    // run. With the manager as context, nothing fires after it is destroyed.
    QTimer::singleShot(0, manager, [manager, steps] {
        QDialog *dialog = nullptr;
        for (QDialog *child : manager->findChildren<QDialog *>())
            if (child->isVisible())
                dialog = child;
        if (!dialog) {
            // The timer may fire before the dialog is visible, so the function schedules itself
            // again until one is.
            whileModal(manager, steps);
            return;
        }
        steps(dialog);
        // Without this a dialog left open by the steps would keep its modal loop running and the
        // slot would not return. After fillCreate() the dialog may already have closed itself.
        if (dialog->isVisible())
            dialog->reject();
    });
}

// Both password entries are passed separately so that a test can make them differ. Ok is clicked
// last, once all the fields are filled.
void fillCreate(QDialog *dialog, const QString &name, const QString &password, const QString &again,
                bool admin)
{
    dialog->findChild<QLineEdit *>(QStringLiteral("txtUsername"))->setText(name);
    dialog->findChild<QLineEdit *>(QStringLiteral("txtPassword1"))->setText(password);
    dialog->findChild<QLineEdit *>(QStringLiteral("txtPassword2"))->setText(again);
    dialog->findChild<QCheckBox *>(QStringLiteral("chkIsAdmin"))->setChecked(admin);
    dialog->findChild<QDialogButtonBox *>(QStringLiteral("buttonBox"))->button(QDialogButtonBox::Ok)->click();
}

// The boxes of the script so far: "title|text" of every information and warning box.
QStringList verdicts(const UserPrompt::Script &script)
{
    // Question and critical boxes are left out, so the count rises with the unit's answers: 1
    // after creating "op", 2 after the refused "eve", 3 after the refused "chief" and 4 after
    // deleting "op".
    QStringList shown;
    for (const UserPrompt::Asked &asked : script.asked())
        if (asked.kind == Kind::Information || asked.kind == Kind::Warning)
            shown << asked.title + QLatin1Char('|') + asked.text;
    return shown;
}

// Accounts through the user manager on the real unit: created, refused for a plain user and
// for the last administrator, deleted (closing the deleted user's own connection); the new
// user logs in with the desktop and the Python client; no password reaches a unit file.
TEST_F(DesktopUnitDialogs, TheUserManagerCreatesAndDeletesAccountsAndReportsTheUnitsVerdicts)
{
    startUnit();
    const QString chiefPass = QStringLiteral("Chief-Desk-4711");
    const QString opPass = QStringLiteral("Op-Desk-0815");
    // The first administrator is made with the command line client, because the desktop needs an
    // account to log in with before it can manage any.
    ASSERT_EQ(
        client({QStringLiteral("create-user"), QStringLiteral("chief"), chiefPass, QStringLiteral("--admin")})
            .status,
        0);
    auto chief = loggedIn(data.path(), port, QStringLiteral("chief"), chiefPass);
    ASSERT_TRUE(chief);

    UserPrompt::Script script;
    // Two answers for each title cover the four confirmations: creating "op" and "eve", deleting
    // "chief" and "op". The attempt with unequal passwords asks no question and uses up none.
    for (int i = 0; i < 2; ++i) {
        script.answer(Kind::Question, QStringLiteral("Create User?"), int(QMessageBox::Yes));
        script.answer(Kind::Question, QStringLiteral("Delete User?"), int(QMessageBox::Yes));
    }
    dlgUserManager manager(chief.get(), nullptr);
    EXPECT_EQ(manager.windowTitle(), QStringLiteral("Users"));

    // Passwords that differ in letter case are refused before anything is sent.
    whileModal(&manager, [&](QDialog *dialog) {
        fillCreate(dialog, QStringLiteral("op"), opPass, opPass.toLower(), false);
    });
    // The slot returns only after the modal dialog has closed, and this refusal is made locally,
    // so the boxes can be checked without waiting.
    manager.on_btnCreateUser_clicked();
    ASSERT_EQ(script.asked(Kind::Critical).size(), 1);
    EXPECT_EQ(script.asked(Kind::Critical).first().title, QStringLiteral("Passwords Don't Match"));
    EXPECT_TRUE(script.asked(Kind::Question).isEmpty());

    whileModal(&manager,
               [&](QDialog *dialog) { fillCreate(dialog, QStringLiteral("op"), opPass, opPass, false); });
    manager.on_btnCreateUser_clicked();
    ASSERT_TRUE(waitUntil([&] { return verdicts(script).size() == 1; }, 10000));
    EXPECT_EQ(script.asked(Kind::Question).first().text,
              QStringLiteral("Are you sure you want to create the user \"op\"?"));
    EXPECT_EQ(verdicts(script).last(), QStringLiteral("User Created|The unit created the user \"op\"."));

    // The new user logs in, with the Python client and with the desktop, and may not manage users.
    EXPECT_EQ(client({QStringLiteral("--user"), QStringLiteral("op"), QStringLiteral("--password"), opPass,
                      QStringLiteral("time")})
                  .status,
              0);
    auto op = loggedIn(data.path(), port, QStringLiteral("op"), opPass);
    ASSERT_TRUE(op);
    {
        // The inner scope destroys this second manager before the account it works through is
        // deleted below.
        dlgUserManager plain(op.get(), nullptr);
        whileModal(&plain, [&](QDialog *dialog) {
            fillCreate(dialog, QStringLiteral("eve"), QStringLiteral("x"), QStringLiteral("x"), true);
        });
        plain.on_btnCreateUser_clicked();
        ASSERT_TRUE(waitUntil([&] { return verdicts(script).size() == 2; }, 10000));
        EXPECT_EQ(verdicts(script).last(),
                  QStringLiteral("Refused|The unit refused the request for user \"eve\"."));
    }

    // Two deletions in one run of the dialog: the last administrator is kept, op goes and so
    // does op's connection.
    QSignalSpy opClosed(op.get(), &SCADAConnection::connectionClosed);
    // Both deletions happen inside one modal run, so the waits here run the event loop from within
    // the dialog's own. Each verdict is awaited before the next click, which fixes the order of
    // entries 3 and 4.
    whileModal(&manager, [&](QDialog *dialog) {
        auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("txtUsername"));
        auto *remove = dialog->findChild<QPushButton *>(QStringLiteral("btnDelete"));
        name->setText(QStringLiteral("chief"));
        remove->click();
        ASSERT_TRUE(waitUntil([&] { return verdicts(script).size() == 3; }, 10000));
        EXPECT_TRUE(dialog->isVisible());
        name->setText(QStringLiteral("op"));
        remove->click();
        ASSERT_TRUE(waitUntil([&] { return verdicts(script).size() == 4; }, 10000));
    });
    manager.on_btnDeleteUser_clicked();
    const QStringList shown = verdicts(script);
    // A failed ASSERT in the steps leaves only their lambda. The size is therefore checked again
    // before entries 2 and 3 are read.
    ASSERT_EQ(shown.size(), 4);
    EXPECT_EQ(shown[2], QStringLiteral("Refused|The unit refused the request for user \"chief\"."));
    EXPECT_EQ(shown[3], QStringLiteral("User Deleted|The unit deleted the user \"op\"."));
    EXPECT_TRUE(waitUntil([&] { return opClosed.count() >= 1; }, 10000));
    EXPECT_TRUE(chief->isOpen);
    // The same command gave status 0 while the account existed. Status 4 now shows that the login
    // itself is refused, not merely that the old link was closed.
    EXPECT_EQ(client({QStringLiteral("--user"), QStringLiteral("op"), QStringLiteral("--password"), opPass,
                      QStringLiteral("time")})
                  .status,
              4);

    // Hidden files and all subfolders are included, and contents are compared as raw bytes, so
    // binary files are searched too. A file that cannot be opened is passed over.
    QDirIterator files(root(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        QFile file(files.next());
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QByteArray bytes = file.readAll();
        EXPECT_FALSE(bytes.contains(chiefPass.toLatin1()) || bytes.contains(opPass.toLatin1()))
            << file.fileName().toStdString();
    }
    EXPECT_TRUE(messagesLog().contains("Deleted user \"op\"."));
}
} // namespace
