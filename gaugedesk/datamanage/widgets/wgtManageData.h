// The manage-data page: a data folder's units and jobs, each job's files by type and day,
// and the actions on a job (export, delete, clean diagnostics, thumbnails, data viewer,
// conversion tools). Browsing from the start screen, or bound to a connected unit.
#pragma once

#include "DataFileJobSet.h"
#include "LocalDataListing.h"

#include <QtCore/QDate>
#include <QtCore/QMap>
#include <QtCore/QPointer>
#include <QtWidgets/QWidget>

#include <functional>

class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;
class QTimer;
class SCADAConnection;

class wgtManageData : public QWidget
{
    Q_OBJECT
public:
    using SystemEntry = LocalDataListing::SystemEntry;
    using JobRecord = LocalDataListing::JobRecord;

    // Tools of other windows the page opens; unset ones do nothing.
    struct Tools {
        std::function<void(QWidget *parent, const QString &dataFolder, const QString &serial,
                           const QString &job)>
            exportDialog;
        // Runs the date picker over the page's selected job; true with both dates when accepted.
        std::function<bool(wgtManageData *page, QDate *first, QDate *last)> pickDates;
        // Offers an e-mail with the file attached (attachment name, sender, proposed recipient,
        // subject, body, bytes); the dialog sends it.
        std::function<void(QWidget *parent, const QString &attachment, const QString &sender,
                           const QString &recipient, const QString &subject, const QString &body,
                           const QByteArray &bytes)>
            emailFile;
        // Shows the progress of the per-file CSV export, connected to the page's export signals.
        std::function<void(wgtManageData *page)> exportProgress;
    };
    static Tools &tools();

    explicit wgtManageData(QWidget *parent);
    ~wgtManageData() override;

    void setConnection(SCADAConnection *connection);
    void setPendingSerialNumber(const QString &serial) { m_pendingSerial = serial; }

    // Queries of the date picker on the selected job.
    QDate selectedJobFirstDate() const;
    QDate selectedJobLastDate() const;
    QList<DataFileJobSet::FileRecord> selectedJobFileList() const;
    QStringList selectedJobDateList() const;

    QString dataFolder() const { return m_dataFolder; }
    QString selectedSerial() const { return m_selectedSerial; }
    QString selectedJob() const { return m_selectedJob; }
    QStringList dataFolderHistory() const { return m_history; }
    DataFileJobSet *jobSet(const QString &job) const { return m_jobSets.value(job); }
    bool isBound() const { return !m_connection.isNull(); }
    SCADAConnection *connection() const { return m_connection; }

    // Where the history is kept ("<per-user config>/dataFolderHistory.json").
    static QString historyPath();

signals:
    void exportProgress(int percent);
    void exportResults(QString file, QString results);
    void exportDone();

public slots:
    void on_btnBack_clicked();
    void on_btnArchiveJob_clicked() {}
    void on_btnDeleteJob_clicked();
    void on_btnSelectAllDates_clicked();
    void on_btnDeleteSelectedData_clicked();
    void on_btnAdvancedExport_clicked();
    void on_btnExportToCSV_clicked();
    void on_btnExportSingleToCSV_clicked();
    void on_btnReprocess_clicked();
    void on_btnTestDecode_clicked() {}
    void on_btnTestView_clicked();
    void on_tableSystems_itemSelectionChanged();
    void on_tableJobs_itemSelectionChanged();
    void on_tableFileTypes_itemSelectionChanged();
    void on_txtStartDate_returnPressed();
    void on_txtEndDate_returnPressed();
    void on_btnDataViewer_clicked();
    void on_btnPickDates_clicked();
    void on_btnUpdateThumbnails_clicked();
    void on_btnDeleteInvalidDiagnostics_clicked();
    void exportCancelled();
    void exportTimer();
    void initTimer();
    void jobSetFileListComplete(const QString &jobFolder);
    void on_btnDataFolderBrowse_clicked();
    void on_cbxDataFolder_currentIndexChanged(const QString &text);
    void on_cbxDataFolder_editTextChanged(const QString &text);
    void on_btnForgetDataFolder_clicked();
    void clearDelayedStart() { m_pendingSerial.clear(); }
    void on_btnExportOneFilePerGauge_clicked();
    void on_btnTolvar150Recalc_clicked() {}
    void on_btnOpenExportedData_clicked();
    void on_btnEmailExportedData_clicked();
    void on_btnSaveExportedData_clicked();
    void on_btnDeleteExportedData_clicked();
    void on_btnQuickViewExportedData_clicked();
    void on_btnCorrectTimestamps_clicked();
    void on_btnReprocessSwappedCOE_clicked();

    void consolidateDataFolders(bool reload);
    void loadSystems();
    void selectSystem();
    void loadJobs();
    void selectJob();
    void refreshJobPanel();
    void showJobFileTypes();
    void updateFileTypeTable();
    void updateExportFileStatus();
    void exportGdfFilesToCsv();
    void exportProcessDirectory(const QString &folder);
    bool exportProcessFile(const QString &path);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void buildForm();
    void connectionGone();
    QString serialFolder(const QString &serial);
    QString selectedJobFolder();
    QString exportFilePath() const;
    void deleteAllJobSets();
    DataFileJobSet *startJobSet(const QString &job, const QString &folder);
    JobRecord *findJob(const QString &name);
    void storeJob(const JobRecord &record);
    void setJobRow(int row, const JobRecord &record);
    void setSystemRow(int row, const SystemEntry &entry);
    void setFileTypeRow(int row, const DataFileJobSet::TypeRecord &record);
    void setDateControlsEnabled(bool enabled);
    bool readDateFields(QDate *first, QDate *last) const;
    // Both date fields as days; false, after telling the user which field is no date and the
    // outcome ("nothing was deleted").
    bool datesForAction(const QString &outcome, QDate *first, QDate *last);
    void saveHistory() const;
    void loadHistory();

    QMap<QString, DataFileJobSet *> m_jobSets;
    QPointer<SCADAConnection> m_connection;
    QString m_selectedSerial;
    QString m_selectedJob;
    QList<SystemEntry> m_systems;
    QList<JobRecord> m_jobs;
    QStringList m_exportQueue;
    int m_exportTotal = 0;
    QTimer *m_exportTimer = nullptr;
    QTimer *m_initTimer = nullptr;
    bool m_initialised = false;
    QStringList m_history;
    QString m_dataFolder;
    QString m_pendingSerial;
    int m_comboGuard = 0;

    QPushButton *m_btnBack = nullptr;
    QComboBox *m_cbxDataFolder = nullptr;
    QList<QWidget *> m_dataFolderRow;
    QPushButton *m_btnForgetDataFolder = nullptr;
    QLabel *m_lblManageLocalDataDesc = nullptr;
    QWidget *m_wgtExportFileOptions = nullptr;
    QLabel *m_lblExportFileStatus = nullptr;
    QWidget *m_wgtSNAndJob = nullptr;
    QTableWidget *m_tableSystems = nullptr;
    QTableWidget *m_tableJobs = nullptr;
    QTableWidget *m_tableFileTypes = nullptr;
    QLabel *m_lblUnreadableFolders = nullptr; // folders of the job the scan could not list
    QLabel *m_lblActionResult = nullptr;      // what the last action on the job did
    QLineEdit *m_txtStartDate = nullptr;
    QLineEdit *m_txtEndDate = nullptr;
    QPushButton *m_btnDeleteSelectedData = nullptr;
    QPushButton *m_btnSelectAllDates = nullptr;
    QPushButton *m_btnPickDates = nullptr;
    QPushButton *m_btnExportToCSV = nullptr;
};
