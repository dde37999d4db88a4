// The wireless board's controller.
#include "WirelessController.h"

#include "DeskHooks.h"
#include "DeskLog.h"
#include "LinkRequest.h"
#include "SCADAConnection.h"
#include "UnitCommands.h"

namespace
{
// Latin-1 maps each byte to one character, so no byte sequence fails to decode.
QString text(const Message *message, int index)
{
    return QString::fromLatin1(message->parameterAsString(index));
}
} // namespace

WirelessController::WirelessController(SCADAConnection *connection, int slot, QObject *parent)
    : CardController(connection, slot, parent)
{
    // Each signal is chained to the connection's signal of the same name, so listeners need not
    // know the controller. The links are made before the first request, so no answer to it can
    // come ahead of them.
    connect(this, &WirelessController::modemInfo, connection, &SCADAConnection::modemInfo);
    connect(this, &WirelessController::modemStatus, connection, &SCADAConnection::modemStatus);
    connect(this, &WirelessController::wifiInfo, connection, &SCADAConnection::wifiInfo);
    connect(this, &WirelessController::wifiStatus, connection, &SCADAConnection::wifiStatus);
    requestInfoAndStatus();
}

void WirelessController::requestInfoAndStatus()
{
    LinkRequest::sendCommand(m_connection, MESSAGE_CELLMODEM_MODEM_INFO);
    LinkRequest::sendCommand(m_connection, MESSAGE_CELLMODEM_MODEM_STATUS);
    LinkRequest::sendCommand(m_connection, MESSAGE_CELLMODEM_WIFI_INFO);
    LinkRequest::sendCommand(m_connection, MESSAGE_CELLMODEM_WIFI_STATUS);
}

// Every message is attempted even when an earlier one fails. The two switches go first, then the
// save, then the queries, so that the save and the answers follow the new settings.
bool WirelessController::applySettings(bool modemOn, bool wifiOn, int wifiChannel)
{
    // The board's messages carry no slot; the save's "c" is a 1, as the unit ignores it.
    bool sent = LinkRequest::send(m_connection, MESSAGE_CELLMODEM_MODEM_ENABLE, "c", modemOn ? 1 : 0);
    // The send() call must stand left of &&: with sent first, a failed modem switch would skip the
    // Wi-Fi message.
    sent =
        LinkRequest::send(m_connection, MESSAGE_CELLMODEM_WIFI_ENABLE, "cc", wifiOn ? 1 : 0, wifiChannel) &&
        sent;
    sent = LinkRequest::send(m_connection, MESSAGE_SAVE_CONFIGURATION, "c", 1) && sent;
    requestInfoAndStatus();
    // The result covers the two switches and the save; whether the status queries went out does
    // not enter it.
    return sent;
}

int WirelessController::cardType()
{
    return int(CardType::BottomWirelessBoard);
}

CardPanel *WirelessController::createPanel(QObject *parent)
{
    return CardController::createPanel(parent);
}

void WirelessController::handleNewMessage(Message *message)
{
    // Fields are read only from the board's own layouts; anything else is dropped.
    switch (message->command()) {
    case MESSAGE_CELLMODEM_MODEM_INFO:
        if (replyFits(message))
            emit modemInfo(message->parameterAsInt8(0), text(message, 1), text(message, 2), text(message, 3));
        return;
    case MESSAGE_CELLMODEM_MODEM_STATUS: {
        // The layout is checked before any field is read, since seven fields are taken by
        // position.
        if (!replyFits(message))
            return;
        const int rssi = message->parameterAsInt8(0);
        const int status = message->parameterAsInt8(1);
        const int tac = message->parameterAsInt16(2);
        const int cid = message->parameterAsInt32(3);
        // -1 marks an unknown signal strength, which is kept out of the live data. The window and
        // its live view can each be null, so both are tested. Field 6, the time, goes only to the
        // live data; the signal below is emitted whether or not there is any.
        if (rssi != -1)
            if (ConnectionWindow *window = m_connection->connectionWindow())
                if (LiveDataView *live = window->liveData())
                    live->addWirelessData(message->parameterAsInt32(6), rssi, status, tac, cid);
        emit modemStatus(rssi, status, tac, cid, message->parameterAsInt32(4), message->parameterAsInt32(5));
        return;
    }
    case MESSAGE_CELLMODEM_WIFI_INFO:
        if (replyFits(message))
            emit wifiInfo(message->parameterAsInt8(0), message->parameterAsInt8(1), text(message, 2),
                          text(message, 3), text(message, 4));
        return;
    case MESSAGE_CELLMODEM_WIFI_STATUS:
        if (replyFits(message))
            emit wifiStatus(message->parameterAsInt8(0), message->parameterAsInt32(1),
                            message->parameterAsInt32(2));
        return;
    default:
        return; // the switches' answers and the rest of the range
    }
}
