/*
 * Turns the unit's messages for two card types into Qt signals, and keeps the I/O card's record of
 * which channels exist. Messages enter through handleNewMessage(), which picks by command, lets
 * replyFits() judge the layout and then emits the parsed fields. The I/O card starts incomplete
 * and asks for its channel validity on construction; the matching reply fills inputValid and
 * outputValid and marks the card complete. Flash reads go out as signals too, and a read of the
 * calibration block is also written to the desk log. The relay card needs no such first exchange.
 */
#include "VKDControllers.h"

#include "DeskLog.h"
#include "SCADAConnection.h"
#include "UnitCommands.h"

#include <QtCore/QtEndian>

#include <cmath>

namespace
{
constexpr int CalibrationAddress = 0x100000;
constexpr int CalibrationLength = 269;
constexpr quint32 CalibrationMagic = 0x12AB34BE;
} // namespace

VKDIOCardController::VKDIOCardController(SCADAConnection *connection, int slot, QObject *parent)
    : CardController(connection, slot, parent)
{
    // Complete once the unit has said which channels exist.
    cardInfoComplete = 0;
    requestValidity();
}

int VKDIOCardController::cardType()
{
    return int(CardType::VKDIO);
}

void VKDIOCardController::handleNewMessage(Message *message)
{
    // The slot is read ahead of replyFits(), so the parameter count is tested first; a message
    // without parameters gets -1.
    const int slot = message->parameterCount() > 0 ? message->parameterAsInt8(0) : -1;
    switch (message->command()) {
    case MESSAGE_VKDIO_IO_VALIDITY:
        handleValidity(message);
        return;
    case MESSAGE_VKDIO_GET_INPUT_SETTINGS:
        if (replyFits(message) && slot == m_slot)
            emit inputSettings(slot, message->parameterAsInt8(1), message->parameterAsFloat(2),
                               message->parameterAsFloat(3));
        return;
    case MESSAGE_VKDIO_GET_OUTPUT_SETTINGS:
        if (replyFits(message))
            emit outputSettings(slot, message->parameterAsInt8(1), message->parameterAsInt8(2),
                                message->parameterAsInt16(3), message->parameterAsFloat(4),
                                message->parameterAsFloat(5), message->parameterAsFloat(6));
        return;
    case MESSAGE_VKDIO_INPUT_VALUES:
        if (replyFits(message))
            emit inputValues(slot, message->parameterAsFloat(1), message->parameterAsFloat(2),
                             message->parameterAsFloat(3), message->parameterAsFloat(4),
                             message->parameterAsFloat(5), message->parameterAsFloat(6));
        return;
    case MESSAGE_VKDIO_OUTPUT_VALUES:
        if (replyFits(message))
            emit outputValues(slot, message->parameterAsInt8(1), message->parameterAsFloat(2),
                              message->parameterAsFloat(3));
        return;
    case MESSAGE_CARD_READ_FLASH:
        handleFlashRead(message);
        return;
    case MESSAGE_CARD_WRITE_FLASH:
        if (replyFits(message))
            emit cardWriteFlash(slot, message->parameterAsInt32(1), message->parameterAsInt16(2),
                                message->parameterAsInt8(3));
        return;
    case MESSAGE_CARD_ERASE_FLASH_PAGE:
        if (replyFits(message))
            emit cardErasePage(slot, message->parameterAsInt32(1), message->parameterAsInt8(2));
        return;
    default:
        return;
    }
}

void VKDIOCardController::handleValidity(Message *message)
{
    if (!replyFits(message))
        return;
    const int slot = message->parameterAsInt8(0);
    if (slot != m_slot)
        return;
    // Fills the flags and returns the highest valid index plus one, not the number of valid
    // channels: flags 1, 0, 1 give 3. Channels past the end of a short block count as invalid.
    const auto count = [message](int index, bool *valid) {
        int length = 0;
        const char *block = message->parameterAsBLOB(index, &length);
        int channels = 0;
        for (int i = 0; i < MaxChannels; ++i) {
            valid[i] = i < length && block[i] != 0;
            if (valid[i])
                channels = i + 1;
        }
        return channels;
    };
    const int inputs = count(1, inputValid);
    const int outputs = count(2, outputValid);
    // The flags and the complete mark are set before the signal, so a directly connected receiver
    // already sees the new state.
    cardInfoComplete = 1;
    emit validChannelCounts(slot, inputs, outputs);
}

void VKDIOCardController::handleFlashRead(Message *message)
{
    if (!replyFits(message))
        return;
    const int slot = message->parameterAsInt8(0);
    const int address = message->parameterAsInt32(1);
    const int count = message->parameterAsInt16(2);
    int length = 0;
    const char *block = message->parameterAsBLOB(3, &length);
    // The block's real length must equal the announced count; a mismatch drops the reply without a
    // signal.
    if (length != count)
        return;
    // Together with the length test above, the 269-byte condition keeps the fixed offsets read
    // below, up to 268, inside the block.
    if (address == CalibrationAddress && count == CalibrationLength) {
        const auto *bytes = reinterpret_cast<const uchar *>(block);
        DeskLog::linef("SLOT %d FLASH CONFIG : BEGIN", slot);
        const quint32 magic = qFromLittleEndian<quint32>(bytes);
        DeskLog::linef(" MAGIC 0x%08X", magic);
        // The magic decides only what is logged; cardReadFlash goes out in either case.
        if (magic == CalibrationMagic) {
            DeskLog::linef(" SV %u SS %u", qFromLittleEndian<quint32>(bytes + 4),
                           qFromLittleEndian<quint16>(bytes + 8));
            DeskLog::linef(" crc 0x%02X", bytes[268]);
        } else {
            DeskLog::line(QStringLiteral("  Bad MAGIC, card not calibrated."));
        }
        DeskLog::linef("SLOT %d FLASH CONFIG : DONE", slot);
    }
    // The QByteArray copies the bytes, so the signal's data does not depend on the message's
    // lifetime.
    emit cardReadFlash(slot, address, QByteArray(block, length));
}

VKDRelayCardController::VKDRelayCardController(SCADAConnection *connection, int slot, QObject *parent)
    : CardController(connection, slot, parent)
{
    // Asks nothing: complete from the start.
}

int VKDRelayCardController::cardType()
{
    return int(CardType::VKDRelay);
}

CardPanel *VKDRelayCardController::createPanel(QObject *)
{
    return nullptr;
}

void VKDRelayCardController::handleNewMessage(Message *message)
{
    const int command = message->command();
    // Filtered before replyFits(), so the layout check runs just for the two reports handled here.
    if (command != MESSAGE_VKD_RELAY_GET_SETTINGS && command != MESSAGE_VKD_RELAY_GET_VALUE)
        return;
    if (!replyFits(message))
        return;
    if (command == MESSAGE_VKD_RELAY_GET_SETTINGS) {
        emit relaySettings(
            message->parameterAsInt8(0), message->parameterAsInt8(1), message->parameterAsInt8(2),
            message->parameterAsInt16(3), message->parameterAsInt8(4), message->parameterAsFloat(5),
            message->parameterAsInt8(6), message->parameterAsFloat(7), message->parameterAsInt8(8));
    } else {
        // The 2.0e9 bound below lies under the largest 32-bit int, 2147483647; converting a float
        // outside int's range is undefined. 12.9 becomes 12 and -12.9 becomes -12.
        const float source = message->parameterAsFloat(2);
        // Truncated toward zero; a value no int holds reads as 0.
        const int value = std::isfinite(source) && std::fabs(source) < 2.0e9f ? int(source) : 0;
        emit relayCurrentValues(message->parameterAsInt8(0), message->parameterAsInt8(1), value,
                                message->parameterAsInt8(3));
    }
}
