// Shared bits of the link process tests: a process without a bus that keeps its log lines.
#pragma once

#include "LinkProcess.h"

#include "SystemActions.h"
#include <QByteArray>
#include <QList>

#include <cstdio>

struct LoggingProcess {
    explicit LoggingProcess(Clock &clock = Clock::system()) : process(clock)
    {
        process.setLogHook([this](const QByteArray &line) { lines << line; });
    }
    int count(const QByteArray &text) const
    {
        int n = 0;
        for (const QByteArray &line : lines)
            n += line.contains(text) ? 1 : 0;
        return n;
    }
    LinkProcess process;
    QList<QByteArray> lines;
};

// Runs a Python script with the system's Python; its standard output, or a null array when
// it failed (the reason in *error).
inline QByteArray runPython(const QByteArray &script, QString *error)
{
    SystemActions::RunOptions options;
    options.timeoutMs = 60000;
    const SystemActions::Result result = SystemActions::run(
        QStringLiteral(LINK_TEST_PYTHON), {QStringLiteral("-c"), QString::fromUtf8(script)}, options);
    if (!result.succeeded()) {
        *error = result.errorText + QLatin1Char(' ') + QString::fromUtf8(result.errors);
        return QByteArray();
    }
    return result.output.isNull() ? QByteArray("") : result.output;
}

inline bool pythonHas(const char *module)
{
    QString error;
    const bool has = !runPython(QByteArray("import ") + module, &error).isNull();
    if (!has)
        fprintf(stderr, "python3 cannot import %s: %s\n", module, error.toLocal8Bit().constData());
    return has;
}
