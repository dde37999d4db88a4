// Outgoing e-mail of the identity layer: one message with one attachment is composed as an
// RFC 5322 / MIME message and written to the outbox folder, from where the computer's mail
// service sends it. The write goes on in pieces from the event loop, reporting
// uploadProgress, and ends with completed() or error().
#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

class StagedFile;

class TLSendEmail : public QObject
{
    Q_OBJECT
public:
    explicit TLSendEmail(QObject *parent = nullptr);
    ~TLSendEmail() override;

    // The outbox: by default "outbox" in the application's data folder.
    static void setOutboxFolder(const QString &folder);
    static QString outboxFolder();

    // Starts writing the message; the id comes back in uploadProgress. An empty sender
    // stands for "gaugedesk@localhost". A refused address
    // (no "@", nothing before it, a control character or a character that cannot stand in
    // a header) ends with error() at once, without a file.
    int sendEmail(const QString &sender, const QString &recipient, const QString &subject,
                  const QByteArray &body, const QByteArray &attachment, const QString &attachmentName);

    // The whole message as written. Line breaks in the subject become spaces.
    static QByteArray composeMessage(const QString &sender, const QString &recipient, const QString &subject,
                                     const QByteArray &body, const QByteArray &attachment,
                                     const QString &attachmentName);
    static bool isAcceptableAddress(const QString &address);
    // The file the last sending wrote (or writes); empty before.
    QString messageFile() const { return m_path; }

signals:
    void uploadProgress(int id, qint64 bytesSent, qint64 bytesTotal);
    void completed();
    void error();

private:
    void writePiece();
    void fail(const QString &why);

    int m_id = 0;
    QByteArray m_message;
    qint64 m_written = 0;
    QString m_path;
    StagedFile *m_file = nullptr;
};
