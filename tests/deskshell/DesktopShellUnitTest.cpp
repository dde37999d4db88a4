// The Shell page on the simulated unit: scada runs with TERM=vt100 and gives each launch a
// shell on a pseudo-terminal; the page's console is typed into through its key filter and
// read back from its cells.
#include "LinkTestSupport.h"

#include "Console.h"
#include "ConsoleWidget.h"
#include "FakeUnit.h"
#include "KeyMap.h"
#include "SCADAConnection.h"
#include "Screen.h"
#include "ShellSession.h"
#include "UserPrompt.h"
#include "wgtMnemonicManager.h"
#include "wgtShellPage.h"

#include <QtCore/QRegularExpression>
#include <QtCore/QTemporaryDir>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTreeWidget>

namespace
{
// Starts a unit, connects a desktop client to it and drives two real widgets, the shell page and
// the mnemonic manager, checking both what they show and what the unit holds. This function builds
// the one QApplication on first use, after pointing the home and XDG folders at a temporary
// directory, and the fixture calls it before a widget exists. Each test starts the unit, then
// connects, then builds its widget on that connection. Answers arrive through the event loop, so
// the tests wait on conditions with a time limit instead of reading results at once.
QApplication &widgetApplication()
{
    static QTemporaryDir home;
    // QApplication keeps references to argc and argv for as long as it lives, so these are static
    // and not locals of the lambda.
    static int argc = 1;
    static char name[] = "desktop_shell_unit_tests";
    static char *argv[] = {name, nullptr};
    static QApplication *app = [] {
        qputenv("HOME", QFile::encodeName(home.path()));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.path() + QStringLiteral("/.config")));
        qputenv("XDG_DATA_HOME", QFile::encodeName(home.path() + QStringLiteral("/.local/share")));
        return new QApplication(argc, argv);
    }();
    return *app;
}

// Adds to the link fixture a unit with a chosen terminal type, a logged-in connection and helpers
// that type into a console and read rows back.
class DesktopShellUnit : public LinkEndToEnd
{
protected:
    void SetUp() override
    {
        widgetApplication();
        LinkEndToEnd::SetUp();
    }

    // scada as the unit starts it, with a plain VT100 for its shells.
    void startVt100Unit()
    {
        // Drops the inherited TERM and PS1, so the list holds a single TERM entry and the shells
        // don't take over the prompt of whoever runs the test.
        QStringList env;
        for (const QString &entry : environment())
            if (!entry.startsWith(QStringLiteral("TERM=")) && !entry.startsWith(QStringLiteral("PS1=")))
                env << entry;
        env << QStringLiteral("TERM=vt100");
        ASSERT_TRUE(
            scada.start(unitBinDir() + QStringLiteral("/scada"), {}, env, -1, TestProcess::Capture::Nothing));
        // An open port is not enough: the loop goes on until a message is answered. Each attempt
        // uses a fresh RawLink, so a half-open one isn't reused.
        const long long deadline = testNowMs() + 40000;
        while (testNowMs() < deadline) {
            RawLink probe;
            if (probe.connect(port) && probe.send(MESSAGE_CUSTOMER_TYPE, "S", LinkConstants::CustomerWord)) {
                Message reply;
                if (probe.receive(MESSAGE_CUSTOMER_TYPE, &reply, 2000))
                    return;
            }
            ::usleep(100 * 1000);
        }
        // A fatal failure returns from this helper alone, which is why the tests call it inside
        // ASSERT_NO_FATAL_FAILURE.
        FAIL() << "the unit did not answer on port " << port;
    }

    // A desktop connection, logged in as `user` when the unit asks for a login.
    std::unique_ptr<SCADAConnection> connectDesktop(const QString &user, const QString &password)
    {
        auto connection = std::make_unique<SCADAConnection>(data.path());
        SCADAConnection *raw = connection.get();
        // Connected before connectToHost so that an early challenge isn't missed. The lambda
        // copies the user and password, and having raw as its context ends the link when the
        // connection is destroyed.
        QObject::connect(raw, &SCADAConnection::loginRequested, raw, [=](const QByteArray &challenge) {
            raw->sendLoginResponse(user, password, challenge);
        });
        QSignalSpy complete(raw, &SCADAConnection::loginComplete);
        raw->connectToHost(QHostAddress::LocalHost, port);
        // On a timeout the connection is destroyed and the caller gets null, which it has to check
        // before use.
        if (!waitUntil([&] { return complete.count() == 1; }, 30000))
            return nullptr;
        return connection;
    }

    // Types text into the console as key presses; capitals with Shift held.
    static void type(QWidget *console, const QString &text)
    {
        for (const QChar ch : text) {
            // Qt's key codes for A to Z equal the character codes, so 'S' (0x53) can be cast
            // straight to Qt::Key_S.
            if (ch.isUpper())
                QTest::keyClick(console, Qt::Key(ch.unicode()), Qt::ShiftModifier);
            else
                QTest::keyClick(console, ch.toLatin1());
        }
    }
    static void enter(QWidget *console) { QTest::keyClick(console, Qt::Key_Return); }

    // Waits until a whole row of the console matches the pattern.
    static bool shows(Console::Widget *console, const QString &row, QRegularExpressionMatch *match)
    {
        // With the multiline option ^ and $ match at each row's ends. The echoed command, which
        // stands after a prompt, therefore doesn't count as its own output.
        const QRegularExpression pattern(QStringLiteral("^") + row + QStringLiteral("$"),
                                         QRegularExpression::MultilineOption);
        return waitUntil(
            [&] {
                *match = pattern.match(console->visibleText());
                // Each poll overwrites the match, so it must not be null; after success the caller
                // reads its captures.
                return match->hasMatch();
            },
            20000);
    }
    // Types a command line, Return, and waits for a row of its output.
    static bool run(Console::Widget *console, const QString &command, const QString &row,
                    QRegularExpressionMatch *match)
    {
        // An older row still on the screen would match too, so most commands given here begin with
        // "clear".
        type(console, command);
        enter(console);
        return shows(console, row, match);
    }

    // The page as a person would see it, in test-artifacts/desktop_shell_unit_tests/.
    static void saveStep(QWidget *page, const QString &name)
    {
        const QString folder = QCoreApplication::applicationDirPath() +
                               QStringLiteral("/../test-artifacts/desktop_shell_unit_tests");
        // Saving an image doesn't create folders, so the path is made first.
        QDir().mkpath(folder);
        page->grab().save(folder + QLatin1Char('/') + name + QStringLiteral(".png"));
    }

    // The folder handed to each SCADAConnection. gtest builds a new fixture for each test, so
    // nothing carries over from one to the next.
    QTemporaryDir data;
};

// The steps after the login share one connection and one shell, and each relies on the state the
// step before it left.
TEST_F(DesktopShellUnit, AShellOnTheUnitFollowsTheConsole)
{
    ASSERT_NO_FATAL_FAILURE(startVt100Unit());

    // Without LaunchShell (no users yet, so no login): -1, "Connect" stays.
    {
        // The block's end destroys the page and then the connection it uses, both before the first
        // user is created.
        auto plain = connectDesktop(QString(), QString());
        ASSERT_TRUE(plain) << "the desktop did not connect";
        wgtShellPage page(plain.get(), nullptr);
        page.resize(700, 400);
        page.show();
        auto *button = page.findChild<QPushButton *>(QStringLiteral("btnConnectShell"));
        // Set up before the click so that the answer can't slip past it.
        QSignalSpy launched(plain.get(), &SCADAConnection::interactiveLaunch);
        button->click();
        ASSERT_TRUE(waitUntil([&] { return launched.count() == 1; }, 20000));
        EXPECT_EQ(launched.first().at(0).toInt(), -1);
        EXPECT_EQ(button->text(), QStringLiteral("Connect"));
        EXPECT_EQ(page.shellSessionId(), -1);
        EXPECT_TRUE(page.console()->visibleText().contains(QStringLiteral("*** Shell not started.")));
        EXPECT_FALSE(page.console()->keyboardEnabled());
        EXPECT_TRUE(messagesLog().contains("Unauthorized attempt to launch interactive session!"));
        saveStep(&page, QStringLiteral("refused"));
    }

    // Put in front of later client calls. The create-user call goes without them, as there is no
    // user to log in as yet.
    const QStringList chief = {QStringLiteral("--user"), QStringLiteral("chief"),
                               QStringLiteral("--password"), QStringLiteral("chief pass")};
    ASSERT_EQ(client({QStringLiteral("create-user"), QStringLiteral("chief"), QStringLiteral("chief pass"),
                      QStringLiteral("--admin")})
                  .status,
              0);
    const ClientRun grant = client(chief + QStringList{QStringLiteral("call"), QStringLiteral("0x1022"),
                                                       QStringLiteral("SSi"), QStringLiteral("chief"),
                                                       QStringLiteral("LaunchShell"), QStringLiteral("1")});
    ASSERT_TRUE(grant.output.startsWith("0x1022 \"c\" 1")) << grant.output.constData();

    auto connection = connectDesktop(QStringLiteral("chief"), QStringLiteral("chief pass"));
    ASSERT_TRUE(connection) << "the desktop did not log in";
    wgtShellPage page(connection.get(), nullptr);
    page.resize(760, 420);
    page.show();
    // Lets the resize and show events reach the page before its grid is read.
    QApplication::processEvents();
    Console::Widget *console = page.console();
    auto *button = page.findChild<QPushButton *>(QStringLiteral("btnConnectShell"));
    const QSize grid = page.session()->grid();
    // Guards the size checks below against a page that hasn't been laid out.
    ASSERT_TRUE(grid.width() > 10 && grid.height() > 5) << grid.width() << "x" << grid.height();

    button->click();
    ASSERT_TRUE(waitUntil([&] { return page.shellSessionId() >= 0; }, 20000)) << "no shell";
    EXPECT_EQ(button->text(), QStringLiteral("Close"));
    // Filled again by each command below; the captures belong to the latest one.
    QRegularExpressionMatch match;

    // The grid went out with the launch.
    ASSERT_TRUE(run(console, QStringLiteral("stty size"),
                    QStringLiteral("%1 %2").arg(grid.height()).arg(grid.width()), &match))
        << console->visibleText().toStdString();

    saveStep(&page, QStringLiteral("launched"));

    // And every new grid after it.
    page.resize(600, 360);
    QApplication::processEvents();
    const QSize smaller = page.session()->grid();
    // If the grid stayed the same, the next size check would prove nothing about the resize.
    ASSERT_NE(smaller, grid);
    EXPECT_EQ(console->console()->width(), smaller.width());
    // stty prints rows before columns, hence height first: a grid 80 wide and 24 high gives "24
    // 80".
    ASSERT_TRUE(run(console, QStringLiteral("clear; stty size"),
                    QStringLiteral("%1 %2").arg(smaller.height()).arg(smaller.width()), &match))
        << console->visibleText().toStdString();

    saveStep(&page, QStringLiteral("resized"));

    // The cursor position report comes back from the console as input.
    ASSERT_TRUE(run(console,
                    QStringLiteral("clear; printf '\\e[6n'; read -s -d $'\\x52' x; echo \"cpr:${x:2}\""),
                    QStringLiteral("cpr:(\\d+);(\\d+)"), &match))
        << console->visibleText().toStdString();
    // The report has the form ESC [ row ; column R. The shell reads up to the R (\x52) and cuts
    // off the first two characters, so ESC [1;1R prints as "cpr:1;1". The cursor stood at the
    // start of a line, so the column must be 1.
    EXPECT_GE(match.captured(1).toInt(), 1);
    EXPECT_EQ(match.captured(2).toInt(), 1);
    saveStep(&page, QStringLiteral("cursor_report"));

    // Application cursor keys: Up arrives as ESC O A.
    type(console, QStringLiteral("clear; printf '\\e[?1h'; cat -v; printf '\\e[?1l'"));
    enter(console);
    // The Up key must wait for the mode change to arrive, or the console would still send the
    // normal form, ESC [ A.
    ASSERT_TRUE(waitUntil([&] { return console->console()->keyMap()->cursorKeyMode() == 2; }, 20000));
    QTest::keyClick(console, Qt::Key_Up);
    // Return completes the line so that cat receives it. Ctrl+D on the empty line after it ends
    // cat, and the last printf then switches the mode off.
    enter(console);
    QTest::keyClick(console, Qt::Key_D, Qt::ControlModifier);
    // cat -v prints the escape character as ^[, so the key shows as "^[OA".
    ASSERT_TRUE(shows(console, QStringLiteral("\\^\\[OA"), &match)) << console->visibleText().toStdString();
    EXPECT_FALSE(console->visibleText().contains(QStringLiteral("^[[A")));
    saveStep(&page, QStringLiteral("application_keys"));

    // Colours set by the terminal database reach the cells.
    ASSERT_TRUE(run(console, QStringLiteral("clear; tput -Tansi setaf 1; echo red-text; tput -Tansi sgr0"),
                    QStringLiteral("red-text"), &match))
        << console->visibleText().toStdString();
    const QStringList rows = console->console()->rowTexts();
    // Looks for a row that is exactly this text, which passes over the echoed command containing
    // the same word.
    const int row = int(rows.indexOf(QStringLiteral("red-text")));
    ASSERT_GE(row, 0);
    // The eight columns are the letters of "red-text", and 1 is the colour number given to setaf.
    for (int column = 0; column < 8; ++column)
        EXPECT_EQ(console->console()->screen()->blockAt(column, row)->foreground, 1) << column;
    // The prompt comes right after the output, and its default colour shows that sgr0 took effect.
    // The height check keeps blockAt inside the screen.
    const int promptRow = row + 1;
    ASSERT_LT(promptRow, console->console()->height());
    EXPECT_EQ(console->console()->screen()->blockAt(0, promptRow)->foreground, Console::DefaultForeground);
    saveStep(&page, QStringLiteral("colours"));

    // Close: the unit ends the shell and the page says so.
    button->click();
    ASSERT_TRUE(waitUntil([&] { return button->text() == QStringLiteral("Connect"); }, 20000));
    EXPECT_EQ(page.shellSessionId(), -1);
    EXPECT_FALSE(console->keyboardEnabled());
    EXPECT_TRUE(console->visibleText().contains(QStringLiteral("*** Session closed at")));
    saveStep(&page, QStringLiteral("closed"));
}

// The mnemonic manager moves the unit's user mnemonics file both ways: the unit's entry is
// shown after the download, an added one reaches the unit's file, and after 0x1228 the unit
// lists it among its mnemonics.
TEST_F(DesktopShellUnit, MnemonicsGoToTheUnitAndItListsThem)
{
    // The file has to be in place before the unit starts, so that its own entry is there to
    // download.
    QDir().mkpath(root() + QStringLiteral("/root/config"));
    ASSERT_TRUE(writeFile(root() + QStringLiteral("/root/config/user-mnemonics.xml"),
                          "<?xml version=\"1.0\"?>\n<mnemonics>\n"
                          "  <m n=\"SiteDepth\" o=\"User\" t=\"Float\" d=\"Depth of the site\" f=\"0\"/>\n"
                          "</mnemonics>\n"));
    ASSERT_NO_FATAL_FAILURE(startVt100Unit());
    auto connection = connectDesktop(QString(), QString());
    ASSERT_TRUE(connection) << "the desktop did not connect";
    ASSERT_TRUE(waitUntil([&] { return !connection->serialNumber().isEmpty(); }, 20000));

    // Stands ready before the manager can ask anything; the test later checks through it that no
    // critical message came up.
    UserPrompt::Script script;
    wgtMnemonicManager manager(connection.get(), nullptr);
    manager.resize(752, 500);
    manager.show();
    auto *tree = manager.findChild<QTreeWidget *>(QStringLiteral("treeMnemonics"));
    // -1 means no transfer is running; the tree is read after that.
    ASSERT_TRUE(waitUntil([&] { return manager.downloadId() == -1; }, 30000));
    ASSERT_GT(tree->topLevelItemCount(), 0);
    EXPECT_EQ(tree->topLevelItem(0)->text(0), QStringLiteral("SiteDepth"));
    EXPECT_EQ(tree->topLevelItem(0)->text(3), QStringLiteral("Depth of the site"));
    // Nothing has been changed yet, so there is nothing to save.
    EXPECT_FALSE(manager.findChild<QPushButton *>(QStringLiteral("btnSaveSettings"))->isEnabled());

    manager.addUserMnemonic(QStringLiteral("PumpRate"), QStringLiteral("Strokes per minute"), 1);
    saveStep(&manager, QStringLiteral("mnemonics_added"));
    QSignalSpy closed(connection.get(), &SCADAConnection::connectionClosed);
    manager.findChild<QPushButton *>(QStringLiteral("btnSaveSettings"))->click();
    // The click starts the upload at once, so an id is expected before the wait. Without this
    // check, the -1 of an upload that didn't start would pass for a finished one.
    ASSERT_GE(manager.uploadId(), 0);
    ASSERT_TRUE(waitUntil([&] { return manager.uploadId() == -1; }, 30000));
    EXPECT_TRUE(script.asked(UserPrompt::Kind::Critical).isEmpty());
    EXPECT_TRUE(manager.findChild<QPushButton *>(QStringLiteral("btnSaveSettings"))->styleSheet().isEmpty());
    QFile unitFile(root() + QStringLiteral("/root/config/user-mnemonics.xml"));
    ASSERT_TRUE(unitFile.open(QIODevice::ReadOnly));
    // Both names must be there: the upload has to keep the unit's own entry along with the added
    // one.
    const QByteArray written = unitFile.readAll();
    EXPECT_TRUE(written.contains("PumpRate")) << written.constData();
    EXPECT_TRUE(written.contains("SiteDepth")) << written.constData();

    // The reload after the upload makes the unit list the new mnemonic.
    QByteArray listed;
    ASSERT_TRUE(waitUntil(
        [&] {
            // Asks again on each poll, because the list changes some time after the upload has
            // ended. The number after the name is the one passed to addUserMnemonic.
            listed = client({QStringLiteral("mnemonics")}).output;
            return listed.contains("  PumpRate 1");
        },
        20000))
        << listed.constData();
    EXPECT_TRUE(listed.contains("  SiteDepth 0"));
    EXPECT_EQ(closed.count(), 0) << "the link stayed up";
}
} // namespace
