// Runs the real gaugedesk under Xvfb for end-to-end tests: a display of its own
// (Xvfb -displayfd), a seeded HOME/XDG_* with an identity made by gaugedesk-seed-identity, the
// program's UI map (GAUGEDESK_UI_MAP) to find widgets by object name, clicks and typing through
// xdotool, and a screenshot of the whole screen after each step into
// $BUILD/test-artifacts/<test>/NN-step.png.
#pragma once

#include "UnitTestSupport.h"

#include <QtCore/QJsonObject>
#include <QtCore/QList>
#include <QtCore/QPoint>
#include <QtCore/QSize>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QTemporaryDir>

#include <functional>
#include <memory>

// One line of the UI map.
struct UiEntry {
    QString window, name, className, text;
    int x = 0, y = 0, w = 0, h = 0;
    bool valid() const { return !name.isEmpty(); }
};

class DesktopHarness
{
public:
    // testName names the screenshot folder.
    explicit DesktopHarness(const QString &testName);
    ~DesktopHarness();

    // The smallest screen the desktop is made for, which the walks run on unless they ask for
    // another: what fits there fits on every screen a user has.
    static QSize smallestScreen() { return QSize(1280, 768); }
    static QSize defaultScreen() { return smallestScreen(); }
    // Starts Xvfb with a screen of that size (24 bits); false (with reason()) when it cannot run here.
    bool startDisplay(const QSize &screen = defaultScreen());
    // Seeds the temporary home with a current identity (gaugedesk-seed-identity).
    bool seedIdentity(const QString &name, const QString &company, const QString &group,
                      const QStringList &rights);
    // Starts gaugedesk with extra environment entries and arguments.
    bool startProgram(const QStringList &arguments = {}, const QStringList &environment = {});
    TestProcess &program() { return m_program; }

    // The UI map as last written.
    QList<UiEntry> uiMap() const;
    // Waits until an entry with the name matches (any entry with the name when no test given).
    UiEntry waitFor(const QString &name, int timeoutMs = 15000,
                    const std::function<bool(const UiEntry &)> &test = nullptr) const;
    // Waits until any entry passes the test.
    UiEntry waitForEntry(const std::function<bool(const UiEntry &)> &test, int timeoutMs = 15000) const;
    bool waitForText(const QString &name, const QString &contains, int timeoutMs = 15000) const;
    bool waitGone(const QString &name, int timeoutMs = 15000) const;
    // Waits until no entry passes the test.
    bool waitGoneEntry(const std::function<bool(const UiEntry &)> &test, int timeoutMs = 15000) const;

    bool click(const QString &name, int timeoutMs = 15000);
    // Clicks a tab or button until what it opens appears: a notification strip that grows moves
    // everything below it between reading the map and clicking.
    bool clickUntil(const QString &name, const QString &shown, int attempts = 5);
    // Clicks (count 1) or double-clicks (2) the middle of an entry found before.
    bool clickEntry(const UiEntry &entry, int count, int button = 1);
    bool doubleClick(const QString &name, int timeoutMs = 15000);
    // A click with the right button (context menus).
    bool rightClick(const QString &name, int timeoutMs = 15000);
    // Clicks the point (dx, dy) from the entry's top left (a checkable group box's check box).
    bool clickAt(const QString &name, int dx, int dy, int timeoutMs = 15000);
    // Clicks into the field, selects what it holds and types the text.
    bool typeInto(const QString &name, const QString &text, int timeoutMs = 15000);
    // Types into a field whose text the map shows masked (passwords): waits for as many characters.
    bool typeSecret(const QString &name, const QString &text, int timeoutMs = 15000);
    // Types into whatever has the keyboard focus.
    bool typeText(const QString &text);
    // Opens nested tabs, outermost first ("tabs/Sim 3", "tabs/Comms"), until `shown` appears.
    // A notification row coming or going moves every tab below it, so a click can land where a
    // tab stood and open another page; each new try starts again from the outermost tab.
    bool openTabs(const QStringList &path, const QString &shown, int tries = 5);
    // Opens the combo box, clicks the first entry of its list beginning with the text, and waits
    // until the box shows it.
    bool choose(const QString &comboName, const QString &entryText, int timeoutMs = 15000);
    bool key(const QString &keyName);
    // Asks the mapped top-level windows with the title to close, as a window manager's close
    // button does; false when none was there to ask.
    bool closeWindow(const QString &title);
    // Asks once, then waits until the named widget of the window is gone.
    bool closeWindow(const QString &title, const QString &goneName, int timeoutMs = 15000);
    // Saves the screen as NN-step.png (NN counts the steps); returns the path or empty.
    QString screenshot(const QString &step);

    QString home() const { return m_home.path(); }
    QString reason() const { return m_reason; }
    QString artifactsFolder() const { return m_artifacts; }
    QStringList environment() const;

private:
    bool xdotool(const QStringList &arguments);
    // Leaves the pointer where a "mousemove --sync" to (x, y) sees it move.
    bool movePointer(int x, int y);

    QTemporaryDir m_home;
    QString m_artifacts;
    QString m_display;
    QString m_mapPath;
    QString m_reason;
    int m_step = 0;
    QPoint m_pointer{-1, -1}; // where the last click left the pointer
    TestProcess m_xvfb;
    TestProcess m_program;
};
