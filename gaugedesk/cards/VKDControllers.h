// Controllers of the VKD line's I/O card (4-20 mA inputs and outputs, calibration flash) and
// relay card: the unit's reports out as signals, the panel's settings in as messages.
#pragma once

#include "CardController.h"

#include <QtCore/QByteArray>

class VKDIOCardController : public CardController
{
    Q_OBJECT
public:
    VKDIOCardController(SCADAConnection *connection, int slot, QObject *parent = nullptr);
    int cardType() override;

    static constexpr int MaxChannels = 16;
    bool inputValid[MaxChannels] = {};
    bool outputValid[MaxChannels] = {};

    // Source types the unit applies: 0 manual value, 1 gauge pressure, 2 gauge temperature.
    static int checkedSourceType(int sourceType) { return sourceType < 0 || sourceType > 2 ? 0 : sourceType; }

    // The card's requests (VKDRequests.cpp); each is false when it was not sent.
    bool requestValidity();
    bool requestInputSettings(int inputIndex);
    bool requestInputValues();
    bool requestOutputSettings(int outputIndex);
    bool requestOutputValues(int outputIndex);

public slots:
    void handleNewMessage(Message *message) override;
    bool setInputSettings(int inputIndex, float scaled4mA, float scaled20mA);
    bool setOutputSettings(int outputIndex, int sourceType, int gaugeIndex, float minValue, float maxValue,
                           float manualValue);

signals:
    void validChannelCounts(int slot, int inputs, int outputs);
    void inputSettings(int slot, int inputIndex, float scaled4mA, float scaled20mA);
    void inputValues(int slot, float current1, float current2, float current3, float scaled1, float scaled2,
                     float scaled3);
    void outputSettings(int slot, int outputIndex, int sourceType, int gaugeIndex, float minValue,
                        float maxValue, float manualValue);
    void outputValues(int slot, int outputIndex, float currentSourceValue, float currentValue);
    void cardReadFlash(int slot, int address, QByteArray data);
    void cardWriteFlash(int slot, int address, int count, int ok);
    void cardErasePage(int slot, int address, int ok);

private:
    void handleValidity(Message *message);
    void handleFlashRead(Message *message);
};

class VKDRelayCardController : public CardController
{
    Q_OBJECT
public:
    VKDRelayCardController(SCADAConnection *connection, int slot, QObject *parent = nullptr);
    int cardType() override;
    // The relays are shown by the I/O card's panel.
    CardPanel *createPanel(QObject *parent) override;

    // The relay's requests (VKDRequests.cpp); each is false when it was not sent.
    bool requestRelaySettings(int relayIndex);
    bool requestRelayValue(int relayIndex);

public slots:
    void handleNewMessage(Message *message) override;
    bool setRelaySettings(int outputIndex, int sourceType, int gaugeIndex, int thresholdOnType,
                          float thresholdOnValue, int thresholdOffType, float thresholdOffValue,
                          bool manualValue);

signals:
    void relaySettings(int slot, int relayIndex, int sourceType, int gaugeIndex, int thresholdOnType,
                       float thresholdOnValue, int thresholdOffType, float thresholdOffValue,
                       int manualValue);
    void relayCurrentValues(int slot, int relayIndex, int currentSourceValue, int currentValue);
};
