// Card controller base, the placeholder cards and the value-only cards.
#include "CardController.h"

#include "DeskHooks.h"
#include "DeskLog.h"
#include "LinkRequest.h"
#include "SCADAConnection.h"
#include "StagedFile.h"
#include "UnitCommands.h"
#include "UnitNames.h"
#include "UnitsCatalogue.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>

#include <cstring>

// The connection is kept as a plain pointer that this object never deletes. A null one only skips
// the signal hookup here, but the card classes below use it when a message arrives. The name
// starts as, for slot 3, "Slot 3" until setName replaces it.
CardController::CardController(SCADAConnection *connection, int slot, QObject *parent)
    : QObject(parent), m_connection(connection), m_slot(slot), m_name(QStringLiteral("Slot %1").arg(slot))
{
    // Passing this as the context object makes Qt drop the connection when the controller dies, so
    // the lambda cannot run on a deleted controller.
    if (connection)
        connect(connection, &SCADAConnection::unitRefused, this, [this](int command, const QString &text) {
            // The connection reports refusals of other commands through the same signal, so only
            // register writes are passed on. The refusal carries no slot, so every controller on
            // this connection emits it.
            if (command == MESSAGE_WRITE_REGISTER)
                emit registerWriteRefused(text);
        });
}

CardController::~CardController() = default;

CardPanel *CardController::createPanel(QObject *parent)
{
    return DeskHooks::createPanel(this, parent);
}

// Ignoring everything is the default, and PlaceholderCardController relies on it. Cards with live
// values override this slot.
void CardController::handleNewMessage(Message *) {}

bool CardController::writeRegister(int firstRegister, const int *values, int count)
{
    // Four values serve three format letters: the slot, the first register, then count and pointer
    // together for the array. True means only that the message was built and handed to the
    // connection, since the unit stays silent on success.
    return LinkRequest::send(m_connection, MESSAGE_WRITE_REGISTER, "csA", m_slot, firstRegister, count,
                             reinterpret_cast<const qint32 *>(values));
}

bool CardController::writeRegister(int reg, int value)
{
    return writeRegister(reg, &value, 1);
}

bool CardController::saveConfiguration()
{
    return LinkRequest::send(m_connection, MESSAGE_SAVE_CONFIGURATION, "c", m_slot);
}

// The reader matters because one command can have several rows: MESSAGE_GAUGE_FRAME has one format
// for Card and another for ModbusMasterCard. The message must not be null.
bool CardController::replyFits(const Message *message, ReplyFormats::Reader reader)
{
    return ReplyFormats::check(*message, reader);
}

// ---- DGH D5251 ----

DGHD5251InputCardController::DGHD5251InputCardController(SCADAConnection *connection, int slot,
                                                         QObject *parent)
    : CardController(connection, slot, parent)
{
}

DGHD5251InputCardController::~DGHD5251InputCardController() =
    default; // the panel belongs to its parent widget

int DGHD5251InputCardController::cardType()
{
    return int(CardType::DGH_D5251);
}

CardPanel *DGHD5251InputCardController::createPanel(QObject *parent)
{
    // The assignment runs PanelPointer's operator=, which starts watching the panel if it is a Qt
    // object. Without a panel factory the holder stays empty and null is returned.
    m_panel = CardController::createPanel(parent);
    return m_panel.get();
}

void DGHD5251InputCardController::handleNewMessage(Message *message)
{
    // Foreign commands leave before the format check, because replyFits logs a BAD RETURN line for
    // whatever it rejects.
    if (message->command() != MESSAGE_DGH_D5251_LINE_VALUES)
        return;
    if (!replyFits(message))
        return;
    float currents[4], scaled[4];
    for (int i = 0; i < 4; ++i) {
        // Parameters 0 and 1 are slot and time, 2 to 5 the currents and 6 to 9 the scaled values.
        // Row 3 thus reads parameters 5 and 9, the last of the format "ciffffffff".
        currents[i] = message->parameterAsFloat(2 + i);
        scaled[i] = message->parameterAsFloat(6 + i);
    }
    // The cast gives null both for no panel and for a panel of another kind. The table is then
    // skipped, while the live view below is still fed.
    if (auto *table = dynamic_cast<ValueTablePanel *>(m_panel.get())) {
        for (int i = 0; i < 4; ++i) {
            table->setCell(i, 0, QString::number(double(currents[i]), 'f', 5));
            table->setCell(i, 1, QString::number(double(scaled[i]), 'f', 3));
        }
    }
    // Window and live view are both optional. The two arrays are locals of this call, so a view
    // that keeps the values must copy them.
    if (ConnectionWindow *window = m_connection->connectionWindow())
        if (LiveDataView *live = window->liveData())
            live->addInputCardData(message->parameterAsInt8(0), message->parameterAsInt32(1), currents,
                                   scaled, 4);
}

// ---- Morningstar RD-1 ----

MorningstarRD1CardController::MorningstarRD1CardController(SCADAConnection *connection, int slot,
                                                           QObject *parent)
    : CardController(connection, slot, parent)
{
}

MorningstarRD1CardController::~MorningstarRD1CardController()
{
    // If the panel's parent has already deleted it, the watched holder yields null and the delete
    // does nothing, which prevents a double delete.
    m_panel.destroy();
}

int MorningstarRD1CardController::cardType()
{
    return int(CardType::MorningstarRD1);
}

CardPanel *MorningstarRD1CardController::createPanel(QObject *parent)
{
    m_panel = CardController::createPanel(parent);
    return m_panel.get();
}

void MorningstarRD1CardController::handleNewMessage(Message *message)
{
    if (message->command() != MESSAGE_MORNINGSTAR_RD1_LINE_VALUES)
        return;
    if (!replyFits(message))
        return;
    const int time = message->parameterAsInt32(1);
    const float voltage = message->parameterAsFloat(2);
    const float temperature = message->parameterAsFloat(3);
    if (auto *table = dynamic_cast<ValueTablePanel *>(m_panel.get())) {
        // Only the table shows converted values. The live view below receives voltage and
        // temperature as the unit sent them.
        table->setCell(0, 0,
                       findUnitsClass(QStringLiteral("Voltage")).currentConversion.formatValue(voltage, 0));
        table->setCell(
            0, 1,
            findUnitsClass(QStringLiteral("Temperature")).currentConversion.formatValue(temperature, 0));
    }
    if (ConnectionWindow *window = m_connection->connectionWindow())
        if (LiveDataView *live = window->liveData())
            live->addRD1Data(message->parameterAsInt8(0), time, voltage, temperature);
}

// ---- Sensor hub ----

TarvixCardController::TarvixCardController(SCADAConnection *connection, int slot, QObject *parent)
    : CardController(connection, slot, parent)
{
}

TarvixCardController::~TarvixCardController()
{
    m_panel.destroy();
}

int TarvixCardController::cardType()
{
    return int(CardType::Tarvix);
}

CardPanel *TarvixCardController::createPanel(QObject *parent)
{
    m_panel = CardController::createPanel(parent);
    return m_panel.get();
}

// Serial number and job become folder names, so both must pass the name check first. With serial
// 123, job A and slot 3 the path ends in SN_123/A/tarvix/slt3_names.txt.
QString TarvixCardController::sensorNamesFile(int slot) const
{
    const QString serial = m_connection->serialNumber();
    const QString job = m_connection->job();
    if (!UnitNames::isSafe(serial) || !UnitNames::isSafe(job))
        return QString();
    return QStringLiteral("%1/SN_%2/%3/tarvix/slt%4_names.txt")
        .arg(m_connection->dataLocation(), serial, job)
        .arg(slot);
}

bool TarvixCardController::requestHubConfig()
{
    // The answer comes later as MESSAGE_TARVIX_GET_CONFIG and reaches the panel through gotConfig.
    return LinkRequest::send(m_connection, MESSAGE_TARVIX_GET_CONFIG, "c", m_slot);
}

bool TarvixCardController::setHubConfig(const QByteArray &block)
{
    if (!LinkRequest::send(m_connection, MESSAGE_TARVIX_SET_CONFIG, "cB", m_slot, block))
        return false;
    // Set only after a successful send. Otherwise a failed write would leave the flag up and let
    // an unrequested answer through to the panel.
    m_configSetPending = true;
    return true;
}

void TarvixCardController::handleNewMessage(Message *message)
{
    auto *panel = dynamic_cast<TarvixPanel *>(m_panel.get());
    int length = 0;
    switch (message->command()) {
    case MESSAGE_TARVIX_GET_SENSOR_DATA: {
        // The format check stands first so that a bad reply is logged even when no panel exists.
        // Without a panel this card feeds the live view nothing either.
        if (!replyFits(message) || !panel)
            return;
        const char *block = message->parameterAsBLOB(2, &length);
        // Records are 12 bytes each, and a block with a partial record is dropped whole: 36 bytes
        // give 3 records, 40 give none. An empty block passes with count 0.
        if (length % 12 != 0)
            return;
        QByteArray records(block, length);
        if (ConnectionWindow *window = m_connection->connectionWindow())
            if (LiveDataView *live = window->liveData())
                live->addTarvixSensorData(m_slot, message->parameterAsInt32(1), records, length / 12);
        panel->setReadings(message->parameterAsInt32(1), records, length / 12);
        return;
    }
    case MESSAGE_TARVIX_GET_SENSOR_INFO: {
        if (!replyFits(message) || !panel)
            return;
        const char *block = message->parameterAsBLOB(1, &length);
        if (length % 8 != 0)
            return;
        const int count = length / 8;
        const QString path = sensorNamesFile(message->parameterAsInt8(0));
        // An unusable path costs only the names file; the sensor list still goes to the panel
        // below.
        if (path.isEmpty()) {
            DeskLog::line(QStringLiteral(
                "Sensor names file not written: unit serial number or job unusable as a name"));
            emit m_connection->unsafeUnitName(QStringLiteral("job"), m_connection->job());
        } else if (!QFileInfo::exists(path)) {
            // Reached only when the slot has no names file yet, so an existing file is left as it
            // is. The folders must exist before the file can be written.
            QDir().mkpath(QFileInfo(path).absolutePath());
            QByteArray text;
            for (int i = 0; i < count; ++i) {
                const char *entry = block + 8 * i;
                // Each 8-byte entry holds two single-byte numbers and a six-byte name. The
                // explicit length is needed because a name filling all six bytes has no
                // terminating zero.
                QByteArray name(entry + 2, 6);
                int zero = name.indexOf('\0');
                if (zero >= 0)
                    name.truncate(zero);
                // The quint8 casts keep a byte of 200 from printing as -56 where char is signed.
                // The name is filled in last, so a percent sign in it is not taken for a
                // placeholder. A line reads, for example, "0,200,1,Tmp".
                text += QStringLiteral("%1,%2,%3,%4\n")
                            .arg(i)
                            .arg(quint8(entry[0]))
                            .arg(quint8(entry[1]))
                            .arg(QString::fromUtf8(name))
                            .toUtf8();
            }
            QString error;
            if (!StagedFile::writeAll(path, text, &error))
                DeskLog::line(QStringLiteral("Sensor names file not written: %1").arg(error));
        }
        panel->setSensorList(QByteArray(block, length), count);
        return;
    }
    case MESSAGE_TARVIX_SENSOR_MAP: {
        if (!replyFits(message) || !panel)
            return;
        const char *block = message->parameterAsBLOB(2, &length);
        // The map has one fixed size, so any other length is dropped before the live view or the
        // panel sees it.
        if (length != 384)
            return;
        QByteArray map(block, length);
        if (ConnectionWindow *window = m_connection->connectionWindow())
            if (LiveDataView *live = window->liveData())
                live->addTarvixStatus(m_slot, message->parameterAsInt32(1), map);
        panel->updateConfigIfChanged(map);
        return;
    }
    case MESSAGE_TARVIX_GET_CONFIG: {
        if (!replyFits(message) || !panel)
            return;
        const char *block = message->parameterAsBLOB(1, &length);
        if (length == 20)
            panel->gotConfig(QByteArray(block, length));
        return;
    }
    case MESSAGE_TARVIX_SET_CONFIG:
        if (!replyFits(message) || !panel)
            return;
        // Only the answer to a write of this desktop is shown.
        if (!m_configSetPending) {
            DeskLog::line(QStringLiteral("MESSAGE_TARVIX_SET_CONFIG : answer nobody asked for; dropped"));
            return;
        }
        // Cleared before the panel is told, so that a panel starting another write from configSet
        // keeps the flag that write sets.
        m_configSetPending = false;
        panel->configSet(message->parameterAsInt8(1) != 0);
        return;
    default:
        return;
    }
}
