// The requests of the VKD line's I/O and relay cards: each starts with the card's slot.
#include "VKDControllers.h"

#include "LinkCommandTable.h"
#include "LinkRequest.h"

// In the format string each letter describes one argument after it: c an 8-bit, s a 16-bit and f a
// float field. Letters and arguments must agree in number and order. The reply reaches
// handleNewMessage() under the same command.
bool VKDIOCardController::requestValidity()
{
    return LinkRequest::send(m_connection, MESSAGE_VKDIO_IO_VALIDITY, "c", m_slot);
}

bool VKDIOCardController::requestInputSettings(int inputIndex)
{
    return LinkRequest::send(m_connection, MESSAGE_VKDIO_GET_INPUT_SETTINGS, "cc", m_slot, inputIndex);
}

// Takes no index: one reply carries the currents and scaled values of three inputs.
bool VKDIOCardController::requestInputValues()
{
    return LinkRequest::send(m_connection, MESSAGE_VKDIO_INPUT_VALUES, "c", m_slot);
}

bool VKDIOCardController::requestOutputSettings(int outputIndex)
{
    return LinkRequest::send(m_connection, MESSAGE_VKDIO_GET_OUTPUT_SETTINGS, "cc", m_slot, outputIndex);
}

// Output values are asked for one output at a time, unlike the input values.
bool VKDIOCardController::requestOutputValues(int outputIndex)
{
    return LinkRequest::send(m_connection, MESSAGE_VKDIO_OUTPUT_VALUES, "cc", m_slot, outputIndex);
}

// The fields stand in the order of the settings reply, slot and index first. Nothing is read back
// here; requestInputSettings() asks for what the unit holds.
bool VKDIOCardController::setInputSettings(int inputIndex, float scaled4mA, float scaled20mA)
{
    return LinkRequest::send(m_connection, MESSAGE_VKDIO_SET_INPUT_SETTINGS, "ccff", m_slot, inputIndex,
                             scaled4mA, scaled20mA);
}

// A source type outside 0..2 goes out as 0, manual value, so 5 is sent as 0. The other arguments
// are passed on as given.
bool VKDIOCardController::setOutputSettings(int outputIndex, int sourceType, int gaugeIndex, float minValue,
                                            float maxValue, float manualValue)
{
    return LinkRequest::send(m_connection, MESSAGE_VKDIO_SET_OUTPUT_SETTINGS, "cccsfff", m_slot, outputIndex,
                             checkedSourceType(sourceType), gaugeIndex, minValue, maxValue, manualValue);
}

bool VKDRelayCardController::requestRelaySettings(int relayIndex)
{
    return LinkRequest::send(m_connection, MESSAGE_VKD_RELAY_GET_SETTINGS, "cc", m_slot, relayIndex);
}

bool VKDRelayCardController::requestRelayValue(int relayIndex)
{
    return LinkRequest::send(m_connection, MESSAGE_VKD_RELAY_GET_VALUE, "cc", m_slot, relayIndex);
}

// The layout matches the relay settings reply field by field. checkedSourceType() comes from the
// I/O card, so both cards apply the same range.
bool VKDRelayCardController::setRelaySettings(int outputIndex, int sourceType, int gaugeIndex,
                                              int thresholdOnType, float thresholdOnValue,
                                              int thresholdOffType, float thresholdOffValue, bool manualValue)
{
    return LinkRequest::send(m_connection, MESSAGE_VKD_RELAY_SET_SETTINGS, "cccscfcfc", m_slot, outputIndex,
                             VKDIOCardController::checkedSourceType(sourceType), gaugeIndex, thresholdOnType,
                             thresholdOnValue, thresholdOffType, thresholdOffValue, manualValue ? 1 : 0);
}
