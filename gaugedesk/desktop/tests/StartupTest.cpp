/*
 * Checks what the desktop program does around startup: parsing its arguments, turning log messages
 * into lines, and reading and writing its INI settings. The parsing and formatting tests walk
 * tables of inputs and expected results. The settings tests work on real files in folders taken
 * from DesktopTest::freshFolder, each under a name of its own, and pass explicit paths to load();
 * save() then writes back to the path that was loaded. The printf test temporarily replaces the Qt
 * message handler, which is shared by the whole process.
 */
#include "DebugOutput.h"
#include "DesktopSettings.h"
#include "DesktopTestEnvironment.h"
#include "StartOptions.h"

#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QSettings>

namespace
{
struct OptionCase {
    QStringList arguments;
    bool toStderr;
    bool autoQuit;
    QString host;
};
} // namespace

TEST(StartOptionsTest, ArgumentsAreComparedExactly)
{
    // The argument after --autoconnect is consumed as the host whatever it looks like, so in the
    // fifth row "--stderr" becomes the host and messagesToStderr stays false. When the option is
    // repeated the last host wins, and with nothing after it the host stays empty.
    const QList<OptionCase> cases = {
        {{"gaugedesk"}, false, false, {}},
        {{"gaugedesk", "--stderr"}, true, false, {}},
        {{"gaugedesk", "--STDERR"}, false, false, {}},
        {{"gaugedesk", "--autoquit", "--stderr"}, true, true, {}},
        {{"gaugedesk", "--autoconnect", "--stderr"}, false, false, "--stderr"},
        {{"gaugedesk", "--autoconnect", "10.0.0.1", "--autoconnect", "10.0.0.2:2000"},
         false,
         false,
         "10.0.0.2:2000"},
        {{"gaugedesk", "--autoconnect"}, false, false, {}},
        {{"--stderr"}, true, false, {}}, // the program path is scanned too
        {{"gaugedesk", "unknown", "-stderr"}, false, false, {}},
    };
    for (const OptionCase &c : cases) {
        const StartOptions o = StartOptions::parse(c.arguments);
        EXPECT_EQ(o.messagesToStderr, c.toStderr) << c.arguments.join(' ').toStdString();
        EXPECT_EQ(o.autoQuit, c.autoQuit) << c.arguments.join(' ').toStdString();
        EXPECT_EQ(o.autoConnectHost, c.host) << c.arguments.join(' ').toStdString();
    }
}

TEST(DebugOutputTest, LinesByMessageType)
{
    // A warning is dropped when it holds both "QSslSocket: cannot" and "resolve", in either order;
    // the "call function" and "load" rows lack "resolve" and are kept. A dropped message gives an
    // empty string, while an empty debug message still gives "\n", so the two can be told apart.
    const struct {
        QtMsgType type;
        const char *message;
        const char *line;
    } cases[] = {
        {QtDebugMsg, "hello", "hello\n"},
        {QtInfoMsg, "info", "info\n"},
        {QtWarningMsg, "careful", "Warning: careful\n"},
        {QtCriticalMsg, "bad", "Critical: bad\n"},
        {QtFatalMsg, "dead", "Fatal: dead\n"},
        {QtWarningMsg, "QSslSocket: cannot resolve SSL_foo", ""},
        {QtWarningMsg, "x resolve y QSslSocket: cannot", ""},
        {QtWarningMsg, "QSslSocket: cannot call function", "Warning: QSslSocket: cannot call function\n"},
        {QtWarningMsg, "QSslSocket: cannot load", "Warning: QSslSocket: cannot load\n"},
        {QtDebugMsg, "", "\n"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(DebugOutput::formatLine(c.type, QString::fromUtf8(c.message)), QString::fromUtf8(c.line))
            << c.message;
}

namespace
{
// Global because a Qt message handler is a plain function pointer and cannot carry captured state.
QStringList g_messages;
void captureMessage(QtMsgType, const QMessageLogContext &, const QString &message)
{
    g_messages << message;
}
} // namespace

TEST(DebugOutputTest, DebugPrintfFormatsOneLineCutTo65535Characters)
{
    // The lengths straddle the limit: 65535 passes whole, 65536 loses one character and 200000
    // loses 134465. Length 0 must still produce a message, since two are expected in every case.
    const struct {
        int length;
        int shown;
    } cases[] = {{0, 0}, {100, 100}, {65535, 65535}, {65536, 65535}, {200000, 65535}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.length);
        const QByteArray text(c.length, 'x');
        g_messages.clear();
        const QtMessageHandler previous = qInstallMessageHandler(captureMessage);
        debugPrintf("test", "%s", text.constData());
        // A short call straight after the long one shows that nothing of the earlier text leaks
        // into the next message.
        debugPrintf("test", "%d-%s", 42, "ok");
        // Restored before the assertions: a failing ASSERT returns from the test at once and would
        // leave the capturing handler installed for the tests that follow.
        qInstallMessageHandler(previous);
        ASSERT_EQ(g_messages.size(), 2);
        EXPECT_EQ(g_messages.at(0).size(), c.shown);
        EXPECT_EQ(g_messages.at(0), QString(c.shown, QLatin1Char('x')));
        EXPECT_EQ(g_messages.at(1), QStringLiteral("42-ok"));
    }
}

namespace
{
// ASSERT_TRUE needs a function returning void, and on failure it leaves only this helper, not the
// calling test. The QFile closes on return, so the bytes are written out before the caller goes
// on.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}
} // namespace

TEST(DesktopSettingsTest, ProgramFolderFileWinsElseConfigFolder)
{
    const QString program = DesktopTest::freshFolder(QStringLiteral("program"));
    const QString config = DesktopTest::freshFolder(QStringLiteral("config"));
    // Neither folder holds the file yet, so the returned path only says where the file belongs,
    // not that it exists.
    EXPECT_EQ(DesktopSettings::iniPathFor(program, config), config + QStringLiteral("/SCADA.ini"));
    writeFile(program + QStringLiteral("/SCADA.ini"), "[General]\n");
    EXPECT_EQ(DesktopSettings::iniPathFor(program, config), program + QStringLiteral("/SCADA.ini"));
}

TEST(DesktopSettingsTest, MissingFileGivesDefaultsAndIsWrittenWhereRead)
{
    const QString config = DesktopTest::freshFolder(QStringLiteral("config-missing"));
    DesktopSettings settings;
    // The test does not create "sub" itself, so a successful save means that the folder gets made
    // along the way.
    settings.load(config + QStringLiteral("/sub/SCADA.ini"));
    EXPECT_FALSE(settings.fileExisted());
    EXPECT_EQ(settings.deviceListFilename, QStringLiteral("default.dl"));
    EXPECT_TRUE(settings.dataLocation.endsWith(QStringLiteral("/My Documents/TolvarData")));
    // No cloud server unless one is named.
    EXPECT_TRUE(settings.cloudServer.isEmpty());
    QString error;
    ASSERT_TRUE(settings.save(&error)) << error.toStdString();
    QSettings written(config + QStringLiteral("/sub/SCADA.ini"), QSettings::IniFormat);
    EXPECT_EQ(written.value(QStringLiteral("DeviceListFilename")).toString(), QStringLiteral("default.dl"));
    EXPECT_EQ(written.value(QStringLiteral("StrovikDataLocation")).toString(), settings.dataLocation);
}

TEST(DesktopSettingsTest, UnusableFoldersAndListFallBackOtherKeysKept)
{
    const QString config = DesktopTest::freshFolder(QStringLiteral("config-fallback"));
    const QString data = DesktopTest::freshFolder(QStringLiteral("data-ok"));
    const QString ini = config + QStringLiteral("/SCADA.ini");
    {
        // The inner scope destroys this QSettings before load() runs; its destructor writes the
        // pending values to the file.
        QSettings s(ini, QSettings::IniFormat);
        s.setValue(QStringLiteral("StrovikDataLocation"), data);
        // On Linux no folder can be created under /proc, even by root, so this location stays
        // unusable and the default has to be taken.
        s.setValue(QStringLiteral("ApplicationDataLocation"), QStringLiteral("/proc/no-such-folder"));
        s.setValue(QStringLiteral("DeviceListFilename"), config + QStringLiteral("/missing.dl"));
        s.setValue(QStringLiteral("cloudServer"), QStringLiteral("cloud.example.org"));
        s.setValue(QStringLiteral("cloudCAFile"), config + QStringLiteral("/cloud.pem"));
        s.setValue(QStringLiteral("somethingElse"), 42);
    }
    DesktopSettings settings;
    const DesktopSettings defaults;
    settings.load(ini);
    EXPECT_EQ(settings.dataLocation, data);
    EXPECT_EQ(settings.applicationDataLocation, defaults.applicationDataLocation);
    EXPECT_EQ(settings.deviceListFilename, QStringLiteral("default.dl"));
    EXPECT_EQ(settings.cloudServer, QStringLiteral("cloud.example.org"));
    EXPECT_EQ(settings.cloudCAFile, config + QStringLiteral("/cloud.pem"));
    // Falling back for a folder or a list file is silent; problems() stays empty here, unlike for
    // a damaged file.
    EXPECT_TRUE(settings.problems().isEmpty());
    QString error;
    ASSERT_TRUE(settings.save(&error)) << error.toStdString();
    QSettings written(ini, QSettings::IniFormat);
    // The replacement is saved over the stored name, while a key the settings do not know,
    // somethingElse, survives: saving updates the file instead of rewriting it from scratch.
    EXPECT_EQ(written.value(QStringLiteral("DeviceListFilename")).toString(), QStringLiteral("default.dl"));
    EXPECT_EQ(written.value(QStringLiteral("somethingElse")).toInt(), 42);
    EXPECT_EQ(written.value(QStringLiteral("cloudServer")).toString(), QStringLiteral("cloud.example.org"));
}

TEST(DesktopSettingsTest, UnreadableFileIsKeptAsCorruptAndSaid)
{
    const QString config = DesktopTest::freshFolder(QStringLiteral("config-corrupt"));
    const QString ini = config + QStringLiteral("/SCADA.ini");
    const QByteArray garbage("[General\nStrovikDataLocation=\"unterminated\n\x01\x02[[[");
    writeFile(ini, garbage);
    DesktopSettings settings;
    settings.load(ini);
    QFile backup(ini + QStringLiteral(".corrupt"));
    // Whether this text counts as a format error is up to Qt's INI parser. If it was accepted
    // there is no backup to open, so the skip has to come before the assertions on it.
    if (settings.problems().isEmpty())
        GTEST_SKIP() << "Qt accepted the damaged INI text";
    ASSERT_TRUE(backup.open(QIODevice::ReadOnly));
    EXPECT_EQ(backup.readAll(), garbage);
    EXPECT_TRUE(settings.problems().first().contains(QStringLiteral(".corrupt")));
    EXPECT_EQ(settings.deviceListFilename, QStringLiteral("default.dl"));
}
