// The requests of the gauge-bearing cards' pages: each names what it asks and starts with the
// card's slot.
#include "GaugeControllers.h"

#include "LinkConstants.h"
#include "LinkRequest.h"

// Turns each request of a card's page into one LinkRequest::send on the card's connection and
// returns its result. The format text has one letter per argument, in the same order, so the two
// must be changed together. Requests that carry just a slot and an address share requestForGauge.
// Nothing here waits for an answer or changes a gauge record; answers arrive later as messages in
// the controllers' handleNewMessage.
bool GenericGaugeCardController::requestForGauge(int command, int address)
{
    return LinkRequest::send(m_connection, command, "cs", m_slot, address);
}

bool GenericGaugeCardController::requestGaugeInfo(int address)
{
    return requestForGauge(MESSAGE_GET_GAUGE_INFO, address);
}

bool GenericGaugeCardController::requestGaugeErrorCounts(int address)
{
    return requestForGauge(MESSAGE_GET_GAUGE_ERROR_COUNTS, address);
}

bool GenericGaugeCardController::requestGaugeFrame(int address)
{
    return requestForGauge(MESSAGE_RESEND_GAUGE_FRAME, address);
}

bool GenericGaugeCardController::reorderGauge(int address, int index)
{
    // The local list keeps its order here; it is sorted again when a MESSAGE_GAUGE_ORDER arrives.
    return LinkRequest::send(m_connection, MESSAGE_REORDER_GAUGE, "csi", m_slot, address, index);
}

bool GenericGaugeCardController::deleteGauge(int address)
{
    // The confirmation text travels with the address. The record stays listed until the unit's own
    // MESSAGE_DELETE_GAUGE comes in and removes it.
    return LinkRequest::send(m_connection, MESSAGE_DELETE_GAUGE, "csS", m_slot, address,
                             LinkConstants::DeleteGaugeConfirmation);
}

bool GenericGaugeCardController::startHXRGaugeSearch()
{
    return LinkRequest::send(m_connection, MESSAGE_HXR_GAUGE_SEARCH, "c", m_slot);
}

bool GenericGaugeCardController::startHXRAutoVoltage()
{
    return LinkRequest::send(m_connection, MESSAGE_HXR_AUTO_VOLTAGE, "c", m_slot);
}

bool GenericGaugeCardController::readHXRGaugeInfo(int address)
{
    return requestForGauge(MESSAGE_HXR_READ_GAUGE_INFO, address);
}

bool GenericGaugeCardController::changeHXRAddress(int oldAddress, int newAddress)
{
    return LinkRequest::send(m_connection, MESSAGE_HXR_CHANGE_ADDRESS, "css", m_slot, oldAddress, newAddress);
}

bool GenericGaugeCardController::requestDiagnosticFileLength(int address, int index)
{
    // The file index goes as "s" here, while reorderGauge sends its index as "i"; the letter
    // belongs to the message, not to the C++ type.
    return LinkRequest::send(m_connection, MESSAGE_GET_DIAGNOSTIC_FILE_LENGTH, "css", m_slot, address, index);
}

bool GenericGaugeCardController::requestDiagnosticFileHash(int address, int index, int offset, int length)
{
    return LinkRequest::send(m_connection, MESSAGE_GET_DIAGNOSTIC_FILE_HASH, "cssii", m_slot, address, index,
                             offset, length);
}

bool GenericGaugeCardController::requestDiagnosticFileData(int address, int index, int offset, int length)
{
    return LinkRequest::send(m_connection, MESSAGE_GET_DIAGNOSTIC_FILE_DATA, "cssii", m_slot, address, index,
                             offset, length);
}

bool GaugeDriverCardController::setLineVoltage(float volts)
{
    return LinkRequest::send(m_connection, MESSAGE_SET_GAUGEDRIVER_LINE_VOLTAGE, "cf", m_slot, volts);
}

bool GaugeDriverCardController::setCurrentLimit(float amperes)
{
    return LinkRequest::send(m_connection, MESSAGE_SET_GAUGEDRIVER_CURRENT_LIMIT, "cf", m_slot, amperes);
}

bool GenericGaugeCardController::clearGaugeErrorCounts()
{
    return LinkRequest::send(m_connection, MESSAGE_CLEAR_GAUGE_ERROR_COUNTS, "c", m_slot);
}
