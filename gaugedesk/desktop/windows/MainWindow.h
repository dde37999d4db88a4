// The program's one main window: settings, pages (start screen, connected unit, ...) in one
// vertical layout, the 100 ms tick, permissions and the local notification strip.
#pragma once

#include "StartOptions.h"

#include <QtCore/QPointer>
#include <QtCore/QString>
#include <QtWidgets/QMainWindow>

class QTimer;
class QVBoxLayout;
#include "wgtSCADAConnection.h"

class MainWindow : public QMainWindow
{
    Q_OBJECT
public:
    explicit MainWindow(const StartOptions &options, QWidget *parent = nullptr);
    ~MainWindow() override;

    // Folders and files.
    QString dataLocation() const { return m_dataLocation; }
    QString deviceListFilename() const { return m_deviceListFilename; }
    QString applicationDataLocation() const { return m_applicationDataLocation; }
    QString lastHost() const { return m_lastHost; }
    void setLastHost(const QString &host) { m_lastHost = host; }
    QString saveDir(const QString &kind) const;
    void setSaveDir(const QString &kind, const QString &folder);
    int fileDialogOptions() const { return 0; }
    // The newest "SystemUpdate_v*" package of the application data folder's "SoftwareUpdates";
    // empty with version 0 when there is none.
    QString newestUpdatePackage(double *version) const;
    // Saves the units classes and announces a changed current conversion.
    void commitUnitsConversion(const QString &conversionName);

    // The current identity.
    bool hasPermission(const QString &permission) const;
    QString currentUserName() const;
    QString currentUserCompany() const;
    QString currentUserGroup() const;
    QString pcLogin() const { return m_pcLogin; }
    QString pcComputerName() const { return m_pcComputerName; }

    // Start-up options.
    bool autoQuit() const { return m_options.autoQuit; }
    QString autoConnectHost() const { return m_options.autoConnectHost; }

    // Pages.
    QWidget *centralPageArea() const;
    void addPage(QWidget *page);
    void showPage(QWidget *page);
    void showMainScreen();
    void showConnectionWindow();
    void setConnectionWindow(wgtSCADAConnection *window);
    wgtSCADAConnection *connectionWindow() const { return m_connectionWindow; }
    void closeConnectionWindowLater() { m_removeConnectionWindow = true; }

    void setClosing(bool closing);
    bool isClosing() const { return m_closing; }
    void requestQuit() { m_quitRequested = true; }

signals:
    void unitsConversionChanged(QString conversionName);
    void localUserInfo(QString pcLogin, QString pcComputerName, QString user, QString company, QString group);

public slots:
    void timeout();

private:
    StartOptions m_options;
    QString m_lastHost;
    QString m_pcLogin, m_pcComputerName;
    QString m_dataLocation, m_deviceListFilename, m_applicationDataLocation;
    QVBoxLayout *m_pages = nullptr;
    QList<QPointer<QWidget>> m_pageList;
    QPointer<QWidget> m_mainScreen;
    QPointer<wgtSCADAConnection> m_connectionWindow;
    QTimer *m_timer = nullptr;
    bool m_removeConnectionWindow = false;
    bool m_closing = false;
    bool m_quitRequested = false;
};

// The one main window (set during its construction, cleared when it goes).
extern MainWindow *mainWindow;
