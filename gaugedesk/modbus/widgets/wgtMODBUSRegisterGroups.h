// The register groups of a unit's map: the unit's group list file, or without a unit the map
// editor's groups or the built-in ones. Groups can be switched off and deleted for as long as
// the dialog lives; nothing is written anywhere.
#pragma once

#include <QtCore/QList>
#include <QtCore/QPointer>
#include <QtCore/QStringList>
#include <QtWidgets/QWidget>

class MODBUSRegisterGroup;
class QLabel;
class QProgressBar;
class QPushButton;
class QTreeWidget;
class SCADAConnection;

class wgtMODBUSRegisterGroups : public QWidget
{
    Q_OBJECT
public:
    wgtMODBUSRegisterGroups(SCADAConnection *connection, QWidget *parent = nullptr);

    // Shows copies of the groups.
    void setGroups(const QList<MODBUSRegisterGroup *> &groups);
    void refreshGroups();
    const QList<MODBUSRegisterGroup *> &groups() const { return m_groups; }
    int downloadId() const { return m_downloadId; }

    static const QString UnitGroupsPath;

public slots:
    void fileProgress(int fileID, double percentComplete);
    void fileFailed(int fileID);
    void fileSuccess(int fileID);
    void on_btnLoadSettings_clicked();
    void on_btnSaveSettings_clicked();
    void on_btnSaveToDisk_clicked();
    void on_btnLoadFromDisk_clicked();
    void on_btnGenerate_clicked();
    void on_btnPrintPDF_clicked();
    void on_btnQuickView_clicked();
    void on_btnDisableGroup_clicked();
    void on_btnAddGroup_clicked();
    void on_btnEditGroup_clicked();
    void on_btnDeleteGroup_clicked();

private:
    void fillGroupRow(int row, const MODBUSRegisterGroup *group);
    void loadDownloadedGroups();
    void useBuiltInGroups();
    // The first group in list order with the description: the buttons find a row's group so.
    MODBUSRegisterGroup *groupNamed(const QString &description) const;
    // Column 2 of the selected rows, top to bottom.
    QStringList selectedDescriptions() const;
    void runGroupEditor(const QString &title);
    QString localGroupsFile() const;

    QPointer<SCADAConnection> m_connection;
    int m_downloadId = -1;
    QList<MODBUSRegisterGroup *> m_groups;
    QTreeWidget *m_tree;
    QLabel *m_downloadLabel;
    QProgressBar *m_progress;
    QPushButton *m_loadSettings;
    QPushButton *m_saveSettings;
    QPushButton *m_saveToDisk;
    QPushButton *m_loadFromDisk;
    QPushButton *m_generate;
};
