#include "NetworkRecord.h"

#include <QtCore/QStringList>
#include <QtCore/QtEndian>

namespace NetworkRecord
{
QByteArray toBytes(const SCADANetworkSettings &settings)
{
    // The array order is the record's layout; word i lands at byte 4 * i.
    const quint32 words[6] = {settings.dhcp,      settings.ip,      settings.netmask,
                              settings.broadcast, settings.gateway, settings.nameserver};
    QByteArray bytes(Length, '\0');
    for (int i = 0; i < 6; ++i)
        qToLittleEndian(words[i], bytes.data() + 4 * i);
    return bytes;
}

quint32 ipFromText(const QString &text)
{
    const QStringList parts = text.split(QLatin1Char('.'), Qt::KeepEmptyParts);
    if (parts.size() != 4)
        return 0;
    quint32 word = 0;
    for (int i = 0; i < 4; ++i)
        word |= parts.at(i).toUInt() << (8 * i);
    return word;
}

bool isValidAddress(const QString &text)
{
    const QStringList parts = text.split(QLatin1Char('.'), Qt::KeepEmptyParts);
    if (parts.size() != 4)
        return false;
    for (const QString &part : parts) {
        if (part.isEmpty() || part.size() > 3)
            return false;
        // Needed because toUInt alone would also accept a sign or surrounding spaces.
        for (QChar c : part)
            if (c < QLatin1Char('0') || c > QLatin1Char('9'))
                return false;
        if (part.toUInt() > 255)
            return false;
    }
    return true;
}

bool isContiguousNetmask(quint32 netmask)
{
    const quint32 hostOrder = qFromBigEndian(qToLittleEndian(netmask));
    const quint32 inverse = ~hostOrder;
    return (inverse & (inverse + 1)) == 0;
}

quint32 broadcastFor(quint32 address, quint32 netmask)
{
    return address | ~netmask;
}
} // namespace NetworkRecord
