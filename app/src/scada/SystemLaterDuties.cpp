// Duties of System whose subsystems come with later work: jobs, status readings and the
// system data file, day rollover, clocks, the access panel, boot checks and slave types.
// Each does the least that the start-up and the turn need, and says what it leaves out;
// the work that owns a duty replaces its body here. Notifications: SystemNotifications.cpp.
#include "System.h"

#include "cards/DriverInterface.h"
#include "link/ConnectionManager.h"

#include "Clock.h"
#include "Message.h"
#include "MnemonicManager.h"
#include "UnitPaths.h"

#include <QDateTime>
#include <QFile>
#include <QMap>
#include <QStringList>

#include <sys/sysinfo.h>

#include <sys/utsname.h>

// ---- Jobs: the unit runs with the job "Default" until job handling is part of the build.

bool System::loadJob()
{
    m_newJob = false;
    return true;
}

bool System::saveJob()
{
    return false;
}

bool System::setJob(const QString &)
{
    return false;
}

bool System::deleteJob(const QString &)
{
    return false;
}

void System::checkForOldJobToMove() {}

// ---- Status readings: board temperatures, free memory, load and the system mnemonics.
// Storage, access-panel and CPU readings and the system data file come with their work.

void System::takeStatusReadings()
{
    m_status.ticks = m_sliceTick;
    m_status.time = quint32(currentTime());
    if (m_driverInterface)
        m_driverInterface->readSystemTemperatures(m_status.dieTemperature, m_status.ambientTemperature);

    struct sysinfo info;
    if (sysinfo(&info) != 0) {
        m_status.freeMemory = -1;
        m_status.load = -1.0f;
    } else {
        m_status.freeMemory = qint32(((info.freeram + info.bufferram) >> 10) * info.mem_unit);
        m_status.load = float(info.loads[0] / 65536.0);
    }

    QFile meminfo(UnitPaths::procPath(QStringLiteral("/proc/meminfo")));
    if (meminfo.open(QIODevice::ReadOnly)) {
        const QStringList wanted = {QStringLiteral("MemTotal"), QStringLiteral("MemFree"), QStringLiteral("Buffers"),
                                    QStringLiteral("Cached"), QStringLiteral("SwapCached")};
        QMap<QString, qint64> values;
        for (const QByteArray &line : meminfo.readAll().split('\n')) {
            const QList<QByteArray> parts = line.split(':');
            if (parts.size() != 2)
                continue;
            QByteArray value = parts[1].trimmed();
            const int unit = value.indexOf(" kB");
            if (unit >= 0)
                value.truncate(unit);
            bool ok = false;
            const qint64 number = value.toLongLong(&ok, 10);
            const QString key = QString::fromLatin1(parts[0]);
            if (ok && wanted.contains(key))
                values.insert(key, number);
        }
        bool complete = true;
        for (const QString &key : wanted)
            complete = complete && values.value(key, -1) >= 0;
        if (complete)
            m_status.freeMemory = qint32(values[QStringLiteral("MemFree")] + values[QStringLiteral("Buffers")]
                                         + values[QStringLiteral("Cached")] + values[QStringLiteral("SwapCached")]);
    }
    getDiskStats();

    // No access-panel line is read in this build: its fields say so.
    m_status.systemVoltage = -1.0f;
    m_status.systemCurrent = -1.0f;
    m_status.systemTemperature = -1.0f;
    m_status.apvcc = 0;
    m_status.flags = 0;
    m_status.accessPanelSeries = 0;
    m_status.accessPanelID = -1;

    if (MnemonicManager *mnemonics = m_mnemonicManager) {
        mnemonics->setMnemonicValue(QStringLiteral("Sjobname"), m_job, 120);
        mnemonics->setMnemonicValue(QStringLiteral("Ssn"), m_serialNumber, 10);
        mnemonics->setMnemonicValue(QStringLiteral("Sappver"), QString::fromLatin1(SCADA_VERSION), 10);
        mnemonics->setMnemonicValue(QStringLiteral("Sdesc"), m_comments, 60);
        mnemonics->setMnemonicValue(QStringLiteral("Suptime"), int(m_status.time - m_startTime));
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

void System::getDiskStats() {}

bool System::saveStatusReadings()
{
    checkForFileRollover();
    return false; // no system data file in this build
}

bool System::saveSystemDataFileMessage(const char *)
{
    return false; // no system data file in this build
}

bool System::addFileRecordTypes()
{
    return false;
}

// ---- Day rollover: only the date string in use is kept.

void System::checkForFileRollover()
{
    const QString today = m_clock->now().date().toString(QStringLiteral("yyyy-MM-dd"));
    if (today != m_currentDateString)
        reopenFiles();
}

void System::reopenFiles()
{
    m_currentDateString = m_clock->now().date().toString(QStringLiteral("yyyy-MM-dd"));
}

bool System::dateStringInUse(const QString &date) const
{
    return date == m_currentDateString;
}

bool System::allFilesAreOnDate(const QString &date) const
{
    return date == m_currentDateString;
}

// ---- Clocks: no clock is checked or adjusted yet.

void System::checkRTCs() {}

void System::setAuxRTC(const QDateTime &time)
{
    debug("setAuxRTC(%s): no access panel clock in this build", time.toString(Qt::ISODate).toLatin1().constData());
}

void System::getKernelVersion()
{
    struct utsname names;
    if (uname(&names) == 0)
        m_kernelVersion = QString::fromLatin1(names.release);
}

// ---- Access panel: no serial port is opened yet.

bool System::openAccessPanelPort()
{
    m_accessPanelPort = -1;
    return false;
}

bool System::closeAccessPanelPort()
{
    m_accessPanelPort = -1;
    return true;
}

bool System::checkAccessPanelPort()
{
    return false;
}

// ---- Boot, clock and card checks: none yet.

void System::checkIfRebooted() {}
void System::validateSystemClock() {}
void System::checkSystemClock() {}
void System::checkCardInserted() {}

// ---- MODBUS slave-type library: read by the MODBUS work; here a request ends at once.

void System::updateSlaveTypes()
{
    m_slaveTypeUpdateRequested = true;
}

bool System::checkSlaveTypes()
{
    m_slaveTypeUpdateRequested = false;
    m_slaveTypeLoadInProgress = false;
    return false;
}

