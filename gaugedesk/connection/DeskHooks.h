// What the connection and its card controllers need of a window. The desktop program fills
// these in; the command-line program leaves them empty, and every user copes with none.
#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QList>
#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QVariant>

#include <functional>

class CardController;

// The live data view of a connected unit's window (the live plots).
class LiveDataView
{
public:
    virtual ~LiveDataView() = default;
    virtual void addGaugeCalc(int slot, int address, int time, float pressure, float temperature,
                              int status) = 0;
    // errorCode: the frame's 16-bit error code.
    virtual void addGaugeCalcAVTemp(int slot, int address, int time, float temperature, int errorCode) = 0;
    virtual void addGaugeCardData(int slot, int address, int time, int value, float voltage,
                                  float current) = 0;
    virtual void addAvReport(int command, int slot, int address, const QList<QVariant> &values) = 0;
    virtual void addInputCardData(int slot, int time, const float *currents, const float *scaled,
                                  int count) = 0;
    virtual void addRD1Data(int slot, int time, float voltage, float temperature) = 0;
    virtual void addTarvixSensorData(int slot, int time, const QByteArray &records, int count) = 0;
    virtual void addTarvixStatus(int slot, int time, const QByteArray &statusMap) = 0;
    virtual void addWirelessData(int time, int rssi, int status, int tac, int cid) = 0;
    // The unit named the gauge (its name may have changed).
    virtual void gaugeNamed(int /*slot*/, int /*address*/) {}
};

// The window of a connected unit, as the connection sees it.
class ConnectionWindow
{
public:
    virtual ~ConnectionWindow() = default;
    // The window's live data view, or none.
    virtual LiveDataView *liveData() = 0;
};

// Card panels, as their controllers drive them.
class CardPanel
{
public:
    virtual ~CardPanel() = default;
};

class GaugeDriverPanel : public CardPanel
{
public:
    virtual void addReceivedSamples(int count) = 0;
    virtual void beginRemoteUpdate() = 0;
    virtual void endRemoteUpdate() = 0;
    virtual void setVoltageDial(int tenthsOfVolt) = 0;
    virtual void setCurrentLimitDial(int thousandths) = 0;
    virtual void setGraphCalibration(float voltageOffset, float voltageFactor, float currentOffset,
                                     float currentFactor) = 0;
    virtual void setGraphFlashData(const QByteArray &block) = 0;
    virtual void setInputRow(int row, const QString &power, const QString &current,
                             const QString &scaled) = 0;
};

class ValueTablePanel : public CardPanel
{
public:
    virtual void setCell(int row, int column, const QString &text) = 0;
};

class TarvixPanel : public CardPanel
{
public:
    virtual void setSensorList(const QByteArray &block, int count) = 0;
    virtual void setReadings(int time, const QByteArray &records, int count) = 0;
    virtual void gotConfig(const QByteArray &block) = 0;
    virtual void configSet(bool ok) = 0;
    virtual void updateConfigIfChanged(const QByteArray &statusMap) = 0;
};

// The MODBUS master card's page: the view changes its sub-panels ask of it through the
// card's controller.
class MODBUSMasterPanel : public CardPanel
{
public:
    // Shows the settings and gauges of the slave with that MODBUS address.
    virtual void configureSlave(int slaveAddress) = 0;
    // Shows the calibration of the gauge ((index - 1) * 256 + slave address).
    virtual void calibrateGauge(int gaugeAddress) = 0;
    // Back to the configuration view with the slave list.
    virtual void backFromCalibration() = 0;
};

namespace DeskHooks
{
// Makes the panel of a controller under the parent; none without a desktop.
using PanelFactory = std::function<CardPanel *(CardController *controller, QObject *parent)>;
void setPanelFactory(PanelFactory factory);
CardPanel *createPanel(CardController *controller, QObject *parent);

// The main window's closing flag: while set, connections leave received bytes unread.
bool isClosing();
void setClosing(bool closing);
// Called with the new value each time the closing flag changes (not when it is set again to
// the value it has); the desktop's main window follows the flag through it.
using ClosingHandler = std::function<void(bool closing)>;
void setClosingHandler(ClosingHandler handler);
} // namespace DeskHooks
