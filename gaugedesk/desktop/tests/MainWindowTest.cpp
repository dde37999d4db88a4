/*
 * Checks what constructing and destroying a MainWindow does to state outside it: the global window
 * pointer, the desk host, the closing flag, the working directory and the exit status. The tests
 * build real windows on the stack, so the end of a scope is the moment the window goes. One window
 * at a time is assumed, since the host and the flag are shared by the whole program.
 */
#include "MainWindow.h"
#include "DeskHooks.h"
#include "DeskHost.h"
#include "DesktopTestEnvironment.h"
#include "TLCloudEngine.h"
#include "TLIdentity.h"

#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QSettings>
#include <QtCore/QTimer>
#include <QtWidgets/QApplication>

TEST(MainWindowStartTest, NoIdentityChosenEndsWithNonZeroStatus)
{
    const TLIdentity seeded = TLCloudEngine::engine().identity();
    QSettings settings;
    // The stored key and the engine's identity are both cleared, so the window has nothing to
    // start with and must ask. Both are kept for restoring afterwards.
    const QVariant stored = settings.value(QStringLiteral("currentUserPublicKey"));
    settings.remove(QStringLiteral("currentUserPublicKey"));
    TLCloudEngine::engine().setIdentity(TLIdentity());
    // The user closes the identity choice without choosing.
    QTimer closer;
    // The choice runs modally inside the constructor, so nothing after that line could close it. A
    // repeating timer, started beforehand, keeps looking until a modal window is up.
    QObject::connect(&closer, &QTimer::timeout, [] {
        if (QWidget *modal = QApplication::activeModalWidget())
            modal->close();
    });
    closer.start(20);
    MainWindow window(StartOptions{});
    closer.stop();
    // Restored before the checks, so that a failure here does not carry over to later tests.
    settings.setValue(QStringLiteral("currentUserPublicKey"), stored);
    TLCloudEngine::engine().setIdentity(seeded);
    EXPECT_FALSE(window.isReady());
    EXPECT_EQ(mainWindow, &window);
    // A guard against hanging: if the window does not end the loop by itself, status 99 after 10
    // seconds fails the check for 1.
    QTimer::singleShot(10000, [] { QCoreApplication::exit(99); });
    EXPECT_EQ(QApplication::exec(), 1);
}

TEST(MainWindowStartTest, SeededIdentityStartsWithItsRights)
{
    MainWindow window(StartOptions{});
    ASSERT_TRUE(window.isReady());
    EXPECT_TRUE(window.hasPermission(QStringLiteral("viewData")));
    EXPECT_FALSE(window.hasPermission(QStringLiteral("noSuchRight")));
    EXPECT_EQ(window.currentUserName(), QStringLiteral("Test Engineer"));
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Strovik Lite Gauge Interface"));
    // Relative file names therefore resolve inside the data folder once a window has started.
    EXPECT_EQ(QDir::currentPath(), QDir(window.applicationDataLocation()).absolutePath());
}

// Area widgets reach the window through the host, and nothing once the window is gone.
TEST(MainWindowStartTest, TheWindowIsTheHostWhileItLives)
{
    ASSERT_EQ(deskHost(), nullptr);
    QStringList announced;
    {
        MainWindow window(StartOptions{});
        ASSERT_EQ(deskHost(), static_cast<DeskHost *>(&window));
        EXPECT_EQ(deskHost()->dataLocation(), window.dataLocation());
        EXPECT_EQ(deskHost()->hasPermission(QStringLiteral("viewData")),
                  window.hasPermission(QStringLiteral("viewData")));
        deskHost()->setSaveDir(QStringLiteral("HostTest"), QStringLiteral("/tmp/host-test-files"));
        EXPECT_EQ(window.saveDir(QStringLiteral("HostTest")), QStringLiteral("/tmp/host-test-files"));
        EXPECT_FALSE(deskHost()->hasConnectionWindow());

        auto *listener = new QObject;
        deskHost()->onUnitsConversionChanged(listener, [&](const QString &name) { announced << name; });
        emit window.unitsConversionChanged(QStringLiteral("Pressure.kPa"));
        // A listener that goes hears no more.
        delete listener;
        emit window.unitsConversionChanged(QStringLiteral("Pressure.PSI"));
    }
    EXPECT_EQ(announced, QStringList{QStringLiteral("Pressure.kPa")});
    EXPECT_EQ(deskHost(), nullptr);
}

// A link that closes sets the flag for a second; a window that goes within it leaves no
// flag behind for the links of a later window, or of none.
TEST(MainWindowStartTest, AClosingFlagEndsWithTheWindow)
{
    ASSERT_FALSE(DeskHooks::isClosing());
    {
        MainWindow window(StartOptions{});
        ASSERT_TRUE(window.isReady());
        window.setClosing(true);
        EXPECT_TRUE(window.isClosing());
    }
    EXPECT_FALSE(DeskHooks::isClosing());
}

TEST(MainWindowStartTest, NewestUpdatePackageComparesVersionsAsNumbers)
{
    MainWindow window(StartOptions{});
    const QString folder = window.applicationDataLocation() + QStringLiteral("/SoftwareUpdates");
    QDir(folder).removeRecursively();
    // Starts at -1 so that the expected 0 proves the call writes the version even when it finds no
    // package.
    double version = -1;
    EXPECT_EQ(window.newestUpdatePackage(&version), QString());
    EXPECT_EQ(version, 0);
    QDir().mkpath(folder + QStringLiteral("/SystemUpdate_v9.9.dir"));
    // Read as numbers, 3.30 is 3.3 and so less than 3.4. The name with X has no number, and the
    // 9.9 above is a folder, which must not win. Two files tie at 3.4, so either may be returned.
    for (const char *name : {"SystemUpdate_v3.30.bin", "SystemUpdate_v3.4.bin", "SystemUpdate_vX.bin",
                             "SystemUpdate_v3.4.pkg"}) {
        QFile f(folder + QLatin1Char('/') + QLatin1String(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    const QString newest = window.newestUpdatePackage(&version);
    EXPECT_DOUBLE_EQ(version, 3.4);
    EXPECT_TRUE(newest.endsWith(QStringLiteral("SystemUpdate_v3.4.bin")) ||
                newest.endsWith(QStringLiteral("SystemUpdate_v3.4.pkg")));
    QDir(folder).removeRecursively();
}
