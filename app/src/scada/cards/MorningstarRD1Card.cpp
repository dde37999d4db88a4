// The Morningstar RD-1 card: polling, readings, mnemonics, the day file.
#include "MorningstarRD1Card.h"

#include "CardProcessLink.h"
#include "StorageManager.h"
#include "System.h"

#include "Clock.h"
#include "DataFile.h"
#include "DebugText.h"
#include "Message.h"
#include "MnemonicManager.h"

#include <QXmlStreamReader>
#include <QXmlStreamWriter>
#include <QtEndian>

namespace
{

constexpr int RequestTag = 1;
constexpr int FirstRegister = 0;
// Twelve registers make a 24-byte block. handleRead() accepts only a reply that names this same
// range, so request and check change together.
constexpr int RegisterCount = 12;

} // namespace

// Starting _lastRecordTicks at the present time puts the first record and the first rollover check
// more than RecordMs after construction.
MorningstarRD1Card::MorningstarRD1Card(int slot, QObject *parent)
    : ExpansionCard(slot, parent), _lastRecordTicks(System::getSystemTicks()),
      _debug(new DebugTextTarget(QStringLiteral("MorningstarRD1Card")))
{
    _rawData.setRollover(
        {QStringLiteral("System::checkForFileRollover() : found morningstarrd1 on date \"%1\""),
         QStringLiteral("allFilesAreOnDate(%1) analog input slt") + QString::number(slot) +
             QStringLiteral(" is on %2"),
         [this] { return recreateFiles(); }});
    setDayFile(&_rawData);
    _debug->send("MorningstarRD1Card()");
}

MorningstarRD1Card::~MorningstarRD1Card()
{
    delete _debug;
}

bool MorningstarRD1Card::load(QXmlStreamReader &reader)
{
    _debug->send("load()");
    // The card has no child elements of its own, so finding one fails the load; an empty element
    // goes straight on to initialize().
    if (reader.isStartElement() && reader.readNextStartElement()) {
        _debug->send("load() unexpected element %s", reader.name().toLatin1().constData());
        return false;
    }
    return initialize();
}

bool MorningstarRD1Card::save(QXmlStreamWriter &writer) const
{
    writer.writeEmptyElement(QStringLiteral("expansionCard"));
    writer.writeAttribute(QStringLiteral("slot"), QString::number(_slot));
    writer.writeAttribute(QStringLiteral("type"), typeText());
    return true;
}

bool MorningstarRD1Card::defaultSettings()
{
    _debug->send("defaultSettings()");
    return initialize();
}

bool MorningstarRD1Card::initialize()
{
    return openFiles(false);
}

bool MorningstarRD1Card::recreateFiles()
{
    return openFiles(true);
}

// Shared by start-up and rollover, which differ only in the failure texts: a rollover leaves them
// at their defaults.
bool MorningstarRD1Card::openFiles(bool rollover)
{
    if (!g_pSystem || !g_pSystem->storageManager()) {
        // No storage yet: the day file is opened by the first rollover check.
        _debug->send("no storage manager yet, day file left for later");
        return true;
    }
    const QString folder = g_pSystem->storageManager()->filePrefixForMorningstarRD1Card(_slot);
    const QString date = g_pSystem->clock().now().date().toString(QStringLiteral("yyyy-MM-dd"));
    CardDayFile::Texts texts;
    if (!rollover) {
        texts.createFailed = "Failed to create rawData.gdf";
        texts.addFailed = "Failed to add raw record types to rawData.gdf";
        texts.headerFailed = "Failed to write rawData.gdf header";
    }
    const QString path = folder + QStringLiteral("rawData.gdf");
    return _rawData.recreate(folder, date, path, &MorningstarRD1Card::addRawRecordTypes, *_debug, texts);
}

void MorningstarRD1Card::checkForFileRollover()
{
    if (!g_pSystem || !g_pSystem->storageManager())
        return;
    if (_rawData.needsRollover(g_pSystem->storageManager()->filePrefixForMorningstarRD1Card(_slot)))
        recreateFiles();
}

// One id byte and two four-byte floats, in the order writeRawRecord() lays them out.
bool MorningstarRD1Card::addRawRecordTypes(DataFile &file)
{
    const int index = file.addRecordType(QStringLiteral("MRD1"), RawRecordID);
    return index >= 0 && file.addRecordTypeMnemonic(index, QStringLiteral("BATV"), 6, 4) &&
           file.addRecordTypeMnemonic(index, QStringLiteral("TEMP"), 6, 4);
}

// Two states drive the polling. In state 1, just after a reading, each slice only tests whether
// the hold is over; in state 0 a request goes out when RetryMs has passed since the last request
// or reading. After a reading the state therefore returns to 0 after some 500 ms, and the next
// request follows once 2000 ms are over. A request without a reply is repeated at the same pace.
void MorningstarRD1Card::runSlice()
{
    // Waits for g_pSystem, then runs once per card. The first other card found is enough for the
    // warning, so a third one is not named.
    if (!_sharedNamesChecked && g_pSystem) {
        // Every RD-1 card publishes the same two names: the last reading wins.
        _sharedNamesChecked = true;
        for (int slot = 0; slot <= 20; ++slot) {
            ExpansionCard *other = g_pSystem->cardInSlot(slot);
            if (other && other != this && other->type() == CardType::MorningstarRD1) {
                g_pSystem->logSystemMessage(
                    QStringLiteral(
                        "Morningstar RD-1 cards in slots %1 and %2 both publish RD1_BATV and RD1_TEMP")
                        .arg(_slot)
                        .arg(slot));
                break;
            }
        }
    }
    if (_state == 1) {
        // The last test covers a wrap of the tick counter: with _retryStart at 4294967000 and the
        // ticks back at 50, the difference is negative and would hold up polling for weeks.
        sendStateRequest();
    } else if (_retryStart < 0 || qint64(System::getSystemTicks()) - _retryStart > RetryMs ||
               qint64(System::getSystemTicks()) < _retryStart) {
        doRetry();
    }
    const quint32 ticks = System::getCurrentSliceSystemTicks();
    if (quint32(ticks - _lastRecordTicks) > quint32(RecordMs)) {
        _lastRecordTicks = ticks;
        // The rollover check comes before the write, so that the first record after midnight lands
        // in the new day's file.
        checkForFileRollover();
        writeRawRecord(quint32(g_pSystem ? g_pSystem->currentTime() : 0), _batteryVoltage, _temperature);
    }
}

// In state 0 this sends the register request; in state 1 it sends nothing and only ends the hold
// once more than HoldMs has passed since the reading.
void MorningstarRD1Card::sendStateRequest()
{
    if (_state == 0) {
        Message request;
        if (request.construct(MORNINGSTAR_RD1_READ_REGISTERS, "ccss", RequestTag, 3, FirstRegister,
                              RegisterCount))
            CardProcessLink::sendProcessMessage(CardProcessLink::portOfSlot(_slot), request);
        return;
    }
    if (quint32(System::getCurrentSliceSystemTicks() - _lastReadTicks) > quint32(HoldMs))
        _state = 0;
}

void MorningstarRD1Card::doRetry()
{
    // The time is taken whether or not the request could be built, so a failure is retried after
    // RetryMs and not in every slice.
    _retryStart = qint64(System::getSystemTicks());
    sendStateRequest();
}

bool MorningstarRD1Card::validate(int first, int count, int expectedFirst, int expectedCount)
{
    return first == expectedFirst && count == expectedCount;
}

void MorningstarRD1Card::handleModbusMessage(const Message &message)
{
    if (message.command() != MORNINGSTAR_RD1_READ_REGISTERS)
        return;
    _debug->send("handleModbusMessage() MORNINGSTAR_RD1_READ_REGISTERS");
    // The format is checked first because the parameters are then read by position and type: the
    // two shorts at 2 and 3 and the block at 4.
    if (qstrcmp(message.formatString(), "ccssB") != 0)
        return;
    handleRead(quint16(message.parameterAsInt16(2)), quint16(message.parameterAsInt16(3)),
               message.parameterAsByteArray(4));
}

// Replies count only in state 0, so a second reply that arrives during the hold after a reading is
// ignored.
void MorningstarRD1Card::handleRead(int firstRegister, int count, const QByteArray &block)
{
    if (_state != 0 || !validate(firstRegister, count, FirstRegister, RegisterCount))
        return;
    // Without this check a short block would be read past its end, as the temperature lies at
    // bytes 10 and 11.
    if (block.size() < count * 2) {
        _debug->send("handleRead() block of %d bytes for %d registers dropped", int(block.size()), count);
        return;
    }
    const uchar *bytes = reinterpret_cast<const uchar *>(block.constData());
    // Register 0, unsigned and big-endian: a raw value of 5014 gives 5014 * 78.421 / 32768, about
    // 12.0.
    _batteryVoltage = float(double(qFromBigEndian<quint16>(bytes)) * 78.421 / 32768.0);
    // Register 5, read as signed so that temperatures below zero survive: 0xFFFB becomes -5.
    _temperature = float(qFromBigEndian<qint16>(bytes + 10));
    if (g_pSystem && g_pSystem->mnemonicManager()) {
        g_pSystem->mnemonicManager()->setMnemonicValue(QStringLiteral("RD1_BATV"), _batteryVoltage);
        g_pSystem->mnemonicManager()->setMnemonicValue(QStringLiteral("RD1_TEMP"), _temperature);
    }
    Message values;
    if (values.construct(MESSAGE_MORNINGSTAR_RD1_LINE_VALUES, "ciff", _slot,
                         g_pSystem ? g_pSystem->currentTime() : 0, _batteryVoltage, _temperature))
        CardProcessLink::broadcastMessage(values);
    _lastReadTicks = System::getCurrentSliceSystemTicks();
    // Starts the hold. Resetting _retryStart as well counts the next request from this reading and
    // not from the request that led to it.
    _state = 1;
    _retryStart = qint64(System::getSystemTicks());
    sendStateRequest();
}

bool MorningstarRD1Card::writeRawRecord(quint32 second, float batteryVoltage, float temperature)
{
    // Both values are exactly zero until the first reading, so nothing is recorded before then.
    // Later the last reading is kept and recorded again even when replies stop coming.
    if (batteryVoltage == 0.0f && temperature == 0.0f)
        return false;
    char record[9];
    record[0] = char(RawRecordID);
    qToLittleEndian<float>(batteryVoltage, record + 1);
    qToLittleEndian<float>(temperature, record + 5);
    return _rawData.writeRecord(second, record, 9, *_debug);
}
