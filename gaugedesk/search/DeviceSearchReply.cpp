// The discovery query and the parser of a unit's answer.
#include "DeviceSearchReply.h"

#include "LinkConstants.h"
#include "LinkWords.h"

QByteArray DeviceSearch::queryDatagram(bool forceAddress)
{
    QByteArray query = QByteArray(LinkConstants::SearchText) + "\nHOST VERSION " + LinkWords::DesktopVersion;
    if (forceAddress)
        query += QByteArray("\n") + LinkConstants::ForceAddressMarker;
    return query;
}

bool DeviceSearch::parseReply(const QByteArray &datagram, const QHostAddress &sender,
                              DeviceSearchResult *result)
{
    if (datagram.isEmpty())
        return false;
    // The answer is one text: a NUL inside ends it.
    QByteArray text = datagram.left(MaxReplyBytes);
    const int nul = int(text.indexOf('\0'));
    if (nul >= 0)
        text.truncate(nul);
    // A query begins with the same six characters as an answer, so a search text that arrives on
    // the port has to be turned away here, or another desktop would be listed as a unit.
    if (!text.startsWith("SCADA ") || text.startsWith(LinkConstants::SearchText))
        return false;

    // The rejections all lie above this point, so the caller's result stays untouched when false
    // is returned.
    DeviceSearchResult parsed;
    parsed.host = sender;
    parsed.hostString = sender.toString();

    const int versionEnd = int(text.indexOf('\n', 6));
    // A length of -1 takes the rest of the text. In "SCADA v3.32\nBUSY 1" the break is at 11, so 5
    // characters from position 6 give "v3.32".
    parsed.version = QString::fromLatin1(text.mid(6, versionEnd < 0 ? -1 : versionEnd - 6));
    // The second line (the unit's busy flag) is not shown.
    const int busyEnd = versionEnd < 0 ? -1 : int(text.indexOf('\n', versionEnd + 1));
    if (busyEnd >= 0) {
        int serialStart = busyEnd + 1;
        if (text.mid(serialStart, 3) == "SN ")
            serialStart += 3;
        const int serialEnd = int(text.indexOf('\n', serialStart));
        parsed.serialNumber =
            QString::fromLatin1(text.mid(serialStart, serialEnd < 0 ? -1 : serialEnd - serialStart));
        if (serialEnd >= 0) {
            QByteArray comments = text.mid(serialEnd + 1);
            const int firstBreak = int(comments.indexOf('\n'));
            // A leading SERIALS line is removed only when a line break ends it; a lone "SERIALS 11
            // 12" stays as the description.
            if (comments.startsWith("SERIALS ") && firstBreak >= 0)
                comments.remove(0, firstBreak + 1);
            parsed.comments = QString::fromLatin1(comments);
        }
    }
    *result = parsed;
    return true;
}
