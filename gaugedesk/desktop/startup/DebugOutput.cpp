/*
 * Turns diagnostic messages into finished lines and writes them to standard error or syslog. After
 * install(), Qt's messages reach desktopMessageHandler directly, DeskLog lines enter it as debug
 * messages, and debugPrintf gets there through qDebug. The handler takes its text from formatLine
 * and its channel from the shared g_toStderr. That flag has to be set before install(), which
 * opens syslog only when the flag is off.
 */
#include "DebugOutput.h"

#include "DeskLog.h"

#include <QtCore/QTextStream>

#include <cstdarg>
#include <cstdio>
#include <syslog.h>

namespace
{
bool g_toStderr = false;
} // namespace

namespace DebugOutput
{
QString formatLine(QtMsgType type, const QString &message)
{
    switch (type) {
    case QtDebugMsg:
    case QtInfoMsg:
        return message + QLatin1Char('\n');
    case QtWarningMsg:
        if (message.contains(QLatin1String("QSslSocket: cannot")) &&
            message.contains(QLatin1String("resolve")))
            return QString();
        return QStringLiteral("Warning: %1\n").arg(message);
    case QtCriticalMsg:
        return QStringLiteral("Critical: %1\n").arg(message);
    case QtFatalMsg:
        return QStringLiteral("Fatal: %1\n").arg(message);
    }
    return message + QLatin1Char('\n');
}

void setToStderr(bool toStderr)
{
    g_toStderr = toStderr;
}

bool toStderr()
{
    return g_toStderr;
}

void install()
{
    if (!g_toStderr)
        openlog("gaugedesk", LOG_PID, LOG_USER);
    qInstallMessageHandler(desktopMessageHandler);
    DeskLog::setHandler(
        [](const QString &line) { desktopMessageHandler(QtDebugMsg, QMessageLogContext(), line); });
    DeskLog::setThinned(true);
}
} // namespace DebugOutput

void desktopMessageHandler(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    const QString line = DebugOutput::formatLine(type, message);
    // An empty result is formatLine's sign that the message is to be dropped.
    if (line.isEmpty())
        return;
    if (g_toStderr) {
        QTextStream err(stderr);
        err << line;
        err.flush();
    } else {
        const int priority = type == QtDebugMsg || type == QtInfoMsg ? LOG_DEBUG
                             : type == QtWarningMsg                  ? LOG_WARNING
                                                                     : LOG_ERR;
        // chopped(1) removes the newline that formatLine appended, and the fixed "%s" keeps
        // percent signs in a message from being read as conversions.
        syslog(priority, "%s", line.chopped(1).toUtf8().constData());
    }
    if (type == QtFatalMsg)
        abort();
}

void debugPrintf(const char *, const char *format, ...)
{
    char buffer[65536];
    va_list args;
    va_start(args, format);
    vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    qDebug("%s", buffer);
}
