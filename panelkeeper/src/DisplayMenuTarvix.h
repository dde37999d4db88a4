// "TARVIX": the sensor hub's sensors with their readings, or with signal, battery and
// temperature, from the hub register map that scada forwards.
#pragma once

#include "DisplayMenu.h"

class DisplayMenuTarvix : public DisplayMenu
{
    Q_OBJECT

public:
    static constexpr int MapSize = 384;
    static constexpr int SensorSlots = 16;

    explicit DisplayMenuTarvix(DisplayInterface *displayInterface);
    ~DisplayMenuTarvix() override;
    QString menuName() const override { return QStringLiteral("TARVIX"); }
    void updateDisplay() override;
    void repaintDisplay() override;
    bool handleKey(DisplayInterface::Keys key) override;
    bool handleToken(const QString &token, PubSubMessage *record) override;

    int channelCount() const { return m_sensorCount; }
    // The row text after the two-digit entry number, for list entry k.
    QString entryText(int entry) const;

private:
    // Channel of the k-th sensor present; -1 when there is none.
    int channelOfEntry(int entry) const;

    quint32 m_lastUpdateWindow = 0;
    bool m_statusView = false;
    int m_selectedIndex = 0;
    int m_sensorCount = 0;
    QByteArray m_hubMap;
};
