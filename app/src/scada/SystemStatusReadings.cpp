// Status readings every 10 s: board temperatures, memory, load, storage, the access panel
// and the CPU split; the system mnemonics; the system data file's records.
#include "System.h"

#include "CPUUsageTracker.h"
#include "FileSystemFacts.h"
#include "cards/DriverInterface.h"
#include "link/ConnectionManager.h"

#include "DataFile.h"
#include "MnemonicManager.h"
#include "UnitPaths.h"

#include <QFileInfo>
#include <QtEndian>

#include <cstring>
#include <sys/sysinfo.h>

namespace
{

// Each id is the first byte of its record and is also registered in addFileRecordTypes(), so the
// written bytes and the declared types share these constants.
constexpr quint8 SystRecord = 255;
constexpr quint8 SyExRecord = 254;
constexpr quint8 SyMgRecord = 253;
constexpr quint8 SyE2Record = 252;
constexpr quint8 SyE3Record = 251;

// The caller must keep offset plus the size of T inside the array, as nothing is checked here.
// Offsets such as 1 and 19 are unaligned, which the byte-wise store allows.
template <typename T> void put(QByteArray &bytes, int offset, T value)
{
    qToLittleEndian<T>(value, bytes.data() + offset);
}

} // namespace

// Refreshes m_status first and then copies it into the mnemonics. saveStatusReadings() packs the
// same m_status, so the file and the mnemonics draw on one set of readings.
void System::takeStatusReadings()
{
    // Without a driver interface both temperatures keep their previous values.
    if (m_driverInterface)
        m_driverInterface->readSystemTemperatures(m_status.dieTemperature, m_status.ambientTemperature);
    m_status.ticks = m_sliceTick;
    m_status.time = quint32(currentTime());
    if (m_cpuUsageTracker)
        m_cpuUsageTracker->getUsageHistory(m_status.cpuUser, m_status.cpuSystem, m_status.cpuIdle, 2);

    struct sysinfo info;
    // sysinfo() gives the load as fixed point with 16 fraction bits, so a raw 98304 becomes 1.5. A
    // failed call is marked with -1.
    if (::sysinfo(&info) != 0)
        m_status.load = -1.0f;
    else
        m_status.load = float(info.loads[0] / 65536.0);
    // /proc/meminfo when it holds the five figures, else sysinfo, else -1.
    m_status.freeMemory = readFreeMemory();

    // This has to run before the mnemonics are set, because Sdiskfree, Smemfreecard and Scardsize
    // are taken from the fields it fills.
    getDiskStats();
    getLatestAccessPanelPort();

    if (MnemonicManager *mnemonics = m_mnemonicManager) {
        mnemonics->setMnemonicValue(QStringLiteral("Sjobname"), m_job, 120);
        mnemonics->setMnemonicValue(QStringLiteral("Ssn"), m_serialNumber, 10);
        mnemonics->setMnemonicValue(QStringLiteral("Sappver"), QString::fromLatin1(SCADA_VERSION), 10);
        mnemonics->setMnemonicValue(QStringLiteral("Sdesc"), m_comments, 60);
        mnemonics->setMnemonicValue(QStringLiteral("Suptime"), int(m_status.time - m_startTime));
        // These three are totals over all the slots, counted afresh at each reading, so they
        // follow changes to the cards.
        mnemonics->setMnemonicValue(QStringLiteral("Sgaugecount"), getGaugeCount());
        mnemonics->setMnemonicValue(QStringLiteral("Sinputcount"), getAnalog420LineCount());
        mnemonics->setMnemonicValue(QStringLiteral("Slinecount"), getGaugeLineCount());
        mnemonics->setMnemonicValue(QStringLiteral("Sconnections"),
                                    m_connectionManager ? m_connectionManager->connectionCount() : 0);
        mnemonics->setMnemonicValue(QStringLiteral("Stime"), int(m_status.time));
        mnemonics->setMnemonicValue(QStringLiteral("Sambient"), m_status.ambientTemperature);
        mnemonics->setMnemonicValue(QStringLiteral("Sdie"), m_status.dieTemperature);
        mnemonics->setMnemonicValue(QStringLiteral("Sload"), m_status.load);
        mnemonics->setMnemonicValue(QStringLiteral("Smemfree"), int(m_status.freeMemory));
        mnemonics->setMnemonicValue(QStringLiteral("Sdiskfree"), int(m_status.internalFree));
        mnemonics->setMnemonicValue(QStringLiteral("Smemfreecard"), int(m_status.cardFree));
        mnemonics->setMnemonicValue(QStringLiteral("Scardsize"), int(m_status.cardSize));
        mnemonics->setMnemonicValue(QStringLiteral("Svoltage"), m_status.systemVoltage);
        mnemonics->setMnemonicValue(QStringLiteral("Scurrent"), m_status.systemCurrent);
        mnemonics->setMnemonicValue(QStringLiteral("Stemp"), m_status.systemTemperature);
        mnemonics->setMnemonicValue(QStringLiteral("Sapvcc"), int(m_status.apvcc));
        mnemonics->setMnemonicValue(QStringLiteral("Sflags"), int(m_status.flags));
        mnemonics->setMnemonicValue(QStringLiteral("Sapseries"), int(m_status.accessPanelSeries));
        mnemonics->setMnemonicValue(QStringLiteral("Sapid"), int(m_status.accessPanelID));
        mnemonics->setMnemonicValue(QStringLiteral("ScpuUser"), m_status.cpuUser);
        mnemonics->setMnemonicValue(QStringLiteral("ScpuSystem"), m_status.cpuSystem);
        mnemonics->setMnemonicValue(QStringLiteral("ScpuIdle"), m_status.cpuIdle);
    }
    debug("system readings: die %f, ambient %f, free %d, load %f", double(m_status.dieTemperature),
          double(m_status.ambientTemperature), m_status.freeMemory, double(m_status.load));
}

// The two free figures are kept in KiB and the card size in MiB; -1 stands for a figure that could
// not be read.
void System::getDiskStats()
{
    const FileSystemFacts &facts =
        m_environment.fileSystem ? *m_environment.fileSystem : FileSystemFacts::system();
    // The program's own folder lies on internal storage; a rooted run may not have it.
    QString internal = QStringLiteral("/root/scada");
    if (!QFileInfo::exists(UnitPaths::machinePath(internal)))
        internal = UnitPaths::dataFolder();
    FileSystemReading reading;
    if (!facts.read(internal, reading)) {
        m_status.internalFree = -1;
    } else {
        // Dividing the block count by 1024 before multiplying gives KiB and keeps the product
        // small, at the cost of up to 1023 blocks. For 1000000 blocks of 4096 bytes, 976 * 4096
        // gives 3997696 KiB, where the exact figure is 4000000.
        m_status.internalFree = qint32((reading.availableBlocks >> 10) * reading.blockSize);
        m_internalDevice = reading.device;
        // The device is remembered between calls, so the card check below still has something to
        // compare with when a later read of the internal storage fails.
        m_internalDeviceKnown = true;
    }
    FileSystemReading card;
    // With no card mounted, the card folder is just a folder on the internal storage and reads
    // without error. The equal device number reveals this, and the internal figures are not
    // reported as a card's.
    if (!facts.read(UnitPaths::memoryCardFolder(), card) ||
        (m_internalDeviceKnown && card.device == m_internalDevice)) {
        m_status.cardFree = -1;
        m_status.cardSize = -1;
    } else {
        m_status.cardFree = qint32((card.availableBlocks >> 10) * card.blockSize);
        // The second shift turns KiB into MiB. 7800000 blocks with 4096-byte fragments give 7617 *
        // 4096 = 31199232 KiB, stored as 30468.
        m_status.cardSize = qint32(((card.totalBlocks >> 10) * card.fragmentSize) >> 10);
    }
    ++m_diskReadings;
}

// Packs four records end to end for a single write: Syst at 0 (18 bytes), SyEx at 18 (13), SyE2 at
// 31 (16) and SyE3 at 47 (13), 60 bytes in all. Moving or widening a field shifts everything after
// it and needs the same change in addFileRecordTypes().
QByteArray System::statusGroupRecord(const SystemStatus &s, int connections)
{
    QByteArray g(60, '\0');
    g[0] = char(SystRecord);
    put<float>(g, 1, s.ambientTemperature);
    put<float>(g, 5, s.dieTemperature);
    put<qint32>(g, 9, s.freeMemory);
    put<float>(g, 13, s.load);
    // The count has one byte, so 300 connections are stored as 255 instead of wrapping to 44.
    g[17] = char(quint8(qBound(0, connections, 255)));
    g[18] = char(SyExRecord);
    put<qint32>(g, 19, s.internalFree);
    put<qint32>(g, 23, s.cardFree);
    // The size is held in MiB and goes into the record in KiB, the unit of the two free figures
    // beside it.
    put<qint32>(g, 27, s.cardSize * 1024);
    g[31] = char(SyE2Record);
    put<float>(g, 32, s.systemVoltage);
    put<float>(g, 36, s.systemCurrent);
    put<float>(g, 40, s.systemTemperature);
    put<quint16>(g, 44, s.apvcc);
    g[46] = char(s.flags);
    g[47] = char(SyE3Record);
    put<float>(g, 48, s.cpuUser);
    put<float>(g, 52, s.cpuSystem);
    put<float>(g, 56, s.cpuIdle);
    return g;
}

// The record is the id byte plus 127 bytes of text. Copying at most 126 bytes leaves the last one
// zero, so the text stays terminated: of 200 characters the first 126 are kept. A null text gives
// an empty message.
QByteArray System::messageRecord(const char *text)
{
    QByteArray record(128, '\0');
    record[0] = char(SyMgRecord);
    const size_t length = text ? qMin<size_t>(std::strlen(text), 126) : 0;
    std::memcpy(record.data() + 1, text, length);
    return record;
}

bool System::saveStatusReadings()
{
    // The rollover check comes before the null test, so the test and both writes work on the file
    // as that check leaves it.
    checkForFileRollover();
    if (!m_systemDataFile) {
        debug("NO _dataFile!");
        return false;
    }
    const QByteArray group =
        statusGroupRecord(m_status, m_connectionManager ? m_connectionManager->connectionCount() : 0);
    // The timestamp goes in ahead of the group it dates. If it fails the group is not written, as
    // it would otherwise fall under an earlier time.
    if (!m_systemDataFile->addRecordTimestamp(quint32(currentTime())))
        return false;
    return m_systemDataFile->writeRecord(group.constData(), int(group.size()));
}

bool System::saveSystemDataFileMessage(const char *text)
{
    // The connection manager can hold messages back, which does not apply to saveStatusReadings().
    // Without a manager the message is written.
    if (m_connectionManager && !m_connectionManager->mayLogNow())
        return false;
    checkForFileRollover();
    if (!m_systemDataFile) {
        debug("NO _dataFile!");
        return false;
    }
    const QByteArray record = messageRecord(text);
    if (!m_systemDataFile->addRecordTimestamp(quint32(currentTime())))
        return false;
    return m_systemDataFile->writeRecord(record.constData(), int(record.size()));
}

// Declares the layout that statusGroupRecord() and messageRecord() write by hand, so field order
// and widths must match them byte for byte. It stops at the first type that is refused; the types
// added before that stay registered.
bool System::addFileRecordTypes()
{
    if (!m_systemDataFile)
        return false;
    // The width is in bytes. Compared with the packing code, value type 6 goes with float, 1 with
    // qint32, 3 with quint16 and 5 with single bytes.
    struct Field {
        const char *name;
        quint8 valueType;
        int width;
    };
    struct Type {
        const char *name;
        quint8 id;
        int fieldCount;
        // Five is the largest field count in the table; a longer record type needs a larger array
        // here.
        Field fields[5];
    };
    // The widths leave out the id byte. Syst has 4 + 4 + 4 + 4 + 1 = 17 bytes, which with the id
    // makes the 18 that statusGroupRecord() uses.
    static const Type types[] = {
        {"Syst",
         SystRecord,
         5,
         {{"TempAmbient", 6, 4},
          {"TempCore", 6, 4},
          {"FreeMemory", 1, 4},
          {"CPULoad", 6, 4},
          {"Connections", 5, 1}}},
        {"SyEx", SyExRecord, 3, {{"DiskFree", 1, 4}, {"CardFree", 1, 4}, {"CardSize", 1, 4}}},
        {"SyE2",
         SyE2Record,
         5,
         {{"SysVoltage", 6, 4},
          {"SysCurrent", 6, 4},
          {"SysTemp", 6, 4},
          {"SysAPVCC", 3, 2},
          {"SysFlags", 5, 1}}},
        {"SyE3", SyE3Record, 3, {{"CpuUser", 6, 4}, {"CpuSystem", 6, 4}, {"CpuIdle", 6, 4}}},
        {"SyMg", SyMgRecord, 1, {{"Message", 5, 127}}},
    };
    for (const Type &type : types) {
        const int index = m_systemDataFile->addRecordType(QString::fromLatin1(type.name), type.id);
        if (index < 0)
            return false;
        for (int i = 0; i < type.fieldCount; ++i)
            m_systemDataFile->addRecordTypeMnemonic(index, QString::fromLatin1(type.fields[i].name),
                                                    type.fields[i].valueType, type.fields[i].width);
    }
    return true;
}
