/*
 * Gives the desktop test executable one shared environment: a temporary home, a QApplication on
 * the offscreen platform and a signed test identity. googletest calls SetUp before the first test
 * and TearDown after the last. SetUp works in a fixed order: the environment variables come first,
 * because Qt reads them when the application is created, and the identity comes last, because its
 * keys are to be stored under the temporary home. The DesktopTest functions hand out paths below
 * that same folder, held in g_home.
 */
#include "DesktopTestEnvironment.h"

#include "NestedLoops.h"
#include "NewUserIdentity.h"
#include "PermissionNames.h"
#include "StartupIdentity.h"
#include "TLCloudEngine.h"
#include "TLIdentity.h"

#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QLocale>
#include <QtCore/QTemporaryDir>
#include <QtGui/QFont>
#include <QtGui/QFontDatabase>
#include <QtWidgets/QApplication>

#include <cstdlib>
#include <memory>

namespace
{
std::unique_ptr<QTemporaryDir> g_home;

class DesktopEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        g_home = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/gaugedesk-test-XXXXXX"));
        const QByteArray home = g_home->path().toLocal8Bit();
        setenv("HOME", home.constData(), 1);
        setenv("XDG_CONFIG_HOME", (home + "/.config").constData(), 1);
        setenv("XDG_DATA_HOME", (home + "/.local/share").constData(), 1);
        setenv("XDG_CACHE_HOME", (home + "/.cache").constData(), 1);
        setenv("XDG_RUNTIME_DIR", home.constData(), 1);
        setenv("LC_ALL", "C.UTF-8", 1);
#ifdef DESKTOP_TEST_SCREEN_CONFIG
        setenv("QT_QPA_PLATFORM", "offscreen:configfile=" DESKTOP_TEST_SCREEN_CONFIG, 1);
#else
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
#endif
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        // QApplication keeps references to argc and argv, so both have to outlive this function;
        // hence the statics.
        static int argc = 1;
        static char name[] = "gaugedesk_desktop_tests";
        static char *argv[] = {name, nullptr};
        m_app = std::make_unique<QApplication>(argc, argv);
        // The tests turn the event loop with processEvents: any exec() is a nested loop.
        NestedLoops::setMainLoopLevel(0);
        QApplication::setOrganizationName(QStringLiteral("Kestrova"));
        QApplication::setApplicationName(QStringLiteral("gaugedesk"));
        QApplication::setOrganizationDomain(QStringLiteral("kestrova.example"));
        QFont font(QStringLiteral("DejaVu Sans"), 9);
        font.setStyleHint(QFont::SansSerif);
        QApplication::setFont(font);
        seedIdentity();
    }

    // Every main window of the tests starts under an identity that holds every right.
    static void seedIdentity()
    {
        using namespace PermissionNames;
        StartupIdentity::prepareKeyStorage();
        // A failed ASSERT leaves only this function, so the remaining identity steps are skipped.
        ASSERT_TRUE(StartupIdentity::prepareDeviceSignPair(TLCloudEngine::findComputerName(),
                                                           TLCloudEngine::findLoggedInUser()));
        QString error;
        const TLIdentity identity = NewUserIdentity::createSigned(
            QStringLiteral("Test Engineer"), QStringLiteral("Kestrova"), QStringLiteral("Field"),
            {advancedFunctions, control, AVTest, diagnostics, shell, debug, testFunctionality, viewData,
             downloadData, changeNetwork, viewSystemTab},
            &error);
        ASSERT_FALSE(identity.isNull()) << error.toStdString();
        TLCloudEngine::engine().setIdentity(identity);
        ASSERT_TRUE(StartupIdentity::rememberCurrentIdentity());
    }

    void TearDown() override
    {
        // The application goes first, so that its shutdown still finds the home folder, which
        // g_home deletes from disk.
        m_app.reset();
        g_home.reset();
    }

private:
    std::unique_ptr<QApplication> m_app;
};

// Initialising this variable registers the environment before main() runs. googletest takes
// ownership of the object, so it must not be deleted here.
const auto *g_registered = ::testing::AddGlobalTestEnvironment(new DesktopEnvironment);
} // namespace

namespace DesktopTest
{
QString home()
{
    // Empty before SetUp has run and after TearDown.
    return g_home ? g_home->path() : QString();
}

QString freshFolder(const QString &name)
{
    QDir dir(home() + QLatin1Char('/') + name);
    // A second call with the same name wipes what the first one left, so tests that need their
    // folders at the same time must use different names.
    dir.removeRecursively();
    QDir().mkpath(dir.path());
    return dir.path();
}
} // namespace DesktopTest
