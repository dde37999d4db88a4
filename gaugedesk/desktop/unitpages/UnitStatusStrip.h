// The status strip at the bottom of the unit window: temperatures, memory, storage, CPU,
// connections, modem signal and power, shown through the units catalogue.
#pragma once

#include "DEDataFragmentLive.h"
#include "SCADAConnection.h"

#include <QtCore/QPointer>
#include <QtWidgets/QWidget>

class QFontMetrics;
class QLabel;
class QLineEdit;

class UnitStatusStrip : public QWidget
{
    Q_OBJECT
public:
    UnitStatusStrip(SCADAConnection *connection, QWidget *parent);

    void setSystemID(qint32 systemID) { m_systemID = systemID; }
    // Where each system status reading goes as live samples, with the latest extended values.
    void setLiveFragment(DEDataFragmentLive *live) { m_live = live; }

    // The longest CPU caption, and the longest share text, whose width plus 4 pixels is below
    // `width`; else the shortest.
    static QString cpuCaption(const QFontMetrics &metrics, int width);
    static QString cpuText(const QFontMetrics &metrics, int width, float cpuUser, float cpuSystem);
    // A storage reading in its class, "NO CARD" for -1 and -1024.
    static QString storageText(int value);
    // Modem state: "RegError" (bit 3), "Search" (bit 0), else the signal; empty when hidden.
    static QString modemText(int rssi, int status);

public slots:
    void handleSystemStatus(quint32 timestamp, float dieTemp, float ambientTemp, int freeMemory,
                            float cpuLoad, int connectionCount);
    void handleSystemStatusExtended(int diskFree, int cardFree, int cardSize);
    void handleSystemStatusExtended2(float sysVoltage, float sysCurrent, float sysTemp, quint16 sysAPVCC,
                                     quint8 sysFlags);
    void handleSystemStatusExtended3(float cpuUser, float cpuSystem, float cpuIdle);
    void handleModemStatus(int rssi, int status, int tac, int cid, int txBytes, int rxBytes);
    void unitsConversionChanged();

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void showReadings();
    void showCpuShares();
    bool sharesShown() const;

    QPointer<SCADAConnection> m_connection;
    QPointer<DEDataFragmentLive> m_live;
    qint32 m_systemID = 0;
    qint32 m_diskFree = -999, m_cardFree = -999, m_cardSize = -999;
    float m_dieTemp = -999, m_ambientTemp = -999, m_cpuLoad = -999;
    qint32 m_freeMemory = -999, m_connectionCount = -999;
    float m_sysVoltage = -999, m_sysCurrent = -999, m_sysTemp = -999;
    quint16 m_sysAPVCC = quint16(-999);
    quint8 m_sysFlags = 0;
    float m_cpuUser = -999, m_cpuSystem = -999, m_cpuIdle = -999;

    QLineEdit *m_ambient, *m_die, *m_memory, *m_disk, *m_cardFreeField, *m_cardSizeField, *m_cpu,
        *m_connections, *m_modem, *m_power;
    QLabel *m_ambientUnits, *m_dieUnits, *m_memoryUnits, *m_diskUnits, *m_cardFreeUnits, *m_cardSizeUnits,
        *m_cpuLabel, *m_modemLabel, *m_modemUnits, *m_powerLabel, *m_powerUnits;
};
