// The unit's messages log "/root/data/messages.txt": one dated line per message, appended
// by the main program and its forked children alike, and trimmed at start-up.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

class Clock;

class MessagesLog
{
public:
    // An append that leaves the log larger than this ends the run.
    static constexpr qint64 MaximumSize = 0x200000;
    // Start-up trims a log larger than this.
    static constexpr qint64 TrimThreshold = 2097151;
    // Bytes of the old log's end that a trim keeps (less the partial line at their start).
    static constexpr qint64 KeptTailBytes = 16384;

    // A time the log could not be written: from the first line lost until one goes in again.
    struct Outage {
        bool active = false;
        QDateTime since; // when the first line was lost
        QString why;     // the system's reason for it
        int lostLines = 0;
    };

    // The log at a machine path, dated by the clock. An outage, when given, is kept across
    // appends: the first append that goes in after lines were lost writes a line for the
    // failure (dated when it began) and one for the recovery before its own.
    MessagesLog(const QString &machinePath, const Clock &clock, Outage *outage = nullptr);

    // The unit path of the log.
    static QString unitPath() { return QStringLiteral("/root/data/messages.txt"); }

    // One log line: "yyyy-MM-dd hh:mm:ss : text\n", the text in Latin-1.
    static QByteArray formatLine(const QDateTime &when, const QString &text);

    struct Appended {
        bool written = false; // false: the log could not be opened or written; the line is lost
        qint64 sizeAfter = 0; // the log's size right after the line went in
        bool tooLarge() const { return written && sizeAfter > MaximumSize; }
    };

    // Appends one line with a single O_APPEND write, so writers in other processes never
    // overwrite it and it never lands inside another writer's line. A line goes in whole or
    // not at all: the part of a line a full disk let in is cut off again. A log that ends
    // inside a line (a power cut during an append) has it ended first, under a lock that the
    // log's writers take in turn.
    Appended append(const QString &text) const;

    // The lines written once the log works again after an outage.
    static QString outageText(const Outage &outage);
    static QString recoveryText(const Outage &outage);

    // Bytes of the cut part's access lines a trim keeps: logins and changes of users, and
    // refusals (with the link's minute reports); the latest of each.
    static constexpr qint64 KeptLoginBytes = 49152;
    static constexpr qint64 KeptRefusalBytes = 16384;

    // When the log holds more than TrimThreshold bytes, replaces it (through a temporary
    // file, so a failure leaves it as it was) with the three marker lines around its last
    // whole lines; the access lines of the part cut away go before them under a marker of
    // their own. True when it was trimmed.
    bool trimIfTooLarge() const;

private:
    QString m_path;
    const Clock &m_clock;
    Outage *m_outage;
};
