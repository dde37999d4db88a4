// Handlers of the 4-20 mA input, VKD input/output and relay, sensor hub and DGH D5251 card
// commands. Every refusal (shape, slot, card type, a card operation answering false) is the
// empty reply of the request's command.
#include "Connection.h"
#include "ConnectionManager.h"
#include "LinkCommandTable.h"
#include "LinkHandlers.h"
#include "LinkText.h"

#include "System.h"
#include "cards/CardClasses.h"
#include "modbus/MODBUSManager.h"

#include "Message.h"

#include <QtEndian>

namespace
{

// One row for each command, read by checkedCard before a handler touches the request. Parameter 0
// is the slot in every format, which lets one check serve all these cards.
struct CardCommand {
    int command;
    // One letter for each parameter, in order. The handlers read c with parameterAsInt8, s with
    // parameterAsInt16, i with parameterAsInt32, f with parameterAsFloat and B with
    // parameterAsByteArray, so a changed format needs the handler's indexes and getters changed
    // with it.
    const char *format;
    quint32 cardType;
};

// The request shapes and card types of every command of these cards.
const CardCommand CardCommands[] = {
    {MESSAGE_A420IN_SET_LINE_POWER, "ccc", CardType::Analog420Input},
    {MESSAGE_A420IN_SET_SAMPLE_RATE, "ci", CardType::Analog420Input},
    {MESSAGE_A420IN_SET_CALIBRATION, "ccff", CardType::Analog420Input},
    {MESSAGE_A420IN_SET_SCALING, "ccff", CardType::Analog420Input},
    {MESSAGE_VKDIO_INPUT_VALUES, "c", CardType::VKDIO},
    {MESSAGE_VKDIO_IO_VALIDITY, "c", CardType::VKDIO},
    {MESSAGE_VKDIO_SET_INPUT_SETTINGS, "ccff", CardType::VKDIO},
    {MESSAGE_VKDIO_GET_INPUT_SETTINGS, "cc", CardType::VKDIO},
    {MESSAGE_VKDIO_SET_OUTPUT_SETTINGS, "cccsfff", CardType::VKDIO},
    {MESSAGE_VKDIO_GET_OUTPUT_SETTINGS, "cc", CardType::VKDIO},
    {MESSAGE_VKDIO_SET_OUTPUT_VALUE, "ccf", CardType::VKDIO},
    {MESSAGE_VKDIO_OUTPUT_VALUES, "cc", CardType::VKDIO},
    {MESSAGE_VKD_RELAY_SET_SETTINGS, "cccscfcfc", CardType::VKDRelay},
    {MESSAGE_VKD_RELAY_GET_SETTINGS, "cc", CardType::VKDRelay},
    {MESSAGE_VKD_RELAY_SET_VALUE, "ccc", CardType::VKDRelay},
    {MESSAGE_VKD_RELAY_GET_VALUE, "cc", CardType::VKDRelay},
    {MESSAGE_TARVIX_GET_CONFIG, "c", CardType::Tarvix},
    {MESSAGE_TARVIX_SET_CONFIG, "cB", CardType::Tarvix},
    {MESSAGE_TARVIX_GET_SENSOR_INFO, "c", CardType::Tarvix},
    {MESSAGE_TARVIX_GET_SENSOR_DATA, "c", CardType::Tarvix},
    {MESSAGE_DGH_D5251_SET_SAMPLE_RATE, "ci", CardType::DGH_D5251},
    {MESSAGE_DGH_D5251_SET_SCALING, "ccff", CardType::DGH_D5251},
};

// Null for a command without a row, which checkedCard treats like a malformed request. A new
// handler that uses checkedCard therefore needs a row here as well as its registration, or each of
// its requests gets the empty reply.
const CardCommand *rowOf(int command)
{
    for (const CardCommand &row : CardCommands) {
        if (row.command == command)
            return &row;
    }
    return nullptr;
}

// The card of the request when its shape and the slot's card type fit; null after the
// empty reply otherwise.
ExpansionCard *checkedCard(const LinkRequest &request)
{
    const CardCommand *row = rowOf(request.message.command());
    ExpansionCard *card = nullptr;
    // The shape is tested before parameter 0 is read, so the slot is taken only from a request
    // known to carry one.
    if (row && request.message.formatIs(row->format)) {
        card = g_pSystem->cardInSlot(request.message.parameterAsInt8(0));
        if (card && card->type() != row->cardType)
            card = nullptr;
    }
    // The refusal is answered here, once, for a missing row, a wrong shape, an empty slot and a
    // wrong card type alike. Callers that get null must return without replying again.
    if (!card)
        request.replyEmpty();
    return card;
}

// Saves the whole system configuration, not just the card. On false this only logs: the caller
// still has to restore its snapshot and send the empty reply.
bool saveConfiguration(const LinkRequest &request)
{
    if (g_pSystem->save(QString()))
        return true;
    request.manager.debug("0x%X: the configuration could not be saved, the card's setting is put back",
                          request.message.command());
    return false;
}

// A VKD output's settings as they were before a change, to put back when the change
// cannot be saved.
struct VkdOutputSnapshot {
    int sourceType = 0, gaugeIndex = 0;
    float minimum = 0, maximum = 0, manual = 0;
    // Stays false when the card would not give the line's settings. restore() then does nothing,
    // so the zeros the fields start with are not written to the card.
    bool taken = false;

    // Must be built before the card is changed, since it reads the live settings at that moment.
    VkdOutputSnapshot(const VKDIOCard &card, int line)
    {
        taken = card.getOutputSettings(line, sourceType, gaugeIndex, minimum, maximum, manual);
    }
    void restore(VKDIOCard &card, int line) const
    {
        if (!taken)
            return;
        card.setOutputSettings(line, sourceType, gaugeIndex, minimum, maximum, manual);
        // For source type 0 the manual value is also set as the output value, after the settings
        // are back. For other source types the settings alone are restored.
        if (sourceType == 0)
            card.setOutputValue(line, manual);
    }
};

// A relay's settings as they were before a change.
struct RelaySnapshot {
    int sourceType = 0, gaugeIndex = 0, onType = 0, offType = 0;
    float on = 0, off = 0;
    bool value = false;
    bool taken = false;

    RelaySnapshot(const VKDRelay_Card &card, int relay)
    {
        // The relay's state is read along with its settings, so a single setRelaySettings call in
        // restore() undoes both a change of settings and a switched relay.
        taken = card.getRelaySettings(relay, sourceType, gaugeIndex, onType, on, offType, off, value);
    }
    void restore(VKDRelay_Card &card, int relay) const
    {
        if (taken)
            card.setRelaySettings(relay, sourceType, gaugeIndex, onType, on, offType, off, value);
    }
};

// The handlers build their messages without looking at the result of construct and leave the check
// to this function: a message that is not valid is dropped.
void broadcast(const LinkRequest &request, const Message &message)
{
    if (message.isValid())
        request.manager.broadcastMessage(message);
}

// ---- 4-20 mA input card: the card object only, nothing saved ----

void handleA420Power(const LinkRequest &request)
{
    // checkedCard has already replied when it returns null, and qobject_cast passes a null
    // through, so a plain return is enough. The other handlers that cast its result rely on the
    // same thing.
    auto *card = qobject_cast<Analog420InputCard *>(checkedCard(request));
    if (!card)
        return;
    const int line = request.message.parameterAsInt8(1);
    // Any value but 0 switches the line on. The reply carries the state as 0 or 1, so a request
    // with 5 is answered with 1.
    const bool on = request.message.parameterAsInt8(2) != 0;
    card->setPower(line, on);
    request.manager.debug("MESSAGE_A420IN_SET_LINE_POWER line %d, powered %s", line, on ? "YES" : "NO");
    request.reply("ccc", card->slot(), line, on ? 1 : 0);
}

void handleA420SampleRate(const LinkRequest &request)
{
    auto *card = qobject_cast<Analog420InputCard *>(checkedCard(request));
    if (!card)
        return;
    const int seconds = request.message.parameterAsInt32(1);
    card->setSampleRate(seconds);
    request.manager.debug("MESSAGE_A420IN_SET_SAMPLE_RATE sampleRate %d", seconds);
    // The reply repeats the rate from the request; it is not read back from the card.
    request.reply("ci", card->slot(), seconds);
}

void handleA420Calibration(const LinkRequest &request)
{
    auto *card = qobject_cast<Analog420InputCard *>(checkedCard(request));
    if (!card)
        return;
    const Message &m = request.message;
    const int line = m.parameterAsInt8(1);
    // Parameters 2 and 3 of "ccff", after the slot and the line. The reply sends them back in the
    // same order and shape.
    const float offset = m.parameterAsFloat(2), factor = m.parameterAsFloat(3);
    card->setCalibration(line, offset, factor);
    request.manager.debug("MESSAGE_A420IN_SET_CALIBRATION line %d, offset %g, factor %g", line,
                          double(offset), double(factor));
    request.reply("ccff", card->slot(), line, offset, factor);
}

void handleA420Scaling(const LinkRequest &request)
{
    auto *card = qobject_cast<Analog420InputCard *>(checkedCard(request));
    if (!card)
        return;
    const Message &m = request.message;
    const int line = m.parameterAsInt8(1);
    const float at4 = m.parameterAsFloat(2), at20 = m.parameterAsFloat(3);
    // The two values are what the line reads at 4 mA and at 20 mA. They go to the card in that
    // order, and swapping them would turn the scale round.
    card->setScaling(line, at4, at20);
    request.manager.debug("MESSAGE_A420IN_SET_SCALING line %d, output4mA %g, output20mA %g", line,
                          double(at4), double(at20));
    request.reply("ccff", card->slot(), line, at4, at20);
}

// ---- VKD input/output card: answers go to every desktop ----

void handleVkdInputValues(const LinkRequest &request)
{
    // Nothing is replied from here on success: the card sends its values itself.
    if (auto *card = qobject_cast<VKDIOCard *>(checkedCard(request)))
        card->broadcastInputValues();
}

void handleVkdValidity(const LinkRequest &request)
{
    auto *card = qobject_cast<VKDIOCard *>(checkedCard(request));
    if (!card)
        return;
    // One byte for each line, indexed by line number: 1 when the card calls the line valid, 0 when
    // not. The lengths come from the card's own constants, so the message grows with them.
    QByteArray inputs(VKDIOCard::Inputs, '\0'), outputs(VKDIOCard::Outputs, '\0');
    for (int line = 0; line < VKDIOCard::Inputs; ++line)
        inputs[line] = card->inputValid(line) ? 1 : 0;
    for (int line = 0; line < VKDIOCard::Outputs; ++line)
        outputs[line] = card->outputValid(line) ? 1 : 0;
    Message validity;
    validity.construct(request.message.command(), "cBB", card->slot(), inputs, outputs);
    broadcast(request, validity);
}

// The success answer shared by the VKD setters: the request's own command with slot, line and a
// fixed 1. A refusal does not come through here but goes out as the empty reply.
void broadcastDone(const LinkRequest &request, int slot, int line)
{
    Message done;
    done.construct(request.message.command(), "ccc", slot, line, 1);
    broadcast(request, done);
}

void handleVkdSetInputSettings(const LinkRequest &request)
{
    auto *card = qobject_cast<VKDIOCard *>(checkedCard(request));
    if (!card)
        return;
    const Message &m = request.message;
    const int line = m.parameterAsInt8(1);
    // The card judges the line number and the values. Its false ends the request before any
    // desktop is told of a change.
    if (!card->setInputSettings(line, m.parameterAsFloat(2), m.parameterAsFloat(3))) {
        request.replyEmpty();
        return;
    }
    broadcastDone(request, card->slot(), line);
}

void handleVkdGetInputSettings(const LinkRequest &request)
{
    auto *card = qobject_cast<VKDIOCard *>(checkedCard(request));
    if (!card)
        return;
    const int line = request.message.parameterAsInt8(1);
    float at4 = 0, at20 = 0;
    // The two floats are filled by the card and are used only when it answers true, so an unknown
    // line is not reported as zeros.
    if (!card->getInputSettings(line, at4, at20)) {
        request.replyEmpty();
        return;
    }
    Message settings;
    settings.construct(request.message.command(), "ccff", card->slot(), line, at4, at20);
    broadcast(request, settings);
}

void handleVkdSetOutputSettings(const LinkRequest &request)
{
    auto *card = qobject_cast<VKDIOCard *>(checkedCard(request));
    if (!card)
        return;
    const Message &m = request.message;
    const int line = m.parameterAsInt8(1);
    // Taken before the setter runs; afterwards the former settings could no longer be read from
    // the card.
    const VkdOutputSnapshot before(*card, line);
    // Parameters 2 to 6 of "cccsfff": source type, gauge index, minimum, maximum and manual value.
    // The gauge index is the one 16-bit value among them.
    if (!card->setOutputSettings(line, m.parameterAsInt8(2), m.parameterAsInt16(3), m.parameterAsFloat(4),
                                 m.parameterAsFloat(5), m.parameterAsFloat(6))) {
        request.replyEmpty();
        return;
    }
    // The card already runs with the new settings at this point. If they cannot be saved they are
    // put back first and refused second, so the card does not go on with settings that its
    // configuration lacks.
    if (!saveConfiguration(request)) {
        before.restore(*card, line);
        request.replyEmpty();
        return;
    }
    broadcastDone(request, card->slot(), line);
}

void handleVkdGetOutputSettings(const LinkRequest &request)
{
    auto *card = qobject_cast<VKDIOCard *>(checkedCard(request));
    if (!card)
        return;
    const int line = request.message.parameterAsInt8(1);
    int sourceType = 0, gaugeIndex = 0;
    float minimum = 0, maximum = 0, manual = 0;
    if (!card->getOutputSettings(line, sourceType, gaugeIndex, minimum, maximum, manual)) {
        request.replyEmpty();
        return;
    }
    Message settings;
    // The gauge index is an int in the card's interface but travels as 16 bits, hence the cast for
    // the s in the format.
    settings.construct(request.message.command(), "cccsfff", card->slot(), line, sourceType,
                       qint16(gaugeIndex), minimum, maximum, manual);
    broadcast(request, settings);
}

void handleVkdSetOutputValue(const LinkRequest &request)
{
    auto *card = qobject_cast<VKDIOCard *>(checkedCard(request));
    if (!card)
        return;
    const int line = request.message.parameterAsInt8(1);
    // The whole of the line's settings is kept, not just its value, because restore() writes them
    // back as a set.
    const VkdOutputSnapshot before(*card, line);
    if (!card->setOutputValue(line, request.message.parameterAsFloat(2))) {
        request.replyEmpty();
        return;
    }
    // A manually set output value is part of the saved configuration too, so it follows the same
    // steps as the settings: change, save, and put back if the save fails.
    if (!saveConfiguration(request)) {
        before.restore(*card, line);
        request.replyEmpty();
        return;
    }
    broadcastDone(request, card->slot(), line);
}

void handleVkdGetOutputValue(const LinkRequest &request)
{
    auto *card = qobject_cast<VKDIOCard *>(checkedCard(request));
    if (!card)
        return;
    // One request asks for one line, and the answer holds that line's value together with its
    // current in milliamps.
    const int line = request.message.parameterAsInt8(1);
    float value = 0, milliamps = 0;
    if (!card->getOutputValue(line, value, milliamps)) {
        request.replyEmpty();
        return;
    }
    Message values;
    values.construct(request.message.command(), "ccff", card->slot(), line, value, milliamps);
    broadcast(request, values);
}

void handleRelaySetSettings(const LinkRequest &request)
{
    auto *card = qobject_cast<VKDRelay_Card *>(checkedCard(request));
    if (!card)
        return;
    const Message &m = request.message;
    const int relay = m.parameterAsInt8(1);
    const RelaySnapshot before(*card, relay);
    // Parameters 2 to 8 of "cccscfcfc": source type, gauge index, on type, on value, off type, off
    // value and state. The index is read as unsigned, so the 16 bits FFFF mean 65535 here and not
    // -1.
    if (!card->setRelaySettings(relay, m.parameterAsInt8(2), quint16(m.parameterAsInt16(3)),
                                m.parameterAsInt8(4), m.parameterAsFloat(5), m.parameterAsInt8(6),
                                m.parameterAsFloat(7), m.parameterAsInt8(8) != 0)) {
        request.replyEmpty();
        return;
    }
    // Desktops hear of the change only after the save has succeeded; until then it can still be
    // taken back without any of them having been told.
    if (!saveConfiguration(request)) {
        before.restore(*card, relay);
        request.replyEmpty();
        return;
    }
    Message done;
    done.construct(m.command(), "ccc", card->slot(), relay, 1);
    broadcast(request, done);
}

void handleRelayGetSettings(const LinkRequest &request)
{
    auto *card = qobject_cast<VKDRelay_Card *>(checkedCard(request));
    if (!card)
        return;
    const int relay = request.message.parameterAsInt8(1);
    int sourceType = 0, gaugeIndex = 0, onType = 0, offType = 0;
    float on = 0, off = 0;
    bool value = false;
    if (!card->getRelaySettings(relay, sourceType, gaugeIndex, onType, on, offType, off, value)) {
        request.replyEmpty();
        return;
    }
    Message settings;
    // The same order as in the set request, so a desktop can send back what it received. The cast
    // keeps the index's 16 bits: 65535 goes out as FFFF, which the set handler reads as 65535
    // again.
    settings.construct(request.message.command(), "cccscfcfc", card->slot(), relay, sourceType,
                       qint16(gaugeIndex), onType, on, offType, off, value ? 1 : 0);
    broadcast(request, settings);
}

void handleRelaySetValue(const LinkRequest &request)
{
    auto *card = qobject_cast<VKDRelay_Card *>(checkedCard(request));
    if (!card)
        return;
    const int relay = request.message.parameterAsInt8(1);
    // Switching a relay is saved like a change of its settings, so the full settings are kept here
    // as well and go back together with the old state.
    const RelaySnapshot before(*card, relay);
    // The wanted state is the 8-bit value the request carries.
    if (!card->setRelayValue(relay, request.message.parameterAsInt8(2) != 0)) {
        request.replyEmpty();
        return;
    }
    if (!saveConfiguration(request)) {
        before.restore(*card, relay);
        request.replyEmpty();
        return;
    }
    Message done;
    done.construct(request.message.command(), "ccc", card->slot(), relay, 1);
    broadcast(request, done);
}

void handleRelayGetValue(const LinkRequest &request)
{
    // The base class is enough here, as only the slot number is used; the card type has been
    // checked by then.
    ExpansionCard *card = checkedCard(request);
    if (!card)
        return;
    const int relay = request.message.parameterAsInt8(1);
    request.manager.debug("VKD Relay GET VALUE %d", relay);
    Message ask;
    // The value is not answered from the card object: the question is passed on through the MODBUS
    // manager, and this handler sends no reply of its own. The first argument is the slot less 8,
    // so slot 10 gives 2. Without a manager nothing is sent.
    if (ask.construct(MESSAGE_VKD_RELAY_GET_VALUE, "cc", card->slot(), relay) && g_pSystem->modbusManager())
        g_pSystem->modbusManager()->sendProcessMessage(card->slot() - 8, ask);
}

// Makes the checks of checkedCard itself, in its own order, so that a wrong length and a missing
// card each get their own log line. The command's row in CardCommands is not consulted here.
void handleTarvixSetConfig(const LinkRequest &request)
{
    request.manager.debug("TARVIX_SET_CONFIG");
    if (!request.message.formatIs("cB")) {
        request.replyEmpty();
        return;
    }
    request.manager.debug("TARVIX_SET_CONFIG 2");
    const QByteArray config = request.message.parameterAsByteArray(1);
    // The length must be exactly 20 bytes; shorter and longer ones are refused alike. This comes
    // before the card is looked up, so a wrong length is reported even for an empty slot.
    if (config.size() != 20) {
        request.manager.debug("TARVIX_SET_CONFIG length incorrect (%d, expected %d)", int(config.size()), 20);
        request.replyEmpty();
        return;
    }
    const int slot = request.message.parameterAsInt8(0);
    ExpansionCard *card = g_pSystem->cardInSlot(slot);
    // This test is what permits the static_cast below, which does no check of its own.
    if (!card || card->type() != CardType::Tarvix) {
        request.manager.debug("TARVIX_SET_CONFIG no Tarvix card found in slot %d", slot);
        request.replyEmpty();
        return;
    }
    request.manager.debug("Setting Tarvix config");
    // No reply is sent from here on success. The card gets the id of the asking connection along
    // with the bytes, or -1 when the request came without a connection.
    static_cast<TarvixCard *>(card)->setConfig(config,
                                               request.connection ? request.connection->connectionID() : -1);
}

// ---- Sensor hub card ----

void handleTarvixGetConfig(const LinkRequest &request)
{
    auto *card = qobject_cast<TarvixCard *>(checkedCard(request));
    if (!card)
        return;
    // A hub that has not answered yet (serial number word 0) has no configuration.
    if (qFromLittleEndian<quint16>(card->map().constData()) == 0) {
        request.replyEmpty();
        return;
    }
    request.manager.debug("Sending Tarvix config");
    request.reply("cB", card->slot(), card->config());
}

void handleTarvixSensorInfo(const LinkRequest &request)
{
    auto *card = qobject_cast<TarvixCard *>(checkedCard(request));
    if (!card)
        return;
    int count = 0;
    // count is filled by the card and serves only the log line; the desktop gets the records as
    // one block without a separate count.
    const QByteArray records = card->fillSensorInfo(count);
    request.manager.debug("Sending Tarvix sensor info on %d channels", count);
    request.reply("cB", card->slot(), records);
}

void handleTarvixSensorData(const LinkRequest &request)
{
    auto *card = qobject_cast<TarvixCard *>(checkedCard(request));
    if (!card)
        return;
    quint32 hubTime = 0;
    int count = 0;
    const QByteArray records = card->fillSensorData(hubTime, count);
    request.manager.debug("Sending Tarvix sensor data for %d channels", count);
    // The hub's time is unsigned, while i in the format is a signed 32-bit value. The cast keeps
    // the bits, so 4294967295 travels as -1 and the receiver has to read it as unsigned.
    request.reply("ciB", card->slot(), qint32(hubTime), records);
}

void handleDghSampleRate(const LinkRequest &request)
{
    auto *card = qobject_cast<DGH_D5251_Card *>(checkedCard(request));
    if (!card)
        return;
    const int seconds = request.message.parameterAsInt32(1);
    // Handled like the 4-20 mA card's sample rate: set on the card object, logged and repeated to
    // the asker, with no configuration save in this handler.
    card->setSampleRate(seconds);
    request.manager.debug("MESSAGE_DGH_D5251_SET_SAMPLE_RATE sampleRate %d", seconds);
    request.reply("ci", card->slot(), seconds);
}

void handleDghScaling(const LinkRequest &request)
{
    auto *card = qobject_cast<DGH_D5251_Card *>(checkedCard(request));
    if (!card)
        return;
    const Message &m = request.message;
    const int line = m.parameterAsInt8(1);
    const float at4 = m.parameterAsFloat(2), at20 = m.parameterAsFloat(3);
    // The same request shape and order as the 4-20 mA card's scaling, but a command and a card
    // type of its own, so a request for one card is refused by a slot holding the other.
    card->setScaling(line, at4, at20);
    request.manager.debug("MESSAGE_DGH_D5251_SET_SCALING line %d, output4mA %g, output20mA %g", line,
                          double(at4), double(at20));
    request.reply("ccff", card->slot(), line, at4, at20);
}

} // namespace

// Ties each command to its handler and to the access it needs. Commands that change a card or an
// output take controlAccess with the text for a refused attempt; those that only ask take
// loginOnly. A new command that changes something must not be added with loginOnly, since the
// handlers here do not check the user themselves.
void registerCardHandlers(LinkHandlerTable &table)
{
    table.add(MESSAGE_A420IN_SET_LINE_POWER, handleA420Power,
              controlAccess("Unauthorized attempt to switch the line power!"));
    table.add(MESSAGE_A420IN_SET_SAMPLE_RATE, handleA420SampleRate,
              controlAccess("Unauthorized attempt to change the sample rate!"));
    table.add(MESSAGE_A420IN_SET_CALIBRATION, handleA420Calibration,
              controlAccess("Unauthorized attempt to change the calibration!"));
    table.add(MESSAGE_A420IN_SET_SCALING, handleA420Scaling,
              controlAccess("Unauthorized attempt to change the scaling!"));
    table.add(MESSAGE_VKDIO_INPUT_VALUES, handleVkdInputValues, loginOnly());
    table.add(MESSAGE_VKDIO_IO_VALIDITY, handleVkdValidity, loginOnly());
    table.add(MESSAGE_VKDIO_SET_INPUT_SETTINGS, handleVkdSetInputSettings,
              controlAccess("Unauthorized attempt to change the input settings!"));
    table.add(MESSAGE_VKDIO_GET_INPUT_SETTINGS, handleVkdGetInputSettings, loginOnly());
    table.add(MESSAGE_VKDIO_SET_OUTPUT_SETTINGS, handleVkdSetOutputSettings,
              controlAccess("Unauthorized attempt to change the output settings!"));
    table.add(MESSAGE_VKDIO_GET_OUTPUT_SETTINGS, handleVkdGetOutputSettings, loginOnly());
    table.add(MESSAGE_VKDIO_SET_OUTPUT_VALUE, handleVkdSetOutputValue,
              controlAccess("Unauthorized attempt to set an output!"));
    // Although the command's name is in the plural, its handler answers for the single line named
    // in the request.
    table.add(MESSAGE_VKDIO_OUTPUT_VALUES, handleVkdGetOutputValue, loginOnly());
    table.add(MESSAGE_VKD_RELAY_SET_SETTINGS, handleRelaySetSettings,
              controlAccess("Unauthorized attempt to change the relay settings!"));
    table.add(MESSAGE_VKD_RELAY_GET_SETTINGS, handleRelayGetSettings, loginOnly());
    table.add(MESSAGE_VKD_RELAY_SET_VALUE, handleRelaySetValue,
              controlAccess("Unauthorized attempt to switch a relay!"));
    // Asking for a relay's state needs a login alone, even though the question is sent on to the
    // card's process.
    table.add(MESSAGE_VKD_RELAY_GET_VALUE, handleRelayGetValue, loginOnly());
    table.add(MESSAGE_TARVIX_GET_CONFIG, handleTarvixGetConfig, loginOnly());
    table.add(MESSAGE_TARVIX_SET_CONFIG, handleTarvixSetConfig,
              controlAccess("Unauthorized attempt to change the sensor hub's settings!"));
    table.add(MESSAGE_TARVIX_GET_SENSOR_INFO, handleTarvixSensorInfo, loginOnly());
    table.add(MESSAGE_TARVIX_GET_SENSOR_DATA, handleTarvixSensorData, loginOnly());
    table.add(MESSAGE_DGH_D5251_SET_SAMPLE_RATE, handleDghSampleRate,
              controlAccess("Unauthorized attempt to change the sample rate!"));
    table.add(MESSAGE_DGH_D5251_SET_SCALING, handleDghScaling,
              controlAccess("Unauthorized attempt to change the scaling!"));
}
