// The window of one connected unit, shown as a page of the main window: a notification strip,
// the header (system, serial number, version, time, description, job, Disconnect), the tabs
// (Plots, Data, System with its setup pages and command rows, one page per card) and the
// transfer list. Pages are gated by the user's rights, the unit's firmware and serial number. It owns its
// connection from the moment the start screen hands it over and ends the connection's life when it goes.
#pragma once

#include "DeskHooks.h"
#include "SCADAConnection.h"

#include <QtCore/QPointer>
#include <QtWidgets/QWidget>

class FlowLayout;
class QLayout;
class QLabel;
class QPushButton;
class QTabWidget;
class QVBoxLayout;
class CardController;
class UnitNetworkPage;
class UnitGeneralPage;
class UnitDisplayPage;
class UnitSnmpPage;
class UnitDebugPage;
class CaptureDownloads;
class UnitStatusStrip;
class dlgUpdateSoftware;
class wgtDownloadManager;
class wgtNotification;
class wgtShellPage;
class wgtGaugeListOverview;
class DEDataFragmentLive;
class wgtMODBUSPortConfig;
class wgtOnlineDataExplorer;

class wgtSCADAConnection : public QWidget, public ConnectionWindow
{
    Q_OBJECT
public:
    wgtSCADAConnection(SCADAConnection *connection, QWidget *parent);
    ~wgtSCADAConnection() override;

    SCADAConnection *connection() const { return m_connection; }
    LiveDataView *liveData() override;
    // Never more than the screen holds: a text or value from the unit that asks more room on
    // some page is cut there instead of pushing the main window past the screen.
    QSize minimumSizeHint() const override;
    QSize sizeHint() const override;
    // The live data of this connection, fed by its cards and status reports.
    DEDataFragmentLive *liveFragment() const { return m_liveFragment; }

    // The folder the configuration backup dialog starts in: the data folder, "SN_<serial>" and
    // the job; only the data folder when the serial number or job is no plain name.
    static QString configBackupFolder(const QString &dataLocation, const QString &serialNumber,
                                      const QString &job, bool *unitFolderUsable);
    // The firmware notification at login for firmware f, serial number s and the newest local
    // package version u; empty for none.
    static QString loginNotificationText(double firmware, int serialNumber, double packageVersion);

    dlgUpdateSoftware *updateDialog() const;
    qint32 systemID() const { return m_systemID; }
    wgtShellPage *shellPage() const { return m_shellPage; }

    // Debug and Shell pages come and go with the unit's authorisation replies: Debug at
    // position 2 of the setup tabs, Shell after it.
    void setDebugTabVisible(bool visible);
    void setShellTabVisible(bool visible);

    QTabWidget *tabs() const { return m_tabs; }
    QTabWidget *setupTabs() const { return m_tabsSetup; }
    // The "Gauges" page: the live gauge lists of the unit's gauge-bearing cards.
    wgtGaugeListOverview *gaugesPage() const { return m_gaugesPage; }
    // The MODBUS and serial port pages: 0 the TCP server, 1 to 5 the serial ports, 6 the master
    // over TCP (made at login on units above 3.275); none where there is no page.
    wgtMODBUSPortConfig *portConfigPage(int entry) const;

public slots:
    void handleLoginComplete();
    // A change the unit turned down that no page shows: a line in the notification strip.
    void handleUnitRefused(const QString &text);
    void requestVersionUpdate();
    void connectionClosed();
    void handleSystemInfo(QString hostName, int systemID, QString serialNumber, QString version,
                          QString comments);
    void handleSystemTime(time_t time);
    void handleJob(QString jobName);
    void handleBadCustomerType();
    void handleAuthResponse(QString authID, int authLevel);
    void cardAdded(CardController *controller);
    void handleGotCardList();
    void hasDisplay(bool hasDisplay);
    void handleCanPowerCycle(bool canPowerCycle);
    void on_tabs_currentChanged(int index);

    void on_btnDisconnect_clicked();
    void on_btnSetDescription_clicked();
    void on_btnConfig_clicked();
    void on_btnMODBUSMap_clicked();
    void on_btnMnemonics_clicked();
    void on_btnUploadTest_clicked();
    void on_btnNewJob_clicked();
    void on_btnSyncTime_clicked();
    void on_btnQuit_clicked();
    void on_btnReboot_clicked();
    void on_btnHalt_clicked();
    void on_btnPowerCycle_clicked();
    void on_btnUserManager_clicked();
    void on_btnMODBUSSlaveTypes_clicked();

private:
    // Closes every dialog, message box and menu the window or its pages own.
    void closeOwnDialogs();
    void buildHeader(QVBoxLayout *layout);
    QWidget *buildSystemPage();
    void buildSetupPages();
    QPushButton *addCommandButton(QLayout *row, const char *objectName, const QString &caption);
    void applyPermissionGates();
    static void removePage(QTabWidget *tabs, QWidget *page);

    QPointer<SCADAConnection> m_connection;
    wgtDownloadManager *m_downloadManagerWidget = nullptr;
    QPointer<dlgUpdateSoftware> m_updateDialog;
    wgtNotification *m_notificationStrip = nullptr;
    struct {
        int source = -1;
        int id = -1;
    } m_refusalNotice; // the strip's line for the latest refusal
    qint32 m_systemID = 0;
    bool m_closed = false;

    QLabel *m_logo = nullptr;
    QLabel *m_systemName = nullptr;
    QLabel *m_sid = nullptr;
    QLabel *m_serialNumber = nullptr;
    QLabel *m_version = nullptr;
    QLabel *m_systemTime = nullptr;
    QLabel *m_comments = nullptr;
    QLabel *m_job = nullptr;
    QPushButton *m_disconnect = nullptr;
    QTabWidget *m_tabs = nullptr;
    QWidget *m_plotsPage = nullptr;
    QWidget *m_dataPage = nullptr;
    QWidget *m_systemPage = nullptr;
    QTabWidget *m_tabsSetup = nullptr;
    FlowLayout *m_firstRow = nullptr;
    FlowLayout *m_secondRow = nullptr;
    QPushButton *m_setDescription = nullptr;
    QPushButton *m_syncTime = nullptr;
    QPushButton *m_config = nullptr;
    QPushButton *m_modbusMap = nullptr;
    QPushButton *m_mnemonics = nullptr;
    QPushButton *m_uploadTest = nullptr;
    QPushButton *m_quit = nullptr;
    QPushButton *m_reboot = nullptr;
    QPushButton *m_halt = nullptr;
    QPushButton *m_powerCycle = nullptr;
    QPushButton *m_userManager = nullptr;

    // Setup pages in form order.
    QWidget *m_overviewPage = nullptr;
    UnitNetworkPage *m_networkPage = nullptr;
    UnitGeneralPage *m_generalPage = nullptr;
    UnitSnmpPage *m_snmpPage = nullptr;
    UnitDisplayPage *m_displayPage = nullptr;
    UnitDebugPage *m_debugPage = nullptr;
    wgtShellPage *m_shellPage = nullptr;
    CaptureDownloads *m_captures = nullptr;
    UnitStatusStrip *m_status = nullptr;
    wgtGaugeListOverview *m_gaugesPage = nullptr;
    DEDataFragmentLive *m_liveFragment = nullptr;
    // The unit's data page in the Data tab, made after the login.
    void createUnitDataPage();
    QPointer<QWidget> m_unitDataPage;
    QPushButton *m_newJob = nullptr;
    wgtOnlineDataExplorer *m_plots = nullptr;
    QPushButton *m_slaveTypes = nullptr;
    wgtMODBUSPortConfig *m_portConfigPages[7] = {};
};
