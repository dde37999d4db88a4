// The DGH D5251 card: requests, scaling, mnemonics, records and desktop values.
#include "DGH_D5251_Card.h"

#include "Analog420Line.h"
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

// Samples the currents of four lines at an interval and distributes the results. runSlice() sends
// a read request to the process of the card's port; handleModbusMessage() takes the reply later,
// scales each current, sets the mnemonics, writes a raw record and broadcasts the values. Request
// and reply are separate steps, so nothing here waits for an answer. load() and defaultSettings()
// put the scaling in place and then open the day file through initialize().
DGH_D5251_Card::DGH_D5251_Card(int slot, QObject *parent)
    : ExpansionCard(slot, parent), _debug(new DebugTextTarget(QStringLiteral("DGH_D5251_Card")))
{
    _rawData.setRollover(
        {QStringLiteral("System::checkForFileRollover() : found analog input card on date \"%1\""),
         QStringLiteral("allFilesAreOnDate(%1) analog input slt") + QString::number(slot) +
             QStringLiteral(" is on %2"),
         [this] { return recreateFiles(); }});
    setDayFile(&_rawData);
    resetScaling();
}

DGH_D5251_Card::~DGH_D5251_Card()
{
    delete _debug;
}

// The constructor calls this too, because the two scaling arrays have no initialisers in the
// class.
void DGH_D5251_Card::resetScaling()
{
    for (int line = 0; line < Lines; ++line) {
        _output4mA[line] = 0.0f;
        _output20mA[line] = 10000.0f;
    }
}

bool DGH_D5251_Card::load(QXmlStreamReader &reader)
{
    _debug->send("load()");
    // The defaults go in first, so a setting absent from the file does not keep its value from an
    // earlier load. A reader that is not on a start element leaves just these defaults.
    _sampleRate = 5;
    resetScaling();
    if (reader.isStartElement()) {
        while (reader.readNextStartElement()) {
            const QString name = reader.name().toString();
            const QXmlStreamAttributes a = reader.attributes();
            if (name == QLatin1String("sample-rate")) {
                // A missing or unreadable value converts to 0, which setSampleRate() raises to 1
                // second.
                setSampleRate(a.value(QLatin1String("value")).toInt());
            } else if (name == QLatin1String("output-4ma") || name == QLatin1String("output-20ma")) {
                bool ok = false;
                const int line = a.value(QLatin1String("line")).toInt(&ok);
                if (ok && line >= 0 && line < Lines) {
                    const float value = a.value(QLatin1String("value")).toFloat();
                    if (name == QLatin1String("output-4ma"))
                        _output4mA[line] = value;
                    else
                        _output20mA[line] = value;
                }
            } else {
                _debug->send("load() unexpected element %s", name.toLatin1().constData());
            }
            // readNextStartElement() returns false on reaching an end element. Each child must
            // therefore be consumed to its end here, or the loop would stop after the first
            // setting.
            reader.skipCurrentElement();
        }
    }
    return initialize();
}

bool DGH_D5251_Card::save(QXmlStreamWriter &writer) const
{
    writer.writeStartElement(QStringLiteral("expansionCard"));
    writer.writeAttribute(QStringLiteral("slot"), QString::number(_slot));
    writer.writeAttribute(QStringLiteral("type"), typeText());
    writer.writeEmptyElement(QStringLiteral("sample-rate"));
    writer.writeAttribute(QStringLiteral("value"), QString::number(_sampleRate));
    for (int line = 0; line < Lines; ++line) {
        writer.writeEmptyElement(QStringLiteral("output-4ma"));
        writer.writeAttribute(QStringLiteral("line"), QString::number(line));
        // The 'g' format with its default precision keeps six significant digits: 10000 is written
        // as 10000, 12345.67 as 12345.7.
        writer.writeAttribute(QStringLiteral("value"), QString::number(double(_output4mA[line]), 'g'));
        writer.writeEmptyElement(QStringLiteral("output-20ma"));
        writer.writeAttribute(QStringLiteral("line"), QString::number(line));
        writer.writeAttribute(QStringLiteral("value"), QString::number(double(_output20mA[line]), 'g'));
    }
    writer.writeEndElement();
    return true;
}

bool DGH_D5251_Card::defaultSettings()
{
    _debug->send("defaultSettings()");
    resetScaling();
    return initialize();
}

bool DGH_D5251_Card::initialize()
{
    return recreateFiles();
}

void DGH_D5251_Card::setSampleRate(int seconds)
{
    // The interval stays between one second and one hour: 0 becomes 1 and 7200 becomes 3600.
    _sampleRate = qBound(1, seconds, 3600);
}

void DGH_D5251_Card::setScaling(int line, float value4mA, float value20mA)
{
    if (line < 0 || line >= Lines)
        return;
    _output4mA[line] = value4mA;
    _output20mA[line] = value20mA;
}

void DGH_D5251_Card::runSlice()
{
    if (!g_pSystem)
        return;
    const qint32 now = g_pSystem->currentTime();
    // A clock set back samples at once and counts on from the new time.
    if (now - _lastSampleTime < _sampleRate && now >= _lastSampleTime)
        return;
    // The time is stored before the request goes out, so a request that could not be sent is not
    // repeated until the next interval.
    _lastSampleTime = now;
    // The rollover check comes before the request, so the day file has been looked at by the time
    // the reply is recorded.
    checkForFileRollover();
    Message request;
    if (request.construct(DGH_D5251_READ_INPUTS, "c", 0))
        CardProcessLink::sendProcessMessage(CardProcessLink::portOfSlot(_slot), request);
}

void DGH_D5251_Card::handleModbusMessage(const Message &message)
{
    if (message.command() != DGH_D5251_READ_INPUTS)
        return;
    if (qstrcmp(message.formatString(), "cB") != 0) {
        _debug->send("DGH_D5251_READ_INPUTS : BAD FORMAT \"%s\"", message.formatString());
        return;
    }
    const QByteArray block = message.parameterAsByteArray(1);
    // The block must hold one 8-byte little-endian double per line, 32 bytes in all. Any other
    // length drops the whole reply, so the stored values never come from a partial one.
    if (block.size() != Lines * 8) {
        _debug->send("DGH_D5251_READ_INPUTS : BAD INPUT COUNT");
        return;
    }
    MnemonicManager *mnemonics = g_pSystem ? g_pSystem->mnemonicManager() : nullptr;
    const int offset = g_pSystem ? g_pSystem->getAnalog420LineOffsetForSlot(_slot) : 0;
    for (int line = 0; line < Lines; ++line) {
        const float current = float(qFromLittleEndian<double>(block.constData() + line * 8));
        const float value = Analog420Line::scaled(current, _output4mA[line], _output20mA[line]);
        _debug->send("DGH D5251 LINE %d: %.2f mA -> %.2f", line, double(current), double(value));
        _current[line] = current;
        _scaled[line] = value;
        if (mnemonics)
            Analog420Line::setMnemonics(*mnemonics, offset + line + 1, _slot, line, current, value);
    }
    // Recording and broadcasting wait until the loop is done, so the four currents and four scaled
    // values belong to the same reply.
    writeRawRecord(_current, _scaled);
    Message values;
    if (values.construct(MESSAGE_DGH_D5251_LINE_VALUES, "ciffffffff", _slot,
                         g_pSystem ? g_pSystem->currentTime() : 0, _current[0], _current[1], _current[2],
                         _current[3], _scaled[0], _scaled[1], _scaled[2], _scaled[3]))
        CardProcessLink::broadcastMessage(values);
}

bool DGH_D5251_Card::addRawRecordTypes(DataFile &file)
{
    const int index = file.addRecordType(QStringLiteral("d5251"), RawRecordID);
    if (index < 0)
        return false;
    // The order of the names must match the layout in writeRawRecord(): first the four currents,
    // then the four scaled values.
    for (const char *name :
         {"Current1", "Current2", "Current3", "Current4", "Scaled1", "Scaled2", "Scaled3", "Scaled4"}) {
        if (!file.addRecordTypeMnemonic(index, QString::fromLatin1(name), 6, 4))
            return false;
    }
    return true;
}

bool DGH_D5251_Card::writeRawRecord(const float currents[4], const float scaled[4])
{
    char record[33];
    record[0] = char(RawRecordID);
    for (int line = 0; line < Lines; ++line) {
        qToLittleEndian<float>(currents[line], record + 1 + 4 * line);
        qToLittleEndian<float>(scaled[line], record + 17 + 4 * line);
    }
    const quint32 second = g_pSystem ? quint32(g_pSystem->currentTime()) : 0;
    return _rawData.writeRecord(second, record, 33, *_debug);
}

void DGH_D5251_Card::checkForFileRollover()
{
    if (g_pSystem && g_pSystem->storageManager() &&
        _rawData.needsRollover(g_pSystem->storageManager()->filePrefixForInputCard(_slot)))
        recreateFiles();
}

bool DGH_D5251_Card::recreateFiles()
{
    if (!g_pSystem || !g_pSystem->storageManager()) {
        // No storage yet: the day file is opened by the first rollover check.
        _debug->send("no storage manager yet, day file left for later");
        // Returning true lets load() and defaultSettings() succeed before storage exists.
        return true;
    }
    const QString folder = g_pSystem->storageManager()->filePrefixForInputCard(_slot);
    const QString date = g_pSystem->clock().now().date().toString(QStringLiteral("yyyy-MM-dd"));
    CardDayFile::Texts texts;
    texts.opened = "input rawData opened";
    texts.created = "input rawData created";
    texts.createFailed = "input rawData create failed";
    texts.addFailed = "input rawData add raw failed";
    texts.headerFailed = "input rawData raw write header failed";
    // The slot is part of the source name, which keeps several cards of one system apart: serial
    // number 1234 and slot 9 give sys1234_slt9.input.raw.
    const QString source = QStringLiteral("sys%1_slt%2.input.raw").arg(g_pSystem->serialNumber()).arg(_slot);
    return _rawData.recreate(folder, date, source, &DGH_D5251_Card::addRawRecordTypes, *_debug, texts);
}
