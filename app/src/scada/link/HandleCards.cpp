// Handlers of the 4-20 mA input, VKD input/output and relay, sensor hub and DGH D5251 card
// commands. Card types whose operations are not on their card objects yet answer with the
// empty reply after the shape and card checks.
#include "Connection.h"
#include "ConnectionManager.h"
#include "LinkCommands.h"
#include "LinkHandlers.h"
#include "LinkText.h"

#include "System.h"
#include "cards/CardClasses.h"
#include "modbus/MODBUSManager.h"

#include "Message.h"

using namespace LinkCommands;

namespace {

struct CardCommand {
    int command;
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
    {MESSAGE_VKDIO_GET_OUTPUT_VALUE, "cc", CardType::VKDIO},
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
    if (row && hasFormat(request.message, row->format)) {
        card = g_pSystem->cardInSlot(request.message.parameterAsInt8(0));
        if (card && card->type() != row->cardType)
            card = nullptr;
    }
    if (!card)
        request.replyEmpty();
    return card;
}

void saveConfiguration()
{
    g_pSystem->save(QString());
}

void broadcast(const LinkRequest &request, const Message &message)
{
    if (message.isValid())
        request.manager.broadcastMessage(message);
}

// Cards whose operations are still to come: checked, then the empty reply.
void handleNotYetOnCard(const LinkRequest &request)
{
    if (checkedCard(request))
        request.replyEmpty();
}

void handleRelaySetSettings(const LinkRequest &request)
{
    auto *card = qobject_cast<VKDRelay_Card *>(checkedCard(request));
    if (!card)
        return;
    const Message &m = request.message;
    const int relay = m.parameterAsInt8(1);
    if (!card->setRelaySettings(relay, m.parameterAsInt8(2), quint16(m.parameterAsInt16(3)), m.parameterAsInt8(4),
                                m.parameterAsFloat(5), m.parameterAsInt8(6), m.parameterAsFloat(7),
                                m.parameterAsInt8(8) != 0)) {
        request.replyEmpty();
        return;
    }
    saveConfiguration();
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
    settings.construct(request.message.command(), "cccscfcfc", card->slot(), relay, sourceType, qint16(gaugeIndex),
                       onType, on, offType, off, value ? 1 : 0);
    broadcast(request, settings);
}

void handleRelaySetValue(const LinkRequest &request)
{
    auto *card = qobject_cast<VKDRelay_Card *>(checkedCard(request));
    if (!card)
        return;
    const int relay = request.message.parameterAsInt8(1);
    // The wanted state is the 8-bit value the request carries.
    if (!card->setRelayValue(relay, request.message.parameterAsInt8(2) != 0)) {
        request.replyEmpty();
        return;
    }
    saveConfiguration();
    Message done;
    done.construct(request.message.command(), "ccc", card->slot(), relay, 1);
    broadcast(request, done);
}

void handleRelayGetValue(const LinkRequest &request)
{
    ExpansionCard *card = checkedCard(request);
    if (!card)
        return;
    const int relay = request.message.parameterAsInt8(1);
    request.manager.debug("VKD Relay GET VALUE %d", relay);
    Message ask;
    if (ask.construct(MESSAGE_VKD_RELAY_GET_VALUE, "cc", card->slot(), relay) && g_pSystem->modbusManager())
        g_pSystem->modbusManager()->sendProcessMessage(card->slot() - 8, ask);
}

void handleTarvixSetConfig(const LinkRequest &request)
{
    request.manager.debug("TARVIX_SET_CONFIG");
    if (!hasFormat(request.message, "cB")) {
        request.replyEmpty();
        return;
    }
    request.manager.debug("TARVIX_SET_CONFIG 2");
    const QByteArray config = request.message.parameterAsByteArray(1);
    if (config.size() != 20) {
        request.manager.debug("TARVIX_SET_CONFIG length incorrect (%d, expected %d)", int(config.size()), 20);
        request.replyEmpty();
        return;
    }
    const int slot = request.message.parameterAsInt8(0);
    ExpansionCard *card = g_pSystem->cardInSlot(slot);
    if (!card || card->type() != CardType::Tarvix) {
        request.manager.debug("TARVIX_SET_CONFIG no Tarvix card found in slot %d", slot);
        request.replyEmpty();
        return;
    }
    // The hub card does not hand configurations to its process yet.
    request.manager.debug("TARVIX_SET_CONFIG: the hub card takes no configuration yet");
    request.replyEmpty();
}

void handleDghSampleRate(const LinkRequest &request)
{
    auto *card = qobject_cast<DGH_D5251_Card *>(checkedCard(request));
    if (!card)
        return;
    const int seconds = request.message.parameterAsInt32(1);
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
    card->setScaling(line, at4, at20);
    request.manager.debug("MESSAGE_DGH_D5251_SET_SCALING line %d, output4mA %g, output20mA %g", line, double(at4),
                          double(at20));
    request.reply("ccff", card->slot(), line, at4, at20);
}

} // namespace

void registerCardHandlers(LinkHandlerTable &table)
{
    for (const CardCommand &row : CardCommands)
        table.add(row.command, handleNotYetOnCard);
    table.add(MESSAGE_VKD_RELAY_SET_SETTINGS, handleRelaySetSettings);
    table.add(MESSAGE_VKD_RELAY_GET_SETTINGS, handleRelayGetSettings);
    table.add(MESSAGE_VKD_RELAY_SET_VALUE, handleRelaySetValue);
    table.add(MESSAGE_VKD_RELAY_GET_VALUE, handleRelayGetValue);
    table.add(MESSAGE_TARVIX_SET_CONFIG, handleTarvixSetConfig);
    table.add(MESSAGE_DGH_D5251_SET_SAMPLE_RATE, handleDghSampleRate);
    table.add(MESSAGE_DGH_D5251_SET_SCALING, handleDghScaling);
}
