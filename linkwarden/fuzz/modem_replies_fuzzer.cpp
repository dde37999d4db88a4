// libFuzzer target: untrusted modem answers through every AT reply parser and the
// routing table reader.
#include "ModemReplies.h"

#include <cstdint>

using namespace ModemReplies;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Copies the input into an array of its own, so the parsers work on a QByteArray as they would
    // with a real answer.
    const QByteArray answer(reinterpret_cast<const char *>(data), int(size));
    // Unsigned: the sums only keep the results alive and may wrap.
    volatile unsigned sink = 0;
    for (const QString &line : lines(answer)) {
        int value = 0;
        sink += parseCSQ(line, &value) ? value : 0;
        Registration r;
        // A refused line still has its fieldCount read, so r is used on both paths.
        sink += parseCEREG(line, &r) ? r.status + r.tac + int(r.cid) : r.fieldCount;
        sink += ceregState(line);
        QDateTime utc;
        sink += parseCCLK(line, &utc) ? int(utc.toSecsSinceEpoch()) : 0;
        QString text;
        // text is shared by the parsers that follow, so each may start with what an earlier one
        // left in it.
        sink += parseCGPADDR(line, 3, &text) ? int(text.size()) : 0;
        sink += parseCGPADDR(line, 1, &text) ? int(text.size()) : 0;
        sink += parseCNUM(line, &text) ? int(text.size()) : 0;
        sink += parseICCID(line, QStringLiteral("+CCID: "), &text) ? int(text.size()) : 0;
        sink += parseCFUN(line, &value) ? value : 0;
        sink += unsigned(encodeIP(line)) + unsigned(toHexIP(line).size()) + (isDottedIPv4(line) ? 1u : 0u);
    }
    sink += int(nonEmptyLines(answer, 3).size());
    const RouteCheck check = checkRouteTable(answer, QStringLiteral("203.0.113.9"));
    sink += int(check.gateway.size()) + (check.routeExists ? 1 : 0);
    sink += isText(answer.constData(), int(answer.size())) ? 1 : 0;
    (void)sink;
    // libFuzzer expects 0 here. Results are not judged; a fault shows as a crash or a sanitizer
    // report.
    return 0;
}
