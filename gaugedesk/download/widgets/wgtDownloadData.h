// The Data page of a connected unit: a month calendar of the unit's days with data, a summary
// of what the selection covers and the buttons that download, stop, check for new data,
// rebuild thumbnails and open the options, export and data manager. A thin view over the
// connection's DownloadData, which holds the download's whole state.
#pragma once

#include <QtCore/QDate>
#include <QtCore/QPointer>
#include <QtWidgets/QWidget>

#include <functional>

class DownloadData;
class QProgressBar;
class QLabel;
class QPushButton;
class QTextEdit;
class SCADAConnection;
class wgtCalendar;

class wgtDownloadData : public QWidget
{
    Q_OBJECT
public:
    explicit wgtDownloadData(QWidget *parent = nullptr);

    void setConnection(SCADAConnection *connection);
    // Selects today - 2 .. today (UTC) when the unit lists a file dated in those days; runs
    // once per page.
    bool selectRecentDays();
    // The current UTC date; tests replace it.
    void setTodayFunction(std::function<QDate()> today) { m_today = std::move(today); }
    QDate todayUtc() const;

    wgtCalendar *calendar() const { return m_calendar; }
    QDate lastClickedDate() const { return m_lastClickedDate; }

public slots:
    void handleValidDatesChanged(QDate first, QDate last);
    void handleSelectedDatesChanged(QDate first, QDate last);
    void handleFileDownloadNotification(QString filePath);
    void handleProgressRangeChange(bool visible, int start, int end);
    void handleProgressValueChange(int value);
    void handleStateMessageChange(QString message);
    void handleFileListingsProcessed();
    void handleDownloadComplete();
    void handleDownloadOptionsTextChanged(QString text);
    void handleDownloadButtonChanged(QString text, QString styleSheet, bool enabled);
    void handleRedrawCalendar();

    void dayClicked(QDate date);
    void on_btnDownload_clicked();
    void on_btnSelectAllDates_clicked();
    void on_btnDownloadOptions_clicked();
    void on_btnGenerateThumbnails_clicked();
    void on_btnAdvancedExport_clicked();
    void on_btnManageData_clicked();

private:
    QPointer<SCADAConnection> m_connection;
    QPointer<DownloadData> m_downloadData;
    bool m_recentCheckDone = false;
    bool m_autoDownloadActive = false;
    QDate m_lastClickedDate;
    std::function<QDate()> m_today;

    QProgressBar *m_progress;
    QLabel *m_status;
    wgtCalendar *m_calendar;
    QTextEdit *m_options;
    QPushButton *m_btnDownloadOptions, *m_btnSelectAllDates, *m_btnDownload, *m_btnGenerateThumbnails,
        *m_btnManageData, *m_btnAdvancedExport;
};
