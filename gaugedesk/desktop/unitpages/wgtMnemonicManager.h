// The mnemonic manager: the unit's whole mnemonic table, the user-defined entries to add, edit
// and delete, copies on disk, and the file sent back to the unit, which then reloads it.
#pragma once

#include <QtCore/QPointer>
#include <QtWidgets/QWidget>

class MnemonicManager;
class QLabel;
class QProgressBar;
class QPushButton;
class QTreeWidget;
class SCADAConnection;
class wgtMnemonicManagerEditMnemonic;

class wgtMnemonicManager : public QWidget
{
    Q_OBJECT
public:
    explicit wgtMnemonicManager(SCADAConnection *connection, QWidget *parent = nullptr);

    MnemonicManager *table() const { return m_table; }
    // The desktop's copy of the unit's file; empty while the unit's serial number is unknown or
    // no plain name (then nothing is written).
    QString localFile() const;
    int downloadId() const { return m_downloadId; }
    int uploadId() const { return m_uploadId; }

    // What Add and Edit do with the editor's result (an empty name does nothing).
    void addUserMnemonic(const QString &name, const QString &description, int valueType);
    void editUserMnemonic(const QString &name, const QString &description, int valueType);

signals:
    void closed();

public slots:
    void fileProgress(int id, double percent);
    void fileFailed(int id);
    void fileSuccess(int id);
    void populate();
    void on_btnLoadSettings_clicked();
    void on_btnSaveSettings_clicked();
    void on_btnSaveToDisk_clicked();
    void on_btnLoadFromDisk_clicked();
    void on_btnGenerate_clicked();
    void on_btnAddGroup_clicked();
    void on_btnEditGroup_clicked();
    void on_btnDeleteGroup_clicked();
    void on_btnBack_clicked();

private:
    void startDownload();
    bool makeLocalFolder() const;
    void loadFile(const QString &path);
    void generateStandardSet();
    void markChanged();
    void showTransfer(const QString &text, bool shown);
    void setFileButtonsEnabled(bool enabled);
    // Runs the editor in its dialog; true with a name to apply.
    bool runEditor(wgtMnemonicManagerEditMnemonic *editor);
    QString selectedName() const;

    QPointer<SCADAConnection> m_connection;
    int m_downloadId = -1;
    int m_uploadId = -1;
    MnemonicManager *m_table;

    QPushButton *m_back;
    QPushButton *m_loadSettings;
    QPushButton *m_saveSettings;
    QPushButton *m_saveToDisk;
    QPushButton *m_loadFromDisk;
    QPushButton *m_generate;
    QLabel *m_transferLabel;
    QProgressBar *m_progress;
    QTreeWidget *m_tree;
    QPushButton *m_add;
    QPushButton *m_edit;
    QPushButton *m_delete;
};
