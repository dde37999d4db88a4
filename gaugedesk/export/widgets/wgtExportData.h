// The CSV export of a downloaded job: serial number, job, gauges and kinds of data, interval,
// time range and zone, then the export in short slices with its progress; CANCEL stops a run.
// Entry i of the zone list is UTC + (i - 12) h in every season, and the time editors show and
// read wall-clock times of that zone.
#pragma once

#include <QtWidgets/QWidget>

class ExportData;
class QCheckBox;
class QComboBox;
class QDateTimeEdit;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QTableWidget;
class QTableWidgetItem;

class wgtExportData : public QWidget
{
    Q_OBJECT
public:
    wgtExportData(const QString &dataFolder, const QString &serialNumber, const QString &jobName,
                  QWidget *parent = nullptr);
    ~wgtExportData() override;

    ExportData *exportData() const { return m_export; }
    bool isExporting() const { return m_exporting; }
    // Seconds of one slice of the export (20 ms here, so the window stays responsive).
    static constexpr int SliceBudgetMs = 20;
    // The 27 zone texts and the 14 interval texts with their seconds.
    static QStringList timezoneNames();
    static QStringList intervalNames();
    static int intervalSeconds(int index);

signals:
    void closed();

public slots:
    void handleExportComplete();
    void handleProgressValue(int value);
    void handleExportError(QString title, QString message);
    void handleExportCancelled();
    void on_btnFullRange_clicked();
    void on_btnFindJobs_clicked();
    void on_btnExportData_clicked();
    void on_btnFindGauges_clicked();
    void on_chkReprocessRaw_clicked();
    void on_chkTemperatureStdMax_clicked();
    void on_chkFixStartDate_clicked(bool checked);
    void on_cmbTimezone_currentIndexChanged(int index);
    void on_table_itemDoubleClicked(QTableWidgetItem *item);
    void on_btnCancel_clicked();
    void on_btnConfigureReprocess_clicked();
    void on_btnLastDay_clicked();

protected:
    void hideEvent(QHideEvent *event) override;

private:
    void buildForm();
    void showTime(QDateTimeEdit *editor, qint64 utc) const;
    qint64 readTime(QDateTimeEdit *editor, bool centuryFix) const;
    void readCategorySwitches();
    void setBusy(bool busy);
    void endRun();

    ExportData *m_export;
    QString m_dataFolder;
    QString m_savedExportStyle, m_savedCancelStyle;
    bool m_exporting = false;
    qint32 m_zoneOffset = 0;

    QComboBox *cmbSerialNumber, *cmbJob, *cmbTimezone, *cmbSampleInterval;
    QLabel *lblJob, *lblInfo, *lblTemperatureStdMax, *lblFixStartDate;
    QPushButton *btnFindJobs, *btnFindGauges, *btnConfigureReprocess, *btnFullRange, *btnLastDay,
        *btnExportData, *btnCancel;
    QWidget *widget, *widgetBlank;
    QTableWidget *table;
    QCheckBox *chkSystemData, *chkLineData, *chkWireless, *chkMorningstarRD1, *chkExportInputs, *chkTarvix,
        *chkTarvixSystemInfo, *chkReprocessRaw, *chkRegenerateCalcData, *chkCorrectBadTemperature,
        *chkTemperatureStdMax, *chkFixStartDate, *chkForceDSTOff;
    QLineEdit *txtTemperatureStdMax;
    QDateTimeEdit *dteFixStartDate, *dtStart, *dtEnd;
    QProgressBar *progress;
};
