/*
 * Checks a password's length and hides it under a digest made from a one-time text and a shared
 * salt. XOR undoes itself, so mask() applied again with the same nonce and salt gives the password
 * back.
 */
#include "SnmpMask.h"

#include "LinkConstants.h"

#include <QtCore/QCryptographicHash>
#include <QtCore/QDateTime>
#include <QtCore/QRandomGenerator>

namespace SnmpMask
{
bool lengthAccepted(const QByteArray &password)
{
    return password.size() >= MinLength && password.size() <= MaxLength;
}

QByteArray makeNonce(quint32 random, qint64 secondsSinceEpoch)
{
    return QByteArray::number(random) + '.' + QByteArray::number(secondsSinceEpoch);
}

QByteArray makeNonce()
{
    return makeNonce(QRandomGenerator::system()->bounded(0x7FFFFFFFu), QDateTime::currentSecsSinceEpoch());
}

QByteArray salt()
{
    return QByteArray(LinkConstants::SnmpMaskSaltDefault);
}

QByteArray mask(const QByteArray &password, const QByteArray &nonce, const QByteArray &saltBytes)
{
    // The nonce goes first: salt before nonce would give another digest.
    const QByteArray digest = QCryptographicHash::hash(nonce + saltBytes, QCryptographicHash::Sha1);
    QByteArray masked = password;
    for (int i = 0; i < masked.size() && i < digest.size(); ++i)
        masked[i] = char(masked.at(i) ^ digest.at(i));
    return masked;
}
} // namespace SnmpMask
