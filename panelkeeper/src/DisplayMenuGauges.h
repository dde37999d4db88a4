// "GAUGE_STAT": every gauge scada knows, as a values list, a counters list or the detail
// of one gauge, refreshed about twice a second.
#pragma once

#include "DisplayMenu.h"

#include <QList>
#include <QMap>

struct DisplayGauge {
    quint32 slot = 0;
    quint32 address = 0;
    QString name;
    double pressure = DisplayInterface::NoValue;
    double temperature = DisplayInterface::NoValue;
    double current = DisplayInterface::NoValue;
    qint32 goodPackets = 0;
    qint32 timeouts = 0;
    qint32 frameErrors = 0;
    qint32 badCrcs = 0;
    qint32 qualityErrors = 0;
    qint32 correctedTemps = 0;

    int goodSum() const { return goodPackets + correctedTemps; }
    int badSum() const { return timeouts + frameErrors + badCrcs + qualityErrors; }
};

// The gauges of a "System.gaugeList.response" text; entries with fewer than six fields
// are left out.
QList<DisplayGauge> parseGaugeList(const QByteArray &payload);

class DisplayMenuGauges : public DisplayMenu
{
    Q_OBJECT

public:
    explicit DisplayMenuGauges(DisplayInterface *displayInterface) : DisplayMenu(displayInterface) {}
    void enter() override;
    void leave() override;
    QString menuName() const override { return QStringLiteral("GAUGE_STAT"); }
    void updateDisplay() override;
    void repaintDisplay() override;
    bool handleKey(DisplayInterface::Keys key) override;
    bool handleToken(const QString &token, PubSubMessage *record) override;

    const QList<DisplayGauge> &gauges() const { return m_gauges; }
    int selectedIndex() const { return m_selectedIndex; }

private:
    void drawDetail();
    void drawList();
    QString indexText(int index) const;

    quint32 m_lastUpdateWindow = 0;
    int m_selectedIndex = 0;
    bool m_detailView = false;
    int m_listStyle = 0;
    QList<DisplayGauge> m_gauges;
    QMap<int, int> m_lastGoodCounts;
    QMap<int, int> m_lastBadCounts;
};
