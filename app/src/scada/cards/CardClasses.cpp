// The card types' shells: what the unit core reads of each card.
#include "CardClasses.h"

#include "DriverInterface.h"

#include "System.h"
#include "gauges/GaugeManager.h"
#include "Message.h"

#include <QtEndian>

#include <cstring>

void GaugeDriverCard::GaugeFlashData::clear()
{
    std::memset(bytes, 0, sizeof bytes);
    const double one = 1.0;
    std::memcpy(bytes + 56, &one, sizeof one);
    std::memcpy(bytes + 72, &one, sizeof one);
    // The line-voltage and line-current polynomials (five floats each) become the identity.
    qToLittleEndian<float>(1.0f, bytes + 136 + 4);
    qToLittleEndian<float>(1.0f, bytes + 156 + 4);
}

quint32 GaugeDriverCard::GaugeFlashData::cardID() const
{
    return qFromLittleEndian<quint32>(bytes + CardIDOffset);
}

GaugeDriverCard::GaugeDriverCard(int slot, quint32 cardType, QObject *parent)
    : ExpansionCard(slot, parent), m_cardType(cardType), m_gaugeManager(new GaugeManager(this))
{
}

GaugeDriverCard::~GaugeDriverCard() = default;

bool GaugeDriverCard::load(QXmlStreamReader &reader)
{
    if (!ExpansionCard::load(reader))
        return false;
    if (isEnabled())
        wantLineData();
    return true;
}

bool GaugeDriverCard::defaultSettings()
{
    wantLineData();
    return true;
}

void GaugeDriverCard::wantLineData()
{
    if (!g_pSystem || !g_pSystem->pubSubInterface()->isInitialized())
        return;
    g_pSystem->pubSubInterface()->addWantedToken(QStringLiteral("LineData.slot%1").arg(slot()));
    g_pSystem->pubSubInterface()->addWantedToken(QStringLiteral("LineDataTR.slot%1").arg(slot()));
}

QString GaugeDriverCard::typeText() const
{
    return m_cardType == CardType::GaugeDriverVKD ? QStringLiteral("gauge-driver-vkd")
                                                  : QStringLiteral("gauge-driver");
}

bool GaugeDriverCard::setVoltage(float volts, bool doNotStore)
{
    if (!doNotStore)
        m_voltage = volts;
    DriverInterface *driver = driverInterface();
    if (!driver)
        return false;
    // 0..4095 counts for 0..60 V.
    const quint32 counts = quint32(qBound(0, int(volts * 4095.0 / 60.0 + 0.5), 4095));
    return driver->writeRegister(slot(), 0x100, 1, &counts) > 0;
}

void GaugeDriverCard::runSlice()
{
    m_gaugeManager->runSlice();
}

bool GaugeDriverCard::setCurrentLimit(float amperes, bool doNotStore)
{
    if (!doNotStore)
        m_currentLimit = amperes;
    DriverInterface *driver = driverInterface();
    if (!driver)
        return false;
    // The current-limit DAC runs backwards: 0 A is about 3890 counts.
    const quint32 counts = quint32(qBound(0, int((amperes / 5000.0 * -31600.0 + 4.75) / 5.0 * 4095.0 + 0.5), 4095));
    return driver->writeRegister(slot(), 0x101, 1, &counts) > 0;
}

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
