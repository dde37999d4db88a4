/*
 * Runs a desktop program on a private X display with a throwaway home and drives it as a user
 * would, by pointer and keys. The display has to be up before the program starts, since the
 * environment handed to child processes carries its number. The program reports its widgets in a
 * map file; the waiting methods poll that file until an entry appears, changes or disappears, and
 * the clicking and typing methods take their coordinates from it. Input goes through xdotool,
 * window closing and screenshots through separate tools, each run as a blocking child process.
 * Failures come back as false, an invalid entry or an empty string.
 */
#include "DesktopHarness.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QJsonDocument>
#include <QtCore/QProcess>
#include <QtCore/QStandardPaths>

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace
{
QString binDir()
{
    // UNIT_BIN_DIR has to be set by whoever runs the tests: unset it reads as empty, and the
    // programs would be looked for directly under the root directory.
    const QByteArray dir = qgetenv("UNIT_BIN_DIR");
    return QString::fromLocal8Bit(dir);
}

// Blocks until the program ends and succeeds only on a normal exit with code 0. The entries are
// laid over the system environment, so variables they don't name are inherited. The output is
// standard output followed by standard error, not interleaved, and is filled in for a failing exit
// too.
bool run(const QString &program, const QStringList &arguments, const QStringList &environment,
         QByteArray *output, int timeoutMs = 30000)
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Splits at the first "=" only, so "A=b=c" sets A to "b=c".
    for (const QString &entry : environment)
        env.insert(entry.section(QLatin1Char('='), 0, 0), entry.section(QLatin1Char('='), 1));
    process.setProcessEnvironment(env);
    process.start(program, arguments);
    // False both for a program that could not start and for one still running at the timeout; the
    // output is then left untouched, and the QProcess destructor kills what still runs.
    if (!process.waitForFinished(timeoutMs))
        return false;
    if (output)
        *output = process.readAllStandardOutput() + process.readAllStandardError();
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}
} // namespace

DesktopHarness::DesktopHarness(const QString &testName)
    : m_home(QDir::tempPath() + QStringLiteral("/gaugedesk-e2e-XXXXXX"))
{
    m_artifacts = QStringLiteral(DESKTOP_ARTIFACTS_DIR "/") + testName;
    // Screenshots of an earlier run under the same test name are removed, so test names must
    // differ between harnesses that run at the same time.
    QDir(m_artifacts).removeRecursively();
    QDir().mkpath(m_artifacts);
    m_mapPath = m_home.filePath(QStringLiteral("uimap.jsonl"));
    for (const char *folder : {".config", ".local/share", ".cache", "runtime"})
        QDir().mkpath(m_home.filePath(QLatin1String(folder)));
    // The XDG runtime directory has to be accessible to its owner alone, whatever the umask gave
    // it.
    QFile::setPermissions(m_home.filePath(QStringLiteral("runtime")),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

// The program is stopped before the display, because an X client loses its connection when its
// server goes away. Each gets SIGTERM and up to five seconds.
DesktopHarness::~DesktopHarness()
{
    if (m_program.pid() > 0 && m_program.running()) {
        m_program.signal(SIGTERM);
        m_program.wait(5000);
    }
    if (m_xvfb.pid() > 0 && m_xvfb.running()) {
        m_xvfb.signal(SIGTERM);
        m_xvfb.wait(5000);
    }
}

QStringList DesktopHarness::environment() const
{
    // DISPLAY stays empty until startDisplay() has succeeded, so a list taken earlier names no
    // display.
    return {QStringLiteral("HOME=") + m_home.path(),
            QStringLiteral("XDG_CONFIG_HOME=") + m_home.filePath(QStringLiteral(".config")),
            QStringLiteral("XDG_DATA_HOME=") + m_home.filePath(QStringLiteral(".local/share")),
            QStringLiteral("XDG_CACHE_HOME=") + m_home.filePath(QStringLiteral(".cache")),
            QStringLiteral("XDG_RUNTIME_DIR=") + m_home.filePath(QStringLiteral("runtime")),
            QStringLiteral("LC_ALL=C.UTF-8"),
            QStringLiteral("LANG=C.UTF-8"),
            QStringLiteral("TZ=UTC"),
            QStringLiteral("DISPLAY=") + m_display,
            QStringLiteral("QT_QPA_PLATFORM=xcb")};
}

// Checks the needed tools before starting anything, and leaves an explanation in m_reason on
// failure so that a test can skip with it. Xvfb picks a free display number itself, which lets
// several harnesses run side by side.
bool DesktopHarness::startDisplay(const QSize &screen)
{
    for (const char *tool : {"Xvfb", "xdotool", "import"}) {
        if (QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty()) {
            m_reason = QStringLiteral("%1 is not installed").arg(QLatin1String(tool));
            return false;
        }
    }
    if (QStandardPaths::findExecutable(QStringLiteral(X11_CLOSE_WINDOW)).isEmpty()) {
        m_reason = QStringLiteral("x11-close-window was not built (libxcb1-dev is missing)");
        return false;
    }
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        m_reason = QStringLiteral("no pipe");
        return false;
    }
    // With -displayfd Xvfb writes its display number to that descriptor once it is ready, so the
    // pipe's write end must reach the child as descriptor 3.
    const bool started = m_xvfb.start(QStandardPaths::findExecutable(QStringLiteral("Xvfb")),
                                      {QStringLiteral("-displayfd"), QStringLiteral("3"),
                                       QStringLiteral("-screen"), QStringLiteral("0"),
                                       QStringLiteral("%1x%2x24").arg(screen.width()).arg(screen.height()),
                                       QStringLiteral("-nolisten"), QStringLiteral("tcp")},
                                      {}, fds[1], TestProcess::Capture::Nothing);
    // With our copy of the write end closed, a server that dies early ends the pipe: read()
    // returns 0 and the loop stops instead of waiting out the 15 seconds.
    close(fds[1]);
    QByteArray number;
    const long long deadline = testNowMs() + 15000;
    while (started && testNowMs() < deadline && !number.endsWith('\n')) {
        // Waits in slices of 200 ms so that the deadline is checked even when nothing arrives.
        pollfd p{fds[0], POLLIN, 0};
        if (poll(&p, 1, 200) > 0) {
            char c;
            if (read(fds[0], &c, 1) != 1)
                break;
            number += c;
        }
    }
    close(fds[0]);
    // The newline proves the number is complete: "1" may be only the start of "12".
    if (!number.endsWith('\n')) {
        m_reason = QStringLiteral("Xvfb did not name its display");
        return false;
    }
    m_display = QLatin1Char(':') + QString::fromLatin1(number.trimmed());
    return true;
}

bool DesktopHarness::seedIdentity(const QString &name, const QString &company, const QString &group,
                                  const QStringList &rights)
{
    QStringList arguments{QStringLiteral("--name"),  name, QStringLiteral("--company"), company,
                          QStringLiteral("--group"), group};
    // All rights follow a single --permission option, which is left out when there are none.
    if (!rights.isEmpty())
        arguments << QStringLiteral("--permission") << rights;
    arguments << QStringLiteral("--current");
    QByteArray output;
    if (!run(binDir() + QStringLiteral("/gaugedesk-seed-identity"), arguments, environment(), &output)) {
        m_reason = QStringLiteral("seeding failed: ") + QString::fromLocal8Bit(output);
        return false;
    }
    return true;
}

bool DesktopHarness::startProgram(const QStringList &arguments, const QStringList &extraEnvironment)
{
    // The harness's own entries come last, so the unit's environment cannot move HOME or the display.
    QStringList env = extraEnvironment;
    // The program learns here where to write the map that uiMap() reads back.
    env << environment() << QStringLiteral("GAUGEDESK_UI_MAP=") + m_mapPath;
    return m_program.start(binDir() + QStringLiteral("/gaugedesk"),
                           QStringList{QStringLiteral("--stderr")} + arguments, env, -1,
                           TestProcess::Capture::OutputAndErrors);
}

// Reads the file afresh on each call. A file that can't be opened gives an empty list, the same as
// a program showing nothing.
QList<UiEntry> DesktopHarness::uiMap() const
{
    QList<UiEntry> entries;
    QFile file(m_mapPath);
    if (!file.open(QIODevice::ReadOnly))
        return entries;
    for (const QByteArray &line : file.readAll().split('\n')) {
        const QJsonObject o = QJsonDocument::fromJson(line).object();
        // Blank lines, such as the one after the last newline, and lines that don't parse as a
        // JSON object end up here.
        if (o.isEmpty())
            continue;
        UiEntry e;
        e.window = o.value(QStringLiteral("window")).toString();
        e.name = o.value(QStringLiteral("name")).toString();
        e.className = o.value(QStringLiteral("class")).toString();
        e.text = o.value(QStringLiteral("text")).toString();
        e.x = o.value(QStringLiteral("x")).toInt();
        e.y = o.value(QStringLiteral("y")).toInt();
        e.w = o.value(QStringLiteral("w")).toInt();
        e.h = o.value(QStringLiteral("h")).toInt();
        entries << e;
    }
    return entries;
}

UiEntry DesktopHarness::waitFor(const QString &name, int timeoutMs,
                                const std::function<bool(const UiEntry &)> &test) const
{
    return waitForEntry([&](const UiEntry &e) { return e.name == name && (!test || test(e)); }, timeoutMs);
}

// Looks at least once, even with a timeout of 0, which choose() uses for a single look. On timeout
// the default entry is returned, so callers check valid().
UiEntry DesktopHarness::waitForEntry(const std::function<bool(const UiEntry &)> &test, int timeoutMs) const
{
    const long long deadline = testNowMs() + timeoutMs;
    do {
        for (const UiEntry &e : uiMap()) {
            if (test(e))
                return e;
        }
        ::usleep(50 * 1000);
    } while (testNowMs() < deadline);
    return UiEntry();
}

// An empty text is contained in every string, so it only waits for the name.
bool DesktopHarness::waitForText(const QString &name, const QString &contains, int timeoutMs) const
{
    return waitFor(name, timeoutMs, [&](const UiEntry &e) { return e.text.contains(contains); }).valid();
}

bool DesktopHarness::waitGone(const QString &name, int timeoutMs) const
{
    return waitGoneEntry([&](const UiEntry &e) { return e.name == name; }, timeoutMs);
}

// Gone means that no entry in one reading of the map matches; an empty map counts as well.
bool DesktopHarness::waitGoneEntry(const std::function<bool(const UiEntry &)> &test, int timeoutMs) const
{
    const long long deadline = testNowMs() + timeoutMs;
    do {
        bool present = false;
        for (const UiEntry &e : uiMap())
            present = present || test(e);
        if (!present)
            return true;
        ::usleep(50 * 1000);
    } while (testNowMs() < deadline);
    return false;
}

bool DesktopHarness::xdotool(const QStringList &arguments)
{
    return run(QStringLiteral("xdotool"), arguments, environment(), nullptr, 10000);
}

// Does not bring the pointer to the target: it only steps one pixel aside when the last target was
// the same, then records the new one. The caller must follow with its own mousemove. Two clicks at
// (200, 120) give a detour to (201, 120) before the second, so that its "--sync" sees a motion.
bool DesktopHarness::movePointer(int x, int y)
{
    // "--sync" waits for a motion that never comes when the pointer is already there.
    const QPoint target(x, y);
    if (target == m_pointer && !xdotool({QStringLiteral("mousemove"), QStringLiteral("--sync"),
                                         QString::number(x + 1), QString::number(y)}))
        return false;
    m_pointer = target;
    return true;
}

// Clicks the middle of the entry: x 10 and width 101 give 60. Move and click share one xdotool
// call, so the click follows only once the motion has happened. An invalid entry, as a timed-out
// wait returns, fails here, which is why callers pass the result on unchecked.
bool DesktopHarness::clickEntry(const UiEntry &e, int count, int button)
{
    if (!e.valid() || !movePointer(e.x + e.w / 2, e.y + e.h / 2))
        return false;
    return xdotool({QStringLiteral("mousemove"), QStringLiteral("--sync"), QString::number(e.x + e.w / 2),
                    QString::number(e.y + e.h / 2), QStringLiteral("click"), QStringLiteral("--repeat"),
                    QString::number(count), QStringLiteral("--delay"), QStringLiteral("80"),
                    QString::number(button)});
}

bool DesktopHarness::click(const QString &name, int timeoutMs)
{
    return clickEntry(waitFor(name, timeoutMs), 1);
}

bool DesktopHarness::clickUntil(const QString &name, const QString &shown, int attempts)
{
    return openTabs({name}, shown, attempts);
}

// The offset counts from the entry's top left corner, not from its middle.
bool DesktopHarness::clickAt(const QString &name, int dx, int dy, int timeoutMs)
{
    const UiEntry e = waitFor(name, timeoutMs);
    if (!e.valid() || !movePointer(e.x + dx, e.y + dy))
        return false;
    return xdotool({QStringLiteral("mousemove"), QStringLiteral("--sync"), QString::number(e.x + dx),
                    QString::number(e.y + dy), QStringLiteral("click"), QStringLiteral("1")});
}

bool DesktopHarness::doubleClick(const QString &name, int timeoutMs)
{
    return clickEntry(waitFor(name, timeoutMs), 2);
}

bool DesktopHarness::rightClick(const QString &name, int timeoutMs)
{
    return clickEntry(waitFor(name, timeoutMs), 1, 3);
}

bool DesktopHarness::typeInto(const QString &name, const QString &text, int timeoutMs)
{
    if (!clickEntry(waitFor(name, timeoutMs), 1))
        return false;
    // Ctrl+A selects the old content so that typing replaces it; success needs the map to show the
    // new text.
    return xdotool({QStringLiteral("key"), QStringLiteral("ctrl+a")}) && typeText(text) &&
           waitForText(name, text, timeoutMs);
}

bool DesktopHarness::typeSecret(const QString &name, const QString &text, int timeoutMs)
{
    if (!clickEntry(waitFor(name, timeoutMs), 1))
        return false;
    // Compares only the length, which also holds when the map reports mask characters: an
    // eight-character secret needs a text of eight.
    return xdotool({QStringLiteral("key"), QStringLiteral("ctrl+a")}) && typeText(text) &&
           waitFor(name, timeoutMs, [&](const UiEntry &e) { return e.text.size() == text.size(); }).valid();
}

bool DesktopHarness::typeText(const QString &text)
{
    // The "--" ends the options, so a text starting with "-" is typed rather than parsed.
    return xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("10"),
                    QStringLiteral("--"), text});
}

// Each try clicks the whole path again from its first tab, skipping the rest after a failed click,
// and then gives the target five seconds to appear.
bool DesktopHarness::openTabs(const QStringList &path, const QString &shown, int tries)
{
    for (int attempt = 0; attempt < tries; ++attempt) {
        bool clicked = true;
        for (const QString &tab : path)
            clicked = clicked && click(tab, 30000);
        if (clicked && waitFor(shown, 5000).valid())
            return true;
    }
    return false;
}

bool DesktopHarness::choose(const QString &comboName, const QString &entryText, int timeoutMs)
{
    // The entry is clicked in the open list, which the map lists as rows "<combo>/<n>": a typed
    // search starts again when the keys arrive further apart than the list's search interval,
    // as they can on a loaded machine.
    const QString rowPrefix = comboName + QLatin1Char('/');
    // The slash keeps other boxes out: rows of "unit" match "unit/0" but not "unit2/0".
    const auto isRow = [&](const UiEntry &e) { return e.name.startsWith(rowPrefix); };
    // Matches by prefix, so where several rows begin with the text, the first one in the map is
    // taken.
    const auto isEntry = [&](const UiEntry &e) { return isRow(e) && e.text.startsWith(entryText); };
    const auto chosen = [&](const UiEntry &e) { return e.text.startsWith(entryText); };
    for (int attempt = 0; attempt < 3; ++attempt) {
        // A click that reaches the box before it takes input opens no list: the box is clicked again.
        if (!clickEntry(waitFor(comboName, timeoutMs), 1) || !waitForEntry(isRow, timeoutMs).valid())
            continue;
        // The list ignores a button release within a double-click interval of opening.
        ::usleep(1000 * 1000);
        // A long list shows part of its entries; typing the text scrolls to the entry.
        UiEntry entry = waitForEntry(isEntry, 0);
        if (!entry.valid() && typeText(entryText))
            entry = waitForEntry(isEntry, timeoutMs / 3);
        // The list closes on the click; the box showing the text before tells nothing.
        if (entry.valid() && clickEntry(entry, 1) && waitGoneEntry(isRow, timeoutMs)) {
            // A closed list doesn't prove the choice, so the box itself must show the text;
            // otherwise the next attempt starts over, with no list left to dismiss.
            if (waitFor(comboName, timeoutMs, chosen).valid())
                return true;
            continue;
        }
        // Still open after all that wait: closed before the next try.
        if (waitForEntry(isRow, 0).valid() && key(QStringLiteral("Escape")))
            waitGoneEntry(isRow, timeoutMs);
    }
    screenshot(QStringLiteral("not-chosen-") + comboName);
    return false;
}

bool DesktopHarness::closeWindow(const QString &title)
{
    QByteArray output;
    if (run(QStringLiteral(X11_CLOSE_WINDOW), {title}, environment(), &output, 10000))
        return true;
    fprintf(stderr, "closing \"%s\": %s\n", qPrintable(title),
            output.isEmpty() ? "no such window" : output.constData());
    return false;
}

// The request only asks the window to close, so success also needs the named entry to leave the
// map.
bool DesktopHarness::closeWindow(const QString &title, const QString &goneName, int timeoutMs)
{
    return closeWindow(title) && waitGone(goneName, timeoutMs);
}

bool DesktopHarness::key(const QString &keyName)
{
    return xdotool({QStringLiteral("key"), keyName});
}

QString DesktopHarness::screenshot(const QString &step)
{
    // The counter rises even when the capture fails, so numbers keep the order of the steps: the
    // third, "menu", becomes "03-menu.png".
    ++m_step;
    const QString path =
        QStringLiteral("%1/%2-%3.png").arg(m_artifacts).arg(m_step, 2, 10, QLatin1Char('0')).arg(step);
    if (!run(QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"), path},
             environment(), nullptr))
        return QString();
    return path;
}
