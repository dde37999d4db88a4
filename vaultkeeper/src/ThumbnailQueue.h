// The thumbnail day queue: days from scada (220), the desktop and the to-do file, summarised
// one at a time by a forked worker, with the "Updating thumbnails" notification open while
// days are being summarised.
#pragma once

#include <QString>
#include <QtGlobal>

#include <deque>
#include <sys/types.h>

class Vaultkeeper;

class ThumbnailQueue
{
public:
    static constexpr quint32 FinishGraceMs = 3000; // the notice of an ended worker may still be on its way

    struct ThumbnailDate {
        QString date;
        QString job;
        bool fromFile = false;
    };

    explicit ThumbnailQueue(Vaultkeeper &process);

    // Reads the to-do and completion lists at start-up.
    void loadTodoFiles();
    // Queues a day; false (logged) for a job that is not one plain folder name or a day that
    // is not a valid "yyyy-MM-dd".
    bool enqueue(const QString &job, const QString &date, bool fromFile);
    // One queue step per pass of the main loop.
    void step();
    // The worker's raw "ThumbnailManager.dayFinished" record.
    void dayFinished(const QByteArray &payload);

    int outstanding() const { return m_outstanding; }
    int queued() const { return int(m_days.size()); }
    int notificationID() const { return m_notificationID; }

private:
    void startDay(const ThumbnailDate &day);
    void finishDay(const QString &day);
    void notify(const char *token, const QString &date);

    Vaultkeeper &m_process;
    std::deque<ThumbnailDate> m_days;
    int m_outstanding = 0;
    bool m_dayFromFile = false;
    int m_notificationID = 0;
    QString m_currentDay;
    pid_t m_worker = -1;
    int m_workerFD = -1; // readable once the worker ended, whoever reaped it
    bool m_workerEnded = false;
    quint32 m_workerEndedAt = 0;
};
