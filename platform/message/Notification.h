// A notification: a short message with an optional progress range that PCs show while a
// condition lasts.
#pragma once

#include <QString>
#include <QtGlobal>

// A plain value holder: the constructor or the setters fill it and the getters return copies. No
// setter checks its argument or touches a field outside its own group, so whoever changes a
// notification also has to keep its last update time current. Expiry is not worked out here.
class Notification
{
public:
    // Every number starts at zero, including the timeout, so a notification meant never to expire
    // needs a negative timeout set.
    Notification() = default;
    // Last update starts equal to the timestamp.
    Notification(qint32 pid, qint32 id, quint32 timestamp, const QString &text, const QString &longText,
                 qint32 start, qint32 end, qint32 current, qint32 timeout)
        : m_pid(pid), m_id(id), m_timestamp(timestamp), m_text(text), m_longText(longText),
          m_timeout(timeout), m_start(start), m_end(end), m_current(current), m_lastUpdate(timestamp)
    {
    }

    qint32 pid() const { return m_pid; }
    qint32 id() const { return m_id; }
    quint32 timestamp() const { return m_timestamp; }
    QString text() const { return m_text; }
    QString longText() const { return m_longText; }
    qint32 timeout() const { return m_timeout; }
    qint32 start() const { return m_start; }
    qint32 end() const { return m_end; }
    qint32 current() const { return m_current; }
    quint32 lastUpdate() const { return m_lastUpdate; }

    void setPid(qint32 pid) { m_pid = pid; }
    void setID(qint32 id) { m_id = id; }
    void setText(const QString &text) { m_text = text; }
    void setLongText(const QString &text) { m_longText = text; }
    // Leaves the last update as it was; only the full constructor sets both from one value.
    void setTimestamp(quint32 timestamp) { m_timestamp = timestamp; }
    void setTimeout(qint32 timeout) { m_timeout = timeout; }
    // Stored as given: current may lie outside start and end, and start may exceed end.
    void setRange(qint32 start, qint32 end, qint32 current)
    {
        m_start = start;
        m_end = end;
        m_current = current;
    }
    void setCurrent(qint32 current) { m_current = current; }
    void setLastUpdate(quint32 lastUpdate) { m_lastUpdate = lastUpdate; }

private:
    qint32 m_pid = 0;
    qint32 m_id = 0;
    quint32 m_timestamp = 0;
    QString m_text;
    QString m_longText;
    qint32 m_timeout = 0; // seconds without update before it expires; negative: never
    qint32 m_start = 0;
    qint32 m_end = 0;
    qint32 m_current = 0;
    quint32 m_lastUpdate = 0;
};
