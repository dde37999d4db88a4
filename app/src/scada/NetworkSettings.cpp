// The network settings record, address conversion and the "rc.conf" reader and writer.
#include "NetworkSettings.h"
#include "LinkCommandTable.h"

#include "LogSink.h"
#include "Message.h"
#include "StagedFile.h"
#include "System.h"
#include "UnitPaths.h"
#include "link/ConnectionManager.h"

#include <QFile>
#include <QList>
#include <QStringList>
#include <QtEndian>

namespace
{

// The settings lines are System's own debug lines, without a label.
class SystemDebugSink : public LogSink
{
public:
    explicit SystemDebugSink(System *system) : m_system(system) {}
    void log(const QString &, const QString &text) override
    {
        // The text goes in as an argument, not as the format, so a percent sign in a value read
        // from the file is printed as it stands.
        m_system->debug("%s", text.toLatin1().constData());
    }

private:
    System *m_system;
};

const QString logLabel = QStringLiteral("System");

// The settings lines, in the order they are matched and written.
const char ipPrefix[] = "export IPADDR0=";
const char netmaskPrefix[] = "export NETMASK0=";
const char broadcastPrefix[] = "export BROADCAST0=";
const char gatewayPrefix[] = "export GATEWAY0=";
const char nameServerPrefix[] = "export NAMESERVER0=";
// isSettingsLine() walks this table to decide which old lines save() drops. A setting that save()
// writes must be listed here, or every save would leave the earlier line behind and append
// another.
const char *const settingPrefixes[] = {ipPrefix, netmaskPrefix, broadcastPrefix, gatewayPrefix,
                                       nameServerPrefix};

// A written file shorter than this cannot hold the five settings lines.
const qint64 minimumFileLength = 64;

// The strict parser behind isValidIP() and addressValue(): one bad part refuses the whole text,
// and *address is written only on success.
bool parseAddress(const QString &text, quint32 *address)
{
    const QStringList parts = text.split(QLatin1Char('.'));
    if (parts.size() != 4)
        return false;
    quint32 word = 0;
    for (int i = 0; i < 4; ++i) {
        const QString &part = parts.at(i);
        // At most three digits keeps the number below 1000, so the conversion further down cannot
        // overflow. It also refuses "0001".
        if (part.isEmpty() || part.size() > 3)
            return false;
        // Digits are checked one by one because toUInt() is more lenient, for instance about white
        // space around the number.
        for (const QChar c : part) {
            if (c < QLatin1Char('0') || c > QLatin1Char('9'))
                return false;
        }
        const uint value = part.toUInt();
        if (value > 255)
            return false;
        word |= quint32(value) << (8 * i);
    }
    *address = word;
    return true;
}

// A settings line as it is matched: trimmed and without double quotes.
QString normalisedLine(const QString &line)
{
    QString normalised = line.trimmed();
    // Quotes go wherever they stand, so the quoted and unquoted forms of a line match the same
    // prefix and give the same value.
    normalised.remove(QLatin1Char('"'));
    return normalised;
}

// Expects a line from normalisedLine(). The match is case-sensitive and starts at the first
// character, so a line commented out with "#" is not a settings line and save() keeps it.
bool isSettingsLine(const QString &normalised)
{
    for (const char *prefix : settingPrefixes) {
        if (normalised.startsWith(QLatin1String(prefix)))
            return true;
    }
    return false;
}

// The address after a prefix; a value that is not an address is logged and read as 0.
quint32 addressValue(const QString &value, const char *prefix, LogSink &log)
{
    quint32 address = 0;
    if (!parseAddress(value, &address)) {
        address = parseIP(value);
        // One arg() call with all three strings fills the places in a single pass, so a "%2"
        // inside the file's value is not taken for a placeholder.
        log.log(logLabel, QStringLiteral("NETWORK SETTINGS: bad address \"%1\" after \"%2\", using %3")
                              .arg(value, QLatin1String(prefix), constructIP(address)));
    }
    return address;
}

QByteArray settingLine(const char *prefix, const QString &value)
{
    return QByteArray(prefix) + '"' + value.toLatin1() + "\"\n";
}

} // namespace

QByteArray SCADANetworkSettings::toBlock() const
{
    QByteArray block(BlockLength, '\0');
    // The order of the words is the exchange format and must match the pointer list in
    // fromBlock(). ipAddress fills bytes 4 to 7 and nameServer bytes 20 to 23, whatever the byte
    // order of the host.
    const quint32 words[] = {dhcp, ipAddress, netmask, broadcast, gateway, nameServer};
    for (int i = 0; i < 6; ++i)
        qToLittleEndian<quint32>(words[i], block.data() + 4 * i);
    return block;
}

bool SCADANetworkSettings::fromBlock(const QByteArray &block, SCADANetworkSettings *settings)
{
    // The size is checked before anything is read, because the loop below reads all 24 bytes
    // without further checks.
    if (block.size() != BlockLength)
        return false;
    quint32 *words[] = {&settings->dhcp,      &settings->ipAddress, &settings->netmask,
                        &settings->broadcast, &settings->gateway,   &settings->nameServer};
    for (int i = 0; i < 6; ++i)
        *words[i] = qFromLittleEndian<quint32>(block.constData() + 4 * i);
    return true;
}

bool SCADANetworkSettings::operator==(const SCADANetworkSettings &other) const
{
    // The static words count even when both records use DHCP, so two DHCP records with different
    // netmasks are unequal.
    return dhcp == other.dhcp && ipAddress == other.ipAddress && netmask == other.netmask &&
           broadcast == other.broadcast && gateway == other.gateway && nameServer == other.nameServer;
}

quint32 parseIP(const QString &text)
{
    // Exactly four parts, each read on its own: an empty part or one that is not a decimal
    // number up to 255 reads as 0 and the others keep their values. A larger part is not
    // spilled into the next byte, which would silently name another host.
    const QStringList parts = text.split(QLatin1Char('.'));
    if (parts.size() != 4)
        return 0;
    quint32 word = 0;
    for (int i = 0; i < 4; ++i) {
        bool ok = !parts.at(i).isEmpty();
        for (const QChar c : parts.at(i))
            ok = ok && c >= QLatin1Char('0') && c <= QLatin1Char('9');
        // toUInt() clears ok when the number does not fit, so a very long row of digits also reads
        // as 0 instead of wrapping round.
        const uint value = ok ? parts.at(i).toUInt(&ok) : 0;
        if (ok && value <= 255)
            word |= quint32(value) << (8 * i);
    }
    return word;
}

bool isValidIP(const QString &text)
{
    quint32 address = 0;
    return parseAddress(text, &address);
}

QString constructIP(quint32 address)
{
    return QStringLiteral("%1.%2.%3.%4")
        .arg(address & 0xff)
        .arg((address >> 8) & 0xff)
        .arg((address >> 16) & 0xff)
        .arg((address >> 24) & 0xff);
}

namespace NetworkSettingsFile
{

bool load(const QString &path, SCADANetworkSettings *settings, LogSink &log)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        log.log(logLabel, QStringLiteral("FAILED TO OPEN NETWORK SETTINGS FILE"));
        return false;
    }
    // The lines fill a fresh record, so a setting missing from the file ends as 0 and not as the
    // value the caller held before.
    SCADANetworkSettings loaded;
    while (!file.atEnd()) {
        const QString line = normalisedLine(QString::fromLatin1(file.readLine()));
        if (line.isEmpty())
            continue;
        const auto rest = [&line](const char *prefix) { return line.mid(int(qstrlen(prefix))).trimmed(); };
        if (line.startsWith(QLatin1String(ipPrefix))) {
            const QString value = rest(ipPrefix);
            if (value.compare(QLatin1String("dhcp"), Qt::CaseInsensitive) == 0) {
                loaded.dhcp = 1;
            } else {
                // Clears the flag of an earlier dhcp line, so the last IPADDR0 line decides. A
                // dhcp line after a static one leaves the address already read in ipAddress.
                loaded.dhcp = 0;
                loaded.ipAddress = addressValue(value, ipPrefix, log);
            }
        } else if (line.startsWith(QLatin1String(netmaskPrefix))) {
            loaded.netmask = addressValue(rest(netmaskPrefix), netmaskPrefix, log);
        } else if (line.startsWith(QLatin1String(broadcastPrefix))) {
            loaded.broadcast = addressValue(rest(broadcastPrefix), broadcastPrefix, log);
        } else if (line.startsWith(QLatin1String(gatewayPrefix))) {
            loaded.gateway = addressValue(rest(gatewayPrefix), gatewayPrefix, log);
        } else if (line.startsWith(QLatin1String(nameServerPrefix))) {
            loaded.nameServer = addressValue(rest(nameServerPrefix), nameServerPrefix, log);
        }
    }
    *settings = loaded;

    if (loaded.dhcp)
        log.log(logLabel, QStringLiteral("NETWORK SETTINGS: USE DHCP"));
    else
        log.log(logLabel, QStringLiteral("NETWORK SETTINGS: IP %1").arg(constructIP(loaded.ipAddress)));
    log.log(logLabel, QStringLiteral("NETWORK SETTINGS: netmask %1").arg(constructIP(loaded.netmask)));
    log.log(logLabel, QStringLiteral("NETWORK SETTINGS: broadcast %1").arg(constructIP(loaded.broadcast)));
    log.log(logLabel, QStringLiteral("NETWORK SETTINGS: gateway %1").arg(constructIP(loaded.gateway)));
    log.log(logLabel, QStringLiteral("NETWORK SETTINGS: nameserver %1").arg(constructIP(loaded.nameServer)));
    return true;
}

bool save(const QString &path, const SCADANetworkSettings &settings, LogSink &log)
{
    QFile old(path);
    // The old file has to be readable because its other lines are carried over; writing without
    // them would lose the rest of the start-up settings. A missing file therefore fails too.
    if (!old.open(QIODevice::ReadOnly)) {
        log.log(logLabel,
                QStringLiteral("saveNetworkSettings() cannot read %1: %2").arg(path, old.errorString()));
        return false;
    }
    QByteArray contents;
    while (!old.atEnd()) {
        QByteArray line = old.readLine();
        // The last line may lack its line feed. Removing it here and adding it back below ends
        // every kept line the same way, so the settings lines start on a line of their own.
        if (line.endsWith('\n'))
            line.chop(1);
        // The test uses the same normalised form as load(), so every line that load() would read
        // as a setting is dropped, quoted, indented or repeated.
        if (line.isEmpty() || isSettingsLine(normalisedLine(QString::fromLatin1(line))))
            continue;
        contents += line + '\n';
    }
    old.close();

    // With DHCP on, the static address is not written, so a later load() reads ipAddress as 0. The
    // other four words are written in both cases.
    contents +=
        settingLine(ipPrefix, settings.dhcp ? QStringLiteral("dhcp") : constructIP(settings.ipAddress));
    contents += settingLine(netmaskPrefix, constructIP(settings.netmask));
    contents += settingLine(broadcastPrefix, constructIP(settings.broadcast));
    contents += settingLine(gatewayPrefix, constructIP(settings.gateway));
    contents += settingLine(nameServerPrefix, constructIP(settings.nameServer));

    if (contents.size() < minimumFileLength)
        return false;
    // The file keeps its mode (the start-up sources it; it may be executable).
    QString error;
    // The file could be read a moment ago, so the form with an explicit mode applies only when it
    // has vanished since.
    const bool written = QFile::exists(path)
                             ? StagedFile::writeAll(path, contents, &error)
                             : StagedFile::writeAll(path, contents, StagedFile::readableByAll(), &error);
    if (!written) {
        log.log(logLabel, QStringLiteral("saveNetworkSettings() failed: %1").arg(error));
        return false;
    }
    return true;
}

} // namespace NetworkSettingsFile

bool System::loadNetworkSettings()
{
    SystemDebugSink log(this);
    // load() assigns the record only once the file has been opened, so a failure leaves the
    // settings in memory as they were.
    return NetworkSettingsFile::load(UnitPaths::machinePath(UnitPaths::networkSettingsFile()),
                                     &m_networkSettings, log);
}

bool System::saveNetworkSettings(const SCADANetworkSettings &settings)
{
    SystemDebugSink log(this);
    // The file comes first: when it cannot be written, the settings in memory stay and no message
    // goes out, so neither gets ahead of what the next start will read.
    if (!NetworkSettingsFile::save(UnitPaths::machinePath(UnitPaths::networkSettingsFile()), settings, log))
        return false;
    m_networkSettings = settings;
    Message message;
    // Tells the PCs about the new settings. Without a connection manager, or when the message
    // cannot be built, the result is still true because the file is already written.
    if (message.construct(MESSAGE_GET_NETWORK_SETTINGS, "B", settings.toBlock()) && m_connectionManager)
        m_connectionManager->broadcastMessage(message);
    return true;
}
