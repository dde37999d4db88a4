#include "TimeCorrectionLog.h"

#include <QDateTime>
#include <QStringList>
#include <QTimeZone>

namespace
{
QString cut(const QByteArray &line, int from, int count)
{
    return from < line.size() ? QString::fromLatin1(line.mid(from, count)) : QString();
}

// The text after `marker`, found only above position 0.
bool after(const QByteArray &line, const QByteArray &marker, QByteArray *rest)
{
    const int at = line.indexOf(marker);
    if (at <= 0)
        return false;
    *rest = line.mid(at + marker.size());
    return true;
}

QByteArray beforeLastQuote(const QByteArray &text)
{
    const int quote = text.lastIndexOf('"');
    return quote > 0 ? text.left(quote) : text;
}
} // namespace

bool TimeCorrectionLog::loginUser(const QByteArray &line, QString *user)
{
    QByteArray userPart;
    if (!after(line, QByteArrayLiteral(", user:\""), &userPart))
        return false;
    const int companyAt = userPart.indexOf(QByteArrayLiteral("\", company:"));
    if (companyAt >= 0)
        userPart = userPart.left(companyAt);
    QByteArray company, group;
    if (after(line, QByteArrayLiteral("\", company:\""), &company)) {
        const int groupAt = company.indexOf(QByteArrayLiteral("\", group:"));
        company = groupAt >= 0 ? company.left(groupAt) : beforeLastQuote(company);
    }
    if (after(line, QByteArrayLiteral(", group:\""), &group))
        group = beforeLastQuote(group);
    QString text = QString::fromLatin1(userPart);
    if (!company.isEmpty())
        text += QStringLiteral(" / %1").arg(QString::fromLatin1(company));
    if (!group.isEmpty())
        text += QStringLiteral(" / %1").arg(QString::fromLatin1(group));
    *user = text;
    return true;
}

QList<TimeEvent> TimeCorrectionLog::readEvents(const QByteArray &log, bool trustFirst)
{
    QList<TimeEvent> events;
    QString user = QStringLiteral("Unknown user");
    QByteArray lastLong;
    bool lookingForFirst = true;
    for (QByteArray line : log.split('\n')) {
        line = line.trimmed();
        if (line.size() > 19)
            lastLong = line;
        if (lookingForFirst) {
            if (line.startsWith("***") || line.isEmpty())
                continue;
            lookingForFirst = false;
            events << TimeEvent{cut(line, 0, 19), QString(), trustFirst, QStringLiteral("<start of file>")};
        }
        if (line.indexOf(" : Connected PC ") > 0) {
            loginUser(line, &user);
        } else if (line.indexOf(" : NTP SERVER TIME UPDATE") > 0) {
            user = QStringLiteral("SYSTEM");
        }
        if (line.indexOf("System time change: was ") > 0)
            events << TimeEvent{cut(line, 46, 19), cut(line, 71, 19), true, user};
    }
    if (!lastLong.isEmpty())
        events << TimeEvent{cut(lastLong, 0, 19), QString(), false, QStringLiteral("<end of file>")};
    return events;
}

bool TimeCorrectionLog::readTime(const QString &text, quint32 *seconds)
{
    const QDateTime t = QDateTime::fromString(text, QStringLiteral("yyyy-MM-dd hh:mm:ss"));
    if (!t.isValid())
        return false;
    const qint64 s = QDateTime(t.date(), t.time(), QTimeZone::utc()).toSecsSinceEpoch();
    if (s < 0 || s > qint64(0xFFFFFFFFu))
        return false;
    *seconds = quint32(s);
    return true;
}

QString TimeCorrectionLog::timeText(quint32 seconds)
{
    return QDateTime::fromSecsSinceEpoch(seconds, QTimeZone::utc())
        .toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
}

QList<TimeSegment> TimeCorrectionLog::buildSegments(const QList<TimeEvent> &events)
{
    QList<TimeSegment> segments;
    if (events.isEmpty())
        return segments;
    const QString first = events.first().time;
    QString last;
    bool havePrevious = false, added = false;
    QString previousTime, previousNew = timeText(0xFFFFFFFFu);
    for (const TimeEvent &event : events) {
        last = event.time;
        if (!event.valid)
            continue;
        const QString n = event.newTime.isEmpty() ? event.time : event.newTime;
        if (havePrevious) {
            if (!added)
                segments << TimeSegment{first, previousTime, first, previousNew};
            segments << TimeSegment{previousNew, event.time, previousNew, n};
            added = true;
        }
        havePrevious = true;
        previousTime = event.time;
        previousNew = n;
    }
    segments << TimeSegment{previousNew, last, previousNew, last};
    return segments;
}

std::vector<TimeCorrection> TimeCorrectionLog::corrections(const QList<TimeSegment> &segments,
                                                           QStringList *skipped)
{
    std::vector<TimeCorrection> table;
    table.push_back({0, 0, false});
    for (const TimeSegment &s : segments) {
        quint32 start, end, newStart, newEnd;
        if (!readTime(s.start, &start) || !readTime(s.end, &end) || !readTime(s.newStart, &newStart) ||
            !readTime(s.newEnd, &newEnd)) {
            if (skipped)
                *skipped << QStringLiteral("%1 - %2").arg(s.start, s.end);
            continue;
        }
        table.push_back({start, qint32(qint64(newStart) - qint64(start)), true});
        table.push_back({end, qint32(qint64(newEnd) - qint64(end)), true});
    }
    table.push_back({DataFileRewriter::EndMark, 0, false});
    return table;
}
