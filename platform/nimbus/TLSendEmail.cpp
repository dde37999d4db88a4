/*
 * Builds an e-mail as a MIME message and writes it as an .eml file into the outbox folder; nothing
 * here talks to a mail server. sendEmail composes the whole message in memory, opens the file and
 * returns an id, then writePiece runs from the event loop, writing and reporting one piece per
 * turn until it commits. Failures at either stage go through fail, which drops the file and text
 * and signals error on a later turn. The thread therefore needs a running event loop, and one
 * object carries one message at a time.
 */
#include "TLSendEmail.h"

#include "StagedFile.h"

#include <QAtomicInt>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QLocale>
#include <QStandardPaths>
#include <QTimer>
#include <QUuid>

#include <cstdio>

namespace
{
// One folder setting for the whole process, shared by all TLSendEmail objects. As a function-local
// static it is constructed on first use, whatever the order of static initialisation.
QString &outboxSetting()
{
    static QString folder;
    return folder;
}

// Shared by all objects, so ids differ within the process; the file name relies on that too.
QAtomicInt nextId{1};

// The most that is written before control returns to the event loop. A message of 150000 bytes
// goes as 65536, 65536 and 18928.
constexpr qint64 PieceBytes = 64 * 1024;

// A header value: ASCII as it is, anything else as one RFC 2047 encoded word.
QByteArray headerText(const QString &text)
{
    const QByteArray utf8 = text.toUtf8();
    bool plain = true;
    // The cast makes UTF-8 bytes above 0x7f compare as large values where char is signed. Control
    // characters also force the encoded form, so a raw line break cannot end the header early.
    for (char c : utf8)
        if (uchar(c) < 0x20 || uchar(c) > 0x7e)
            plain = false;
    if (plain)
        return utf8;
    return "=?UTF-8?B?" + utf8.toBase64() + "?=";
}

// Lines of 76 characters, each ended by CRLF, the last one too; empty input gives empty output.
// 100 bytes become 136 characters, split 76 and 60, and with two line ends make 140, exactly what
// is reserved.
QByteArray wrappedBase64(const QByteArray &bytes)
{
    const QByteArray b64 = bytes.toBase64();
    QByteArray out;
    out.reserve(b64.size() + b64.size() / 76 * 2 + 2);
    for (qsizetype i = 0; i < b64.size(); i += 76) {
        out += b64.mid(i, 76);
        out += "\r\n";
    }
    return out;
}

// The attachment name as a quoted parameter: path parts, quotes, backslashes and control
// characters are dropped; a non-ASCII name also goes as RFC 2231 "filename*".
QByteArray fileNameParameters(const QString &name)
{
    QString clean;
    // Without a slash lastIndexOf gives -1, so mid starts at 0 and keeps the whole name.
    for (QChar c : name.mid(name.lastIndexOf(QLatin1Char('/')) + 1))
        if (c != QLatin1Char('"') && c != QLatin1Char('\\') && c.category() != QChar::Other_Control)
            clean += c;
    if (clean.isEmpty())
        clean = QStringLiteral("attachment");
    const QByteArray utf8 = clean.toUtf8();
    bool ascii = true;
    for (char c : utf8)
        if (uchar(c) > 0x7e)
            ascii = false;
    if (ascii)
        return "name=\"" + utf8 + "\"";
    return "name=\"" + headerText(clean) + "\"";
}

// The sign is written apart from the absolute offset, so minus 210 minutes gives "-0330". The C
// locale keeps day and month names English whatever the user's language.
QByteArray rfc5322Date(const QDateTime &now)
{
    const QDateTime local = now.toLocalTime();
    const int offset = local.offsetFromUtc() / 60;
    char zone[16];
    std::snprintf(zone, sizeof zone, "%c%02d%02d", offset < 0 ? '-' : '+', qAbs(offset) / 60,
                  qAbs(offset) % 60);
    return QLocale::c().toString(local, QStringLiteral("ddd, dd MMM yyyy hh:mm:ss ")).toLatin1() + zone;
}
} // namespace

TLSendEmail::TLSendEmail(QObject *parent) : QObject(parent) {}

TLSendEmail::~TLSendEmail()
{
    delete m_file;
}

void TLSendEmail::setOutboxFolder(const QString &folder)
{
    outboxSetting() = folder;
}

QString TLSendEmail::outboxFolder()
{
    if (!outboxSetting().isEmpty())
        return outboxSetting();
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/outbox");
}

bool TLSendEmail::isAcceptableAddress(const QString &address)
{
    // Refuses both a missing '@' (-1) and an empty part before it (0).
    const int at = address.indexOf(QLatin1Char('@'));
    if (at <= 0)
        return false;
    // These characters could close the angle brackets the address is put in, add a second address
    // or start a new header line.
    for (QChar c : address)
        if (c.category() == QChar::Other_Control || c == QLatin1Char('<') || c == QLatin1Char('>') ||
            c == QLatin1Char(',') || c == QLatin1Char(';') || c == QLatin1Char('"') || c.isSpace())
            return false;
    return true;
}

QByteArray TLSendEmail::composeMessage(const QString &sender, const QString &recipient,
                                       const QString &subject, const QByteArray &body,
                                       const QByteArray &attachment, const QString &attachmentName)
{
    QString oneLine = subject;
    for (QChar &c : oneLine)
        if (c == QLatin1Char('\r') || c == QLatin1Char('\n') || c.category() == QChar::Other_Control)
            c = QLatin1Char(' ');
    // The underscore is not in the base64 alphabet, so this boundary cannot occur inside the
    // encoded parts.
    const QByteArray boundary = "=_nimbus_" + QUuid::createUuid().toByteArray(QUuid::Id128);
    const QByteArray domain = sender.mid(sender.indexOf(QLatin1Char('@')) + 1).toUtf8();
    QByteArray m;
    m += "From: <" + sender.toUtf8() + ">\r\n";
    m += "To: <" + recipient.toUtf8() + ">\r\n";
    m += "Subject: " + headerText(oneLine) + "\r\n";
    m += "Date: " + rfc5322Date(QDateTime::currentDateTime()) + "\r\n";
    m += "Message-ID: <" + QUuid::createUuid().toByteArray(QUuid::Id128) + "@" +
         (domain.isEmpty() ? QByteArray("localhost") : domain) + ">\r\n";
    m += "MIME-Version: 1.0\r\n";
    m += "Content-Type: multipart/mixed; boundary=\"" + boundary + "\"\r\n\r\n";
    m += "--" + boundary + "\r\n";
    m += "Content-Type: text/plain; charset=UTF-8\r\nContent-Transfer-Encoding: base64\r\n\r\n";
    m += wrappedBase64(body);
    // A notice without attachment (no data, no name) is the text part alone.
    if (!attachment.isEmpty() || !attachmentName.isEmpty()) {
        m += "--" + boundary + "\r\n";
        const QByteArray name = fileNameParameters(attachmentName);
        m += "Content-Type: application/octet-stream; " + name + "\r\n";
        m += "Content-Transfer-Encoding: base64\r\n";
        // The prefix turns name="a.pdf" into filename="a.pdf", so both headers carry the same
        // cleaned name.
        m += "Content-Disposition: attachment; file" + name + "\r\n\r\n";
        m += wrappedBase64(attachment);
    }
    m += "--" + boundary + "--\r\n";
    return m;
}

int TLSendEmail::sendEmail(const QString &sender, const QString &recipient, const QString &subject,
                           const QByteArray &body, const QByteArray &attachment,
                           const QString &attachmentName)
{
    // Drawn before any check, so a refused message has an id to return as well.
    m_id = nextId.fetchAndAddRelaxed(1);
    delete m_file;
    m_file = nullptr;
    m_written = 0;
    m_message.clear();
    // Without a sender the message comes from this computer.
    const QString from = sender.isEmpty() ? QStringLiteral("gaugedesk@localhost") : sender;
    if (!isAcceptableAddress(recipient) || !isAcceptableAddress(from)) {
        fail(QStringLiteral("refused address"));
        return m_id;
    }
    m_message = composeMessage(from, recipient, subject, body, attachment, attachmentName);
    const QString folder = outboxFolder();
    QDir().mkpath(folder);
    // The UTC second, the process id and the message id together keep messages of parallel
    // programs and of the same second apart.
    m_path = QStringLiteral("%1/%2-%3-%4.eml")
                 .arg(folder, QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-hhmmss")))
                 .arg(QCoreApplication::applicationPid())
                 .arg(m_id);
    m_file = new StagedFile(m_path);
    m_file->setPermissions(StagedFile::ownerOnly());
    if (!m_file->open()) {
        fail(m_file->errorString());
        return m_id;
    }
    // The first piece waits for the event loop, so the caller has the id before the first
    // uploadProgress.
    QTimer::singleShot(0, this, &TLSendEmail::writePiece);
    return m_id;
}

void TLSendEmail::writePiece()
{
    // No file is held after a failure or a finished message, so a call that comes then does
    // nothing.
    if (!m_file)
        return;
    const qint64 n = qMin(PieceBytes, qint64(m_message.size()) - m_written);
    if (n > 0 && !m_file->write(m_message.constData() + m_written, n)) {
        fail(m_file->errorString());
        return;
    }
    m_written += n;
    emit uploadProgress(m_id, m_written, m_message.size());
    if (m_written < m_message.size()) {
        QTimer::singleShot(0, this, &TLSendEmail::writePiece);
        return;
    }
    if (!m_file->commit()) {
        fail(m_file->errorString());
        return;
    }
    // Everything is released before completed() goes out as the last step, so a connected slot may
    // call sendEmail on this object again.
    delete m_file;
    m_file = nullptr;
    m_message.clear();
    emit completed();
}

void TLSendEmail::fail(const QString &why)
{
    qWarning("TLSendEmail: the message was not written: %s", qPrintable(why));
    delete m_file;
    m_file = nullptr;
    m_message.clear();
    // Deferred because sendEmail calls fail before it returns: the caller gets the id first, then
    // the signal.
    QTimer::singleShot(0, this, &TLSendEmail::error);
}
