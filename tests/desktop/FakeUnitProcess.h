// The fake unit of hostile_unit.py as a process of the test: it serves one gaugedesk at a time on
// a free port, closes the link on request and plays hostile rounds (seeded) on request.
#pragma once

#include "UnitTestSupport.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QStandardPaths>
#include <QtCore/QString>

#include <csignal>
#include <unistd.h>

class FakeUnitProcess
{
public:
    // Starts the fake unit with the seed and the steps of each hostile round (and further
    // arguments of the script); its round lines go to `logPath`. False when python3 or the
    // script is missing or no port is announced.
    bool start(const QString &folder, int seed, int steps, const QString &logPath,
               const QStringList &more = {})
    {
        const QString python = QFile::exists(QStringLiteral("/usr/bin/python3"))
                                   ? QStringLiteral("/usr/bin/python3")
                                   : QStandardPaths::findExecutable(QStringLiteral("python3"));
        if (python.isEmpty())
            return false;
        const QString portFile = folder + QStringLiteral("/fake-unit.port");
        QFile::remove(portFile);
        m_portFile = portFile;
        m_logPath = logPath;
        if (!m_process.start(python,
                             QStringList{QStringLiteral(HOSTILE_UNIT_SCRIPT), QStringLiteral("--port-file"),
                                         portFile, QStringLiteral("--seed"), QString::number(seed),
                                         QStringLiteral("--steps"), QString::number(steps),
                                         QStringLiteral("--log"), logPath} +
                                 more,
                             {}, -1, TestProcess::Capture::OutputAndErrors))
            return false;
        const long long deadline = testNowMs() + 15000;
        while (testNowMs() < deadline && m_process.running()) {
            QFile file(portFile);
            if (file.open(QIODevice::ReadOnly)) {
                m_port = file.readAll().trimmed().toInt();
                if (m_port > 0)
                    return true;
            }
            ::usleep(50 * 1000);
        }
        return false;
    }
    int port() const { return m_port; }
    QString hostArgument() const { return QStringLiteral("127.0.0.1:%1").arg(m_port); }
    // Ends the current link at once.
    void closeLink() { m_process.signal(SIGUSR1); }
    // Plays one hostile round on the current link; it ends with the link closed.
    void hostileRound() { m_process.signal(SIGUSR2); }
    // Starts a named play ("unasked", "floods N") on the current link, which stays open.
    bool startPlay(const QString &word)
    {
        QFile file(m_portFile + QStringLiteral(".play"));
        if (!file.open(QIODevice::WriteOnly) || file.write(word.toLatin1()) != word.size())
            return false;
        file.close();
        m_process.signal(SIGUSR2);
        return true;
    }
    // Lets a play that waits go on.
    void go() { m_process.signal(SIGUSR2); }
    // Waits until the desktop has answered the end of the play named by its first word (the
    // log's "played" lines for it reach `times`).
    bool waitPlayed(const QString &word, int times, int timeoutMs)
    {
        const QByteArray played = "played " + word.section(QLatin1Char(' '), 0, 0).toLatin1() + '\n';
        const long long deadline = testNowMs() + timeoutMs;
        while (testNowMs() < deadline && m_process.running()) {
            QFile log(m_logPath);
            if (log.open(QIODevice::ReadOnly) && log.readAll().count(played) >= times)
                return true;
            ::usleep(50 * 1000);
        }
        return false;
    }
    bool running() { return m_process.running(); }
    TestProcess &process() { return m_process; }

private:
    TestProcess m_process;
    int m_port = 0;
    QString m_portFile, m_logPath;
};

// Peak and current resident memory of a process in KiB (VmHWM, VmRSS), or -1.
inline long long procStatusKiB(pid_t pid, const char *field)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(qstrlen(field)).trimmed().split(' ').first().toLongLong();
    }
    return -1;
}
