// CSV export: reports failure until the export engine is built.
#include "ExportData.h"

#include <QtCore/QTimer>

ExportData::ExportData(const QString &dataLocation, const QString &serialNumber, const QString &jobName,
                       QObject *parent)
    : QObject(parent), m_jobFolder(QStringLiteral("%1/SN_%2/%3").arg(dataLocation, serialNumber, jobName))
{
}

void ExportData::findGauges()
{
}

void ExportData::startExport()
{
    QTimer::singleShot(0, this, [this] {
        emit exportError(QStringLiteral("Export Failed"), QStringLiteral("Data export is not available in this build."));
    });
}
