// The clock changes of a unit's system log ("messages.txt") as events, and the correction
// segments built from the trusted ones. Every time stays the log's text
// ("yyyy-MM-dd hh:mm:ss", the unit's clock) and is read as UTC.
#pragma once

#include "DataFileRewriter.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <vector>

struct TimeEvent {
    QString time;
    QString newTime; // empty for the first and last rows
    bool valid = false;
    QString user; // or "<start of file>", "<end of file>"
    bool operator==(const TimeEvent &o) const
    {
        return time == o.time && newTime == o.newTime && valid == o.valid && user == o.user;
    }
};

struct TimeSegment {
    QString start, end, newStart, newEnd;
    bool operator==(const TimeSegment &o) const
    {
        return start == o.start && end == o.end && newStart == o.newStart && newEnd == o.newEnd;
    }
};

namespace TimeCorrectionLog
{
// The events of a whole log: the first timed line, each clock change with the user then
// connected, and the last long line.
QList<TimeEvent> readEvents(const QByteArray &log, bool trustFirst);
// The user text of a desktop login line; false when the line names no user.
bool loginUser(const QByteArray &line, QString *user);
// Segments from the valid events: recorded span -> true span.
QList<TimeSegment> buildSegments(const QList<TimeEvent> &events);
// "yyyy-MM-dd hh:mm:ss" read as UTC; false when it is no such time.
bool readTime(const QString &text, quint32 *seconds);
QString timeText(quint32 seconds);
// The rewriter's table: {0, 0}, two interpolated entries per segment, the end mark.
// Segments with an unreadable time are left out and named in *skipped.
std::vector<TimeCorrection> corrections(const QList<TimeSegment> &segments, QStringList *skipped = nullptr);
} // namespace TimeCorrectionLog
