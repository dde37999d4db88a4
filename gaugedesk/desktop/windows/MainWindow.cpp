/*
 * Starts the desktop's shared services in a fixed order, then holds the pages, of which showPage
 * lets one be visible at a time under the notification strip. Settings come first, because the
 * cloud server, the data folder and the units catalogue depend on them; a user identity must
 * follow before any page is built. A 100 ms timer carries out what cannot be done on the spot:
 * quitting, and removing the connection window. The destructor undoes the global hooks and saves
 * the settings if startup was completed.
 */
#include "MainWindow.h"

#include "CloudRequests.h"
#include "DeskHooks.h"
#include "DeskLog.h"
#include "GdfToolActions.h"
#include "NestedLoops.h"
#include "ScreenFit.h"
#include "StartupIdentity.h"
#include "StartupIdentityDialog.h"
#include "TLCloudEngine.h"
#include "UnitsCatalogue.h"
#include "UserPrompt.h"
#include "wgtDataExplorer.h"
#include "wgtMainScreen.h"
#include "wgtManageData.h"
#include "wgtNotification.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QRandomGenerator>
#include <QtCore/QSettings>
#include <QtCore/QStandardPaths>
#include <QtCore/QTimer>
#include <QtGui/QAction>
#include <QtGui/QScreen>
#include <QtWidgets/QMenuBar>
#include <QtWidgets/QVBoxLayout>

// Set by the constructor before any page exists and cleared by the destructor, so it is null
// outside the window's life.
MainWindow *mainWindow = nullptr;

namespace
{
// How long a local notification stays in the main window's strip.
constexpr int ProblemNotificationSeconds = 30;

// Old per-user keys. Only the units entry of each list is read; the whole list is removed once
// that one has been carried over.
const char *const PressureKeys[] = {"pressureUnits",    "pressureAutoscale", "pressureMinRange",
                                    "pressureMinValid", "pressureMaxValid",  "pressureMin",
                                    "pressureMax"};
const char *const TemperatureKeys[] = {"temperatureUnits",    "temperatureAutoscale", "temperatureMinRange",
                                       "temperatureMinValid", "temperatureMaxValid",  "temperatureMin",
                                       "temperatureMax"};
} // namespace

MainWindow::MainWindow(const StartOptions &options, QWidget *parent) : QMainWindow(parent), m_options(options)
{
    setObjectName(QStringLiteral("MainWindow"));
    m_pcLogin = TLCloudEngine::findLoggedInUser();
    m_pcComputerName = TLCloudEngine::findComputerName();
    // An empty text means that the storage is usable. Otherwise the user is told and startup goes
    // on.
    const QString storeProblem = StartupIdentity::prepareKeyStorage();
    if (!storeProblem.isEmpty())
        UserPrompt::critical(this, QStringLiteral("Identity Store Unusable"), storeProblem);

    // Settings: the program folder's SCADA.ini, else the per-user one.
    m_settings.load(
        DesktopSettings::iniPathFor(QCoreApplication::applicationDirPath(),
                                    QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation)));
    const QPair<QString, int> cloud = CloudRequests::parseServer(m_settings.cloudServer);
    TLCloudEngine::engine().setCloudServer(cloud.first, cloud.second);
    TLCloudEngine::engine().setCloudCAFile(m_settings.cloudCAFile);
    // Only remembered here: the notification strip that reports a failure does not exist yet.
    const bool anchorsRead = StartupIdentity::applyTrustAnchors(m_settings.trustAnchors);
    // The folder must exist before it can become the current one, which is also the default that
    // saveDir() falls back to.
    QDir().mkpath(m_settings.applicationDataLocation);
    QDir::setCurrent(m_settings.applicationDataLocation);
    loadUnitsCatalogue();
    m_lastHost = QSettings().value(QStringLiteral("host")).toString();

    StartupIdentity::prepareDeviceSignPair(m_pcComputerName, m_pcLogin);
    mainWindow = this;
    setDeskHost(this);
    // On closing, the main screen is told at once and again after one second; with no main screen
    // by then, the flag is cleared here, so it can't stay set. The screen is looked up anew each
    // time because it may go in between. A call with false does nothing.
    DeskHooks::setClosingHandler([this](bool closing) {
        if (closing && m_mainScreen)
            QMetaObject::invokeMethod(m_mainScreen, "closingConnection");
        if (closing)
            QTimer::singleShot(1000, this, [this] {
                if (m_mainScreen)
                    QMetaObject::invokeMethod(m_mainScreen, "closingTimeout");
                else
                    setClosing(false);
            });
    });

    m_timer = new QTimer(this);
    m_timer->setInterval(100);
    connect(m_timer, &QTimer::timeout, this, &MainWindow::timeout);

    if (!StartupIdentity::restoreStoredIdentity()) {
        editUser();
        // No identity, no session. Exit can't take effect inside the constructor, before the event
        // loop runs, so the timer is started to do it on its first tick. m_ready stays false,
        // which keeps the destructor from writing settings.
        if (TLCloudEngine::engine().identity().isNull()) {
            requestQuit(1);
            setWindowState(Qt::WindowMinimized);
            m_timer->start();
            return;
        }
        StartupIdentity::rememberCurrentIdentity();
    }
    StartupIdentity::expandCurrentIdentity();
    migrateOldUnitsKeys();

    setWindowTitle(QStringLiteral("Strovik Lite Gauge Interface"));
    auto *central = new QWidget(this);
    central->setObjectName(QStringLiteral("centralWidget"));
    m_pages = new QVBoxLayout(central);
    m_pages->setObjectName(QStringLiteral("verticalLayout_2"));
    m_pages->setSpacing(0);
    m_pages->setContentsMargins(0, 0, 0, 0);
    setCentralWidget(central);
    buildMenus();
    // Connects the on_..._triggered slots by object name, so it must come after buildMenus() has
    // created and named the actions.
    QMetaObject::connectSlotsByName(this);
    resize(934, 570);
    placeOnScreen();

    // Built before the first problem is reported, since without a strip reportProblemOnce() can
    // only log.
    m_notificationStrip = new wgtNotification(nullptr, this);
    m_notificationStrip->setObjectName(QStringLiteral("notificationStrip"));
    m_notificationStrip->enableLocalNotifications();
    m_pages->addWidget(m_notificationStrip);
    for (const QString &problem : m_settings.problems())
        reportProblemOnce(problem);
    if (!anchorsRead)
        reportProblemOnce(
            QStringLiteral("The trust anchors in %1 could not be read; only the built-in ones are trusted.")
                .arg(m_settings.trustAnchors));
    m_ready = true;
    setMainScreen(new wgtMainScreen(this));
    m_manageData = new wgtManageData(this);
    addPage(m_manageData);
    // addPage() does not hide what it adds, so the second page is hidden by hand to leave the main
    // screen alone in view.
    m_manageData->hide();
    m_timer->start();
}

MainWindow::~MainWindow()
{
    // Pages first, while mainWindow still answers them: the start screen writes the device list.
    delete m_connectionWindow.data();
    delete m_mainScreen.data();
    // A start given up for want of an identity leaves the stored settings and host as they were.
    if (m_ready) {
        QString error;
        if (!m_settings.save(&error))
            DeskLog::linef("Could not write %s: %s", qUtf8Printable(m_settings.iniPath()),
                           qUtf8Printable(error));
        QSettings settings;
        settings.setValue(QStringLiteral("host"), m_lastHost);
        settings.sync();
    }
    // The closing flag is this window's, and its timer that clears it goes with it: a flag
    // left set would keep every later link unread.
    DeskHooks::setClosingHandler(nullptr);
    DeskHooks::setClosing(false);
    // Cleared only if they still point here, so another window's registration would survive.
    if (mainWindow == this)
        mainWindow = nullptr;
    if (deskHost() == this)
        setDeskHost(nullptr);
}

void MainWindow::buildMenus()
{
    auto *bar = new QMenuBar(this);
    bar->setObjectName(QStringLiteral("menuBar"));
    setMenuBar(bar);
    QMenu *tools = bar->addMenu(QStringLiteral("&Tools"));
    tools->setObjectName(QStringLiteral("menuTools"));
    QAction *exportCsv = tools->addAction(QStringLiteral("Export GDF data to CSV"));
    exportCsv->setObjectName(QStringLiteral("actionExport_GDF_data_to_CSV"));
    QAction *reprocess = tools->addAction(QStringLiteral("Reprocess data with new COE"));
    reprocess->setObjectName(QStringLiteral("actionReprocess_data_with_new_COE"));
}

void MainWindow::placeOnScreen()
{
    // Centred on the screen's free area, its top-left corner kept on the screen.
    const QScreen *shown = screen();
    if (!shown)
        return;
    const QRect free = shown->availableGeometry();
    const QPoint centred = free.center() - QPoint(width() / 2, height() / 2);
    // With a free area of 1366 by 728 at 0,0 and a window of 934 by 570, the centre 682,363 less
    // 467,285 gives 215,78. On a smaller area the result can be negative; the maximum then holds
    // the corner at the area's edge and lets the right or bottom overhang.
    move(qMax(free.left(), centred.x()), qMax(free.top(), centred.y()));
}

void MainWindow::resizeEvent(QResizeEvent *event)
{
    QMainWindow::resizeEvent(event);
    // Only a visible window in its normal state is moved. The resize in the constructor comes
    // before the window is shown and is left to placeOnScreen().
    if (isVisible() && !isMaximized() && !isFullScreen())
        ScreenFit::moveOnto(this);
}

void MainWindow::loadUnitsCatalogue()
{
    const QString conversions = m_settings.applicationDataLocation + QStringLiteral("/unitsConversions.xml");
    const QString classes = m_settings.applicationDataLocation + QStringLiteral("/unitsClasses.xml");
    loadUnitsConversions(conversions);
    loadUnitsClasses(classes);
    // A missing Pressure class is taken as the sign that no usable catalogue was read. The
    // defaults are then created and written to both files; if that fails, they still serve for
    // this run.
    if (findUnitsClass(QStringLiteral("Pressure")).name.isEmpty()) {
        createDefaultUnitsConversions();
        if (!saveUnitsConversions(conversions) || !saveUnitsClasses(classes))
            DeskLog::line(QStringLiteral("Could not write the units catalogue to %1")
                              .arg(m_settings.applicationDataLocation));
    }
}

// Needs the catalogue loaded, since it selects conversions in it. Removing the keys makes this a
// one-time step: the next start finds no value and leaves the current choice alone.
void MainWindow::migrateOldUnitsKeys()
{
    QSettings settings;
    const QString pressure = settings.value(QStringLiteral("pressureUnits")).toString();
    if (!pressure.isEmpty()) {
        // Anything but psi becomes kPa; below, anything but degC becomes degF.
        findUnitsClass(QStringLiteral("Pressure"))
            .setCurrentConversion(pressure == QLatin1String("psi") ? QStringLiteral("Pressure.PSI")
                                                                   : QStringLiteral("Pressure.kPa"));
        for (const char *key : PressureKeys)
            settings.remove(QLatin1String(key));
        settings.sync();
    }
    const QString temperature = settings.value(QStringLiteral("temperatureUnits")).toString();
    if (!temperature.isEmpty()) {
        findUnitsClass(QStringLiteral("Temperature"))
            .setCurrentConversion(temperature == QLatin1String("degC") ? QStringLiteral("Temperature.degC")
                                                                       : QStringLiteral("Temperature.degF"));
        for (const char *key : TemperatureKeys)
            settings.remove(QLatin1String(key));
        settings.sync();
    }
}

// Refusing the identity dialog asks for the program to end with status 1; the signal goes out only
// after an accepted one.
void MainWindow::editUser()
{
    if (!StartupIdentity::askForIdentity(this)) {
        requestQuit(1);
        return;
    }
    emit localUserInfo(m_pcLogin, m_pcComputerName, currentUserName(), currentUserCompany(),
                       currentUserGroup());
}

// Each kind has its own stored folder under the key saveDir plus the kind. One never set yields
// the current folder, without being stored.
QString MainWindow::saveDir(const QString &kind) const
{
    const QString folder =
        QSettings().value(QStringLiteral("saveDir%1").arg(kind), QDir::currentPath()).toString();
    DeskLog::linef("Got directory \"%s\" as \"%s\"", qUtf8Printable(kind), qUtf8Printable(folder));
    return folder;
}

void MainWindow::setSaveDir(const QString &kind, const QString &folder)
{
    QSettings settings;
    settings.setValue(QStringLiteral("saveDir%1").arg(kind), folder);
    DeskLog::linef("Set directory \"%s\" to \"%s\"", qUtf8Printable(kind), qUtf8Printable(folder));
    settings.sync();
}

// Returns the full path of the package with the highest version, or an empty string with the
// version set to 0 when none qualifies. The version pointer is written in every case and must not
// be null.
QString MainWindow::newestUpdatePackage(double *version) const
{
    *version = 0;
    const QDir folder(m_settings.applicationDataLocation + QStringLiteral("/SoftwareUpdates"));
    QString best;
    const QStringList names =
        folder.entryList({QStringLiteral("SystemUpdate_v*")}, QDir::Files | QDir::Hidden, QDir::NoSort);
    for (const QString &name : names) {
        // The prefix is 14 characters long, so SystemUpdate_v3.25.bin leaves 3.25.bin; cutting at
        // the last dot gives 3.25. A name whose rest is no number is skipped, and of two equal
        // versions the first one listed is kept.
        QString number = name.mid(14);
        const int dot = number.lastIndexOf(QLatin1Char('.'));
        if (dot >= 0)
            number.truncate(dot);
        bool ok = false;
        const double value = number.toDouble(&ok);
        if (ok && value > *version) {
            *version = value;
            best = name;
        }
    }
    if (*version <= 0 || best.isEmpty()) {
        *version = 0;
        return QString();
    }
    return folder.filePath(best);
}

void MainWindow::commitUnitsConversion(const QString &conversionName)
{
    QDir().mkpath(m_settings.applicationDataLocation);
    if (!saveUnitsClasses(m_settings.applicationDataLocation + QStringLiteral("/unitsClasses.xml")))
        reportProblemOnce(QStringLiteral("The units settings could not be saved in %1.")
                              .arg(m_settings.applicationDataLocation));
    // Sent even if the save failed, so the pages follow the new unit for this run.
    emit unitsConversionChanged(conversionName);
}

// The connection ends with the context object, so a page that passes itself needs no disconnect of
// its own. The returned handle allows an earlier one.
QMetaObject::Connection MainWindow::onUnitsConversionChanged(QObject *context,
                                                             std::function<void(const QString &)> slot)
{
    return connect(this, &MainWindow::unitsConversionChanged, context, std::move(slot));
}

// Asked of the engine on each call, as are the user's name, company and group below, so a changed
// identity shows at once.
bool MainWindow::hasPermission(const QString &permission) const
{
    return TLCloudEngine::engine().hasPermission(permission);
}

QString MainWindow::currentUserName() const
{
    return TLCloudEngine::engine().identity().name();
}

QString MainWindow::currentUserCompany() const
{
    return TLCloudEngine::engine().identity().organisation();
}

QString MainWindow::currentUserGroup() const
{
    return TLCloudEngine::engine().identity().group();
}

void MainWindow::reportProblemOnce(const QString &text)
{
    DeskLog::line(text);
    // The log gets every report, the strip each text once. Without a strip the text is not marked
    // as reported, so a later call can still show it.
    if (m_reportedProblems.contains(text) || !m_notificationStrip)
        return;
    m_reportedProblems << text;
    m_notificationStrip->addNotification(0, text, ProblemNotificationSeconds);
}

void MainWindow::addPage(QWidget *page)
{
    // A page already listed is ignored, so callers may add one again without a second layout
    // entry.
    if (!page || !m_pages || m_pageList.contains(page))
        return;
    page->setParent(centralWidget());
    m_pages->addWidget(page, 1);
    m_pageList.append(page);
}

void MainWindow::setMainScreen(QWidget *page)
{
    addPage(page);
    m_mainScreen = page;
    showPage(page);
}

void MainWindow::showPage(QWidget *page)
{
    if (!page || !m_pageList.contains(page))
        return;
    for (const QPointer<QWidget> &p : m_pageList) {
        // A deleted page leaves a null pointer in the list, hence the test. The others are hidden
        // first so that two pages don't share the space; the strip is not in the list and is left
        // alone.
        if (p && p != page)
            p->hide();
    }
    page->show();
}

void MainWindow::showMainScreen()
{
    if (!m_mainScreen)
        return;
    showPage(m_mainScreen);
    QMetaObject::invokeMethod(m_mainScreen, "resumePolling");
}

void MainWindow::showConnectionWindow()
{
    if (m_connectionWindow)
        showPage(m_connectionWindow);
}

void MainWindow::setConnectionWindow(wgtSCADAConnection *window)
{
    m_connectionWindow = window;
    addPage(window);
    showPage(window);
}

// With handOver the page takes the given connection, even a null one; without it the argument is
// ignored and the page keeps what it has.
void MainWindow::showManageData(SCADAConnection *connection, bool handOver)
{
    if (!m_manageData)
        return;
    if (handOver)
        m_manageData->setConnection(connection);
    showPage(m_manageData);
    // Deleted later, not now, because the call may come from the explorer itself.
    if (m_dataExplorer)
        m_dataExplorer->deleteLater();
}

void MainWindow::setManageDataSerialNumber(const QString &serialNumber)
{
    if (m_manageData)
        m_manageData->setPendingSerialNumber(serialNumber);
}

void MainWindow::showDataExplorer(const QString &jobFolder, const QString &serialNumber,
                                  const QString &jobName, const QDate &firstDate, const QDate &lastDate)
{
    // A fresh explorer is made for each job. The old one lives on until the event loop deletes it;
    // showPage() below hides it meanwhile. The job is set before the page is shown.
    if (m_dataExplorer)
        m_dataExplorer->deleteLater();
    m_dataExplorer = new wgtDataExplorer(this);
    addPage(m_dataExplorer);
    m_dataExplorer->setJob(jobFolder, serialNumber, jobName, firstDate, lastDate);
    showPage(m_dataExplorer);
}

wgtManageData *MainWindow::manageDataPage() const
{
    return m_manageData;
}

wgtDataExplorer *MainWindow::dataExplorer() const
{
    return m_dataExplorer;
}

void MainWindow::closeDataExplorer()
{
    if (m_dataExplorer)
        m_dataExplorer->deleteLater();
    if (m_manageData)
        showPage(m_manageData);
}

// The flag is kept in DeskHooks, not in this window, so code without access to the window can
// share it.
void MainWindow::setClosing(bool closing)
{
    DeskHooks::setClosing(closing);
}

bool MainWindow::isClosing() const
{
    return DeskHooks::isClosing();
}

// Only notes the wish; timeout() acts on it at its next tick. That makes it usable from the
// constructor and from inside a dialog.
void MainWindow::requestQuit(int exitStatus)
{
    m_quitRequested = true;
    m_exitStatus = exitStatus;
}

void MainWindow::on_actionExport_GDF_data_to_CSV_triggered()
{
    exportGDFFileToCSV(this);
}

void MainWindow::on_actionReprocess_data_with_new_COE_triggered()
{
    reprocessGDFFileWithNewCOE(this);
}

void MainWindow::timeout()
{
    // Quitting comes first and skips the removal below, leaving the connection window to the
    // destructor.
    if (m_quitRequested) {
        QCoreApplication::exit(m_exitStatus);
        return;
    }
    // Not while a dialog's loop runs: its caller may be a page of that window.
    if (m_removeConnectionWindow && !NestedLoops::running()) {
        // Cleared before the work, so one request is served once. The window is taken off the list
        // before it is deleted, and the main screen returns, with polling resumed, even if the
        // window was already gone.
        m_removeConnectionWindow = false;
        if (m_connectionWindow) {
            m_pageList.removeAll(m_connectionWindow.data());
            delete m_connectionWindow.data();
        }
        showMainScreen();
    }
}
