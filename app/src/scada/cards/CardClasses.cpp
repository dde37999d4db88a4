// The card types' shells: what the unit core reads of each card.
#include "CardClasses.h"

#include "DriverInterface.h"

#include "System.h"
#include "gauges/GaugeManager.h"
#include "Message.h"

#include <QtEndian>

#include <cstring>

GaugeSimCard::GaugeSimCard(int slot, QObject *parent)
    : ExpansionCard(slot, parent), m_gaugeManager(new GaugeManager(this))
{
}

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
