// The program's one main window: settings, pages (start screen, connected unit, ...) in one
// vertical layout, the 100 ms tick, permissions and the local notification strip.
#pragma once

#include "DeskHost.h"
#include "DesktopSettings.h"
#include "StartOptions.h"
#include "wgtSCADAConnection.h"

#include <QtCore/QPointer>
#include <QtCore/QString>
#include <QtWidgets/QMainWindow>

class QTimer;
class QVBoxLayout;
class wgtDataExplorer;
class wgtManageData;
class QDate;
class wgtNotification;

class MainWindow : public QMainWindow, public DeskHost
{
    Q_OBJECT
public:
    explicit MainWindow(const StartOptions &options, QWidget *parent = nullptr);
    ~MainWindow() override;

    // Folders and files.
    QString dataLocation() const override { return m_settings.dataLocation; }
    QString deviceListFilename() const { return m_settings.deviceListFilename; }
    QString applicationDataLocation() const override { return m_settings.applicationDataLocation; }
    QString iniPath() const { return m_settings.iniPath(); }
    QString lastHost() const { return m_lastHost; }
    void setLastHost(const QString &host) { m_lastHost = host; }
    QString saveDir(const QString &kind) const override;
    void setSaveDir(const QString &kind, const QString &folder) override;
    int fileDialogOptions() const override { return 0; }
    // The newest "SystemUpdate_v*" package in "<application data>/SoftwareUpdates"; empty with
    // *version 0 when there is none.
    QString newestUpdatePackage(double *version) const;
    // Writes the units classes to the application data folder, then announces the change.
    void commitUnitsConversion(const QString &conversionName);

    // The current identity.
    bool hasPermission(const QString &permission) const override;
    QString currentUserName() const;
    QString currentUserCompany() const;
    QString currentUserGroup() const;
    QString pcLogin() const { return m_pcLogin; }
    QString pcComputerName() const { return m_pcComputerName; }

    // Start-up options.
    bool autoQuit() const { return m_options.autoQuit; }
    QString autoConnectHost() const { return m_options.autoConnectHost; }

    // The local strip: notifications raised on the desktop.
    wgtNotification *notificationStrip() const { return m_notificationStrip; }
    // Shows a failure of an automatic save once per text.
    void reportProblemOnce(const QString &text);

    // Pages: the first page added is the start screen.
    void addPage(QWidget *page);
    void showPage(QWidget *page);
    QWidget *mainScreen() const { return m_mainScreen; }
    void setMainScreen(QWidget *page);
    void showMainScreen() override;
    bool hasConnectionWindow() const override { return m_connectionWindow; }
    void showConnectionWindow() override;
    void setConnectionWindow(wgtSCADAConnection *window);
    wgtSCADAConnection *connectionWindow() const { return m_connectionWindow; }
    void closeConnectionWindowLater() { m_removeConnectionWindow = true; }
    // The local data management page; with the hand-over flag it opens on the connection's unit.
    void showManageData(SCADAConnection *connection, bool handOver) override;
    void setManageDataSerialNumber(const QString &serialNumber);
    wgtManageData *manageDataPage() const;
    // The data explorer page for a job and its days; closing it returns to the manage-data page.
    void showDataExplorer(const QString &jobFolder, const QString &serialNumber, const QString &jobName,
                          const QDate &firstDate, const QDate &lastDate) override;
    void closeDataExplorer() override;
    wgtDataExplorer *dataExplorer() const;

    void setClosing(bool closing);
    bool isClosing() const;
    // Ends the program at the next tick with the status.
    void requestQuit(int exitStatus = 0);
    // Whether start-up got as far as the pages (an identity was chosen).
    bool isReady() const { return m_ready; }
    QMetaObject::Connection onUnitsConversionChanged(QObject *context,
                                                     std::function<void(const QString &)> slot) override;

signals:
    void unitsConversionChanged(QString conversionName);
    void localUserInfo(QString pcLogin, QString pcComputerName, QString user, QString company, QString group);

public slots:
    void editUser();
    // The Tools menu.
    void on_actionReprocess_data_with_new_COE_triggered();
    void on_actionExport_GDF_data_to_CSV_triggered();
    void timeout();

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void buildMenus();
    void placeOnScreen();
    void loadUnitsCatalogue();
    void migrateOldUnitsKeys();

    StartOptions m_options;
    DesktopSettings m_settings;
    QString m_lastHost;
    QString m_pcLogin, m_pcComputerName;
    QVBoxLayout *m_pages = nullptr;
    QList<QPointer<QWidget>> m_pageList;
    QPointer<QWidget> m_mainScreen;
    QPointer<wgtSCADAConnection> m_connectionWindow;
    QPointer<wgtManageData> m_manageData;
    QPointer<wgtDataExplorer> m_dataExplorer;
    wgtNotification *m_notificationStrip = nullptr;
    QStringList m_reportedProblems;
    QTimer *m_timer = nullptr;
    bool m_removeConnectionWindow = false;
    bool m_quitRequested = false;
    int m_exitStatus = 0;
    bool m_ready = false;
};

// The one main window (set during its construction, cleared when it goes).
extern MainWindow *mainWindow;
