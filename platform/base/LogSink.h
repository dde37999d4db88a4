// Where shared library code reports what went wrong. Libraries never print: the unit
// passes a sink that writes to its debug target, the desktop its own log, tests collect.
#pragma once

#include <QString>

class LogSink
{
public:
    virtual ~LogSink() = default;

    // One line of text from the named component (as a rule the class name).
    virtual void log(const QString &label, const QString &text) = 0;

    // A sink that drops everything.
    static LogSink &discard();
};
