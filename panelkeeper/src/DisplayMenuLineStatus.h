// "LINE_STAT": the selected gauge line's voltage and current from the card's sample
// stream and calibration, with running graphs of the raw ranges.
#pragma once

#include "DisplayMenu.h"

class MenuControlGraph;

class DisplayMenuLineStatus : public DisplayMenu
{
    Q_OBJECT

public:
    static constexpr int SlotCount = 20;
    static constexpr int CalibrationSize = 177;         // the gauge driver card's flash block
    static constexpr int VoltagePolynomialOffset = 136; // five floats, lowest order first
    static constexpr int CurrentPolynomialOffset = 156;

    explicit DisplayMenuLineStatus(DisplayInterface *displayInterface);
    void enter() override;
    void leave() override;
    QString menuName() const override { return QStringLiteral("LINE_STAT"); }
    void updateDisplay() override;
    void repaintDisplay() override;
    bool handleKey(DisplayInterface::Keys key) override;
    bool handleToken(const QString &token, PubSubMessage *record) override;

    void handleLineData(int slot, quint32 sequence, const quint32 *samples, int count);
    int lineCount() const { return m_lineCount; }
    int selectedIndex() const { return m_selectedIndex; }
    float averageVoltageRaw(int slot) const { return m_averageVoltageRaw[slot]; }
    float peakCurrentRaw(int slot) const { return m_peakCurrentRaw[slot]; }
    // The value text of row 1 for the selected line.
    QString valueText() const;
    MenuControlGraph *voltageGraph(int line) const { return m_voltageGraphs[line]; }
    MenuControlGraph *currentGraph(int line) const { return m_currentGraphs[line]; }

    static bool isLineCard(quint32 cardType);
    // A cleared calibration block: both polynomials the identity.
    static void clearCalibration(quint8 *block);

private:
    void requestCalibration();
    const quint8 *calibrationInUse() const;

    MenuControlGraph *m_voltageGraphs[4];
    MenuControlGraph *m_currentGraphs[4];
    int m_selectedIndex = 0;
    int m_lineCount = 0;
    quint32 m_lastUpdateWindow = 0;
    bool m_cardTypesReceived = false;
    int m_lineOfSlot[SlotCount];
    int m_slotOfLine[SlotCount];
    qint32 m_cardTypes[SlotCount];
    quint16 m_lastCurrentRaw[SlotCount];
    float m_averageVoltageRaw[SlotCount];
    float m_peakCurrentRaw[SlotCount];
    quint8 m_calibration[CalibrationSize];
    int m_calibrationSlot = -1; // the slot the block came from; -1 for the cleared block
    quint8 m_identity[CalibrationSize];
};
