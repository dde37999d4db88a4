// A log sink for tests that keeps every line as "label: text".
#pragma once

#include "LogSink.h"

#include <QStringList>

class CollectingLog : public LogSink
{
public:
    void log(const QString &label, const QString &text) override
    {
        lines.append(label + QStringLiteral(": ") + text);
    }

    bool containsLine(const QString &line) const { return lines.contains(line); }

    // The lines that contain the fragment.
    QStringList matching(const QString &fragment) const { return lines.filter(fragment); }

    QStringList lines;
};
