// Re-exports two gauges of a job whose coefficient files were swapped for a while: the
// export engine runs in reprocessing mode on the pair over the chosen window, widened by a
// day on each side.
#pragma once

#include "ExportData.h"

#include <QDateTime>
#include <QMap>
#include <QPointer>
#include <QStringList>
#include <QWidget>

class QComboBox;
class QLineEdit;
class QProgressBar;
class QPushButton;

class wgtReprocessSwappedCOE : public QWidget
{
    Q_OBJECT
public:
    wgtReprocessSwappedCOE(const QString &dataFolder, const QString &serialNumber, const QString &jobName,
                           QWidget *parent = nullptr);
    ~wgtReprocessSwappedCOE() override;

    const QStringList &gauges() const { return gaugeKeys; }
    ExportData *currentExport() const { return m_export; }

signals:
    void closed();

public slots:
    void handleProgressValue(int percent);
    void handleExportComplete();
    void handleExportError(QString title, QString message);
    void on_btnCorrect_clicked();
    void on_btnCancel_clicked();

private:
    void fill();
    QString displayName(const QString &key) const;
    void runEnded();

    QString dataFolder, serialNumber, jobName;
    QStringList gaugeKeys;
    QMap<QString, QString> gaugeLabels;
    QDateTime firstDay, lastDay;

    QComboBox *cmbGauge1, *cmbGauge2;
    QLineEdit *txtStartTime, *txtEndTime;
    QProgressBar *progress;
    QPushButton *btnCorrect, *btnCancel;
    QPointer<ExportData> m_export;
};
