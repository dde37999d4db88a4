// libFuzzer target: an untrusted MODBUS TCP byte stream through one connection's MBAP
// framing, request checks, register rules and store, in pieces and with clock jumps.
// Input: a run of [length byte][that many stream bytes]; length 0 moves the clock 6 s.
#include "MODBUSConnection.h"
#include "MODBUSManager.h"
#include "MODBUSMapSimple.h"
#include "MODBUSRegisterRules.h"

#include <cstddef>
#include <cstdint>
#include <sys/socket.h>
#include <unistd.h>

namespace
{

// Plays each input as the traffic of one new connection on a server that lives for the whole
// process. Pieces go straight into the connection, and its queued answers are read back from
// memory and discarded, so neither a listening socket nor the manager's event pass is involved.
// Register contents carry over between inputs; the clock and byte order are set again for each.
// The volatile sum makes the answer bytes count as used, so the compiler cannot remove their
// reads.
volatile unsigned g_sink;

// Members are built in order of declaration: the rules need the map and the manager needs the
// rules, so this order must stay.
struct Server {
    Server()
    {
        map.defineRegisters(MODBUSMapSimple::Holding, MODBUSMapSimple::Int16, 40001, 20, 7);
        map.defineRegisters(MODBUSMapSimple::Holding, MODBUSMapSimple::Int32, 40021, 4, 65538);
        map.defineRegisters(MODBUSMapSimple::Input, MODBUSMapSimple::Float32, 30001, 10, 0x3FC00000);
        map.defineRegisters(MODBUSMapSimple::Input, MODBUSMapSimple::Text, 30021, 10, 0);
        map.defineRegisters(MODBUSMapSimple::Holding, MODBUSMapSimple::Int16, 49990, 8, 1);
    }
    MODBUSMapSimple map;
    // Adds as unsigned, which wraps; a signed sum of arbitrary values could overflow, which is
    // undefined.
    MODBUSRegisterRules rules{
        map, [](int reg, qint32 value) { g_sink += unsigned(reg) + unsigned(value); }, {}};
    MODBUSManager manager{1, 0, rules, nullptr, {}};
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static Server server;
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0)
        return 0;
    ::close(pair[1]);
    MODBUSConnection *connection = server.manager.addConnection(pair[0], nullptr);
    if (!connection) {
        ::close(pair[0]);
        return 0;
    }
    server.map._endianMode = MODBUSMapSimple::BigEndian;
    quint32 tick = 1000;
    server.manager.setSystemTick(tick);
    size_t at = 0;
    while (at < size) {
        const size_t length = data[at++];
        if (length == 0) {
            // 6000 ms exceeds MaxByteAgeMs, so an unfinished frame held now is discarded when the
            // next piece arrives.
            tick += 6000;
            server.manager.setSystemTick(tick);
            continue;
        }
        // Cuts the last piece to what is left: a length byte of 5 with two bytes remaining gives
        // 2.
        const size_t piece = length < size - at ? length : size - at;
        connection->addInputBytes(data + at, int(piece));
        at += piece;
        const int queued = connection->writeCount();
        if (queued > 0) {
            // The ring holds at most RingSize - 1 bytes, 65535, so all queued answers fit.
            quint8 out[65536];
            connection->getWriteData(queued, out);
            for (int i = 0; i < queued; ++i)
                g_sink += out[i];
            connection->dropWriteData(queued);
        }
    }
    // Frees the place and closes the socket; otherwise the pool would fill and later inputs would
    // return before testing anything.
    connection->setNeedsToDrop();
    server.manager.dropFlaggedConnections();
    return 0;
}
