// The register rules: number moves, word-order registers, writable ranges and range tests.
#include "MODBUSRegisterRules.h"

#include "MODBUSMapSimple.h"

#include <cstdio>
#include <cstring>

namespace
{

// 1-based numbers up to 29999 are moved into the mode's range, in 16-bit arithmetic.
quint16 moveInto(quint16 n, int offset)
{
    // With offset 40000, 1 becomes 40001, while 40001 itself passes unchanged. Larger numbers can
    // wrap: 29999 + 40000 gives 4463, which lies below both register ranges and is refused later.
    return n <= 29999 ? quint16(n + offset) : n;
}

bool inside(int n, int first, int last)
{
    return n >= first && n <= last;
}

} // namespace

MODBUSRegisterRules::MODBUSRegisterRules(MODBUSMapSimple &map, Publish publish, Log log, WriteLogStyle style)
    : m_map(map), m_publish(std::move(publish)), m_log(std::move(log)), m_style(style)
{
}

// The format may use fewer than two numbers, since snprintf ignores surplus arguments; longer
// lines are cut at 127 characters.
void MODBUSRegisterRules::log(const char *format, int a, int b)
{
    if (!m_log)
        return;
    char line[128];
    std::snprintf(line, sizeof(line), format, a, b);
    m_log(QByteArray(line));
}

quint16 MODBUSRegisterRules::decode16(const quint8 *bytes) const
{
    // The order is looked up on each call, so a write to 49997 changes how the values of later
    // writes are decoded.
    if (m_map._endianMode == MODBUSMapSimple::BigEndian)
        return quint16((bytes[0] << 8) | bytes[1]);
    return quint16(bytes[0] | (bytes[1] << 8));
}

// Each register is judged alone: day 31 is accepted whatever the month register holds.
bool MODBUSRegisterRules::rangeTestedValueAccepted(int reg, int value)
{
    switch (reg) {
    case 49971:
        return inside(value, 0, 3); // pressure units
    case 49972:
        return inside(value, 0, 1); // temperature units
    case 49973:
        return inside(value, 0, 1); // historical data type
    case 49974:
        return true; // historical data units
    case 49975:
        return inside(value, 2010, 2200); // start year
    case 49976:
        return inside(value, 1, 12); // start month
    case 49977:
        return inside(value, 1, 31); // start day
    case 49978:
        return inside(value, 0, 23); // start hour
    case 49979:
        return inside(value, 0, 59); // start minute
    case 49980:
        return inside(value, 0, 59); // start second
    case 49981:
        return inside(value, 0, 2); // historical-data command
    default:
        return false;
    }
}

MODBUSError MODBUSRegisterRules::callbackInputRegisters(quint8 *buffer, quint16 n, quint16 count)
{
    // The store gives one refusal for undefined registers and for runs outside the range, so both
    // are answered with MB_NoRegister.
    n = moveInto(n, 30000);
    return m_map.readRegisters(MODBUSMapSimple::Input, buffer, n, count) ? MB_NoError : MB_NoRegister;
}

MODBUSError MODBUSRegisterRules::callbackHoldingRegisters(quint8 *buffer, quint16 n, quint16 count,
                                                          MODBUSMode mode)
{
    n = moveInto(n, 40000);
    // These three live in fields of the map object, not in the register arrays, so they must be
    // caught before the store is asked. Only the first register of the request decides this.
    if (n >= 49997 && n <= 49999) {
        MODBUSMapSimple::EndianMode &field = n == 49997   ? m_map._endianMode
                                             : n == 49998 ? m_map._endianModeInt32
                                                          : m_map._endianModeFloat32;
        if (mode == MB_Read) {
            const int f = field == MODBUSMapSimple::LittleEndian ? 1 : 0;
            log("READ ENDIAN REGISTER %d = %d", n, f);
            // The answer follows the current byte order, also when that order is what is being
            // read: with _endianMode little, 49997 answers 01 00.
            if (m_map._endianMode == MODBUSMapSimple::BigEndian) {
                buffer[0] = 0;
                buffer[1] = quint8(f);
            } else {
                buffer[0] = quint8(f);
                buffer[1] = 0;
            }
            // The rest of a longer read answers zero.
            if (count > 1)
                std::memset(buffer + 2, 0, size_t(count - 1) * 2);
            return MB_NoError;
        }
        // The bytes are taken low first here whatever the current order is. As only zero or
        // non-zero counts, 00 01 and 01 00 both select LittleEndian, so a client can switch
        // without knowing the present setting.
        const quint16 v = quint16(buffer[0] | (buffer[1] << 8));
        log("WRITE ENDIAN REGISTER %d = %d", n, v);
        field = v != 0 ? MODBUSMapSimple::LittleEndian : MODBUSMapSimple::BigEndian;
        return MB_NoError;
    }
    if (mode == MB_Read)
        return m_map.readRegisters(MODBUSMapSimple::Holding, buffer, n, count) ? MB_NoError : MB_NoRegister;

    // The first walk only checks. A write of 49980 to 49982 is refused at 49982, and without this
    // pass the first two values would already have been published. Both passes use the same walk,
    // so they accept the same registers.
    const MODBUSError checked = walkWrite(buffer, n, count, false);
    if (checked != MB_NoError)
        return checked;
    return walkWrite(buffer, n, count, true);
}

MODBUSError MODBUSRegisterRules::walkWrite(const quint8 *buffer, int n, int count, bool publish)
{
    const quint8 *at = buffer;
    int remaining = count;
    while (remaining > 0) {
        if (inside(n, 46001, 46100) || inside(n, 46301, 46302)) {
            const quint16 value = decode16(at);
            if (publish) {
                m_publish(n, value);
                log("Writing single modbus register %d value %d", n, value);
            }
        } else if (inside(n, 46101, 46300) && remaining >= 2) {
            const quint32 w1 = decode16(at);
            const quint32 w2 = decode16(at + 2);
            const quint32 value =
                m_map._endianModeFloat32 == MODBUSMapSimple::LittleEndian ? (w1 << 16) | w2 : (w2 << 16) | w1;
            if (publish) {
                // The 32 bits are passed on as an integer, with no numeric conversion, and under
                // the number of the first register only.
                m_publish(n, qint32(value));
                log("Writing float modbus register %d value %d", n, int(value));
            }
            // Together with the common step at the end of the loop this moves four bytes and two
            // registers on. Three registers from 46101 take one pair, then 46103 has no partner,
            // falls through to the last branch and the whole write is refused.
            at += 2;
            ++n;
            --remaining;
        } else if (inside(n, 49971, 49981)) {
            const quint16 value = decode16(at);
            // Values are refused in the checking pass, before anything is published.
            if (!rangeTestedValueAccepted(n, value))
                return MB_Invalid;
            if (publish) {
                m_publish(n, value);
                if (m_style == LogRegisterAndValue)
                    log("Writing modbus register %d value %d", n, value);
                else
                    log("Writing modbus register %d", n, 0);
            }
        } else {
            return MB_NoRegister;
        }
        at += 2;
        ++n;
        --remaining;
    }
    return MB_NoError;
}
