#include "MainWindow.h"

#include "DeskHooks.h"
#include "DeskLog.h"
#include "DeskPaths.h"
#include "UnitsCatalogue.h"
#include "wgtSCADAConnection.h"

#include <QtCore/QDir>
#include <QtCore/QSettings>
#include <QtCore/QStandardPaths>
#include <QtCore/QTimer>
#include <QtWidgets/QApplication>
#include <QtWidgets/QVBoxLayout>

MainWindow *mainWindow = nullptr;

MainWindow::MainWindow(const StartOptions &options, QWidget *parent) : QMainWindow(parent), m_options(options)
{
    setObjectName(QStringLiteral("MainWindow"));
    m_dataLocation = DeskPaths::defaultDataLocation();
    m_applicationDataLocation = DeskPaths::defaultApplicationDataLocation();
    m_deviceListFilename = QStringLiteral("default.dl");
    m_lastHost = QSettings().value(QStringLiteral("host")).toString();
    mainWindow = this;

    auto *central = new QWidget(this);
    central->setObjectName(QStringLiteral("centralWidget"));
    m_pages = new QVBoxLayout(central);
    m_pages->setObjectName(QStringLiteral("verticalLayout_2"));
    m_pages->setSpacing(0);
    m_pages->setContentsMargins(0, 0, 0, 0);
    setCentralWidget(central);
    resize(934, 570);

    m_timer = new QTimer(this);
    m_timer->setInterval(100);
    connect(m_timer, &QTimer::timeout, this, &MainWindow::timeout);
    m_timer->start();
}

MainWindow::~MainWindow()
{
    QSettings settings;
    settings.setValue(QStringLiteral("host"), m_lastHost);
    settings.sync();
    if (mainWindow == this)
        mainWindow = nullptr;
}

QString MainWindow::saveDir(const QString &kind) const
{
    const QString folder = QSettings().value(QStringLiteral("saveDir%1").arg(kind), QDir::currentPath()).toString();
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

// IDENTITY SEAM: answers from the identity layer once it is wired; until then every right is held.
bool MainWindow::hasPermission(const QString &permission) const
{
    Q_UNUSED(permission);
    return true;
}

QString MainWindow::currentUserName() const
{
    return QString();
}

QString MainWindow::currentUserCompany() const
{
    return QString();
}

QString MainWindow::currentUserGroup() const
{
    return QString();
}

QWidget *MainWindow::centralPageArea() const
{
    return centralWidget();
}

void MainWindow::addPage(QWidget *page)
{
    if (!page || m_pageList.contains(page))
        return;
    page->setParent(centralWidget());
    m_pages->addWidget(page);
    m_pageList.append(page);
    if (!m_mainScreen)
        m_mainScreen = page;
}

void MainWindow::showPage(QWidget *page)
{
    if (!page || !m_pageList.contains(page))
        return;
    for (const QPointer<QWidget> &p : m_pageList) {
        if (p && p != page)
            p->hide();
    }
    page->show();
}

void MainWindow::showMainScreen()
{
    showPage(m_mainScreen);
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

void MainWindow::setClosing(bool closing)
{
    m_closing = closing;
    DeskHooks::setClosing(closing);
}

void MainWindow::timeout()
{
    if (m_quitRequested) {
        QApplication::quit();
        return;
    }
    if (m_removeConnectionWindow) {
        m_removeConnectionWindow = false;
        if (m_connectionWindow) {
            m_pageList.removeAll(m_connectionWindow.data());
            delete m_connectionWindow.data();
        }
        showMainScreen();
    }
}

QString MainWindow::newestUpdatePackage(double *version) const
{
    const QString folder = m_applicationDataLocation + QStringLiteral("/SoftwareUpdates");
    const QLatin1String prefix("SystemUpdate_v");
    double best = 0;
    QString bestName;
    for (const QString &name : QDir(folder).entryList({prefix + QLatin1Char('*')}, QDir::Files, QDir::Unsorted)) {
        QString number = name.mid(prefix.size());
        const int point = int(number.lastIndexOf(QLatin1Char('.')));
        if (point >= 0)
            number.truncate(point);
        const double value = number.toDouble();
        if (value > best) {
            best = value;
            bestName = name;
        }
    }
    if (version)
        *version = best > 0 ? best : 0;
    return best > 0 ? folder + QLatin1Char('/') + bestName : QString();
}

void MainWindow::commitUnitsConversion(const QString &conversionName)
{
    QDir().mkpath(m_applicationDataLocation);
    saveUnitsClasses(m_applicationDataLocation + QStringLiteral("/unitsClasses.xml"));
    emit unitsConversionChanged(conversionName);
}
