// The fake HTTPS cloud server of the identity tests (fake_cloud.py) with a certificate for
// 127.0.0.1 that openssl makes for each test, and the engine pointed at it.
#pragma once

#include "TLCloudEngine.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

class FakeCloud
{
public:
    // One scripted reply; "{PORT}" in a header value becomes the server's port.
    static QJsonObject reply(int status, const QByteArray &body, const QJsonObject &headers = {})
    {
        return QJsonObject{{QStringLiteral("status"), status},
                           {QStringLiteral("body_b64"), QString::fromLatin1(body.toBase64())},
                           {QStringLiteral("headers"), headers}};
    }
    // A 200 answer of byteCount zero bytes, sent without a length until the client hangs up.
    static QJsonObject stream(qint64 byteCount)
    {
        return QJsonObject{{QStringLiteral("status"), 200}, {QStringLiteral("stream_bytes"), byteCount}};
    }
    // Reads the request and never answers.
    static QJsonObject silence() { return QJsonObject{{QStringLiteral("silent"), true}}; }
    static QJsonObject redirect(int status, const QString &location)
    {
        return reply(status, QByteArray(), {{QStringLiteral("Location"), location}});
    }

    ~FakeCloud() { stop(); }

    // Makes the certificate, starts the server with the replies and points the engine at it
    // (host 127.0.0.1, the certificate as its CA file).
    void start(const QJsonArray &replies)
    {
        ASSERT_TRUE(m_folder.isValid());
        certificate = m_folder.filePath(QStringLiteral("cloud.pem"));
        const QString key = m_folder.filePath(QStringLiteral("cloud.key"));
        QProcess openssl;
        openssl.start(QStringLiteral("openssl"),
                      {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                       QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                       QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
                       QStringLiteral("-keyout"), key, QStringLiteral("-out"), certificate,
                       QStringLiteral("-days"), QStringLiteral("1"), QStringLiteral("-subj"),
                       QStringLiteral("/CN=127.0.0.1"), QStringLiteral("-addext"),
                       QStringLiteral("subjectAltName=IP:127.0.0.1")});
        ASSERT_TRUE(openssl.waitForFinished(60000));
        ASSERT_EQ(openssl.exitCode(), 0) << openssl.readAllStandardError().toStdString();

        const QString repliesFile = m_folder.filePath(QStringLiteral("replies.json"));
        QFile file(repliesFile);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QJsonDocument(replies).toJson());
        file.close();
        m_log = m_folder.filePath(QStringLiteral("requests.jsonl"));
        m_server.start(QStringLiteral("python3"),
                       {QStringLiteral(FAKE_CLOUD_SCRIPT), QStringLiteral("--cert"), certificate,
                        QStringLiteral("--key"), key, QStringLiteral("--replies"), repliesFile,
                        QStringLiteral("--log"), m_log});
        ASSERT_TRUE(m_server.waitForStarted(30000));
        while (!m_server.canReadLine())
            ASSERT_TRUE(m_server.waitForReadyRead(30000)) << m_server.readAllStandardError().toStdString();
        port = m_server.readLine().trimmed().toInt();
        ASSERT_GT(port, 0);
        TLCloudEngine::engine().setCloudServer(QStringLiteral("127.0.0.1"), port);
        TLCloudEngine::engine().setCloudCAFile(certificate);
    }

    void stop()
    {
        if (m_server.state() != QProcess::NotRunning) {
            m_server.terminate();
            if (!m_server.waitForFinished(10000)) {
                m_server.kill();
                m_server.waitForFinished(10000);
            }
        }
        TLCloudEngine::engine().setCloudServer(QString(), 0);
        TLCloudEngine::engine().setCloudCAFile(QString());
    }

    // Every request the server received, in order.
    QList<QJsonObject> requests() const
    {
        QList<QJsonObject> found;
        QFile file(m_log);
        if (!file.open(QIODevice::ReadOnly))
            return found;
        for (const QByteArray &line : file.readAll().split('\n'))
            if (!line.trimmed().isEmpty())
                found.append(QJsonDocument::fromJson(line).object());
        return found;
    }
    // The single value of a form field of a request.
    static QString field(const QJsonObject &request, const QString &name)
    {
        const QJsonArray values = request.value(QStringLiteral("fields")).toObject().value(name).toArray();
        return values.size() == 1 ? values.first().toString() : QString();
    }
    static QString header(const QJsonObject &request, const QString &name)
    {
        const QJsonObject headers = request.value(QStringLiteral("headers")).toObject();
        for (auto it = headers.begin(); it != headers.end(); ++it)
            if (it.key().compare(name, Qt::CaseInsensitive) == 0)
                return it.value().toString();
        return QString();
    }

    QString certificate;
    int port = 0;

private:
    QTemporaryDir m_folder;
    QString m_log;
    QProcess m_server;
};

// Runs the event loop until done() holds or 30 s have passed; false then.
inline bool waitUntil(const std::function<bool()> &done)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > 30000)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
    }
    return true;
}
