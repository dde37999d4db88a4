// modem-sim's control socket from a test.
#pragma once

#include "UnitTestSupport.h"

#include <QByteArray>
#include <QFile>
#include <QStringList>

#include <algorithm>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

// One line to modem-sim's control socket; the reply lines before "end".
inline QStringList modemControl(const QString &socketPath, const QByteArray &command)
{
    const QByteArray path = QFile::encodeName(socketPath);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // At most one byte less than sun_path is copied; the zeroed structure then supplies the
    // terminator. A longer path is cut short.
    memcpy(address.sun_path, path.constData(), std::min<size_t>(path.size(), sizeof address.sun_path - 1));
    const int s = socket(AF_UNIX, SOCK_STREAM, 0);
    if (s < 0 || ::connect(s, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        if (s >= 0)
            close(s);
        return {QStringLiteral("error: no simulator")};
    }
    const QByteArray line = command + '\n';
    (void)!write(s, line.constData(), size_t(line.size()));
    QByteArray reply;
    const long long deadline = testNowMs() + 10000;
    // The reply may arrive in pieces, so reading goes on until the closing "end" line, the end of
    // the stream, an error or the 10 s deadline.
    while (!reply.endsWith("end\n") && testNowMs() < deadline) {
        char buffer[4096];
        const ssize_t n = read(s, buffer, sizeof buffer);
        if (n <= 0)
            break;
        reply.append(buffer, int(n));
    }
    close(s);
    // "a\nb\nend\n" becomes "a" and "b". A reply that broke off before "end" still returns the
    // lines received.
    QStringList lines = QString::fromLatin1(reply).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    if (!lines.isEmpty() && lines.last() == QLatin1String("end"))
        lines.removeLast();
    return lines;
}
