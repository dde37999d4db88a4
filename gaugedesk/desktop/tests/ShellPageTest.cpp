// The Shell page and its options dialog offscreen, against an in-process unit: the veil and
// silence before a launch, keys as shell input after it, the unit's output on the console,
// Close from the button and from Return, and the font choice.
#include "DesktopTestEnvironment.h"
#include "FakeUnit.h"
#include "GrabArtifact.h"
#include "LinkRequest.h"

#include "Console.h"
#include "ConsoleWidget.h"
#include "SCADAConnection.h"
#include "ShellSession.h"
#include "UnitCommands.h"
#include "dlgShellOptions.h"
#include "wgtShellPage.h"

#include <QtTest/QTest>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QFontComboBox>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>

#include <gtest/gtest.h>

using namespace UnitCommand;

namespace
{
// Gives each test its own page over a real loopback link to its own unit, so sessions and received
// messages never carry over from one test to the next.
class ShellPage : public ::testing::Test
{
protected:
    void SetUp() override
    {
        connection =
            std::make_unique<SCADAConnection>(DesktopTest::freshFolder(QStringLiteral("shell-page")));
        connection->connectToHost(QHostAddress::LocalHost, unit.port());
        // Both ends must see the link before the page is built; a failed assertion here keeps the
        // test body from running.
        ASSERT_TRUE(waitUntil([&] { return unit.connected() && connection->isOpen; }));
        page = std::make_unique<wgtShellPage>(connection.get(), nullptr);
        page->resize(640, 360);
        page->show();
        // Lets the show and resize take effect, so the console has its final size when a test
        // reads the grid.
        QCoreApplication::processEvents();
        button = page->findChild<QPushButton *>(QStringLiteral("btnConnectShell"));
        console = page->findChild<Console::Widget *>(QStringLiteral("console"));
    }
    // Everything the desktop sent so far has arrived.
    void syncToUnit()
    {
        // The time request serves as a marker: the link keeps order, so once the unit has counted
        // one more, whatever was sent earlier is there too. Counting from the present value lets a
        // test call this repeatedly. A timeout here fails the test but returns only from this
        // helper.
        const int before = unit.count(MESSAGE_GET_SYSTEM_TIME);
        LinkRequest::sendCommand(connection.get(), MESSAGE_GET_SYSTEM_TIME);
        ASSERT_TRUE(waitUntil([&] { return unit.count(MESSAGE_GET_SYSTEM_TIME) > before; }));
    }
    // Joins the input bytes of one session in the order received, so it doesn't matter how the
    // keys were split into messages. Parameter 0 is the session number, parameter 1 the bytes.
    QByteArray inputSent(int session)
    {
        QByteArray bytes;
        for (const auto &m : unit.received)
            if (m->command() == MESSAGE_INTERACTIVE_INPUT && m->parameterAsInt32(0) == session)
                bytes += m->parameterAsByteArray(1);
        return bytes;
    }
    // The colour in the middle of the console, away from text.
    QColor middle()
    {
        return console->grab().toImage().pixelColor(console->width() / 2, console->height() / 2);
    }

    // Members are destroyed from the bottom up: the page goes before the connection it holds a raw
    // pointer to, and the connection before the unit at its other end. button and console are
    // children of the page and must not be deleted here.
    FakeUnit unit;
    std::unique_ptr<SCADAConnection> connection;
    std::unique_ptr<wgtShellPage> page;
    QPushButton *button = nullptr;
    Console::Widget *console = nullptr;
};

TEST_F(ShellPage, KeysGoToTheShellOnlyWhileItRuns)
{
    EXPECT_EQ(page->findChild<QLineEdit *>(QStringLiteral("txtShellCommand"))->text(),
              QStringLiteral("/bin/bash"));
    EXPECT_EQ(button->text(), QStringLiteral("Connect"));
    // The grid is counted in character cells, and the session's idea of it must match the
    // console's.
    const QSize grid = page->session()->grid();
    ASSERT_GT(grid.width(), 0);
    EXPECT_EQ(grid, QSize(console->console()->width(), console->console()->height()));

    // Before a launch: the veil, and typing sends nothing.
    const QColor veiled = middle();
    EXPECT_GT(veiled.red(), 100) << "the white veil over the black cells";
    // Were these keys merely held back until the launch, the exact comparison of inputSent(4)
    // further down would find "ls" twice.
    QTest::keyClicks(console, QStringLiteral("ls"));
    DesktopTest::saveGrab(page.get(), QStringLiteral("shell_page_before_launch"));

    button->click();
    ASSERT_TRUE(unit.waitFor(MESSAGE_INTERACTIVE_LAUNCH));
    EXPECT_EQ(QByteArray(unit.last(MESSAGE_INTERACTIVE_LAUNCH)->parameterAsString(0)),
              QByteArray("/bin/bash"));
    EXPECT_EQ(page->focusWidget(), console) << "the console takes the keys";
    // The unit's answer carries the session number, here 4. The page can't name a session before
    // that, so the resize and all input follow this message.
    unit.send(MESSAGE_INTERACTIVE_LAUNCH, "i", 4);
    ASSERT_TRUE(waitUntil([&] { return button->text() == QStringLiteral("Close"); }));
    ASSERT_TRUE(unit.waitFor(MESSAGE_INTERACTIVE_RESIZE));
    const Message *size = unit.last(MESSAGE_INTERACTIVE_RESIZE);
    EXPECT_EQ(size->parameterAsInt32(0), 4);
    EXPECT_EQ(size->parameterAsInt32(1), grid.width());
    EXPECT_EQ(size->parameterAsInt32(2), grid.height());
    // The same spot read above 100 under the veil; the gap between the two limits leaves room for
    // differences in blending.
    EXPECT_LT(middle().red(), 60) << "no veil while a shell runs";

    QTest::keyClicks(console, QStringLiteral("ls"));
    QTest::keyClick(console, Qt::Key_Return);
    QTest::keyClick(console, Qt::Key_Up);
    QTest::keyClick(console, Qt::Key_C, Qt::ControlModifier);
    syncToUnit();
    // Return goes out as LF, Up as the escape sequence ESC [ A, and Ctrl+C as the single byte 3.
    EXPECT_EQ(inputSent(4), QByteArray("ls\n\033[A\003"));

    // The colour reset sits between "red" and " $", so finding "red $" on the console shows that
    // escape sequences are acted on and not printed.
    unit.send(MESSAGE_INTERACTIVE_OUTPUT, "iBB", 4, QByteArray("total 0\r\n\033[31mred\033[0m $ "),
              QByteArray());
    // Session 9 is not the page's own, so its output must not reach the console.
    unit.send(MESSAGE_INTERACTIVE_OUTPUT, "iBB", 9, QByteArray("someone else's"), QByteArray());
    ASSERT_TRUE(waitUntil([&] { return console->visibleText().contains(QStringLiteral("red $")); }));
    EXPECT_FALSE(console->visibleText().contains(QStringLiteral("someone")));
    DesktopTest::saveGrab(page.get(), QStringLiteral("shell_page_running"));

    // A new grid goes out at once.
    page->resize(520, 300);
    QCoreApplication::processEvents();
    syncToUnit();
    EXPECT_EQ(unit.last(MESSAGE_INTERACTIVE_RESIZE)->parameterAsInt32(1), page->session()->grid().width());
    // The page went from 640 to 520 pixels wide with the same font, so fewer columns fit.
    EXPECT_LT(page->session()->grid().width(), grid.width());

    // Return in the command field closes as the button would; the unit's close ends it.
    QTest::keyClick(page->findChild<QLineEdit *>(QStringLiteral("txtShellCommand")), Qt::Key_Return);
    ASSERT_TRUE(unit.waitFor(MESSAGE_INTERACTIVE_CLOSE));
    EXPECT_EQ(unit.last(MESSAGE_INTERACTIVE_CLOSE)->parameterAsInt32(0), 4);
    // Asking to close is not yet closed: the button keeps its text until the unit confirms with
    // its own close message.
    EXPECT_EQ(button->text(), QStringLiteral("Close"));
    unit.send(MESSAGE_INTERACTIVE_CLOSE, "i", 4);
    ASSERT_TRUE(waitUntil([&] { return button->text() == QStringLiteral("Connect"); }));
    EXPECT_TRUE(console->visibleText().contains(QStringLiteral("*** Session closed at")));
    EXPECT_FALSE(console->keyboardEnabled());
    DesktopTest::saveGrab(page.get(), QStringLiteral("shell_page_closed"));
}

TEST_F(ShellPage, ARefusedLaunchLeavesConnect)
{
    button->click();
    ASSERT_TRUE(unit.waitFor(MESSAGE_INTERACTIVE_LAUNCH));
    // A session number of -1 is the unit's refusal, so the page never enters the running state.
    unit.send(MESSAGE_INTERACTIVE_LAUNCH, "i", -1);
    ASSERT_TRUE(
        waitUntil([&] { return console->visibleText().contains(QStringLiteral("*** Shell not started.")); }));
    EXPECT_EQ(button->text(), QStringLiteral("Connect"));
    EXPECT_FALSE(console->keyboardEnabled());
    QTest::keyClicks(console, QStringLiteral("ls"));
    // The counts of zero below mean something only after this, since a message still under way
    // would not be counted.
    syncToUnit();
    EXPECT_EQ(unit.count(MESSAGE_INTERACTIVE_INPUT), 0);
    EXPECT_EQ(unit.count(MESSAGE_INTERACTIVE_RESIZE), 0);
}

TEST_F(ShellPage, OptionsKeepWhatWasChosenAndTheDroppedLinkCancels)
{
    struct Case {
        QString family;
        int size;
        QString shownSize;
    };
    // The second case asks for a size the box doesn't show: the box reads 12 while pointSize()
    // still answers 17. What is shown and what is chosen are separate.
    const Case cases[] = {
        {QStringLiteral("Courier"), 12, QStringLiteral("12")},
        {QStringLiteral("DejaVu Sans Mono"), 17, QStringLiteral("12")},
        {QStringLiteral("DejaVu Sans Mono"), 8, QStringLiteral("8")},
    };
    for (const Case &c : cases) {
        dlgShellOptions dialog(connection.get(), c.family, c.size, nullptr);
        EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Shell Options"));
        EXPECT_EQ(dialog.pointSizeBox()->currentText(), c.shownSize);
        // The family may not be installed where the test runs, so the box is checked only if it
        // lists it; fontName() must return the requested name either way.
        if (dialog.fontComboBox()->findText(c.family, Qt::MatchExactly | Qt::MatchCaseSensitive) >= 0) {
            EXPECT_EQ(dialog.fontComboBox()->currentText(), c.family);
        }
        EXPECT_EQ(dialog.fontName(), c.family);
        EXPECT_EQ(dialog.pointSize(), c.size);
    }

    // Picking a family refills the sizes with the exact ones and shows the largest reached;
    // the chosen size stays until a size is picked.
    dlgShellOptions dialog(connection.get(), QStringLiteral("Courier"), 10, nullptr);
    // Calls the slot directly because QComboBox emits activated only for a user's choice, not for
    // a change made in code.
    dialog.on_fontComboBox_activated(QStringLiteral("DejaVu Sans Mono"));
    EXPECT_EQ(dialog.fontName(), QStringLiteral("DejaVu Sans Mono"));
    EXPECT_EQ(dialog.pointSize(), 10);
    ASSERT_GT(dialog.pointSizeBox()->count(), 0);
    EXPECT_GE(dialog.pointSizeBox()->currentText().toInt(), 10);
    dialog.on_cmbPointSize_activated(QStringLiteral("14"));
    EXPECT_EQ(dialog.pointSize(), 14);
    // Text that is no number sets the size to 0 and does not keep the former 14.
    dialog.on_cmbPointSize_activated(QStringLiteral("x"));
    EXPECT_EQ(dialog.pointSize(), 0);

    // Applied to the console, the font changes the grid and the size goes out.
    console->setConsoleFont(QStringLiteral("DejaVu Sans Mono"), 16);
    EXPECT_EQ(console->consoleFontSize(), 16);
    // 80 columns would need cells 8 pixels wide or less; at 16 points they are wider, so fewer
    // fit.
    EXPECT_LT(page->session()->grid().width(), 640 / 8);

    dlgShellOptions open(connection.get(), QStringLiteral("Courier"), 12, nullptr);
    open.show();
    // Ends the link for the whole fixture, so it comes after the dialogs and the console have been
    // tested on it.
    unit.close();
    ASSERT_TRUE(waitUntil([&] { return !open.isVisible(); }));
    EXPECT_EQ(open.result(), int(QDialog::Rejected));
}
} // namespace
