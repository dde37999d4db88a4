// libFuzzer target: untrusted bytes from pppd or the modem through the PPP framer (cut into
// reads of varying size), every describer, and the echo request builder.
//
// The first input byte picks the mode: bit 0 debug descriptions, bit 1 direction, bits 2-7
// the read size. The rest is the byte stream.
#include "PppFramer.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

namespace
{

void check(bool condition)
{
    if (!condition)
        abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const int mode = data[0];
    const bool debug = mode & 1;
    const bool sent = mode & 2;
    const int chunk = (mode >> 2) * 16 + 1;
    const char *stream = reinterpret_cast<const char *>(data + 1);
    const int length = int(size - 1);

    qint64 now = 1000;
    int logged = 0;
    PppFramer::Hooks hooks;
    hooks.debug = [debug] { return debug; };
    hooks.log = [&logged](const QByteArray &line) { logged += int(line.size()); };
    hooks.traffic = [&logged](bool, const QByteArray &entry) { logged += int(entry.size()); };
    hooks.ticks = [&now] { return now; };
    PppFramer framer(hooks);

    // The framer: every frame it hands on starts and ends with a flag and lies within the
    // buffer; what waits without a closing flag stays bounded.
    QByteArray buffer;
    for (int at = 0; at < length; at += chunk) {
        buffer.append(stream + at, std::min(chunk, length - at));
        for (;;) {
            const int n = framer.processPPPBuffer(&buffer, sent);
            if (n <= 0)
                break;
            check(n >= 2 && n <= buffer.size());
            check(quint8(buffer.at(0)) == 0x7E && quint8(buffer.at(n - 1)) == 0x7E);
            buffer.remove(0, n);
            now += 7;
            framer.expirePings();
        }
        check(buffer.size() <= PppFramer::OpenFrameLimit + chunk + 1);
    }

    // The describers on the raw bytes, each entry point on its own.
    volatile int sink = 0;
    sink += int(framer.describePacket(stream, length, true, sent).size());
    sink += int(framer.describePacketLCP(stream, length, true, sent).size());
    sink += int(framer.describePacketIPCP(stream, length, true, sent).size());
    sink += int(framer.describePacketIP(stream, length, true, !sent).size());
    sink += int(framer.describePacketTCP(stream, length, nullptr, 0, true, sent).size());
    sink += int(framer.describePacketUDP(stream, length, nullptr, 0, true, sent).size());
    sink += int(framer.describePacketICMP(stream, length, stream, length, true, sent).size());
    sink += int(framer.describePacketDNS(stream, length, nullptr, 0, true, sent).size());
    check(framer.pendingPings() <= PppFramer::PingLimit);
    now += 30001;
    framer.expirePings();
    check(framer.pendingPings() == 0);

    // An echo request carrying the bytes: one whole frame whose FCS and checksums verify.
    const int dataLength = std::min(length, 1400);
    const QByteArray frame = PppFramer::constructPingPacketPPP(0x0200000A, 0x0100000A, quint16(length),
                                                               quint16(mode), stream, dataLength);
    QByteArray copy = frame;
    check(framer.processPPPBuffer(&copy, true) == frame.size());
    QByteArray raw;
    for (int i = 1; i + 1 < frame.size(); ++i) {
        char c = frame.at(i);
        if (quint8(c) == 0x7D)
            c = char(frame.at(++i) ^ 0x20);
        raw.append(c);
    }
    check(raw.size() == 4 + 28 + dataLength + 2);
    check(PppFramer::calculateFCS(raw.constData(), int(raw.size())) == 0x0F47);
    check(PppFramer::calculateIPChecksum(raw.constData() + 4, 20) == 0);
    check(PppFramer::calculateIPChecksum(raw.constData() + 24, 8 + dataLength) == 0);
    (void)sink;
    (void)logged;
    return 0;
}
