// The incremental data download of one unit. This build has no download engine yet: a
// started download reports its failure through the state text and downloadFailed().
#pragma once

#include <QtCore/QDate>
#include <QtCore/QObject>
#include <QtCore/QString>

class SCADAConnection;

class DownloadData : public QObject
{
    Q_OBJECT
public:
    DownloadData(SCADAConnection *connection, QObject *parent);

    void requestStorageLocation();
    QDate firstValidDate() const { return m_first; }
    QDate lastValidDate() const { return m_last; }
    void setSelectedDates(const QDate &first, const QDate &last);
    void startDownload();

public slots:
    void timerTimeout();

signals:
    void fileListingsProcessed();
    void downloadComplete();
    // The download gave up for good; no downloadComplete() follows.
    void downloadFailed(QString reason);
    void progressValueChange(int value);
    void stateMessageChange(QString text);
    void selectedDatesChanged(QDate first, QDate last);
    void fileDownloadNotification(QString filePath);

private:
    void fail(const QString &reason);

    SCADAConnection *m_connection;
    QDate m_first, m_last;
};
