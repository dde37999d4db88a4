// The bottom wireless board: settings, calibration block, link processes, reports.
#include "BottomWirelessBoard.h"

#include "CardProcessLink.h"
#include "DriverInterface.h"
#include "StorageManager.h"
#include "System.h"
#include "process/ExternalProcessManager.h"

#include "Clock.h"
#include "DataFile.h"
#include "DebugText.h"
#include "Message.h"
#include "MnemonicManager.h"

#include <QStringList>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>
#include <QtEndian>

// ---- The link process -------------------------------------------------------------------

BottomWirelessProcess::BottomWirelessProcess(const QString &configuration, int handle, bool temporary,
                                             int redirectMask, BottomWirelessBoard *board)
    : ExternalProcess(handle, temporary, redirectMask, board), m_board(board)
{
    // The configuration is the command line of the process; stopProcess() later hands the same
    // string to removeProcess().
    setConfiguration(configuration);
    setNoKillOnClose(true);
}

// Command 0 stays with the base class and other commands go to the board; without a board they
// count as not handled.
bool BottomWirelessProcess::processMessage(const Message &message)
{
    if (message.command() == 0)
        return ExternalProcess::processMessage(message);
    return m_board && m_board->handleProcessMessage(message);
}

// ---- The board ----------------------------------------------------------------------------

BottomWirelessBoard::BottomWirelessBoard(int slot, QObject *parent)
    : ExpansionCard(slot, parent), m_debug(new DebugTextTarget(QStringLiteral("BottomWirelessBoard")))
{
    // The slot number is built into the second text here, while %1 and %2 stay open for
    // CardDayFile to fill with dates: slot 3 gives "allFilesAreOnDate(%1) wireless slt3 is on %2".
    // The callback may capture this because m_rawData is a member and goes with the board.
    m_rawData.setRollover(
        {QStringLiteral("System::checkForFileRollover() : found wireless card on date \"%1\""),
         QStringLiteral("allFilesAreOnDate(%1) wireless slt") + QString::number(slot) +
             QStringLiteral(" is on %2"),
         [this] { return recreateFiles(); }});
    setDayFile(&m_rawData);
    setDefaults();
}

BottomWirelessBoard::~BottomWirelessBoard()
{
    delete m_debug;
}

// m_modemType and m_baudDivisor are left as they are, so they keep what the configuration or the
// flash block gave them.
void BottomWirelessBoard::setDefaults()
{
    m_debug->send("setDefaults()");
    m_modemEnabled = false;
    m_configuredIMEI.clear();
    m_configuredSimID.clear();
    m_simActivated = false;
    m_wifiEnabled = false;
    m_wifiChannel = 6;
}

// Takes each setting from the "value" attribute of a child element, then brings the board up. A
// setting whose element is absent keeps its value, while a missing or non-numeric number reads as
// 0. An unknown element returns false before initialize() runs, with the settings read so far
// already changed.
bool BottomWirelessBoard::load(QXmlStreamReader &reader)
{
    m_debug->send("load()");
    if (reader.isStartElement()) {
        while (reader.readNextStartElement()) {
            const QString name = reader.name().toString();
            const QString value = reader.attributes().value(QLatin1String("value")).toString();
            if (name == QLatin1String("modem-enabled")) {
                m_modemEnabled = value.toInt() != 0;
                m_debug->send("modemEnabled %d", m_modemEnabled ? 1 : 0);
            } else if (name == QLatin1String("modem-type")) {
                m_modemType = value.toInt();
                m_debug->send("modemType %d", m_modemType);
            } else if (name == QLatin1String("baud-divisor")) {
                // An unreadable value, read as 0, becomes 10, and 70000 becomes 65535.
                m_baudDivisor = qBound(10, value.toInt(), 65535);
                m_debug->send("baudDivisor %d", m_baudDivisor);
            } else if (name == QLatin1String("sim-activated")) {
                m_simActivated = value.toInt() != 0;
            } else if (name == QLatin1String("modem-imei")) {
                m_configuredIMEI = value;
            } else if (name == QLatin1String("modem-simid")) {
                m_configuredSimID = value;
            } else if (name == QLatin1String("wifi-enabled")) {
                m_wifiEnabled = value.toInt() != 0;
            } else if (name == QLatin1String("wifi-channel")) {
                m_wifiChannel = value.toInt();
            } else {
                m_debug->send("load() unexpected element %s", name.toLatin1().constData());
                return false;
            }
            // Moves on to the end tag of this child. Without it the next readNextStartElement()
            // would meet that end tag, return false and end the loop after one setting.
            reader.skipCurrentElement();
        }
    }
    return initialize();
}

// Writes the element names that load() knows; load() rejects others, so a new setting has to be
// added to both. The modem type and divisor written are the ones in use, which may have come from
// the flash block.
bool BottomWirelessBoard::save(QXmlStreamWriter &writer) const
{
    writer.writeStartElement(QStringLiteral("expansionCard"));
    writer.writeAttribute(QStringLiteral("slot"), QString::number(_slot));
    writer.writeAttribute(QStringLiteral("type"), typeText());
    auto element = [&writer](const char *name, const QString &value) {
        writer.writeEmptyElement(QLatin1String(name));
        writer.writeAttribute(QStringLiteral("value"), value);
    };
    element("modem-enabled", QString::number(m_modemEnabled ? 1 : 0));
    element("modem-type", QString::number(m_modemType));
    element("baud-divisor", QString::number(m_baudDivisor));
    element("sim-activated", QString::number(m_simActivated ? 1 : 0));
    element("modem-imei", m_configuredIMEI);
    element("modem-simid", m_configuredSimID);
    element("wifi-enabled", QString::number(m_wifiEnabled ? 1 : 0));
    element("wifi-channel", QString::number(m_wifiChannel));
    writer.writeEndElement();
    return true;
}

bool BottomWirelessBoard::defaultSettings()
{
    m_debug->send("defaultSettings()");
    setDefaults();
    return initialize();
}

// The order matters: the flash block can replace the modem type and divisor that
// startModemProcess() uses, and the day file is set up before a process can report. If the day
// file fails, the result is false and no process is started.
bool BottomWirelessBoard::initialize()
{
    // When findBoard() fails the result is still true, so load() succeeds and the settings are
    // kept without touching flash, files or processes.
    if (!findBoard({CardType::BottomWirelessBoard}, *m_debug, nullptr, nullptr))
        return true;
    DebugTextTarget retryDebug(QStringLiteral("BottomWirelessCard"));
    // The outcome is not checked here: a failed loadFlashConfig() changes no setting, so the
    // configured modem type and divisor then stay in force.
    loadCalibrationWithRetries([this] { return loadFlashConfig(); }, retryDebug);
    if (!recreateFiles())
        return false;
    if (m_modemEnabled)
        startModemProcess();
    if (m_wifiEnabled)
        startWifiProcess();
    return true;
}

// Accepts the block only when its length, magic number and CRC agree, and sets the members after
// the last check, so a false result leaves them unchanged. The fields read are little-endian and
// adjoin without padding: the divisor takes 2 bytes at 12, m_flashValue 4 bytes at 14, the modem
// type 4 bytes at 18, and the CRC sits at 22.
bool BottomWirelessBoard::loadFlashConfig()
{
    QByteArray block(FlashBlockSize, '\0');
    const int read = readFlash(int(FlashAddress), FlashBlockSize, reinterpret_cast<quint8 *>(block.data()));
    if (read != FlashBlockSize) {
        m_debug->send("FLASH DATA on slot %d : bad read length (%d instead of %d)", _slot, read,
                      FlashBlockSize);
        return false;
    }
    if (qFromLittleEndian<quint32>(block.constData()) != FlashMagic) {
        m_debug->send("FLASH DATA on slot %d : no valid configuration found", _slot);
        return false;
    }
    quint8 crc = 0;
    for (int i = 0; i < FlashBlockSize - 1; ++i)
        crc = dowcrc(crc, quint8(block[i]));
    // The CRC covers bytes 0 to 21. The cast is needed where char is signed: a stored 0xF0 would
    // otherwise compare as -16 against 240.
    if (crc != quint8(block[FlashBlockSize - 1])) {
        m_debug->send("FLASH DATA on slot %d : bad CRC in configuration data", _slot);
        return false;
    }
    m_flashConfig = block;
    // These overwrite what load() read, so a valid flash block wins over the configuration for the
    // modem type and the divisor.
    m_modemType = qFromLittleEndian<qint32>(block.constData() + 18);
    m_baudDivisor = qFromLittleEndian<quint16>(block.constData() + 12);
    m_flashValue = qFromLittleEndian<quint32>(block.constData() + 14);
    m_debug->send("FLASH DATA on slot %d : VALID! modemType = %d, baudDivisor = %d", _slot, m_modemType,
                  m_baudDivisor);
    return true;
}

// ---- Link processes --------------------------------------------------------------------------

int BottomWirelessBoard::startProcess(const QString &configuration)
{
    ExternalProcessManager *manager = g_pSystem ? g_pSystem->processManager() : nullptr;
    if (!manager)
        return -1;
    auto *process = new BottomWirelessProcess(configuration, manager->getNextProcessHandle(), true, 0, this);
    const int handle = manager->addProcess(process);
    // A negative handle means the manager did not take the process, so it is deleted here.
    if (handle < 0)
        delete process;
    return handle;
}

// Writes the baud divisor to the board first, then starts the process with the modem type in its
// command line, such as "linkwarden om t2" for type 2. The default divisor 84 is logged as
// 78000000 / 85 = 917647 baud.
void BottomWirelessBoard::startModemProcess()
{
    m_debug->send("Setting baudrate divisor to %d (%d baud @ 78MHz)", m_baudDivisor,
                  78000000 / qMax(1, m_baudDivisor + 1));
    // Bounded here as well because a divisor from the flash block has not passed the limits in
    // load(); a 5 is written as 10.
    const quint32 divisor = quint32(qBound(10, m_baudDivisor, 65535));
    if (DriverInterface *driver = driverInterface())
        driver->writeRegister(_slot, 3, 1, &divisor);
    m_modemProcessHandle = startProcess(QStringLiteral("linkwarden om t%1").arg(m_modemType));
}

// The channel is part of the command line, as in "linkwarden ow c6", so wifiEnable() changes it by
// starting a new process.
void BottomWirelessBoard::startWifiProcess()
{
    m_wifiProcessHandle = startProcess(QStringLiteral("linkwarden ow c%1").arg(m_wifiChannel));
}

// Asks the process to quit with an empty message of command 1, then removes it by its
// configuration, not its handle. A handle that finds no process is ignored.
void BottomWirelessBoard::stopProcess(int handle)
{
    ExternalProcessManager *manager = g_pSystem ? g_pSystem->processManager() : nullptr;
    ExternalProcess *process = manager ? manager->findProcess(handle) : nullptr;
    if (!process)
        return;
    Message quit;
    if (quit.construct(1, ""))
        process->sendProcessMessage(quit);
    manager->removeProcess(process->configuration());
}

bool BottomWirelessBoard::modemEnable(bool on)
{
    // Returning early on a repeated request keeps a second modem process from being started beside
    // the first.
    if (on == m_modemEnabled)
        return true;
    m_modemEnabled = on;
    if (on) {
        startModemProcess();
    } else {
        stopProcess(m_modemProcessHandle);
        m_modemProcessHandle = -1;
    }
    return true;
}

// Both the state and the channel are compared. Going from channel 6 to 11 while on stops the
// running process and starts another; a new channel while off is only stored for the next start.
bool BottomWirelessBoard::wifiEnable(bool on, int channel)
{
    if (on == m_wifiEnabled && channel == m_wifiChannel)
        return true;
    m_wifiEnabled = on;
    m_wifiChannel = channel;
    if (m_wifiProcessHandle != -1) {
        stopProcess(m_wifiProcessHandle);
        m_wifiProcessHandle = -1;
    }
    if (on)
        startWifiProcess();
    return true;
}

// ---- Reports ------------------------------------------------------------------------------

bool BottomWirelessBoard::handleProcessMessage(const Message &message)
{
    // Each format is compared before its parameters are read, since the reads below rely on their
    // number, order and types. A report with another format is logged and dropped but still counts
    // as handled; false is kept for unknown commands.
    const char *format = message.formatString();
    switch (message.command()) {
    case 100:
    case 101:
    case 120:
        return true;
    case CELLMODEM_INTERFACE_MODEM_INFO:
        if (qstrcmp(format, "cSSS") != 0) {
            m_debug->send("Bad format CELLMODEM_INTERFACE_MODEM_INFO");
            return true;
        }
        m_imei = QString::fromLocal8Bit(message.parameterAsString(1));
        m_simid = QString::fromLocal8Bit(message.parameterAsString(2));
        m_ip = QString::fromLocal8Bit(message.parameterAsString(3));
        sendModemInfo();
        return true;
    case CELLMODEM_INTERFACE_MODEM_STATUS:
        if (qstrcmp(format, "ccsiii") != 0) {
            m_debug->send("Bad format %d \"%s\" dropped", message.command(), format);
            return true;
        }
        m_rssi = message.parameterAsInt8(0);
        m_status = message.parameterAsInt8(1);
        m_tac = message.parameterAsInt16(2);
        m_cid = message.parameterAsInt32(3);
        m_txBytes = message.parameterAsInt32(4);
        m_rxBytes = message.parameterAsInt32(5);
        m_statusTime = g_pSystem ? g_pSystem->currentTime() : 0;
        // Written before sendModemStatus(), which replaces the values with -1 while the modem is
        // off, so the record holds what was reported. The casts keep the low bits: an RSSI of -85
        // is stored as 0xAB.
        writeRawRecord(quint8(m_rssi), quint8(m_status), quint16(m_tac), quint32(m_cid));
        sendModemStatus();
        return true;
    case CELLMODEM_INTERFACE_NOTIFICATION:
        if (qstrcmp(format, "Scs") != 0) {
            m_debug->send("Bad format %d \"%s\" dropped", message.command(), format);
            return true;
        }
        if (g_pSystem) {
            const QString text = QString::fromLocal8Bit(message.parameterAsString(0));
            g_pSystem->addNotification(-1, -1, quint32(g_pSystem->currentTime()), text, text, 0, 100,
                                       message.parameterAsInt8(1), message.parameterAsInt16(2));
        }
        return true;
    case CELLMODEM_INTERFACE_WIFI_INFO:
        if (qstrcmp(format, "ccSSS") != 0) {
            m_debug->send("Bad format %d \"%s\" dropped", message.command(), format);
            return true;
        }
        m_ssid = QString::fromLocal8Bit(message.parameterAsString(2));
        m_mac = QString::fromLocal8Bit(message.parameterAsString(3));
        m_wifiIP = QString::fromLocal8Bit(message.parameterAsString(4));
        sendWifiInfo();
        return true;
    case CELLMODEM_INTERFACE_WIFI_STATUS:
        if (qstrcmp(format, "cii") != 0) {
            m_debug->send("Bad format %d \"%s\" dropped", message.command(), format);
            return true;
        }
        m_connectionCount = message.parameterAsInt8(0);
        m_wifiTxBytes = message.parameterAsInt32(1);
        m_wifiRxBytes = message.parameterAsInt32(2);
        sendWifiStatus();
        return true;
    case CELLMODEM_INTERFACE_WIFI_CLIENTS:
    case CELLMODEM_INTERFACE_WIFI_STATE: {
        const bool clients = message.command() == CELLMODEM_INTERFACE_WIFI_CLIENTS;
        if (qstrcmp(format, clients ? "cSSSii" : "cccc") != 0) {
            m_debug->send("Bad format %d \"%s\" dropped", message.command(), format);
            return true;
        }
        // These two reports are repacked with the same format under the desktop command and sent
        // on; the board keeps none of their values.
        Message copy;
        if (clients)
            copy.construct(MESSAGE_CELLMODEM_WIFI_CLIENTS, "cSSSii", message.parameterAsInt8(0),
                           message.parameterAsString(1), message.parameterAsString(2),
                           message.parameterAsString(3), message.parameterAsInt32(4),
                           message.parameterAsInt32(5));
        else
            copy.construct(MESSAGE_CELLMODEM_WIFI_STATE, "cccc", message.parameterAsInt8(0),
                           message.parameterAsInt8(1), message.parameterAsInt8(2),
                           message.parameterAsInt8(3));
        CardProcessLink::broadcastMessage(copy);
        return true;
    }
    default:
        return false;
    }
}

// While the modem is off the texts are cleared first, so a late report from a stopping process
// publishes empty values and an address number of 0.
void BottomWirelessBoard::sendModemInfo()
{
    if (!m_modemEnabled) {
        m_imei.clear();
        m_simid.clear();
        m_ip.clear();
    }
    if (MnemonicManager *mnemonics = g_pSystem ? g_pSystem->mnemonicManager() : nullptr) {
        mnemonics->setMnemonicValue(QStringLiteral("SmdmIMEI"), m_imei, 16);
        mnemonics->setMnemonicValue(QStringLiteral("SmdmICCID"), m_simid, 20);
        mnemonics->setMnemonicValue(QStringLiteral("SmdmIP"), m_ip, 16);
        mnemonics->setMnemonicValue(QStringLiteral("SmdmIPint"), int(toIPint(m_ip)));
    }
    Message info;
    if (info.construct(MESSAGE_CELLMODEM_MODEM_INFO, "cSSS", m_modemEnabled ? 1 : 0,
                       m_imei.toLocal8Bit().constData(), m_simid.toLocal8Bit().constData(),
                       m_ip.toLocal8Bit().constData()))
        CardProcessLink::broadcastMessage(info);
}

void BottomWirelessBoard::sendModemStatus()
{
    // -1 is also what these members hold before the first report. m_statusTime is not reset and
    // keeps the time of the last report.
    if (!m_modemEnabled) {
        m_rssi = m_status = m_tac = m_cid = -1;
        m_txBytes = m_rxBytes = 0;
    }
    if (MnemonicManager *mnemonics = g_pSystem ? g_pSystem->mnemonicManager() : nullptr) {
        mnemonics->setMnemonicValue(QStringLiteral("SmdmRSSI"), int(m_rssi));
        mnemonics->setMnemonicValue(QStringLiteral("SmdmStatus"), int(m_status));
        mnemonics->setMnemonicValue(QStringLiteral("SmdmTAC"), int(m_tac));
        mnemonics->setMnemonicValue(QStringLiteral("SmdmCID"), int(m_cid));
        mnemonics->setMnemonicValue(QStringLiteral("SmdmTXcount"), int(m_txBytes));
        mnemonics->setMnemonicValue(QStringLiteral("SmdmRXcount"), int(m_rxBytes));
    }
    Message status;
    // The arguments have to match the format one for one, which is why m_tac is cut to 16 bits for
    // the "s".
    if (status.construct(MESSAGE_CELLMODEM_MODEM_STATUS, "ccsiiii", m_rssi, m_status, qint16(m_tac), m_cid,
                         m_txBytes, m_rxBytes, m_statusTime))
        CardProcessLink::broadcastMessage(status);
}

void BottomWirelessBoard::sendWifiInfo()
{
    if (!m_wifiEnabled) {
        m_ssid.clear();
        m_mac.clear();
        m_wifiIP.clear();
    }
    Message info;
    if (info.construct(MESSAGE_CELLMODEM_WIFI_INFO, "ccSSS", m_wifiEnabled ? 1 : 0, m_wifiChannel,
                       m_ssid.toLocal8Bit().constData(), m_mac.toLocal8Bit().constData(),
                       m_wifiIP.toLocal8Bit().constData()))
        CardProcessLink::broadcastMessage(info);
}

void BottomWirelessBoard::sendWifiStatus()
{
    if (!m_wifiEnabled)
        m_connectionCount = m_wifiTxBytes = m_wifiRxBytes = 0;
    Message status;
    if (status.construct(MESSAGE_CELLMODEM_WIFI_STATUS, "cii", m_connectionCount, m_wifiTxBytes,
                         m_wifiRxBytes))
        CardProcessLink::broadcastMessage(status);
}

qint32 BottomWirelessBoard::toIPint(const QString &text)
{
    const QStringList parts = text.split(QLatin1Char('.'));
    if (parts.size() != 4)
        return 0;
    quint32 value = 0;
    for (int i = 0; i < 4; ++i)
        value |= (quint32(parts[i].trimmed().toInt()) & 0xFF) << (8 * i);
    return qint32(value);
}

// ---- Day file -------------------------------------------------------------------------------

bool BottomWirelessBoard::addRawRecordTypes(DataFile &file)
{
    // The order and the last argument, the width in bytes, have to match what writeRawRecord()
    // stores after the ID byte: 1 + 1 + 2 + 4 = 8.
    const int index = file.addRecordType(QStringLiteral("WR"), RawRecordID);
    return index >= 0 && file.addRecordTypeMnemonic(index, QStringLiteral("RSSI"), 4, 1) &&
           file.addRecordTypeMnemonic(index, QStringLiteral("STATUS"), 5, 1) &&
           file.addRecordTypeMnemonic(index, QStringLiteral("TAC"), 3, 2) &&
           file.addRecordTypeMnemonic(index, QStringLiteral("CID"), 1, 4);
}

// Packs the ID and the fields without padding, little-endian: RSSI -85, status 1, TAC 0x1234 and
// CID 0x00ABCDEF become 14 AB 01 34 12 EF CD AB 00.
bool BottomWirelessBoard::writeRawRecord(quint8 rssi, quint8 status, quint16 tac, quint32 cid)
{
    char record[9];
    record[0] = char(RawRecordID);
    record[1] = char(rssi);
    record[2] = char(status);
    qToLittleEndian<quint16>(tac, record + 3);
    qToLittleEndian<quint32>(cid, record + 5);
    const quint32 second = g_pSystem ? quint32(g_pSystem->currentTime()) : 0;
    return m_rawData.writeRecord(second, record, int(sizeof record), *m_debug);
}

bool BottomWirelessBoard::recreateFiles()
{
    // Returning true lets initialize() go on to start the processes; the folder noted in m_rawData
    // stays empty, so a later checkForFileRollover() can open the file.
    if (!g_pSystem || !g_pSystem->storageManager()) {
        m_debug->send("no storage manager yet, day file left for later");
        return true;
    }
    const QString folder = g_pSystem->storageManager()->filePrefixForWirelessCard(_slot);
    const QString date = g_pSystem->clock().now().date().toString(QStringLiteral("yyyy-MM-dd"));
    CardDayFile::Texts texts;
    texts.opened = "wireless rawData opened";
    texts.created = "wireless rawData created";
    texts.createFailed = "wireless rawData create failed";
    texts.addFailed = "wireless rawData add raw failed";
    texts.headerFailed = "wireless rawData raw write header failed";
    const QString source =
        QStringLiteral("sys%1_slt%2.wireless.raw").arg(g_pSystem->serialNumber()).arg(_slot);
    return m_rawData.recreate(folder, date, source, &BottomWirelessBoard::addRawRecordTypes, *m_debug, texts);
}

// A new day shows as a storage folder that differs from the one noted by the last recreate(), so
// no dates are compared here.
void BottomWirelessBoard::checkForFileRollover()
{
    if (g_pSystem && g_pSystem->storageManager() &&
        m_rawData.needsRollover(g_pSystem->storageManager()->filePrefixForWirelessCard(_slot)))
        recreateFiles();
}

void BottomWirelessBoard::runSlice()
{
    if (!g_pSystem)
        return;
    const qint32 now = g_pSystem->currentTime();
    // Checks at most once in 900 seconds: after a check at 1000, a slice at 1899 returns and one
    // at 1900 checks. The second condition covers a clock set back, where the difference is
    // negative and would otherwise hold off checks until the old time is reached again.
    if (now - m_lastRolloverCheck < RolloverCheckSeconds && now >= m_lastRolloverCheck)
        return;
    m_lastRolloverCheck = now;
    checkForFileRollover();
}
