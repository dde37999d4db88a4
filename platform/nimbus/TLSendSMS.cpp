/*
 * Checks the number, composes the message and writes it in one call into the outbox folder that
 * TLSendEmail also uses. The path is kept for messageFile() only after a successful write. Either
 * result is signalled through a zero timer, so a caller can still connect to completed() or
 * error() after sendSMS() has returned.
 */
#include "TLSendSMS.h"

#include "StagedFile.h"
#include "TLSendEmail.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QTimer>
#include <QUuid>

TLSendSMS::TLSendSMS(QObject *parent) : QObject(parent) {}

bool TLSendSMS::isAcceptableNumber(const QString &phone)
{
    bool digit = false;
    for (QChar c : phone) {
        // isDigit() also accepts digits of other scripts; the bound leaves 0 to 9. As line breaks
        // are refused too, a number that passes cannot add header lines in composeMessage().
        if (c.isDigit() && c.unicode() < 128)
            digit = true;
        else if (!QStringLiteral(" +-()").contains(c))
            return false;
    }
    return digit && phone.size() <= 64;
}

QByteArray TLSendSMS::composeMessage(const QString &phone, const QString &text)
{
    QByteArray m;
    m += "To: " + phone.toUtf8() + "\r\n";
    m += "Date: " + QDateTime::currentDateTimeUtc().toString(Qt::ISODate).toLatin1() + "\r\n";
    m += "Content-Type: text/plain; charset=UTF-8\r\n\r\n";
    m += text.toUtf8();
    return m;
}

void TLSendSMS::sendSMS(const QString &phone, const QString &text)
{
    m_path.clear();
    QString why = QStringLiteral("refused number");
    if (isAcceptableNumber(phone)) {
        const QString folder = TLSendEmail::outboxFolder();
        const QString path =
            QStringLiteral("%1/%2-%3-%4.sms")
                .arg(folder, QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-hhmmss")))
                .arg(QCoreApplication::applicationPid())
                .arg(QUuid::createUuid().toString(QUuid::Id128).left(8));
        if (QDir().mkpath(folder) &&
            StagedFile::writeAll(path, composeMessage(phone, text), StagedFile::ownerOnly(), &why)) {
            m_path = path;
            QTimer::singleShot(0, this, &TLSendSMS::completed);
            return;
        }
    }
    qWarning("TLSendSMS: the message was not written: %s", qPrintable(why));
    QTimer::singleShot(0, this, &TLSendSMS::error);
}
