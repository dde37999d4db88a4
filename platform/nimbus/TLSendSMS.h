// Outgoing text messages of the identity layer: one message is written as a small text file
// ("To:" and "Date:" header lines, an empty line, the UTF-8 text) into the e-mail outbox
// (TLSendEmail::outboxFolder()), from where the computer's gateway sends it.
#pragma once

#include <QObject>
#include <QString>

class TLSendSMS : public QObject
{
    Q_OBJECT
public:
    explicit TLSendSMS(QObject *parent = nullptr);

    // Writes the message; a refused number (anything but digits, spaces, "+", "-", "(", ")",
    // or no digit) or a failed write ends with error(), else completed(), both from the event loop.
    void sendSMS(const QString &phone, const QString &text);
    static bool isAcceptableNumber(const QString &phone);
    static QByteArray composeMessage(const QString &phone, const QString &text);
    // The file the last sending wrote; empty before or when it failed.
    QString messageFile() const { return m_path; }

signals:
    void completed();
    void error();

private:
    QString m_path;
};
