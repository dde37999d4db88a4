// The connected-unit window: construction, page gates, login, authorisation and card
// reactions, the header, the System page's commands and the closing sequence.
#include "wgtSCADAConnection.h"

#include "ButtonStyles.h"
#include "CaptureDownloads.h"
#include "CardController.h"
#include "CardTypeTable.h"
#include "DEDataFragmentLive.h"
#include "DeskHooks.h"
#include "DeskLog.h"
#include "DownloadManager.h"
#include "ElidedLabel.h"
#include "FlowLayout.h"
#include "MainWindow.h"
#include "NestedLoops.h"
#include "ScreenFit.h"
#include "UnitDebugPage.h"
#include "UnitDisplayPage.h"
#include "UnitGeneralPage.h"
#include "UnitLogin.h"
#include "UnitNames.h"
#include "UnitNetworkPage.h"
#include "UnitSnmpPage.h"
#include "UnitStatusStrip.h"
#include "UserPrompt.h"
#include "WidgetDialog.h"
#include "dlgSaveLoadConfig.h"
#include "dlgSelectJob.h"
#include "dlgSetDescription.h"
#include "dlgUpdateSoftware.h"
#include "dlgUserManager.h"
#include "wgtDownloadData.h"
#include "wgtDownloadDataOld.h"
#include "wgtDownloadManager.h"
#include "wgtGaugeListOverview.h"
#include "wgtMODBUSMap.h"
#include "wgtMODBUSMasterSlaveTypes.h"
#include "wgtMODBUSPortConfig.h"
#include "wgtMnemonicManager.h"
#include "wgtNotification.h"
#include "wgtOnlineDataExplorer.h"
#include "wgtOverview.h"
#include "wgtShellPage.h"

#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QMetaObject>
#include <QtCore/QPointer>
#include <QtWidgets/QApplication>
#include <QtWidgets/QDialog>
#include <QtWidgets/QFrame>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QTabWidget>
#include <QtWidgets/QVBoxLayout>

namespace
{
// A firmware notification stays in the unit's strip for as long as the window lives.
constexpr int FirmwareNotificationSeconds = 1000000;
// Lines the notification strip keeps room for; more rows scroll within it.
constexpr int NotificationStripLines = 3;

bool hasPermission(const char *name)
{
    return mainWindow && mainWindow->hasPermission(QString::fromLatin1(name));
}

// A header line that asks for its whole text (at least the given width) while there is room,
// and gives way down to nothing when the window narrows.
class YieldingLabel : public ElidedLabel
{
public:
    YieldingLabel(const QString &text, QWidget *parent, int widest)
        : ElidedLabel(text, parent, ElidedLabel::ToolTip::WholeTextWhenCut), m_widest(widest)
    {
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    }
    QSize sizeHint() const override
    {
        const QSize own = ElidedLabel::sizeHint();
        return QSize(qMax(own.width(), m_widest), own.height());
    }

private:
    int m_widest;
};

// A header line that keeps its whole text (up to a length no real value reaches): the serial
// number and the version stay readable while the lines beside them give way.
class WholeLabel : public ElidedLabel
{
public:
    WholeLabel(const QString &text, QWidget *parent)
        : ElidedLabel(text, parent, ElidedLabel::ToolTip::WholeTextWhenCut)
    {
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    }
    QSize minimumSizeHint() const override
    {
        // As wide as the line (what ElidedLabel::sizeHint gives, which asks this for its height).
        const int line = fontMetrics().horizontalAdvance(text().left(200)) + 1 + 2 * margin();
        return QSize(qMin(line, 28 * fontMetrics().averageCharWidth()),
                     ElidedLabel::minimumSizeHint().height());
    }
};

// The texts come from the unit: never read as markup and never widening the window; a line
// too long for its place is cut with its whole text as tool tip.
template <typename Label, typename... Extra>
QLabel *headerLine(const QString &objectName, const QString &text, QWidget *parent, Extra... extra)
{
    auto *label = new Label(text, parent, extra...);
    label->setObjectName(objectName);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

// The width of the widest system time in the header's form, so that the year shows wherever
// the window leaves the room.
int widestSystemTime(const QFontMetrics &metrics)
{
    int widest = 0;
    const QDate first(2026, 1, 1);
    for (int day = 0; day < 7 * 12 * 5; day += 5) {
        const QDateTime sample(first.addDays(day), QTime(23, 58, 58));
        widest =
            qMax(widest, metrics.horizontalAdvance(QStringLiteral("System time: %1").arg(sample.toString())));
    }
    return widest;
}

// The gauge-bearing cards, whose gauges the "Gauges" page lists.
bool bearsGauges(int cardType)
{
    return CardType::carriesLineData(quint32(cardType));
}

// More tabs than the bar is wide scroll: each tab keeps its whole caption, and two scroll
// buttons of 25 pixels at the bar's end bring the others in, both ways.
void keepEveryTabReachable(QTabWidget *tabs)
{
    tabs->setStyleSheet(QStringLiteral("QTabBar::scroller{width:50px;}"));
    tabs->setUsesScrollButtons(true);
    tabs->setElideMode(Qt::ElideNone);
}

QWidget *containerPage(const char *objectName, QWidget *parent)
{
    auto *page = new QWidget(parent);
    page->setObjectName(QLatin1String(objectName));
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(6, 6, 6, 6);
    return page;
}
} // namespace

wgtSCADAConnection::wgtSCADAConnection(SCADAConnection *connection, QWidget *parent)
    : QWidget(parent), m_connection(connection)
{
    setObjectName(QStringLiteral("wgtSCADAConnection"));
    resize(883, 606);
    m_liveFragment = new DEDataFragmentLive(m_connection);
    if (m_connection) {
        // From here on the window decides when the connection goes.
        m_connection->setParent(nullptr);
        m_connection->setConnectionWindow(this);
        // A login dialog for each challenge; a refusal asks the unit for a new one.
        new UnitLogin(m_connection, mainWindow ? static_cast<QWidget *>(mainWindow) : this);
        connect(m_connection, &SCADAConnection::loginComplete, this,
                &wgtSCADAConnection::handleLoginComplete);
        connect(m_connection, &SCADAConnection::requestVersionUpdate, this,
                &wgtSCADAConnection::requestVersionUpdate);
        connect(m_connection, &SCADAConnection::connectionClosed, this,
                &wgtSCADAConnection::connectionClosed);
        connect(m_connection, qOverload<QString>(&SCADAConnection::job), this,
                &wgtSCADAConnection::handleJob);
        connect(m_connection, &SCADAConnection::systemInfo, this, &wgtSCADAConnection::handleSystemInfo);
        connect(m_connection, &SCADAConnection::systemTime, this, &wgtSCADAConnection::handleSystemTime);
        connect(m_connection, &SCADAConnection::authResponse, this, &wgtSCADAConnection::handleAuthResponse);
        connect(m_connection, &SCADAConnection::cardAdded, this, &wgtSCADAConnection::cardAdded);
        connect(m_connection, &SCADAConnection::gotCardList, this, &wgtSCADAConnection::handleGotCardList);
        connect(m_connection, &SCADAConnection::hasDisplay, this, &wgtSCADAConnection::hasDisplay);
        connect(m_connection, &SCADAConnection::canPowerCycle, this,
                &wgtSCADAConnection::handleCanPowerCycle);
        connect(m_connection, &SCADAConnection::refusalToShow, this, &wgtSCADAConnection::handleUnitRefused);
    }

    auto *layout = new QVBoxLayout(this);
    layout->setSpacing(4);
    layout->setContentsMargins(6, 6, 6, 6);
    buildHeader(layout);

    m_tabs = new QTabWidget(this);
    m_tabs->setObjectName(QStringLiteral("tabs"));
    keepEveryTabReachable(m_tabs);
    m_plotsPage = containerPage("tabPlots", m_tabs);
    m_plots = new wgtOnlineDataExplorer(m_plotsPage);
    m_plotsPage->layout()->addWidget(m_plots);
    m_tabs->addTab(m_plotsPage, QStringLiteral("Plots"));
    m_dataPage = containerPage("tabData", m_tabs);
    m_dataPage->layout()->setSpacing(0);
    m_tabs->addTab(m_dataPage, QStringLiteral("Data"));
    m_systemPage = buildSystemPage();
    m_tabs->addTab(m_systemPage, QStringLiteral("System"));
    layout->addWidget(m_tabs, 1);
    m_status = new UnitStatusStrip(m_connection, this);
    m_status->setLiveFragment(m_liveFragment);
    layout->addWidget(m_status);
    if (mainWindow)
        connect(mainWindow, &MainWindow::unitsConversionChanged, m_status,
                &UnitStatusStrip::unitsConversionChanged);

    m_downloadManagerWidget = new wgtDownloadManager(this, m_connection);
    layout->addWidget(m_downloadManagerWidget);
    if (m_connection)
        m_connection->setTransferListWidget(m_downloadManagerWidget->listWidget());

    m_notificationStrip = new wgtNotification(m_connection, this);
    // Of one height while the window is shown, so that nothing below it moves as rows come
    // and go.
    m_notificationStrip->reserveLines(NotificationStripLines);
    layout->insertWidget(0, m_notificationStrip);

    m_captures = new CaptureDownloads(
        m_connection, this, [this](CaptureDownloads::Box box, const QString &title, const QString &text) {
            if (box == CaptureDownloads::Box::Critical)
                UserPrompt::critical(this, title, text);
            else
                UserPrompt::information(this, title, text);
        });

    applyPermissionGates();
    m_powerCycle->hide();

    m_plots->setConnection(m_connection);
    if (m_connection) {
        connect(m_connection, &SCADAConnection::systemInfo, m_plots, &wgtOnlineDataExplorer::systemInfo);
        connect(m_connection, qOverload<QString>(&SCADAConnection::job), m_plots,
                &wgtOnlineDataExplorer::job);
    }

    // The live gauges are the first page and the one shown on connecting; the window closes
    // with the link.
    m_gaugesPage = new wgtGaugeListOverview(m_connection, m_tabs);
    m_tabs->insertTab(0, m_gaugesPage, QStringLiteral("Gauges"));
    m_tabs->setCurrentIndex(0);
    connect(m_gaugesPage, &wgtGaugeListOverview::closed, this, &QWidget::close);
    QMetaObject::connectSlotsByName(this);
}

void wgtSCADAConnection::applyPermissionGates()
{
    if (!hasPermission("debug"))
        removePage(m_tabsSetup, m_debugPage);
    if (!hasPermission("shell"))
        removePage(m_tabsSetup, m_shellPage);
    if (!hasPermission("testFunctionality"))
        removePage(m_tabsSetup, m_overviewPage);
    if (!hasPermission("control")) {
        m_newJob->hide();
        m_generalPage->setTemperatureLimitShown(false);
        m_config->setText(QStringLiteral("Save config"));
        m_userManager->hide();
        removePage(m_tabsSetup, m_snmpPage);
        for (wgtMODBUSPortConfig *page : m_portConfigPages)
            removePage(m_tabsSetup, page);
    }
    if (!hasPermission("changeNetwork"))
        removePage(m_tabsSetup, m_networkPage);
    if (!hasPermission("viewSystemTab"))
        removePage(m_tabs, m_systemPage);
    if (!hasPermission("viewData")) {
        removePage(m_tabsSetup, m_overviewPage);
        removePage(m_tabs, m_plotsPage);
    }
    if (!hasPermission("downloadData"))
        removePage(m_tabs, m_dataPage);
}

void wgtSCADAConnection::removePage(QTabWidget *tabs, QWidget *page)
{
    const int index = tabs->indexOf(page);
    if (index >= 0)
        tabs->removeTab(index);
}

void wgtSCADAConnection::buildHeader(QVBoxLayout *layout)
{
    auto *header = new QFrame(this);
    header->setObjectName(QStringLiteral("wgtConnectionInfo"));
    header->setStyleSheet(
        QStringLiteral("#wgtConnectionInfo { background: qlineargradient(x1:0, y1:0, x2:0, y2:1,"
                       " stop:0 #f4f6f8, stop:1 #dde3ea); border: 1px solid #b8c0c8;"
                       " border-radius: 6px; }"));
    auto *row = new QHBoxLayout(header);
    row->setContentsMargins(8, 6, 8, 6);
    row->setSpacing(12);
    m_logo = new QLabel(header);
    m_logo->setObjectName(QStringLiteral("lblLogo"));
    m_logo->setFixedSize(100, 49);
    m_logo->setScaledContents(true);
    m_logo->setPixmap(QPixmap(QStringLiteral(":/images/LOGO - VandrelHXRSmall.png")));
    row->addWidget(m_logo, 0, Qt::AlignTop);

    auto *grid = new QGridLayout;
    grid->setHorizontalSpacing(24);
    grid->setVerticalSpacing(2);
    // As the window narrows the address, the SID and the time give way first, then the
    // description and the job are cut; the serial number and the version stay whole.
    m_systemName =
        headerLine<YieldingLabel>(QStringLiteral("lblSystemName"), QStringLiteral("System: "), header, 0);
    m_sid = headerLine<YieldingLabel>(QStringLiteral("lblSID"), QStringLiteral("SID: "), header, 0);
    m_serialNumber = headerLine<WholeLabel>(QStringLiteral("lblSN"), QStringLiteral("SN: "), header);
    m_version = headerLine<WholeLabel>(QStringLiteral("lblVersion"), QStringLiteral("Ver: "), header);
    m_systemTime = headerLine<YieldingLabel>(QStringLiteral("lblSystemTime"), QStringLiteral("System time: "),
                                             header, widestSystemTime(header->fontMetrics()) + 2);
    const auto cutWithTip = ElidedLabel::ToolTip::WholeTextWhenCut;
    m_comments = headerLine<ElidedLabel>(QStringLiteral("lblComments"), QStringLiteral("Description: "),
                                         header, cutWithTip);
    m_job = headerLine<ElidedLabel>(QStringLiteral("lblJob"), QStringLiteral("Job: "), header, cutWithTip);
    QFont strong = m_serialNumber->font();
    strong.setBold(true);
    strong.setPointSizeF(strong.pointSizeF() * 1.15);
    for (QLabel *label : {m_serialNumber, m_comments})
        label->setFont(strong);
    grid->addWidget(m_serialNumber, 0, 0);
    grid->addWidget(m_version, 0, 1);
    grid->addWidget(m_systemName, 0, 2);
    grid->addWidget(m_comments, 1, 0, 1, 2);
    grid->addWidget(m_sid, 1, 2);
    grid->addWidget(m_job, 2, 0, 1, 2);
    grid->addWidget(m_systemTime, 2, 2);
    // The address and time column takes the width its lines ask for and no more: a column
    // that stretches is given only its minimum before the others grow.
    grid->setColumnStretch(0, 2);
    grid->setColumnStretch(1, 1);
    grid->setColumnStretch(2, 0);
    row->addLayout(grid, 1);

    m_disconnect = new QPushButton(QStringLiteral("Disconnect"), header);
    m_disconnect->setObjectName(QStringLiteral("btnDisconnect"));
    m_disconnect->setStyleSheet(ButtonStyles::close());
    m_disconnect->setMinimumSize(130, 44);
    connect(m_disconnect, &QPushButton::clicked, this, &wgtSCADAConnection::on_btnDisconnect_clicked);
    row->addWidget(m_disconnect, 0, Qt::AlignVCenter);
    layout->addWidget(header);
}

QWidget *wgtSCADAConnection::buildSystemPage()
{
    auto *page = new QWidget(m_tabs);
    page->setObjectName(QStringLiteral("tabSystem"));
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(6, 6, 6, 6);
    layout->setSpacing(6);

    // The command rows stand above the setup tabs: below them they would move whenever the
    // transfer list at the window's foot comes or goes, and "Restart services" and "REBOOT"
    // act on one click.
    // A window narrower than a row wraps it.
    m_firstRow = new FlowLayout;
    m_secondRow = new FlowLayout;
    layout->addLayout(m_firstRow);
    layout->addLayout(m_secondRow);
    m_tabsSetup = new QTabWidget(page);
    m_tabsSetup->setObjectName(QStringLiteral("tabsSetup"));
    keepEveryTabReachable(m_tabsSetup);
    layout->addWidget(m_tabsSetup, 1);
    buildSetupPages();

    // First row, in form order: Select job, Set description, Synchronize time/date, Users,
    // MODBUS map, Mnemonic definitions, MODBUS slave types, Save/load config.
    m_newJob = addCommandButton(m_firstRow, "btnNewJob", QStringLiteral("Select job"));
    m_setDescription = addCommandButton(m_firstRow, "btnSetDescription", QStringLiteral("Set description"));
    m_syncTime = addCommandButton(m_firstRow, "btnSyncTime", QStringLiteral("Synchronize time/date"));
    m_userManager = addCommandButton(m_firstRow, "btnUserManager", QStringLiteral("Users"));
    m_modbusMap = addCommandButton(m_firstRow, "btnMODBUSMap", QStringLiteral("MODBUS map"));
    m_mnemonics = addCommandButton(m_firstRow, "btnMnemonics", QStringLiteral("Mnemonic definitions"));
    m_slaveTypes = addCommandButton(m_firstRow, "btnMODBUSSlaveTypes", QStringLiteral("MODBUS slave types"));
    m_config = addCommandButton(m_firstRow, "btnConfig", QStringLiteral("Save/load config"));
    // Second row.
    m_uploadTest = addCommandButton(m_secondRow, "btnUploadTest", QStringLiteral("Update firmware"));
    m_quit = addCommandButton(m_secondRow, "btnQuit", QStringLiteral("Restart services"));
    m_reboot = addCommandButton(m_secondRow, "btnReboot", QStringLiteral("REBOOT Strovik Lite"));
    m_halt = addCommandButton(m_secondRow, "btnHalt", QStringLiteral("HALT Strovik Lite"));
    m_powerCycle = addCommandButton(m_secondRow, "btnPowerCycle", QStringLiteral("POWER CYCLE Strovik Lite"));
    return page;
}

QPushButton *wgtSCADAConnection::addCommandButton(QLayout *row, const char *objectName,
                                                  const QString &caption)
{
    auto *button = new QPushButton(caption, m_systemPage ? m_systemPage : m_tabs);
    button->setObjectName(QLatin1String(objectName));
    button->setStyleSheet(ButtonStyles::common());
    row->addWidget(button);
    return button;
}

// The setup pages in form order: Overview, Network, General, SNMP, Display, Debug, Shell.
void wgtSCADAConnection::buildSetupPages()
{
    m_overviewPage = containerPage("tabOverview", m_tabsSetup);
    auto *overviewScroll = new QScrollArea(m_overviewPage);
    overviewScroll->setObjectName(QStringLiteral("scrollOverview"));
    overviewScroll->setWidgetResizable(true);
    auto *overview = new wgtOverview(overviewScroll);
    overviewScroll->setWidget(overview);
    m_overviewPage->layout()->addWidget(overviewScroll);
    m_tabsSetup->addTab(m_overviewPage, QStringLiteral("Overview"));
    m_networkPage = new UnitNetworkPage(m_connection, m_tabsSetup);
    m_tabsSetup->addTab(m_networkPage, QStringLiteral("Network"));
    m_generalPage = new UnitGeneralPage(m_connection, m_tabsSetup);
    m_tabsSetup->addTab(m_generalPage, QStringLiteral("General"));
    m_snmpPage = new UnitSnmpPage(m_connection, m_tabsSetup);
    m_tabsSetup->addTab(m_snmpPage, QStringLiteral("SNMP"));
    m_displayPage = new UnitDisplayPage(m_connection, m_tabsSetup);
    m_tabsSetup->addTab(m_displayPage, QStringLiteral("Display"));
    m_debugPage = new UnitDebugPage(m_connection, m_tabsSetup);
    m_tabsSetup->addTab(m_debugPage, QStringLiteral("Debug"));
    m_shellPage = new wgtShellPage(m_connection, m_tabsSetup);
    m_tabsSetup->addTab(m_shellPage, QStringLiteral("Shell"));
    // The MODBUS TCP server and the five serial ports; their tabs open at login.
    for (int entry = 0; entry <= 5; ++entry) {
        m_portConfigPages[entry] = new wgtMODBUSPortConfig(m_tabsSetup, m_connection, entry - 1);
        const int index = m_tabsSetup->addTab(m_portConfigPages[entry],
                                              entry == 0 ? QStringLiteral("Modbus TCP")
                                                         : QStringLiteral("Serial %1").arg(entry));
        m_tabsSetup->setTabEnabled(index, false);
    }
    m_tabsSetup->setCurrentIndex(2);
}

wgtMODBUSPortConfig *wgtSCADAConnection::portConfigPage(int entry) const
{
    return entry >= 0 && entry < 7 ? m_portConfigPages[entry] : nullptr;
}

wgtSCADAConnection::~wgtSCADAConnection()
{
    if (mainWindow && mainWindow->connectionWindow() && m_connection)
        m_captures->detachPending();
    if (mainWindow && mainWindow->connectionWindow() == this)
        mainWindow->setConnectionWindow(nullptr);
    if (m_connection) {
        // The controllers go now, while the card pages they drive still exist.
        m_connection->deleteCardControllers();
        m_connection->setConnectionWindow(nullptr);
        m_connection->deleteLater();
        m_connection = nullptr;
    } else {
        DeskLog::line(QStringLiteral("CONNECTION ALREADY DELETED!"));
    }
    // The Plots page's source holds the live fragment: it goes first.
    delete m_plots;
    delete m_liveFragment;
}

LiveDataView *wgtSCADAConnection::liveData()
{
    return m_liveFragment;
}

QString wgtSCADAConnection::configBackupFolder(const QString &dataLocation, const QString &serialNumber,
                                               const QString &job, bool *unitFolderUsable)
{
    const bool usable = UnitNames::isSafe(serialNumber) && UnitNames::isSafe(job);
    if (unitFolderUsable)
        *unitFolderUsable = usable;
    if (!usable)
        return dataLocation;
    return dataLocation + QStringLiteral("/SN_") + serialNumber + QLatin1Char('/') + job;
}

QString wgtSCADAConnection::loginNotificationText(double firmware, int serialNumber, double packageVersion)
{
    if (firmware >= 1.995 && firmware <= 2.005)
        return QStringLiteral(
            "The firmware version 2.00 on this unit has a known problem and must be updated to at "
            "least 2.01 as soon as possible!");
    if (serialNumber >= 838 && serialNumber <= 981) {
        if (firmware < 2.005)
            return QStringLiteral(
                "This unit has a security vulnerability and must be updated to at least 2.01 as "
                "soon as possible!");
        return QString();
    }
    if (firmware + 0.001 < packageVersion)
        return QStringLiteral("A firmware update is available for this unit.");
    return QString();
}

void wgtSCADAConnection::requestVersionUpdate()
{
    UserPrompt::critical(
        this, QStringLiteral("Incorrect Strovik Lite Software Version"),
        QStringLiteral("Please update Strovik Lite to the latest software version to use this "
                       "interface software."));
    m_tabs->setCurrentIndex(0);
}

void wgtSCADAConnection::handleBadCustomerType()
{
    auto *box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Strovik Lite"),
                                QStringLiteral("Strovik Lite Handshake Failed!"), QMessageBox::Ok,
                                mainWindow ? static_cast<QWidget *>(mainWindow) : this);
    box->setInformativeText(QStringLiteral("The Strovik Lite can't be recognized."));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->show();
}

void wgtSCADAConnection::handleUnitRefused(const QString &text)
{
    // The latest refusal stands in the strip in place of the one before.
    if (m_refusalNotice.id >= 0)
        m_notificationStrip->notificationDeleted(m_refusalNotice.source, m_refusalNotice.id);
    m_refusalNotice.source = m_notificationStrip->takeLocalId();
    m_refusalNotice.id =
        m_notificationStrip->addNotification(m_refusalNotice.source, text, FirmwareNotificationSeconds);
}

void wgtSCADAConnection::handleLoginComplete()
{
    if (!m_connection)
        return;
    if (m_connection->firmwareVersion() > 2.015)
        m_connection->requestCanPowerCycle();
    double packageVersion = 0;
    if (mainWindow)
        mainWindow->newestUpdatePackage(&packageVersion);
    const QString text = loginNotificationText(m_connection->firmwareVersion(),
                                               m_connection->serialNumber().toInt(), packageVersion);
    if (!text.isEmpty())
        m_notificationStrip->addNotification(m_notificationStrip->takeLocalId(), text,
                                             FirmwareNotificationSeconds);
    if (m_connection->openWithoutLogin())
        m_notificationStrip->addNotification(
            m_notificationStrip->takeLocalId(),
            QStringLiteral("This unit has no users: anyone who reaches it can change it."),
            FirmwareNotificationSeconds);
    const double version = m_connection->version().mid(1).toDouble();
    if (version > 3.275 && !m_portConfigPages[6]) {
        m_portConfigPages[6] = new wgtMODBUSPortConfig(m_tabsSetup, m_connection, 5);
        if (hasPermission("control"))
            m_tabsSetup->setTabEnabled(
                m_tabsSetup->addTab(m_portConfigPages[6], QStringLiteral("Modbus Master TCP")), false);
    }
    if (version > 1.025) {
        for (wgtMODBUSPortConfig *page : m_portConfigPages) {
            if (!page)
                continue;
            const int index = m_tabsSetup->indexOf(page);
            if (index >= 0)
                m_tabsSetup->setTabEnabled(index, true);
            if (!page->isLoaded())
                page->downloadPortConfig();
        }
    }
    if (hasPermission("shell"))
        m_connection->requestAuth(QStringLiteral("LaunchShell"));
    if (hasPermission("debug"))
        m_connection->requestAuth(QStringLiteral("DebugMessages"));
    m_generalPage->startComponents(m_connection->serialNumber());
    createUnitDataPage();
}

void wgtSCADAConnection::createUnitDataPage()
{
    if (m_unitDataPage || !m_connection)
        return;
    // Units before firmware 1.6 have no file listings: their page walks the folders.
    if (m_connection->firmwareVersion() < 1.6) {
        auto *page = new wgtDownloadDataOld(m_dataPage);
        m_unitDataPage = page;
        m_dataPage->layout()->addWidget(page);
        page->setConnection(m_connection);
    } else {
        auto *page = new wgtDownloadData(m_dataPage);
        m_unitDataPage = page;
        m_dataPage->layout()->addWidget(page);
        page->setConnection(m_connection);
    }
}

void wgtSCADAConnection::on_btnNewJob_clicked()
{
    QPointer<dlgSelectJob> dialog = new dlgSelectJob(m_connection, this);
    dialog->exec();
    delete dialog;
}

void wgtSCADAConnection::handleAuthResponse(QString authID, int authLevel)
{
    if (authID == QLatin1String("LaunchShell"))
        setShellTabVisible(authLevel > 0 || hasPermission("shell"));
    else if (authID == QLatin1String("DebugMessages"))
        setDebugTabVisible(authLevel > 0 || hasPermission("debug"));
    else
        DeskLog::line(QStringLiteral("NO HANDLER FOR AUTH!"));
}

void wgtSCADAConnection::setDebugTabVisible(bool visible)
{
    if (!visible) {
        removePage(m_tabsSetup, m_debugPage);
        return;
    }
    if (m_tabsSetup->widget(2) == m_debugPage)
        return;
    removePage(m_tabsSetup, m_debugPage);
    m_tabsSetup->insertTab(2, m_debugPage, QStringLiteral("Debug"));
}

void wgtSCADAConnection::setShellTabVisible(bool visible)
{
    if (!visible) {
        removePage(m_tabsSetup, m_shellPage);
        return;
    }
    const int position = m_tabsSetup->widget(2) == m_debugPage ? 3 : 2;
    if (m_tabsSetup->widget(position) == m_shellPage)
        return;
    removePage(m_tabsSetup, m_shellPage);
    m_tabsSetup->insertTab(qMin(position, m_tabsSetup->count()), m_shellPage, QStringLiteral("Shell"));
}

void wgtSCADAConnection::cardAdded(CardController *controller)
{
    if (!controller)
        return;
    auto *panel = dynamic_cast<QWidget *>(controller->createPanel(m_tabs));
    if (!panel)
        return;
    m_tabs->addTab(panel, controller->name());
    // A page its controller does not delete goes with the controller all the same.
    QPointer<QWidget> guard(panel);
    connect(controller, &QObject::destroyed, this, [guard]() { delete guard.data(); });
}

void wgtSCADAConnection::handleGotCardList()
{
    if (!m_connection)
        return;
    for (CardController *card : m_connection->cards())
        if (bearsGauges(card->cardType()))
            return;
    if (m_tabs->count() > 0 && m_tabs->tabText(0) == QLatin1String("Gauges"))
        m_tabs->removeTab(0);
}

void wgtSCADAConnection::hasDisplay(bool hasDisplay)
{
    if (!hasDisplay)
        removePage(m_tabsSetup, m_displayPage);
}

void wgtSCADAConnection::handleCanPowerCycle(bool canPowerCycle)
{
    m_powerCycle->setVisible(canPowerCycle);
}

void wgtSCADAConnection::on_tabs_currentChanged(int index)
{
    for (int i = 1; i < m_tabs->count(); ++i) {
        QWidget *page = m_tabs->widget(i);
        if (page == m_plotsPage || page == m_dataPage || page == m_systemPage)
            continue;
        // Pages without such a slot ignore the call.
        const char *slot = i == index ? "activated" : "inactivated";
        if (page->metaObject()->indexOfMethod(QByteArray(slot) + "()") >= 0)
            QMetaObject::invokeMethod(page, slot, Qt::QueuedConnection);
    }
}

namespace
{
// The room the screen gives the window's contents (the main window's frame, menu and margins
// take the rest).
QSize screenRoom(const QWidget *widget)
{
    const QSize available = ScreenFit::availableArea(widget).size();
    return QSize(qMax(320, available.width() - 40), qMax(240, available.height() - 80));
}
} // namespace

QSize wgtSCADAConnection::minimumSizeHint() const
{
    return QWidget::minimumSizeHint().boundedTo(screenRoom(this));
}

QSize wgtSCADAConnection::sizeHint() const
{
    return QWidget::sizeHint().boundedTo(screenRoom(this));
}

void wgtSCADAConnection::handleSystemInfo(QString hostName, int systemID, QString serialNumber,
                                          QString version, QString comments)
{
    m_systemID = systemID;
    m_status->setSystemID(systemID);
    m_systemName->setText(QStringLiteral("System: %1").arg(hostName));
    m_sid->setText(QStringLiteral("SID: %1").arg(systemID));
    m_serialNumber->setText(QStringLiteral("SN: %1").arg(UnitNames::shownInLabel(serialNumber, 40)));
    m_version->setText(QStringLiteral("Ver: %1").arg(UnitNames::shownInLabel(version, 40)));
    m_comments->setText(QStringLiteral("Description: %1").arg(UnitNames::shownInLabel(comments, 200)));
    if (version.mid(1).toDouble() < 1.995) {
        removePage(m_tabsSetup, m_overviewPage);
        removePage(m_tabsSetup, m_snmpPage);
    }
    if (serialNumber.toInt() >= 300)
        removePage(m_tabsSetup, m_portConfigPages[4]);
}

void wgtSCADAConnection::handleSystemTime(time_t time)
{
    m_systemTime->setText(QStringLiteral("System time: %1")
                              .arg(QDateTime::fromSecsSinceEpoch(qint64(time)).toLocalTime().toString()));
}

void wgtSCADAConnection::handleJob(QString jobName)
{
    m_job->setText(QStringLiteral("Job: %1").arg(UnitNames::shownInLabel(jobName)));
}

void wgtSCADAConnection::connectionClosed()
{
    // The connection reports its end twice (the Disconnect and then the socket); one sequence.
    if (m_closed)
        return;
    m_closed = true;
    hide();
    if (m_connection && m_connection->downloadManager())
        m_connection->downloadManager()->cancelAll();
    if (mainWindow) {
        mainWindow->showMainScreen();
        mainWindow->closeConnectionWindowLater();
    }
    m_systemID = 0;
    // A dialog, box or menu of the window may be running its own event loop right now, with
    // its caller's page below it on the stack: close them all, and go only once every nested
    // loop has returned (closing again whatever a returning caller opens next).
    closeOwnDialogs();
    QPointer<wgtSCADAConnection> self(this);
    NestedLoops::deleteWhenReturned(this, [self] {
        if (self)
            self->closeOwnDialogs();
    });
}

void wgtSCADAConnection::closeOwnDialogs()
{
    // Closing one may delete others (a dialog that goes when it finishes): each is watched.
    QList<QPointer<QWidget>> open;
    for (QMenu *menu : findChildren<QMenu *>())
        open.append(menu);
    for (QDialog *dialog : findChildren<QDialog *>())
        open.append(dialog);
    for (const QPointer<QWidget> &widget : open) {
        if (!widget || !widget->isVisible())
            continue;
        if (auto *dialog = qobject_cast<QDialog *>(widget.data()))
            dialog->reject();
        else
            widget->close();
    }
}

void wgtSCADAConnection::on_btnDisconnect_clicked()
{
    if (m_connection)
        m_connection->closeMessageReceived();
    if (mainWindow && mainWindow->autoQuit())
        QApplication::quit();
}

void wgtSCADAConnection::on_btnSetDescription_clicked()
{
    // On the heap: the end of the link may take the window, and the dialog with it, while it runs.
    QPointer<dlgSetDescription> dialog = new dlgSetDescription(m_connection, this);
    dialog->exec();
    delete dialog;
}

void wgtSCADAConnection::on_btnMODBUSMap_clicked()
{
    // On the heap: the end of the link may take the window, and the dialog with it, while it runs.
    QPointer<wgtMODBUSMap> editor = new wgtMODBUSMap(this);
    editor->setConnection(m_connection);
    QPointer<WidgetDialog> dialog = new WidgetDialog(this, QStringLiteral("MODBUS Map"), editor, 1024, 800);
    dialog->exec();
    delete dialog;
    delete editor;
}

void wgtSCADAConnection::on_btnMnemonics_clicked()
{
    // On the heap: the end of the link may take the window, and the dialog with it, while it runs.
    auto *manager = new wgtMnemonicManager(m_connection, nullptr);
    QPointer<WidgetDialog> dialog =
        new WidgetDialog(this, QStringLiteral("Mnemonic Definitions"), manager, 640, 800);
    dialog->exec();
    delete dialog;
}

void wgtSCADAConnection::on_btnMODBUSSlaveTypes_clicked()
{
    auto *types = new wgtMODBUSMasterSlaveTypes(nullptr);
    types->setConnection(m_connection);
    QPointer<WidgetDialog> dialog =
        new WidgetDialog(this, QStringLiteral("MODBUS Slave Types"), types, 640, 400);
    dialog->exec();
    delete dialog;
}

void wgtSCADAConnection::on_btnConfig_clicked()
{
    if (!m_connection)
        return;
    const QString dataLocation = mainWindow ? mainWindow->dataLocation() : m_connection->dataLocation();
    bool unitFolderUsable = false;
    const QString startFolder = configBackupFolder(dataLocation, m_connection->serialNumber(),
                                                   m_connection->job(), &unitFolderUsable);
    if (unitFolderUsable)
        QDir().mkpath(dataLocation + QStringLiteral("/SN_") + m_connection->serialNumber());
    QPointer<dlgSaveLoadConfig> dialog = new dlgSaveLoadConfig(m_connection, startFolder, this);
    dialog->exec();
    delete dialog;
}

dlgUpdateSoftware *wgtSCADAConnection::updateDialog() const
{
    return m_updateDialog;
}

void wgtSCADAConnection::on_btnUploadTest_clicked()
{
    delete m_updateDialog;
    m_updateDialog = new dlgUpdateSoftware(this, m_connection);
    m_updateDialog->show();
}

// Yes to the question; No or a closed box is no.
static bool confirmed(QWidget *parent, const QString &title, const QString &text)
{
    return UserPrompt::question(parent, title, text, QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
}

void wgtSCADAConnection::on_btnSyncTime_clicked()
{
    if (confirmed(this, QStringLiteral("Sync Time?"),
                  QStringLiteral("This will synchronize the time on the SCADA unit to the time on this "
                                 "computer.\n\nAre you sure you want to do this?")) &&
        m_connection)
        m_connection->setSystemTime();
}

void wgtSCADAConnection::on_btnUserManager_clicked()
{
    QPointer<dlgUserManager> dialog = new dlgUserManager(m_connection, this);
    dialog->exec();
    delete dialog.data();
}

void wgtSCADAConnection::on_btnQuit_clicked()
{
    if (m_connection)
        m_connection->quitProgram();
}

void wgtSCADAConnection::on_btnReboot_clicked()
{
    if (m_connection)
        m_connection->reboot();
}

void wgtSCADAConnection::on_btnHalt_clicked()
{
    if (confirmed(
            this, QStringLiteral("Really Halt?"),
            QStringLiteral("Once the system is halted, it must be power cycled to recover. Are you sure you "
                           "want to do this?")) &&
        m_connection)
        m_connection->halt();
}

void wgtSCADAConnection::on_btnPowerCycle_clicked()
{
    if (confirmed(this, QStringLiteral("Really Cycle Power?"),
                  QStringLiteral("This will cycle power to the unit. Are you sure you want to do this?")) &&
        m_connection)
        m_connection->powerCycle();
}
