// The Data page of a unit older than firmware 1.6: walks the unit's day folders on internal
// storage and the memory card with directory listings, shows the days on the calendar and
// fetches the chosen days file by file through single-file transfers, at most six at a time.
#pragma once

#include <QtCore/QDate>
#include <QtCore/QList>
#include <QtCore/QPair>
#include <QtCore/QPointer>
#include <QtCore/QSet>
#include <QtCore/QStringList>
#include <QtWidgets/QWidget>

#include <memory>

class DataFile;
class GdfCsvConverter;
class StagedFile;

class QLabel;
class QPushButton;
class QTimer;
class SCADAConnection;
class wgtCalendar;

class wgtDownloadDataOld : public QWidget
{
    Q_OBJECT
public:
    struct QueuedDownload {
        int id = -1; // -1 waiting, the transfer id while running, -2 done, -3 failed
        QString remotePath, localPath;
    };
    struct GaugeConfigRequest {
        int requestId = -1;
        QString folder;
        int slot = 0, address = 0;
    };
    struct DayRecord {
        int requestId = -1;
        QString folder, root;
        QDate date;
        bool gauges = true;
        QStringList gaugeNames, inputNames;
    };

    explicit wgtDownloadDataOld(QWidget *parent = nullptr);
    ~wgtDownloadDataOld() override;

    void setConnection(SCADAConnection *connection);

    int phase() const { return m_phase; }
    const QList<QueuedDownload> &downloads() const { return m_downloads; }
    int waitingCount() const { return m_waitingCount; }
    int activeCount() const { return m_activeCount; }
    QDate selectionStart() const { return m_selectionStart; }
    QDate selectionEnd() const { return m_selectionEnd; }
    wgtCalendar *calendar() const { return m_calendar; }

signals:
    void exportProgress(int percent);
    void exportResults(QString file, QString result);
    void exportDone();

public slots:
    void gotStorageLocation(QString location);
    void directoryRequestOpen(int id, int count);
    void directoryRequestFile(int id, int index, QString name, int length, int created, int modified);
    void directoryRequestClose(int id);
    void GaugeInfoOpen(int id, int count);
    void GaugeInfoFile(int id, int index, QString name, int length, int created, int modified);
    void GaugeInfoClose(int id);
    void dateInfoOpen(int id, int count);
    void dateInfoFile(int id, int index, QString name, int length, int created, int modified);
    void dateInfoClose(int id);
    void fileFailed(int id);
    void fileSuccess(int id);
    void fileProgress(int id, double percent);
    void exportCancelled();
    void on_btnAdvancedExport_clicked();
    void timerTimeout();
    void on_btnExport_clicked();
    void on_btnDownload_clicked();
    void dayClicked(QDate date);

private:
    QString unitFolder() const;
    QString job() const;
    void queue(const QString &remote, const QString &local);
    void setStatus(const QString &text);
    void stopDownloads();
    void updateDownloadButton();
    static QDate dateOfName(const QString &name);
    // The CSV export: one data file at a time, converted in short steps.
    bool startConversion(const QString &path);
    bool finishConversion();
    void exportStep();

    QPointer<SCADAConnection> m_connection;
    int m_phase = 0;
    QString m_storageRoot = QStringLiteral("/root/data");
    bool m_secondPass = false;
    int m_dayListing = -1;
    int m_dayListingCount = 0;
    QDate m_firstDate, m_lastDate, m_selectionStart, m_selectionEnd, m_lastClickedDay;
    QList<QPair<QString, QString>> m_dayFolders, m_dayWork;
    QList<QPair<int, int>> m_gaugeConfigQueue;
    QList<GaugeConfigRequest> m_gaugeConfigRequests;
    QList<DayRecord> m_dayRecords;
    QStringList m_gaugeNames, m_inputNames;
    QList<QueuedDownload> m_downloads;
    QSet<QString> m_queuedLocal; // local paths waiting or running
    int m_waitingCount = 0;
    int m_activeCount = 0;
    QStringList m_exportFiles;
    int m_exportTotal = 0;
    bool m_exportStopping = false;
    static constexpr int ConversionStepMs = 20;
    std::unique_ptr<DataFile> m_convertFile;
    std::unique_ptr<StagedFile> m_convertOut;
    std::unique_ptr<GdfCsvConverter> m_converter; // after its output: it writes there until it ends
    QString m_convertShown;

    QLabel *m_status;
    wgtCalendar *m_calendar;
    QPushButton *m_btnDownload, *m_btnExport, *m_btnAdvancedExport;
    QTimer *m_timer;
};
