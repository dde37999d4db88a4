// The unit's Ethernet settings: the record PCs read and write, and its home in "rc.conf".
#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

class LogSink;

// DHCP or a static address, as six 32-bit words. PCs exchange it as a raw 24-byte block in
// little-endian order (DHCP, IP address, netmask, broadcast, gateway, name server). An address
// word holds the first dotted number in bits 0-7 and the fourth in bits 24-31, so its bytes in
// the block are the dotted numbers in their written order.
struct SCADANetworkSettings {
    quint32 dhcp = 0; // 1: the address comes from DHCP; 0: the static values apply
    quint32 ipAddress = 0;
    quint32 netmask = 0;
    quint32 broadcast = 0;
    quint32 gateway = 0;
    quint32 nameServer = 0;

    static constexpr int BlockLength = 24;

    // The 24-byte block PCs exchange.
    QByteArray toBlock() const;
    // Reads a block; false (settings untouched) unless it is exactly 24 bytes.
    static bool fromBlock(const QByteArray &block, SCADANetworkSettings *settings);

    bool operator==(const SCADANetworkSettings &other) const;
    bool operator!=(const SCADANetworkSettings &other) const { return !(*this == other); }
};

// The address word of a dotted address such as "192.168.1.20". Anything that is not four
// decimal numbers from 0 to 255 gives 0, so a bad setting never becomes a different address.
quint32 parseIP(const QString &text);

// True when text is four decimal numbers from 0 to 255 joined by dots.
bool isValidIP(const QString &text);

// The dotted form "%1.%2.%3.%4" of an address word, lowest byte first.
QString constructIP(quint32 address);

// Reading and rewriting the shell file that the operating system's start-up sources. It holds
// the settings as lines "export IPADDR0=", "NETMASK0=", "BROADCAST0=", "GATEWAY0=" and
// "NAMESERVER0=" (values quoted or not; IPADDR0 may be dhcp in any letter case). Paths are
// machine paths (the unit's file is UnitPaths::networkSettingsFile()). Lines go to log under the label
// "System".
namespace NetworkSettingsFile
{

// Reads the settings; false when the file cannot be opened (settings then untouched).
// Otherwise every word starts at 0 and the file's lines fill them; a later line wins.
bool load(const QString &path, SCADANetworkSettings *settings, LogSink &log);

// Rewrites the file: every other non-empty line in its order, then the five settings lines.
// The new contents go to a temporary file that is flushed and renamed over the old one, so a
// failure at any point leaves the old file as it was. False when the old file cannot be read
// or the new one cannot be written.
bool save(const QString &path, const SCADANetworkSettings &settings, LogSink &log);

} // namespace NetworkSettingsFile
