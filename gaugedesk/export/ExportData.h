// The CSV exporter of a downloaded job. This build has no export engine yet: a started
// export reports its failure through exportError().
#pragma once

#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QStringList>

struct ExportOptions {
    QString outputFileName;
    QString serialNumber;
    QString jobName;
    qint64 startTime = 0;
    qint64 endTime = 4294967295LL;
    QStringList gaugesOff;
    QStringList gaugesOn;
    bool noGaugeData = false;
    bool noHeader = false;
    qint32 sampleInterval = 60;
    bool reprocess = false;
    bool correctBadTemperatures = false;
    bool erraticTemperatureCompensation = false;
    double erraticTemperatureThreshold = 0.0;
    qint64 badTimestampShift = 0;
    qint32 timeZoneCorrection = 0;
    bool testOnly = false;
    bool lineData = false;
    bool inputData = false;
    bool systemData = false;
};

class ExportData : public QObject
{
    Q_OBJECT
public:
    ExportData(const QString &dataLocation, const QString &serialNumber, const QString &jobName,
               QObject *parent = nullptr);

    ExportOptions options;

    void findGauges();
    void startExport();

signals:
    void exportComplete();
    void exportError(QString title, QString message);

private:
    QString m_jobFolder;
};
