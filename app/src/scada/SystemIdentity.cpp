// The unit's identity and switches: serial number, options file, version file, SNMP switches,
// and the low-memory check that ends the program.
#include "System.h"

#include "StagedFile.h"
#include "SystemActions.h"
#include "UnitPaths.h"

#include <QDebug>
#include <QFile>
#include <QStringList>

#include <limits>

#include <sys/sysinfo.h>
#include <unistd.h>

namespace
{

// Customer fuse words of the processor's one-time-programmable memory.
const QString fuseWord1 = QStringLiteral("/sys/fsl_otp/HW_OCOTP_CUST1");
const QString fuseWord0 = QStringLiteral("/sys/fsl_otp/HW_OCOTP_CUST0");
// Fuse numbers are offset by this to give the serial number.
const quint64 serialNumberOffset = 200;

// These are paths as the unit knows them. Each one goes through UnitPaths::machinePath() before a
// file is opened or written, so none may be passed to QFile directly.
const QString optionsFile = QStringLiteral("/root/config/options.txt");
const QString versionFile = QStringLiteral("/root/version.txt");
const QString snmpFile = QStringLiteral("/root/config/snmp.txt");
const QString needsRebootFile = QStringLiteral("/root/data/updates/needs_reboot");

// Free memory (KiB) at or below this ends the run.
const qint32 lowMemoryLimit = 10239;

const QFileDevice::Permissions settingsFilePermissions = StagedFile::readableByAll();

// Failure to open is reported through opened, because an empty result alone could also mean an
// empty file. The file closes when the local QFile goes out of scope.
QByteArray readWholeFile(const QString &unitPath, bool *opened)
{
    QFile file(UnitPaths::machinePath(unitPath));
    *opened = file.open(QIODevice::ReadOnly);
    return *opened ? file.readAll() : QByteArray();
}

// The serial number from the fuses: word 1 when it holds "0x" and a number of 1 or more,
// else word 0 whatever it holds. Empty when neither file can be read.
QString serialNumberFromFuses(bool *fromWord0)
{
    bool opened = false;
    // The text is trimmed first because a line break at the end would make the number conversion
    // below fail.
    const QString word1 = QString::fromLatin1(readWholeFile(fuseWord1, &opened)).trimmed();
    if (opened && word1.startsWith(QLatin1String("0x"))) {
        bool ok = false;
        const quint64 value = word1.mid(2).toULongLong(&ok, 16);
        // Zero counts as a fuse that was not set, so the search goes on to word 0. For example,
        // "0x1F" gives 31 + 200 = "231", while "0x0" falls through.
        if (ok && value >= 1) {
            *fromWord0 = false;
            return QString::number(value + serialNumberOffset);
        }
    }
    const QByteArray word0 = readWholeFile(fuseWord0, &opened);
    if (!opened)
        return QString();
    // Two characters are dropped unchecked and a failed conversion yields 0, so a readable word 0
    // gives at least "200" and the result is never empty. That keeps loadSerialNumber() from
    // trying the configuration file unless word 0 cannot be opened.
    const quint64 value = QString::fromLatin1(word0).mid(2).trimmed().toULongLong(nullptr, 16);
    *fromWord0 = true;
    return QString::number(value + serialNumberOffset);
}

// The text of the first line of the configuration file that begins with the serialNumber
// element; a null string when there is none.
QString serialNumberFromConfiguration()
{
    QFile file(UnitPaths::machinePath(System::configDirectory() + QStringLiteral("/system.xml")));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return QString();
    const QLatin1String tag("<serialNumber>");
    // The file is searched as plain lines, not parsed as XML, so the element is found only when it
    // comes first on its line, after any indentation.
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        if (!line.startsWith(tag))
            continue;
        QString text = line.mid(tag.size()).trimmed();
        // The closing tag, or any other markup after the text, is cut off. Without a "<" the rest
        // of the line is taken.
        const int end = text.indexOf(QLatin1Char('<'));
        if (end >= 0)
            text.truncate(end);
        text = text.trimmed();
        // Null is kept for "no such element", which loadSerialNumber() tests with isNull(). An
        // element that is present but has no text must therefore not come back as null.
        return text.isNull() ? QStringLiteral("") : text;
    }
    return QString();
}

// Options are written one per line as key=value: neither may hold what would split the line.
bool fitsOptionsLine(const QString &text)
{
    // loadOptions() splits at "=" and accepts exactly two pieces, so "a=b=c" would be lost on the
    // next load, and a line break would turn one option into two lines.
    return !text.contains(QLatin1Char('=')) && !text.contains(QLatin1Char('\n')) &&
           !text.contains(QLatin1Char('\r'));
}

// The value after a case-insensitive prefix is "yes" in any letter case.
bool switchedOn(const QString &line, const QLatin1String &prefix)
{
    // The caller has already matched the prefix, so only its length matters here: "Enabled: YES"
    // loses 8 characters, is trimmed to "YES" and counts as on.
    return line.mid(prefix.size()).trimmed().compare(QLatin1String("yes"), Qt::CaseInsensitive) == 0;
}

} // namespace

// The fuses come first and the configuration file is the fallback. On failure m_serialNumber keeps
// its earlier value, since it is assigned only at the end.
bool System::loadSerialNumber()
{
    bool fromWord0 = false;
    QString serialNumber = serialNumberFromFuses(&fromWord0);
    if (!serialNumber.isEmpty()) {
        if (fromWord0)
            qDebug("Loaded serial number %s from OTP memory.", qPrintable(serialNumber));
    } else {
        serialNumber = serialNumberFromConfiguration();
        if (serialNumber.isNull()) {
            qDebug("FAILED to load serial number!");
            return false;
        }
        qDebug("Loaded serial number %s from configuration file.", qPrintable(serialNumber));
    }
    m_serialNumber = serialNumber;
    return true;
}

void System::validateVersionFile()
{
    QString version = QLatin1String(SCADA_VERSION);
    // Everything before the first digit is dropped, so a text like "v2.4.1" becomes "2.4.1". A
    // version without digits is used whole.
    for (int i = 0; i < version.size(); ++i) {
        if (version.at(i).isDigit()) {
            version = version.mid(i);
            break;
        }
    }
    bool opened = false;
    const QString stored = QString::fromLatin1(readWholeFile(versionFile, &opened)).trimmed();
    // A file that cannot be opened is left alone, so this method updates an existing version file
    // and does not create one. An equal version skips a needless write.
    if (!opened || stored == version)
        return;
    QString error;
    if (!StagedFile::writeAll(UnitPaths::machinePath(versionFile), version.toLatin1() + '\n',
                              settingsFilePermissions, &error))
        debug("validateVersionFile() failed: %s", qPrintable(error));
}

bool System::loadOptions()
{
    // The old options go before the file is opened, so a failed load leaves no options at all
    // rather than stale ones.
    m_options.clear();
    QFile file(UnitPaths::machinePath(optionsFile));
    if (!file.open(QIODevice::ReadOnly))
        return false;
    while (!file.atEnd()) {
        const QStringList pieces = QString::fromLatin1(file.readLine()).split(QLatin1Char('='));
        // Blank lines and lines with no "=" or more than one are skipped without an error.
        if (pieces.size() != 2)
            continue;
        m_options.insert(pieces.at(0).trimmed(), pieces.at(1).trimmed());
    }
    m_optionsChanged = false;
    return true;
}

bool System::saveOptions()
{
    QByteArray contents;
    // Both values are filled in by one arg() call, so a "%1" or "%2" inside a key is not replaced
    // in turn, as it would be with chained calls.
    for (auto option = m_options.constBegin(); option != m_options.constEnd(); ++option)
        contents += QStringLiteral("%1=%2\n").arg(option.key(), option.value()).toLatin1();
    // The options hold the SNMP passwords' mask: the file replaced leaves nothing behind a link.
    QString error, notice;
    const bool written = StagedFile::writeSecret(UnitPaths::machinePath(optionsFile), contents,
                                                 settingsFilePermissions, &error, &notice);
    if (!notice.isEmpty())
        logSystemMessage(QStringLiteral("Options saved: %1").arg(notice));
    // The changed flag is cleared only after a successful write, so after a failure the options
    // still count as unsaved.
    if (!written) {
        debug("saveOptions() failed: %s", qPrintable(error));
        return false;
    }
    m_optionsChanged = false;
    return true;
}

void System::setOption(const QString &key, const QString &value)
{
    if (key.trimmed().isEmpty() || !fitsOptionsLine(key) || !fitsOptionsLine(value)) {
        debug("setOption() refused option \"%s\": a key or value with \"=\" or a line break cannot be stored",
              qPrintable(key));
        return;
    }
    const auto existing = m_options.constFind(key);
    // Setting the value an option already has does not mark the options as changed.
    if (existing != m_options.constEnd() && existing.value() == value)
        return;
    m_options.insert(key, value);
    m_optionsChanged = true;
}

QString System::option(const QString &key) const
{
    // A key that is not set gives an empty string, which the caller cannot tell from an option
    // stored with an empty value.
    return m_options.value(key);
}

void System::parseSNMPConfig(bool &snmpEnabled, bool &gaugeDataEnabled)
{
    // Both switches start off and a line can only turn one on: a missing file means off, and a
    // later "no" does not undo an earlier "yes".
    snmpEnabled = false;
    gaugeDataEnabled = false;
    QFile file(UnitPaths::machinePath(snmpFile));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return;
    const QLatin1String enabled("Enabled:");
    const QLatin1String gaugeData("GaugeDataEnabled:");
    while (!file.atEnd()) {
        const QString line = QString::fromLatin1(file.readLine()).trimmed();
        if (line.startsWith(enabled, Qt::CaseInsensitive)) {
            if (switchedOn(line, enabled))
                snmpEnabled = true;
        } else if (line.startsWith(gaugeData, Qt::CaseInsensitive)) {
            if (switchedOn(line, gaugeData))
                gaugeDataEnabled = true;
        }
    }
}

// Returns KiB. The sysinfo() figure is the fallback, used when /proc/meminfo cannot be opened or
// lacks a needed value, and -1 remains when sysinfo() fails too.
qint32 System::readFreeMemory()
{
    qint32 freeMemory = -1;
    struct sysinfo info;
    if (::sysinfo(&info) == 0)
        freeMemory = qint32(((quint64(info.freeram) + quint64(info.bufferram)) >> 10) * info.mem_unit);

    QFile file(UnitPaths::procPath(QStringLiteral("/proc/meminfo")));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return freeMemory;
    const QStringList keys = {QStringLiteral("MemTotal"), QStringLiteral("MemFree"),
                              QStringLiteral("Buffers"), QStringLiteral("Cached"),
                              QStringLiteral("SwapCached")};
    // The slots follow the order of keys, and -1 marks a value not found yet. Changing one list
    // means changing the other and the sum at the end.
    qint64 values[5] = {-1, -1, -1, -1, -1};
    // The text is read in one go because files under /proc report a size of 0, which makes a loop
    // on atEnd() unreliable.
    for (const QByteArray &line : file.readAll().split('\n')) {
        const QStringList parts = QString::fromLatin1(line).split(QLatin1Char(':'));
        if (parts.size() != 2)
            continue;
        const int key = keys.indexOf(parts.at(0));
        if (key < 0)
            continue;
        QString value = parts.at(1).trimmed();
        const int unit = value.indexOf(QLatin1String(" kB"));
        if (unit >= 0)
            value.truncate(unit);
        bool ok = false;
        const qint64 number = value.toLongLong(&ok, 10);
        values[key] = ok ? number : -1;
    }
    // All five values must be present, even MemTotal, which is not part of the sum; otherwise the
    // partial figures are dropped for the fallback.
    for (const qint64 value : values) {
        if (value < 0)
            return freeMemory;
    }
    // Memory held by buffers and caches counts as free: 4000 free, 1000 buffers, 6000 cached and 0
    // swap cached give 11000 KiB. The sum is capped so that it fits the return type.
    return qint32(
        qMin<qint64>(values[1] + values[2] + values[3] + values[4], std::numeric_limits<qint32>::max()));
}

void System::checkMemory()
{
    // The figure is read here rather than trusted from the last readings, so the check never
    // acts on a reading that was not taken.
    m_status.freeMemory = readFreeMemory();
    // With the limit at 10239, a reading of 10240 KiB, exactly 10 MiB, passes and 10239 does not.
    if (m_status.freeMemory > lowMemoryLimit)
        return;

    ::sync();
    QString error;
    // The sync() before this matters: only pages already written to storage can be dropped from
    // the cache. A failure is logged and the second reading still decides.
    if (!SystemActions::dropFileCaches(&error))
        debug("system() failed");

    takeStatusReadings();
    // Read again after takeStatusReadings(), so the decision below rests on a fresh figure
    // whatever that call put into m_status.
    m_status.freeMemory = readFreeMemory();
    if (m_status.freeMemory > lowMemoryLimit)
        return;

    logSystemMessage(QStringLiteral("Less than 10MB of memory available!  Rebooting SCADA unit..."));
    saveSystemDataFileMessage("Less than 10MB of memory available! Rebooting SCADA unit...");
    StagedFile::writeAll(UnitPaths::machinePath(needsRebootFile), QByteArrayLiteral("yes"),
                         settingsFilePermissions);
    // Set last, after the messages and the reboot marker are written. The result of writing the
    // marker is not checked, so the program ends either way.
    g_quit = true;
}
