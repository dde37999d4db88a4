// The card types' shells: what the unit core reads of each card.
#include "CardClasses.h"

#include "DriverInterface.h"

#include "System.h"
#include "gauges/GaugeManager.h"
#include "link/ConnectionManager.h"
#include "Message.h"

#include <QtEndian>

#include <cstring>

TarvixCard::TarvixCard(int slot, QObject *parent)
    : ExpansionCard(slot, parent), m_map(MapSize, '\0')
{
}

void TarvixCard::setMap(const QByteArray &map)
{
    m_map = map.left(MapSize);
    m_map.append(QByteArray(MapSize - m_map.size(), '\0'));
}

void TarvixCard::handleModbusMessage(const Message &message)
{
    if (message.command() == 110 && std::strcmp(message.formatString(), "B") == 0)
        setMap(message.parameterAsByteArray(0));
}

void VKDIOCard::setOutputMA(int line, float milliamps)
{
    if (line >= 0 && line < OutputLines)
        m_outputMA[line] = milliamps;
}

void VKDIOCard::setOutput(int line, float value)
{
    if (line >= 0 && line < OutputLines)
        m_output[line] = value;
}

// ---- Wireless board: the desktop's switches and reports ---------------------------------

namespace {
void broadcastToDesktops(const Message &message)
{
    if (g_pSystem && g_pSystem->connectionManager() && message.isValid())
        g_pSystem->connectionManager()->broadcastMessage(message);
}
} // namespace

bool BottomWirelessBoard::modemEnable(bool on)
{
    m_modemOn = on;
    return true;
}

bool BottomWirelessBoard::wifiEnable(bool on, int channel)
{
    m_wifiOn = on;
    m_wifiChannel = channel;
    return true;
}

void BottomWirelessBoard::sendModemInfo()
{
    Message info;
    info.construct(0x2A01, "cSSS", m_modemOn ? 1 : 0, "", "", "");
    broadcastToDesktops(info);
}

void BottomWirelessBoard::sendModemStatus()
{
    Message status;
    status.construct(0x2A02, "ccsiiii", -1, -1, -1, -1, 0, 0, m_lastModemReading);
    broadcastToDesktops(status);
}

void BottomWirelessBoard::sendWifiInfo()
{
    Message info;
    info.construct(0x2A81, "ccSSS", m_wifiOn ? 1 : 0, m_wifiChannel, "", "", "");
    broadcastToDesktops(info);
}

void BottomWirelessBoard::sendWifiStatus()
{
    Message status;
    status.construct(0x2A82, "cii", 0, 0, 0);
    broadcastToDesktops(status);
}
