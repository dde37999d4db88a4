// The register map editor: a MODBUS register map as a table. Opened on a unit it downloads the
// unit's map, edits it and sends it back; opened for a slave type it edits that type's map; in
// poll mode it reads the ticked registers of one slave in turn and shows their values.
#pragma once

#include "MODBUSMapUpload.h"

#include <QtCore/QList>
#include <QtCore/QMap>
#include <QtCore/QPointer>
#include <QtCore/QStringList>
#include <QtWidgets/QWidget>

class MODBUSMap;
struct MODBUSRegister;
class MODBUSRegisterGroup;
class QCheckBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;
class QTreeWidget;
class SCADAConnection;

class wgtMODBUSMap : public QWidget
{
    Q_OBJECT
public:
    explicit wgtMODBUSMap(QWidget *parent = nullptr);
    ~wgtMODBUSMap() override;

    // Unit map mode: downloads the unit's map. In poll mode: listens to the unit's register reads.
    void setConnection(SCADAConnection *connection);
    // Poll mode for a slave of a MODBUS master card: ticked registers are read one per tick.
    void startPolling(int slot, int slaveAddress);
    // Rebuilds the table from the map; callers call it after they put a map in.
    void refreshRegisters();

    // The map shown; owned.
    MODBUSMap *map;
    // The editor's own register groups (children of the editor).
    QList<MODBUSRegisterGroup *> groups;
    // Byte order of polled values, 0..7.
    int endianMode = 3;

    // Names of the ticked registers in the order they are read.
    const QStringList &pollList() const { return m_pollList; }
    // The transfer id of the map's download; -1 before it.
    int downloadId() const { return m_downloadId; }
    // The running upload of the map, if any.
    MODBUSMapUpload *upload() const { return m_upload; }
    QTimer *pollTimerObject() const { return m_pollTimer; }
    // No control carries these names; they do nothing.
    void on_btnSaveToUnit_clicked();
    void on_btnLoadFromUnit_clicked();

    static constexpr int PollPeriodMs = 500;
    static const QString UnitMapPath;

signals:
    void closed();

public slots:
    void handleRegistersRead(int slot, int address, int functionCode, int startRegister, int registerCount,
                             QByteArray data);
    void pollTimer();
    void handleCheckboxStateChanged(int index);
    void fileProgress(int fileID, double percentComplete);
    void fileFailed(int fileID);
    void fileSuccess(int fileID);
    void on_btnGenerate_clicked();
    void on_btnLoadFromDisk_clicked();
    void on_btnSaveToDisk_clicked();
    void on_btnMODBUSDisplay_clicked();
    void on_btnManageGroups_clicked();
    void on_btnAddRegister_clicked();
    void on_btnEditRegister_clicked();
    void on_btnDeleteRegister_clicked();
    void on_btnSaveSettings_clicked();

private:
    void fillRegisterRow(int row, const MODBUSRegister *reg);
    void loadDownloadedMap();
    void setRegisterPolled(const QString &name, bool polled);
    // The register of the selected row, or of the first row when none is selected. Rows hold
    // their register itself: names and starts need not be unique in a map read from a unit.
    MODBUSRegister *chosenRegister() const;
    // Shows what keeps the map from being saved whole; true when nothing does.
    bool showProblems();
    // False, after telling the user what to resolve, while the map has problems.
    bool readyToSave();
    // Runs the register form in its dialog; the form's name is empty when it was cancelled.
    bool runRegisterEditor(const MODBUSRegister *loadFrom, MODBUSRegister *values);
    bool startAlreadyUsed(int start, const MODBUSRegister *except) const;
    void mapChanged();
    void uploadMap();
    void restartFailed();
    void saveFailed(const QString &text);
    QString dataLocation() const;
    QString unitMapFile() const;
    QByteArray mapDocument() const;

    QPointer<SCADAConnection> m_connection;
    int m_downloadId = -1;
    QPointer<MODBUSMapUpload> m_upload;
    bool m_restartPending = false;
    // False while the unit's map could not be read: the table is not the unit's map.
    bool m_unitMapRead = false;
    bool m_pollMode = false;
    int m_pollSlot = 0;
    int m_pollAddress = 0;
    QMap<QCheckBox *, QString> m_checkboxes;
    QMap<QString, int> m_rows;
    QList<MODBUSRegister *> m_rowRegisters; // the register of each row
    QStringList m_problems;
    QStringList m_pollList;
    int m_pollIndex = 0;
    QTimer *m_pollTimer = nullptr;

    QTreeWidget *m_tree;
    QLabel *m_downloadLabel;
    QLabel *m_problemsLabel;
    QProgressBar *m_progress;
    QPushButton *m_back;
    QPushButton *m_loadSettings;
    QPushButton *m_saveSettings;
    QPushButton *m_saveToDisk;
    QPushButton *m_loadFromDisk;
    QPushButton *m_generate;
    QPushButton *m_manageGroups;
    QPushButton *m_add;
    QPushButton *m_edit;
    QPushButton *m_delete;
};
