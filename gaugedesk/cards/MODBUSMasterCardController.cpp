// The MODBUS master card controller: slave records, the card's replies and its gauges.
#include "MODBUSMasterCardController.h"
#include "LinkRequest.h"

#include "DeskHooks.h"
#include "DeskLog.h"
#include "MODBUSMasterRequests.h"
#include "MODBUSMasterSlaveType.h"
#include "SCADAConnection.h"
#include "UnitCommands.h"

#include <QtCore/QDateTime>
#include <QtCore/QVector>

#include <algorithm>
#include <cstring>

namespace
{
// Keeps the desktop's picture of one MODBUS master card and turns the card's replies into signals.
// Replies enter at handleNewMessage, which serves the slave commands and leaves the rest to
// handleGaugeMessage; parameters are read here only after a format check. The slave records fill
// in stages: the slave list creates them and asks for settings, the settings name a slave type and
// ask for its configuration, and that reply sets the type and gauge limit. Line reports update the
// same records, which are found by slave address. Frames go to the gauges, the live data window
// and the panel signals.
QString latin1(const Message *message, int index)
{
    return QString::fromLatin1(message->parameterAsString(index));
}

// The bytes are copied, so the result may outlive the message. Missing or zero-length data gives
// an empty array.
QByteArray bytesOf(const Message *message, int index)
{
    int length = 0;
    const char *data = message->parameterAsBLOB(index, &length);
    return data && length > 0 ? QByteArray(data, length) : QByteArray();
}

// The cast undoes sign extension: a byte read as -56 is slave 200.
int slaveAddressOf(const Message *message)
{
    return quint8(message->parameterAsInt8(1));
}

// Widened without sign, so the address is 0..65535 and can be split into its two bytes by & 0xFF
// and / 256.
int gaugeAddressOf(const Message *message)
{
    return quint16(message->parameterAsInt16(1));
}

// A field of a slave-list line as a decimal number; 0 when it is none.
int numberOf(const QString &part)
{
    bool ok = false;
    const int value = part.trimmed().toInt(&ok);
    return ok ? value : 0;
}
} // namespace

MODBUSMasterCardController::MODBUSMasterCardController(SCADAConnection *connection, int slot, QObject *parent)
    : GenericGaugeCardController(connection, slot, parent)
{
    cardInfoComplete = 0;
    // Signals are chained to the connection's signals of the same name, so a listener there hears
    // this card without knowing its controller. The slot in the signal tells the cards apart.
    connect(this, &MODBUSMasterCardController::registersRead, connection, &SCADAConnection::registersRead);
    connect(this, &MODBUSMasterCardController::gaugeFrameDataItems, connection,
            &SCADAConnection::gaugeFrameDataItems);
}

MODBUSMasterCardController::~MODBUSMasterCardController()
{
    // Cleared here while the controller is still complete; once this body ends, virtual calls no
    // longer reach this class.
    clearGauges();
}

int MODBUSMasterCardController::cardType()
{
    return int(CardType::MODBUSMaster);
}

CardPanel *MODBUSMasterCardController::createPanel(QObject *parent)
{
    CardPanel *made = CardController::createPanel(parent);
    m_panel = made;
    // The page may or may not be a QObject. If it is, the QPointer becomes null when the page is
    // destroyed. The flag records which case holds, because a null QPointer alone could mean
    // either a deleted page or one that never was a QObject.
    m_panelObject = dynamic_cast<QObject *>(made);
    m_panelIsObject = m_panelObject != nullptr;
    return made;
}

bool MODBUSMasterCardController::hasPanel() const
{
    // A page that is not a QObject cannot be watched and counts as present for as long as the
    // pointer is set.
    return m_panel && (!m_panelIsObject || !m_panelObject.isNull());
}

MODBUSMasterPanel *MODBUSMasterCardController::panel() const
{
    // hasPanel must be asked first, since a dynamic_cast on a deleted page is undefined. The
    // result is also null when the page is of another type.
    return hasPanel() ? dynamic_cast<MODBUSMasterPanel *>(m_panel) : nullptr;
}

bool MODBUSMasterCardController::consoleForm() const
{
    return m_connection->consoleForms;
}

// Does not look for a gauge already at this address; the callers in this class check with
// gaugeForAddress first. When there is no room it returns without a signal, so a caller that needs
// the gauge must look it up afterwards.
void MODBUSMasterCardController::addGauge(int address)
{
    if (!roomForGauge())
        return;
    DeskLog::linef("addGauge(%d)", address);
    // The gauge joins the list before anything is requested or announced, so replies and listeners
    // can find it by address.
    gauges.append(new GaugeController(this, address, this));
    requestGaugeInfo(address);
    requestGaugeErrorCounts(address);
    requestGaugeFrame(address);
    emit eventAddGauge(address);
}

void MODBUSMasterCardController::removeGauge(GaugeController *gauge)
{
    if (!gauge)
        return;
    const int address = gauge->address();
    // Announced before the removal, while listeners can still look the gauge up.
    emit eventRemoveGauge(address);
    removeFirstWithAddress(address);
}

MODBUSMasterSlaveInfo MODBUSMasterCardController::slaveInfo(int address) const
{
    for (const MODBUSMasterSlaveInfo &info : m_slaves)
        if (info.address == address)
            return info;
    return MODBUSMasterSlaveInfo();
}

void MODBUSMasterCardController::setSlaveDynamicConfig(int address, const QByteArray &config)
{
    // Only the first record with the address is changed; an unknown address changes nothing.
    for (MODBUSMasterSlaveInfo &info : m_slaves) {
        if (info.address == address) {
            info.dynamicConfig = config;
            return;
        }
    }
}

bool MODBUSMasterCardController::addGenericGauge(int gaugeAddress, const QString &coeffFileName)
{
    if (gaugeForAddress(gaugeAddress))
        return false;
    // The message is built before the gauge is added, so a file name that does not fit leaves the
    // card unchanged.
    Message coefficients;
    if (!coefficients.construct(MESSAGE_SET_GAUGE_COEFFICIENTS, "csSB", m_slot, gaugeAddress,
                                coeffFileName.toLatin1(), QByteArray("GenericGauge\n"))) {
        DeskLog::line(
            QStringLiteral("MESSAGE_SET_GAUGE_COEFFICIENTS : %1 does not fit in a message; not sent")
                .arg(coeffFileName));
        return false;
    }
    addGauge(gaugeAddress);
    // Looked up again because addGauge may have refused for lack of room; the coefficients are
    // then not sent.
    GaugeController *gauge = gaugeForAddress(gaugeAddress);
    if (!gauge)
        return false;
    gauge->setEnabled(true);
    LinkRequest::sendBuilt(m_connection, coefficients);
    // addGauge already asked for the info, but before the coefficients were sent, so it is asked
    // for again.
    requestGaugeInfo(gaugeAddress);
    return true;
}

// Commands not listed here fall through to handleGaugeMessage, whose result is not used.
void MODBUSMasterCardController::handleNewMessage(Message *message)
{
    using namespace UnitCommand;
    switch (message->command()) {
    case MESSAGE_MODBUSMASTER_READ_REGISTERS:
        handleRegistersRead(message);
        return;
    case MESSAGE_MODBUSMASTER_GET_SLAVE_TYPE_CONFIG:
        handleSlaveTypeConfig(message);
        return;
    case MESSAGE_MODBUSMASTER_READ_CAL: {
        if (!replyFits(message))
            return;
        const int address = gaugeAddressOf(message);
        DeskLog::linef("MESSAGE_MODBUSMASTER_READ_CAL slot %d address %d", message->parameterAsInt8(0),
                       address);
        emit ziruduCalibration(address, latin1(message, 2), latin1(message, 3));
        return;
    }
    case MESSAGE_MODBUSMASTER_WRITE_CAL:
        if (replyFits(message))
            emit ziruduCalibrationUpdate(gaugeAddressOf(message), latin1(message, 2));
        return;
    case MESSAGE_MODBUSMASTER_LINE_DATA:
        handleLineData(message);
        return;
    case MESSAGE_MODBUSMASTER_GET_SLAVE_LIST:
        handleSlaveList(message);
        return;
    case MESSAGE_MODBUSMASTER_GET_SLAVE_SETTINGS:
        handleSlaveSettings(message);
        return;
    default:
        handleGaugeMessage(message);
        return;
    }
}

// Parameter 5 decides how the reply is read: a blob means register data with a 16-bit count in
// parameter 4, anything else means an exception given in two single bytes. Replies for another
// slot are ignored.
void MODBUSMasterCardController::handleRegistersRead(Message *message)
{
    if (!replyFits(message))
        return;
    const bool data = message->parameterType(5) == Message::TypeBlob; // else the exception code
    if (message->parameterAsInt8(0) != m_slot)
        return;
    const int address = slaveAddressOf(message);
    const int function = quint8(message->parameterAsInt8(2));
    const int start = quint16(message->parameterAsInt16(3));
    if (data) {
        const QByteArray bytes = bytesOf(message, 5);
        // Empty data marks an exception for the listeners: a data reply without bytes would read as one.
        if (bytes.isEmpty()) {
            DeskLog::linef(
                "MESSAGE_MODBUSMASTER_READ_REGISTERS : slave %d answered register %d without data; dropped",
                address, start);
            return;
        }
        emit registersRead(m_slot, address, function, start, quint16(message->parameterAsInt16(4)), bytes);
        return;
    }
    // An exception travels in the register count argument, with parameter 4 as the high byte and
    // parameter 5 as the low one. Bytes 131 and 2 give 33538, which a listener splits again with /
    // 256 and % 256.
    const int answer = quint8(message->parameterAsInt8(4)) * 256 + quint8(message->parameterAsInt8(5));
    emit registersRead(m_slot, address, function, start, answer, QByteArray());
}

// Rebuilds the records from lines of the form index;address;gauge count, so "0;5;2" is index 0,
// slave 5 with 2 gauges. Blank lines and lines with fewer than three fields are skipped, and
// further fields are ignored. A slave missing from the new list loses its record.
void MODBUSMasterCardController::handleSlaveList(Message *message)
{
    if (!replyFits(message))
        return;
    const QString text = latin1(message, 1);
    // The old list must live until the loop ends, because known points into it.
    const QList<MODBUSMasterSlaveInfo> previous = m_slaves;
    m_slaves.clear();
    for (const QString &rawLine : text.split(QLatin1Char('\n'))) {
        const QString line = rawLine.trimmed();
        if (line.isEmpty())
            continue;
        const QStringList parts = line.split(QLatin1Char(';'));
        if (parts.size() < 3)
            continue;
        if (m_slaves.size() >= MaxSlaves) {
            m_drops.note("MESSAGE_MODBUSMASTER_GET_SLAVE_LIST",
                         QStringLiteral("slot %1 lists more than %2 slaves; the others dropped")
                             .arg(m_slot)
                             .arg(MaxSlaves));
            break;
        }
        MODBUSMasterSlaveInfo info;
        info.index = numberOf(parts[0]);
        info.address = numberOf(parts[1]);
        info.gaugeCount = numberOf(parts[2]);
        info.voltage = -999.0f;
        info.current = -999.0f;
        info.lastUpdate = QTime::currentTime();
        info.maxGauges = 1;
        // A new record starts with a default type object. The pointer can still be null later,
        // between settings that name a different type and the arrival of that type's
        // configuration.
        info.slaveType = QSharedPointer<MODBUSMasterSlaveType>::create();
        const MODBUSMasterSlaveInfo *known = nullptr;
        for (const MODBUSMasterSlaveInfo &old : previous)
            if (old.address == info.address)
                known = &old; // the last match wins
        // Index and gauge count come from the new list; everything learned from other replies is
        // carried over by address, so a repeated list does not blank the readings.
        if (known) {
            info.voltage = known->voltage;
            info.current = known->current;
            info.lastUpdate = known->lastUpdate;
            info.maxGauges = known->maxGauges;
            info.slaveTypeName = known->slaveTypeName;
            info.lineVoltage = known->lineVoltage;
            info.dynamicSettingsDef = known->dynamicSettingsDef;
            info.dynamicConfig = known->dynamicConfig;
            info.slaveType = known->slaveType;
        } else {
            // Only addresses absent from the previous list are asked for settings.
            MODBUSMasterRequests::requestSlaveSettings(this, info.address);
        }
        m_slaves.append(info);
    }
    // The sort is stable, so slaves with equal indexes keep the order of the list.
    std::stable_sort(
        m_slaves.begin(), m_slaves.end(),
        [](const MODBUSMasterSlaveInfo &a, const MODBUSMasterSlaveInfo &b) { return a.index < b.index; });
    // Listeners get the text as it came, including lines that made no record.
    emit slaveList(text);
}

void MODBUSMasterCardController::handleSlaveSettings(Message *message)
{
    if (!replyFits(message))
        return;
    if (message->parameterAsInt8(0) != m_slot)
        return;
    const int address = slaveAddressOf(message);
    const float lineVoltage = message->parameterAsFloat(2);
    const QString typeName = latin1(message, 3);
    const QString definition = latin1(message, 4);
    const QByteArray values = bytesOf(message, 5);
    for (MODBUSMasterSlaveInfo &info : m_slaves) {
        if (info.address != address)
            continue;
        // A record with a negative index takes no settings, and the signal is not sent either. An
        // address without a record, by contrast, still reaches the listeners.
        if (info.index < 0)
            return;
        // A new type name drops this record's reference to the old type, while other slaves
        // sharing it keep theirs. The name has to be stored because handleSlaveTypeConfig finds
        // its records by it. With an unchanged name the type stays and nothing is requested.
        if (info.slaveTypeName != typeName) {
            info.slaveTypeName = typeName;
            info.slaveType.reset();
            MODBUSMasterRequests::requestSlaveTypeConfig(this, typeName);
        }
        info.lineVoltage = lineVoltage;
        info.dynamicSettingsDef = definition;
        info.dynamicConfig = values;
        break;
    }
    emit slaveSettings(address, lineVoltage, typeName, definition, values);
}

// All slaves of the named type share one object, deserialized at the first match. With no matching
// slave nothing is parsed, but the signal is still sent.
void MODBUSMasterCardController::handleSlaveTypeConfig(Message *message)
{
    if (!replyFits(message))
        return;
    const QString name = latin1(message, 1);
    const QByteArray serialized = bytesOf(message, 2);
    QSharedPointer<MODBUSMasterSlaveType> filled;
    for (MODBUSMasterSlaveInfo &info : m_slaves) {
        if (info.slaveTypeName != name)
            continue;
        if (!filled) {
            filled = QSharedPointer<MODBUSMasterSlaveType>::create();
            if (!filled->deserialize(serialized))
                DeskLog::linef(
                    "MESSAGE_MODBUSMASTER_GET_SLAVE_TYPE_CONFIG : slave type \"%s\" failed to deserialize!",
                    name.toLatin1().constData());
        }
        info.slaveType = filled;
        // The type's gauge limit when it is one the card can address, else one gauge.
        const int limit = filled->maxGaugeCount();
        // A count of 4 stays 4, while 0 or 12 becomes 1.
        info.maxGauges = limit >= 1 && limit <= 8 ? limit : 1;
    }
    emit slaveTypeConfig(name, serialized);
}

void MODBUSMasterCardController::handleLineData(Message *message)
{
    if (!replyFits(message))
        return;
    const int address = slaveAddressOf(message);
    // A slave that cannot read its line sends the unit's never-set mark (-1.234e30): no value.
    const auto lineValue = [](float value, float scale) {
        // The mark is tested before scaling, so a missing current also becomes exactly -999, the
        // value a record holds before its first report.
        return value <= -1.0e30f ? -999.0f : value * scale;
    };
    const float voltage = lineValue(message->parameterAsFloat(2), 1.0f);
    // The factor 1000 turns amperes into the record's mA: 0.0125 becomes 12.5.
    const float current = lineValue(message->parameterAsFloat(3), 1000.0f);
    for (MODBUSMasterSlaveInfo &info : m_slaves) {
        if (info.address == address) {
            info.voltage = voltage;
            info.current = current;
            // The time is renewed even when the report carried no value; it tells when the slave
            // was last heard of, not when it last measured.
            info.lastUpdate = QTime::currentTime();
            break;
        }
    }
    emit lineData(m_slot, address, voltage, current);
}

// False from the default case means the command is not a gauge command. Most replies that do not
// fit are dropped and still count as handled. In console form several replies are only checked,
// without touching gauges or emitting signals.
bool MODBUSMasterCardController::handleGaugeMessage(Message *message)
{
    using namespace UnitCommand;
    const bool console = consoleForm();
    switch (message->command()) {
    case MESSAGE_GAUGE_DATA_EVENT:
    case MESSAGE_GET_GAUGE_LIST_FOR_CARD:
    case MESSAGE_GET_GAUGE_INFO:
    case MESSAGE_DELETE_GAUGE:
        return handleSharedGaugeMessage(message, true);
    case MESSAGE_GAUGE_ERROR_MESSAGE:
        if (console)
            return replyFits(message);
        return handleSharedGaugeMessage(message, true);
    case MESSAGE_GAUGE_ORDER:
        // An order for an address the card does not list adds that gauge first.
        if (ReplyFormats::fits(*message, ReplyFormats::Reader::Card) &&
            !gaugeForAddress(message->parameterAsInt16(1)))
            addGauge(message->parameterAsInt16(1));
        // addGauge may have found no room, so the address can still be without a gauge here.
        return handleSharedGaugeMessage(message, true);
    case MESSAGE_SET_GAUGE_COEFFICIENTS: {
        if (!replyFits(message) || console)
            return true;
        if (message->parameterAsInt8(0) != m_slot)
            return true;
        const int address = gaugeAddressOf(message);
        // Coefficients stored for an unlisted address mean a gauge the desktop does not know yet.
        // After addGenericGauge the gauge is already listed and is not added twice.
        if (!gaugeForAddress(address))
            addGauge(address);
        // The low byte of a gauge address is the slave and the high byte the gauge index: 517 is
        // slave 5, index 2.
        DeskLog::linef(
            "MESSAGE_SET_GAUGE_COEFFICIENTS : slot %d gaugeAddress %d slaveAddress %d gaugeIndex %d", m_slot,
            address, address & 0xFF, address / 256);
        return true;
    }
    case MESSAGE_GET_GAUGE_ERROR_COUNTS: {
        if (!replyFits(message) || console)
            return true;
        int count = 0;
        const qint32 *pairs = message->parameterAsInt32Array(2, &count);
        DeskLog::linef("MESSAGE_GET_GAUGE_ERROR_COUNTS : length %d entryCount %d", message->length(), count);
        QVector<int> counts(count);
        for (int i = 0; i < count; ++i)
            counts[i] = pairs[i];
        const int address = gaugeAddressOf(message);
        // The last argument counts pairs, so 6 numbers are announced as 3. The array is local and
        // gone after this call, so listeners must copy what they keep.
        emit eventGaugeErrorCounts(address, counts.data(), count / 2);
        emit eventUpdateRowForAddress(address);
        return true;
    }
    case MESSAGE_GAUGE_FRAME:
        // Checked against this card's own frame format, because handleGaugeFrame reads parameters
        // up to number 6 without a check of its own.
        if (replyFits(message, ReplyFormats::Reader::ModbusMasterCard))
            handleGaugeFrame(message);
        return true;
    case MESSAGE_GAUGE_FRAME_DATA_ITEMS:
        if (replyFits(message))
            emit gaugeFrameDataItems(message->parameterAsInt8(0), gaugeAddressOf(message),
                                     bytesOf(message, 2));
        return true;
    case MESSAGE_GAUGE_SELECTED:
        if (replyFits(message))
            emit eventSelectGauge(gaugeAddressOf(message));
        return true;
    case MESSAGE_GAUGE_TIMEOUT:
        if (replyFits(message))
            emit eventGaugeTimeout(gaugeAddressOf(message));
        return true;
    case MESSAGE_GET_GAUGE_EXTENDED_INFO: {
        if (!replyFits(message))
            return true;
        const int address = gaugeAddressOf(message);
        if (GaugeController *gauge = gaugeForAddress(address)) {
            gauge->setExtendedInfo(latin1(message, 2));
            emit gaugeExtendedInfo(this, address);
        }
        return true;
    }
    case MESSAGE_GET_GAUGE_FILE_LENGTH:
        if (replyFits(message))
            emit gaugeFileInfo(message->parameterAsInt8(0), gaugeAddressOf(message),
                               message->parameterAsInt8(2), message->parameterAsInt32(3));
        return true;
    case MESSAGE_GET_GAUGE_FILE_DATA:
    case MESSAGE_GET_GAUGE_FILE_HASH:
        handleGaugeFile(message);
        return true;
    default:
        return false;
    }
}

// File data and file hash replies have the same layout and differ only in the signal. A stated
// length of 512 with 200 bytes received gives 200, and a negative one gives 0. The bytes are
// passed on uncopied, so a listener that keeps them must copy them.
void MODBUSMasterCardController::handleGaugeFile(Message *message)
{
    const bool hash = message->command() == MESSAGE_GET_GAUGE_FILE_HASH;
    if (!replyFits(message))
        return;
    int blobLength = 0;
    const char *data = message->parameterAsBLOB(5, &blobLength);
    // The stated length never runs past the bytes that came.
    const int length = qBound(0, message->parameterAsInt32(4), blobLength);
    const int slot = message->parameterAsInt8(0);
    const int address = gaugeAddressOf(message);
    const int type = message->parameterAsInt8(2);
    const int offset = message->parameterAsInt32(3);
    if (hash)
        emit gaugeFileHash(slot, address, type, offset, data, length);
    else
        emit gaugeFileData(slot, address, type, offset, data, length);
}

void MODBUSMasterCardController::handleGaugeFrame(Message *message)
{
    const int slot = message->parameterAsInt8(0);
    const int address = gaugeAddressOf(message);
    // Seconds since 1970, taken as unsigned so that times from 2038 on, which are negative as a
    // signed 32-bit number, still show the right date.
    const quint32 time = quint32(message->parameterAsInt32(2));
    const float pressure = message->parameterAsFloat(3);
    const float temperature = message->parameterAsFloat(4);

    if (consoleForm()) {
        // In console form a frame matters only in live values mode. It is then stored and logged,
        // and the live data window and panel signals below are not reached.
        if (!m_connection->liveValuesMode)
            return;
        GaugeController *gauge = gaugeForAddress(address);
        if (!gauge)
            return;
        gauge->setLastReading(int(time), pressure, temperature, 0);
        DeskLog::linef("%s \"%s\" p:%f t:%f",
                       QDateTime::fromSecsSinceEpoch(qint64(time))
                           .toLocalTime()
                           .toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"))
                           .toLatin1()
                           .constData(),
                       gauge->name().toUtf8().constData(), double(pressure), double(temperature));
        return;
    }

    // The reading is stored and offered to the live data window whether or not a page is open.
    for (GaugeController *gauge : gauges)
        if (gauge->address() == address)
            gauge->setLastReading(int(time), pressure, temperature, 0);
    if (ConnectionWindow *window = m_connection->connectionWindow())
        if (LiveDataView *live = window->liveData())
            live->addGaugeCalc(slot, address, int(time), pressure, temperature, 0);
    // The signals below serve the page, so without one the text is not built either.
    if (!hasPanel())
        return;
    const QString text = QStringLiteral("%1\nPRAW %2 TRAW %3")
                             .arg(QDateTime::fromSecsSinceEpoch(qint64(time))
                                      .toLocalTime()
                                      .toString(QStringLiteral("MM/dd/yyyy hh:mm:ss")))
                             .arg(message->parameterAsInt16(5))
                             .arg(message->parameterAsInt16(6));
    emit eventPressure(address, pressure);
    emit eventTemperature(address, temperature, false);
    emit eventDecodeText(address, text);
    emit eventHandleGaugeData(address, time, pressure, temperature);
}
