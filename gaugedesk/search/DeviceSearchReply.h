// The unit discovery exchange as the desktop speaks it: the query datagram it broadcasts and
// the parser of a unit's answer.
#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QString>
#include <QtNetwork/QHostAddress>

// One answering unit.
struct DeviceSearchResult {
    QHostAddress host;    // sender of the answer
    QString hostString;   // that address as text
    QString serialNumber; // may be empty
    QString version;      // the unit's version text as sent
    QString comments;     // the unit's description; may be empty or hold line breaks

    // The four texts the result list compares.
    bool sameTexts(const DeviceSearchResult &other) const
    {
        return hostString == other.hostString && serialNumber == other.serialNumber &&
               version == other.version && comments == other.comments;
    }
};

namespace DeviceSearch
{
// Largest answer read from a socket; longer datagrams are cut to this.
constexpr int MaxReplyBytes = 8191;

// "SCADA SEARCH\nHOST VERSION p3.32", plus "\nFORCE IP" when the units that hear it should
// take a temporary address in the sender's network. Latin-1, no line end, no NUL.
QByteArray queryDatagram(bool forceAddress);

// Reads a unit's answer ("SCADA <version>\n<busy line>\nSN <serial>\n<description>").
// False for anything that is not an answer: empty, another text, or a query. The bytes are
// taken up to the first NUL; missing lines leave their texts empty.
bool parseReply(const QByteArray &datagram, const QHostAddress &sender, DeviceSearchResult *result);
} // namespace DeviceSearch
