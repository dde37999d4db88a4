// The start screen: the device list as a tree, connecting to a unit (typed, searched or
// double-clicked) with retries in a status window, polling the listed units once a second,
// and the way to the global tools.
#pragma once

#include "DeviceListEntry.h"
#include "DeviceListFile.h"

#include <QtCore/QElapsedTimer>
#include <QtCore/QPointer>
#include <QtNetwork/QAbstractSocket>
#include <QtNetwork/QHostAddress>
#include <QtWidgets/QWidget>

class QCheckBox;
class QHostInfo;
class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;
class QTreeWidget;
class QTreeWidgetItem;
#include "SCADAConnection.h"
#include "dlgConnectionStatus.h"
class dlgDeviceSearch;

class wgtMainScreen : public QWidget
{
    Q_OBJECT
public:
    explicit wgtMainScreen(QWidget *parent);
    ~wgtMainScreen() override;

    // The device list and its file.
    bool saveDeviceList(const QString &path, QString *error = nullptr);
    bool loadDeviceList(const QString &path);
    // Load device list: a file that did not read whole is adopted only when the user agrees, and
    // the list it replaces is kept as a backup in the device lists' folder. False when nothing
    // was adopted.
    bool loadChosenDeviceList(const QString &path);
    void rebuildTree();
    void clearDeviceList();
    const DeviceList &deviceList() const { return m_devices; }
    DeviceListEntry *findEntry(const QString &text, const DeviceList &list) const;
    DeviceListEntry *findEntryByPollHost(const QString &host, const DeviceList &list) const;
    QTreeWidgetItem *findItemForEntry(DeviceListEntry *entry) const;
    int countPolledEntries(const DeviceList &list) const;
    DeviceListEntry *polledEntryAt(const DeviceList &list, int index) const;
    bool isModified() const { return m_modified; }
    bool isPolling() const { return m_polling; }
    // The connection being opened (none once the unit window owns it).
    SCADAConnection *connection() const { return m_connection; }
    dlgConnectionStatus *statusWindow() const { return m_statusWindow; }
    QTreeWidget *tree() const { return m_tree; }

    // Shows the start screen's polling again (the main window calls it when it shows the page).
    Q_INVOKABLE void resumePolling();
    // Shows the controls the identity in use has the rights for, and which identity that is.
    Q_INVOKABLE void updateRights();

public slots:
    void closingTimeout();
    void closingConnection();
    void checkAutoConnect();
    void deviceResponse(QHostAddress host, QString hostString, QString serialNumber, QString version,
                        QString comments);
    void systemInfo(QString hostName, int systemID, QString serialNumber, QString version, QString comments);
    void moveToFolder();
    void deleteItem();
    void removeFolder();
    void createFolder();
    void onTimeout();
    void pollTimeout();
    void connectionOpened();
    void connectionCancelled();
    void connectionError(QAbstractSocket::SocketError err);
    void on_btnConnect_clicked();
    void on_btnDeviceSearch_clicked();
    void on_btnAddDevice_clicked();
    void on_btnRemoveDevice_clicked();
    void on_btnTogglePolling_clicked();
    void on_btnLoadDevices_clicked();
    void on_btnSaveDevices_clicked();
    void on_treeWidget_itemDoubleClicked(QTreeWidgetItem *item, int column);
    void on_chkPollDevices_clicked(bool checked);
    void on_btnManageData_clicked();
    void on_btnManageCertificates_clicked();
    void on_btnExamineDiagnostics_clicked();
    void on_btnChangeName_clicked();
    void on_btnMoveUp_clicked();
    void on_btnMoveDown_clicked();
    void on_treeWidget_customContextMenuRequested(const QPoint &pos);
    void on_treeWidget_itemExpanded(QTreeWidgetItem *item);
    void on_treeWidget_itemCollapsed(QTreeWidgetItem *item);
    void on_btnSettings_clicked();
    void on_btnFindDevice_clicked();

private:
    void buildForm();
    QPushButton *makeButton(const QString &name, const QString &text);
    void addTreeItem(QTreeWidgetItem *parent, DeviceListEntry *entry);
    void updateRow(DeviceListEntry *entry);
    DeviceListEntry *entryOf(QTreeWidgetItem *item) const;
    DeviceListEntry *currentEntry() const;
    // The list that holds the entry (its folder's children or the top level); none when in no list.
    DeviceList *listHolding(DeviceListEntry *entry);
    DeviceListEntry *parentOfEntry(DeviceListEntry *entry, bool *found);
    bool removeEntry(DeviceListEntry *entry, bool deleteIt);
    bool contains(DeviceListEntry *outer, DeviceListEntry *inner) const;
    // Writes the configured device list; a failure is shown once in the main window's strip.
    void autoSave();
    void startConnect(const QString &typed, const QString &hostText, const QHostAddress &address, int port);
    void hostLookedUp(const QHostInfo &info);
    void fillHostOfNewEntry(DeviceListEntry *entry, const QString &name);
    // Whether the file was read; a damaged file that could not be backed up is reported.
    bool wasRead(const DeviceListFile::LoadResult &result, const QString &path);
    // "; N entries cut off by the damage were left out", or empty for none.
    static QString droppedText(int dropped);
    // Replaces the list by the loaded entries (taking them over).
    void adoptDeviceList(DeviceList &loaded);

    QPointer<dlgConnectionStatus> m_statusWindow;
    QTimer *m_connectTimer;
    QElapsedTimer m_attemptClock;
    bool m_attemptInProgress = false;
    QString m_connectHostText;
    QString m_connectText;
    QHostAddress m_connectAddress;
    int m_connectPort = 0;
    QPointer<SCADAConnection> m_connection;
    dlgDeviceSearch *m_search;
    DeviceList m_devices;
    bool m_modified = false;
    QTimer *m_pollTimer;
    bool m_polling = false;
    int m_pollIndex = 0;
    DeviceListEntry *m_lastPolled = nullptr;
    int m_lookupId = -1;
    QString m_lookupTyped, m_lookupHostText;
    int m_lookupPort = 0;

    QLineEdit *m_txtDevice;
    QPushButton *m_btnConnect;
    QTreeWidget *m_tree;
    QCheckBox *m_chkPoll;
    QLabel *m_identityInUse;
    int m_identityListener = 0;
    bool m_rightsQueued = false;
};
