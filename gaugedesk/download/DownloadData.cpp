// Data download: reports failure until the download engine is built.
#include "DownloadData.h"

#include <QtCore/QTimer>

DownloadData::DownloadData(SCADAConnection *connection, QObject *parent) : QObject(parent), m_connection(connection)
{
}

void DownloadData::fail(const QString &reason)
{
    QTimer::singleShot(0, this, [this, reason] {
        emit stateMessageChange(reason);
        emit downloadFailed(reason);
    });
}

void DownloadData::requestStorageLocation()
{
    emit stateMessageChange(QStringLiteral("Getting storage location"));
    fail(QStringLiteral("Data download is not available in this build."));
}

void DownloadData::setSelectedDates(const QDate &first, const QDate &last)
{
    m_first = first;
    m_last = last;
    emit selectedDatesChanged(first, last);
}

void DownloadData::startDownload()
{
    fail(QStringLiteral("Data download is not available in this build."));
}

void DownloadData::timerTimeout()
{
}
