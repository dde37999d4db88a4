// The window of one connected unit, shown as a page of the main window: a notification strip,
// the header (system, serial number, version, time, description, job, Disconnect), the tabs
// with the System page and the transfer list. It owns its connection from the moment the start
// screen hands it over and ends the connection's life when it goes.
#pragma once

#include "DeskHooks.h"
#include "SCADAConnection.h"

#include <QtCore/QPointer>
#include <QtWidgets/QWidget>

class QLabel;
class QPushButton;
class QTabWidget;
class QVBoxLayout;
class dlgUpdateSoftware;
class wgtDownloadManager;
class wgtNotification;
class wgtShellPage;

class wgtSCADAConnection : public QWidget, public ConnectionWindow
{
    Q_OBJECT
public:
    wgtSCADAConnection(SCADAConnection *connection, QWidget *parent);
    ~wgtSCADAConnection() override;

    SCADAConnection *connection() const { return m_connection; }
    LiveDataView *liveData() override { return nullptr; }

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

public slots:
    void handleLoginComplete();
    void requestVersionUpdate();
    void connectionClosed();
    void handleSystemInfo(QString hostName, int systemID, QString serialNumber, QString version,
                          QString comments);
    void handleSystemTime(time_t time);
    void handleJob(QString jobName);
    void handleBadCustomerType();

    void on_btnDisconnect_clicked();
    void on_btnSetDescription_clicked();
    void on_btnConfig_clicked();
    void on_btnUploadTest_clicked();

private:
    void buildHeader(QVBoxLayout *layout);
    QWidget *buildSystemPage();

    QPointer<SCADAConnection> m_connection;
    wgtDownloadManager *m_downloadManagerWidget = nullptr;
    QPointer<dlgUpdateSoftware> m_updateDialog;
    wgtNotification *m_notificationStrip = nullptr;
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
    QWidget *m_systemPage = nullptr;
    QPushButton *m_setDescription = nullptr;
    QPushButton *m_config = nullptr;
    QPushButton *m_uploadTest = nullptr;
    wgtShellPage *m_shellPage = nullptr;
};
