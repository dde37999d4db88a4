// Handlers of the gauge line commands: sample rate, status and calibration block, line
// voltage and current limit, waveform subscription, debug capture and the HXR line
// operations.
#include "Connection.h"
#include "ConnectionManager.h"
#include "LinkCommandTable.h"
#include "LinkHandlers.h"
#include "LinkText.h"

#include "System.h"
#include "cards/CardClasses.h"
#include "gauges/GaugeManager.h"

#include "LinkConstants.h"
#include "Message.h"

namespace
{

// The gauge-driver card of a slot (by card type), or null.
GaugeDriverCard *gaugeCard(int slot)
{
    ExpansionCard *card = g_pSystem->cardInSlot(slot);
    // The type is tested first and the cast comes after it; a failure of either gives null, which
    // the handlers answer with the empty reply.
    if (!card || !CardType::isGaugeDriver(card->type()))
        return nullptr;
    return qobject_cast<GaugeDriverCard *>(card);
}

// The gauge manager of a slot's card, or null.
GaugeManager *lineOf(int slot)
{
    // Wider than gaugeCard: any card with a gauge manager will do, whatever its type. The HXR
    // handlers use this one because they need the line, not the driver card.
    ExpansionCard *card = g_pSystem->cardInSlot(slot);
    return card ? card->gaugeManager() : nullptr;
}

// A request may come without a connection; -1 then takes the place of the ID handed to the line
// operations.
int connectionIdOf(const LinkRequest &request)
{
    return request.connection ? request.connection->connectionID() : -1;
}

void handleSampleRate(const LinkRequest &request)
{
    GaugeDriverCard *card =
        request.message.formatIs("c") ? gaugeCard(request.message.parameterAsInt8(0)) : nullptr;
    if (!card) {
        request.replyEmpty();
        return;
    }
    request.reply("cf", card->slot(), card->getSampleRate());
}

void handleStatus(const LinkRequest &request)
{
    GaugeDriverCard *card =
        request.message.parameterCount() == 1 ? gaugeCard(request.message.parameterAsInt8(0)) : nullptr;
    if (!card) {
        request.replyEmpty();
        return;
    }
    using F = GaugeDriverCard::GaugeFlashData;
    // A reference to the card's own block, not a copy. The reply gives the voltage and the current
    // limit first, then the calibration values, each offset before its factor, cast to float for
    // the "f" fields.
    const F &flash = card->flashConfig();
    request.reply("cffffff", card->slot(), card->voltage(), card->currentLimit(),
                  float(flash.value(F::VoltageOffsetADC)), float(flash.value(F::VoltageFactorADC)),
                  float(flash.value(F::CurrentOffsetADC)), float(flash.value(F::CurrentFactorADC)));
}

// Serves two commands with the same parameters, a slot and a float.
void handleLineSetting(const LinkRequest &request)
{
    GaugeDriverCard *card =
        request.message.parameterCount() == 2 ? gaugeCard(request.message.parameterAsInt8(0)) : nullptr;
    if (!card) {
        request.replyEmpty();
        return;
    }
    const float value = request.message.parameterAsFloat(1);
    // Everything that is not the voltage command is taken as the current limit, so registering a
    // third command for this handler would need a further case. The value is passed on unchecked;
    // the card's answer becomes the 1 or 0 of the reply.
    const bool accepted = request.message.command() == MESSAGE_SET_GAUGEDRIVER_LINE_VOLTAGE
                              ? card->setVoltage(value, false)
                              : card->setCurrentLimit(value, false);
    request.reply("cc", card->slot(), accepted ? 1 : 0);
}

void handleWaveformSubscribe(const LinkRequest &request)
{
    const Message &m = request.message;
    // The third parameter is optional. Both formats are accepted, and the shorter one behaves like
    // a skip of 0.
    const bool withSkip = m.formatIs("cci");
    if (!withSkip && !m.formatIs("cc")) {
        request.replyEmpty();
        return;
    }
    const int slot = m.parameterAsInt8(0);
    const bool wanted = m.parameterAsInt8(1) != 0;
    // A negative skip is raised to 0, so -5 has the same effect as leaving the parameter out.
    const int skip = withSkip ? qMax(0, m.parameterAsInt32(2)) : 0;
    // The subscription is kept by the connection and the card is not involved. Without a
    // connection there is nothing to set, yet the reply still echoes the wish.
    if (request.connection)
        request.connection->setShowWaveform(slot, wanted, skip);
    request.reply("cc", slot, wanted ? 1 : 0);
}

void handleCalibration(const LinkRequest &request)
{
    GaugeDriverCard *card =
        request.message.parameterCount() == 1 ? gaugeCard(request.message.parameterAsInt8(0)) : nullptr;
    if (!card) {
        request.replyEmpty();
        return;
    }
    // Where handleStatus picks out single values, this sends the whole block as the bytes stand in
    // memory. The blob is a pointer into the card's data plus a size, so the card has to stay
    // alive until the reply is made.
    const auto &flash = card->flashConfig();
    request.reply(
        "cB", card->slot(),
        Message::Blob{reinterpret_cast<const char *>(flash.bytes), GaugeDriverCard::GaugeFlashData::Size});
}

void handleCaptureDebugData(const LinkRequest &request)
{
    GaugeDriverCard *card =
        request.message.formatIs("c") ? gaugeCard(request.message.parameterAsInt8(0)) : nullptr;
    // Both tests are needed: a driver card can be present without a gauge manager, and the capture
    // runs on the manager.
    if (!card || !card->gaugeManager()) {
        request.replyEmpty();
        return;
    }
    // The capture is called first and announced afterwards. The announcement is broadcast with the
    // slot and an empty text, and the requester gets no separate reply.
    card->gaugeManager()->captureDebugData();
    Message captured;
    if (captured.construct(MESSAGE_CAPTURE_DEBUG_DATA, "cS", card->slot(), ""))
        request.manager.broadcastMessage(captured);
}

void handleHxrSearch(const LinkRequest &request)
{
    const int slot = request.message.parameterAsInt8(0);
    GaugeManager *line = request.message.formatIs("c") ? lineOf(slot) : nullptr;
    if (!line) {
        request.replyEmpty();
        return;
    }
    // The 1 tells that the search was started, not what it found. The connection ID goes along so
    // that the line knows who asked.
    request.reply("cc", slot, line->initiateHXRGaugeSearch(connectionIdOf(request)) ? 1 : 0);
}

// Starts the automatic line voltage; its result (0x212E) goes to every connection.
void handleHxrAutoVoltage(const LinkRequest &request)
{
    const int slot = request.message.parameterAsInt8(0);
    GaugeManager *line = request.message.formatIs("c") ? lineOf(slot) : nullptr;
    if (!line) {
        request.replyEmpty();
        return;
    }
    request.reply("cc", slot, line->initiateHXRAutoVolt(true) ? 1 : 0);
}

void handleHxrChangeAddress(const LinkRequest &request)
{
    const Message &m = request.message;
    GaugeManager *line = m.formatIs("css") ? lineOf(m.parameterAsInt8(0)) : nullptr;
    // The tests run left to right, so the line is used only when it exists. Both addresses are
    // made unsigned, as the wire field is signed. When the line accepts the order nothing is sent
    // from here; the empty reply covers a bad format, a missing line and a refusal alike.
    if (!line || !line->hxrWriteNewAddress(connectionIdOf(request), quint16(m.parameterAsInt16(1)),
                                           quint16(m.parameterAsInt16(2))))
        request.replyEmpty();
}

void handleHxrReadInfo(const LinkRequest &request)
{
    const Message &m = request.message;
    GaugeManager *line = m.formatIs("cs") ? lineOf(m.parameterAsInt8(0)) : nullptr;
    const int address = quint16(m.parameterAsInt16(1));
    // The gauge has to be known on the line before the read is started, so an unknown address is
    // turned down without starting anything. As with the address change, a successful start sends
    // no reply from here.
    if (!line || !line->gaugeAtAddress(address) ||
        !line->initiateHXRGaugeInfo(connectionIdOf(request), address))
        request.replyEmpty();
}

} // namespace

// Commands that set, search or capture on the line take controlAccess. The waveform subscription
// needs only a login, since it changes nothing but the client's own connection. The voltage and
// current limit commands share a handler, but each has its own text for an unauthorized attempt.
void registerGaugeLineHandlers(LinkHandlerTable &table)
{
    table.add(MESSAGE_GAUGEDRIVER_SAMPLE_RATE, handleSampleRate, loginOnly());
    table.add(MESSAGE_GET_GAUGEDRIVER_STATUS, handleStatus, loginOnly());
    table.add(MESSAGE_SET_GAUGEDRIVER_LINE_VOLTAGE, handleLineSetting,
              controlAccess("Unauthorized attempt to change the line voltage!"));
    table.add(MESSAGE_SET_GAUGEDRIVER_CURRENT_LIMIT, handleLineSetting,
              controlAccess("Unauthorized attempt to change the current limit!"));
    table.add(MESSAGE_GAUGEDRIVER_WAVEFORM_SUBSCRIBE, handleWaveformSubscribe, loginOnly());
    table.add(MESSAGE_GET_GAUGEDRIVER_CALIBRATION, handleCalibration, loginOnly());
    table.add(MESSAGE_CAPTURE_DEBUG_DATA, handleCaptureDebugData,
              controlAccess("Unauthorized attempt to capture gauge debug data!"));
    table.add(MESSAGE_HXR_GAUGE_SEARCH, handleHxrSearch,
              controlAccess("Unauthorized attempt to search for gauges!"));
    table.add(MESSAGE_HXR_AUTO_VOLTAGE, handleHxrAutoVoltage,
              controlAccess("Unauthorized attempt to set the line voltage automatically!"));
    table.add(MESSAGE_HXR_CHANGE_ADDRESS, handleHxrChangeAddress,
              controlAccess("Unauthorized attempt to change a gauge's address!"));
    table.add(MESSAGE_HXR_READ_GAUGE_INFO, handleHxrReadInfo, loginOnly());
}
