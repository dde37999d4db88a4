// Runs gaugedesk-cli and small peer programs as real processes for the tests: a fresh
// working folder with HOME inside it, a pinned time zone, loopback ports only.
#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QProcess>
#include <QtCore/QProcessEnvironment>
#include <QtCore/QStringList>
#include <QtCore/QTemporaryDir>

#include <cstdlib>
#include <grp.h>

#include <unistd.h>

// Starts the command-line program and its peer scripts as child processes and gathers what they
// leave behind. A test makes a workspace, writes the unit's configuration into it, starts a peer
// with that path and hands the peer's port to the run, which returns exit status and both output
// streams in one result. The peer must be listening before the run starts, so its start call
// blocks until a port is known. Destructors clean up: the peer is killed and the folder removed. A
// status of -1 means there is no exit code to report.
struct CliResult {
    int status = -1;
    bool finished = false;
    QByteArray out;
    QByteArray err;
};

// A peer program (the fake unit or the relay) that prints "PORT <n>" once it listens.
class PeerProcess
{
public:
    ~PeerProcess() { stop(); }

    // The deadline applies twice, once to starting and once to the wait for the port, so 30000 can
    // mean about 60 seconds. The port line must be the peer's first output, because the text read
    // so far is kept and tested from its beginning.
    bool start(const QStringList &arguments, int deadlineMs = 30000)
    {
        m_process.setProcessChannelMode(QProcess::SeparateChannels);
        m_process.start(QStringLiteral("python3"), arguments);
        if (!m_process.waitForStarted(deadlineMs))
            return false;
        QElapsedTimer clock;
        clock.start();
        QByteArray line;
        while (clock.elapsed() < deadlineMs) {
            if (m_process.canReadLine() || m_process.waitForReadyRead(200)) {
                line += m_process.readLine();
                if (line.startsWith("PORT ")) {
                    m_port = line.mid(5).trimmed().toInt();
                    // toInt gives 0 for text that is not a number, which counts as a failed start.
                    return m_port > 0;
                }
            }
            // A peer that has ended prints nothing more, so give up now instead of sitting out the
            // deadline.
            if (m_process.state() != QProcess::Running)
                break;
        }
        m_failure = m_process.readAllStandardError();
        return false;
    }
    void stop()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill(); // our own child, by its pid
            m_process.waitForFinished(5000);
        }
    }
    int port() const { return m_port; }
    // What the peer wrote on standard error when it failed to start.
    QByteArray failure() const { return m_failure; }

private:
    QByteArray m_failure;
    QProcess m_process;
    int m_port = 0;
};

inline QString cliProgram()
{
    const char *bin = std::getenv("UNIT_BIN_DIR");
    return QString::fromLocal8Bit(bin ? bin : ".") + QStringLiteral("/gaugedesk-cli");
}

// A fresh working folder; HOME points into it.
class CliWorkspace
{
public:
    CliWorkspace() : m_dir(QDir::tempPath() + QStringLiteral("/gaugedesk-cli-XXXXXX")) {}
    QString path() const { return m_dir.path(); }
    QString file(const QString &name) const { return m_dir.filePath(name); }
    QString dataFolder() const { return m_dir.filePath(QStringLiteral("data")); }

    bool write(const QString &name, const QByteArray &bytes) const
    {
        QFile f(file(name));
        return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
    }
    QByteArray read(const QString &name) const
    {
        // QTemporaryDir::filePath refuses absolute names, so a full path is opened as it stands. A
        // missing file reads as empty, so a test that must tell the two apart checks for existence
        // as well.
        QFile f(name.startsWith(QLatin1Char('/')) ? name : file(name));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    QString writeUnit(const QJsonObject &config) const
    {
        write(QStringLiteral("unit.json"), QJsonDocument(config).toJson());
        return file(QStringLiteral("unit.json"));
    }

    // withoutReader: standard output is a pipe whose reading end is closed.
    CliResult run(const QStringList &arguments, const QString &timeZone = QStringLiteral("UTC"),
                  int deadlineMs = 40000, bool withoutReader = false) const
    {
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), path());
        env.insert(QStringLiteral("TZ"), timeZone);
        env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
        process.setProcessEnvironment(env);
        process.setWorkingDirectory(path());
        // Only root can drop to another user here; under any other user the flag changes nothing
        // in the child.
        const bool dropRoot = m_unprivileged && ::geteuid() == 0;
        if (withoutReader || dropRoot)
            process.setChildProcessModifier([withoutReader, dropRoot] {
                // The modifier runs between fork and exec, after QProcess has set up the channels,
                // so this pipe replaces QProcess's own and result.out stays empty.
                if (withoutReader) {
                    int ends[2];
                    if (::pipe(ends) == 0) {
                        ::close(ends[0]);
                        ::dup2(ends[1], STDOUT_FILENO);
                        ::close(ends[1]);
                    }
                }
                // Groups and gid go first: once setuid has succeeded, the process may no longer
                // change them. _exit leaves without running exit handlers copied from the test
                // process, and 126 then appears as the status.
                if (dropRoot &&
                    (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0))
                    ::_exit(126);
            });
        process.start(cliProgram(), arguments);
        CliResult result;
        if (!process.waitForStarted(deadlineMs))
            return result;
        result.finished = process.waitForFinished(deadlineMs);
        if (!result.finished) {
            process.kill();
            process.waitForFinished(5000);
        }
        // After a signal exitCode has no meaning, so a crash gives -1 with finished true, and a
        // run killed at the deadline gives -1 with finished false.
        result.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        result.out = process.readAllStandardOutput();
        result.err = process.readAllStandardError();
        return result;
    }

    // Runs the program as an unprivileged user (root reads every folder): the workspace is
    // opened to others.
    void runUnprivileged()
    {
        // Nothing is run here: the flag takes effect in later calls of run, so this must come
        // before them.
        m_unprivileged = true;
        QFile::setPermissions(path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                          QFileDevice::ExeOwner | QFileDevice::ReadOther |
                                          QFileDevice::WriteOther | QFileDevice::ExeOther);
    }

private:
    QTemporaryDir m_dir;
    bool m_unprivileged = false;
};
