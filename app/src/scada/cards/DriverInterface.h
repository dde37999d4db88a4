// scada's one access point to the card driver devices: which card sits in which slot,
// register reads and writes as DriverRegisterRequest records, the card I/O processes, and
// the routing of iokeeper's line data with its acknowledgements.
#pragma once

#include <QObject>
#include <QString>
#include <QtGlobal>

#include <functional>

class DebugTextTarget;
class ExpansionCard;
class Message;

class DriverInterface : public QObject
{
    Q_OBJECT

public:
    static constexpr int SlotCount = 21;
    static constexpr int DeviceSlots = 8;                             // slots 0..7 have devices
    static constexpr int RequestBufferSize = 65536;                   // largest register write record
    static constexpr int MaxWriteWords = (RequestBufferSize - 5) / 4; // 16,382

    explicit DriverInterface(QObject *parent);
    ~DriverInterface() override;

    // Opens every slot's control and I/O device under "/dev" (or "/root" when
    // "/dev/scada_ctl" does not exist), switches the I/O streams on and reads the card
    // types of slots 1..7. A device that does not open stays closed. Always true.
    bool open();
    // Ends the display and I/O processes, closes every device.
    void close();
    // The card type the driver reported for a slot; 0 for none and outside 0..20.
    quint32 cardType(int slot) const;
    // Tests and simulated racks: the type code a slot reports.
    void setCardType(int slot, quint32 type);

    // Operation-1 record on the slot's control device, then count words into buffer.
    // The read's byte count; -1 for a slot outside 0..7 or a closed device; 0 when the
    // request was not written whole.
    int readRegister(int slot, quint16 reg, int count, quint32 *buffer);
    // One word; 0 when nothing was read.
    quint32 readRegisterSimple(int slot, quint16 reg);
    // Operation-0 record with the words. The write's byte count (5 + 4 x count when
    // whole); -1 for a slot outside 0..7, a closed device or more than 16,382 words.
    int writeRegister(int slot, quint16 reg, int count, const quint32 *values);
    // Operation-2 record on slot 0's control device, then count words into buffer.
    int readRegisterDriver(quint16 reg, int count, quint32 *buffer);
    // Driver request 2; true when the record was written whole.
    bool toggleWatchdog();
    // Driver request 0: die and ambient temperatures in degrees C. Always true.
    bool readSystemTemperatures(float &die, float &ambient);
    // Sets the slot's SPI clock (slots with an open control device), then waits 1 ms.
    void setFreq(int slot, int frequencyHz);
    // Suppresses the log line of every register write (bulk flash work).
    void setQuietMode(bool quiet) { _quietMode = quiet; }
    bool quietMode() const { return _quietMode; }
    // Writes bytes to the slot's I/O device; 0 for a slot outside 0..7 or a closed
    // device, else the write's result.
    int writeIO(int slot, const void *bytes, int length);

    // The first card in slots 1..7 whose type is the given one, or null.
    ExpansionCard *findCardByType(quint32 type) const;
    // Starts iokeeper with the gauge slots and panelkeeper for a display card; true when
    // iokeeper got a handle above 0.
    bool launchIOProcess();
    // Starts panelkeeper once when a display card is in the rack; its handle, or -1.
    int launchDisplayProcess();
    // Waits (bounded) until the running display process answers on the bus, so that
    // screens sent next reach it; false when there is none or it did not answer.
    bool waitForDisplayProcess(int timeoutMs);
    // One block of line samples from iokeeper (Routing: sequence check, the card's gauge
    // line, acknowledgement 101). Every block is acknowledged, also one that is dropped, so
    // iokeeper's window for the slot never closes on samples nobody will take.
    void handleLineData(int slot, quint32 firstSequence, const quint32 *samples, int count);
    // One block of transition-mode words (acknowledgement 105, for every block as above).
    void handleLineDataTR(int slot, const quint32 *words, int count);
    // Acknowledges a line-data record that carries no whole block (101, or 105 for
    // transition mode) with the samples it held.
    void acknowledgeLineData(int slot, int count, bool transition);
    // Each gauge-driver slot's latest command sequence, entry i for slot i.
    void handleLatestSequences(const qint32 *sequences, int count);
    // iokeeper has put the slot's command on the line.
    void handleCommandSentACK(int slot);
    // Sends a message to the display process.
    void sendDisplayProcessMessage(const Message &message);
    // The firmware check of every card in slots 1..7, with progress on the display card.
    void checkForFirmwareUpdates();
    void runSlice() {}

    // The sequence number expected for the slot's next line data block.
    qint32 nextSequence(int slot) const;

    // Hardware waits (flash link set-up, reconfiguration) go through this; tests may
    // shorten them. Default: sleep the given milliseconds.
    void delay(int milliseconds) const;
    void setDelayFunction(std::function<void(int milliseconds)> function) { _delay = std::move(function); }

    // Tokens on which the processes take their messages when the process manager cannot
    // reach them by handle.
    static QString ioProcessToken() { return QStringLiteral("iokeeper.to"); }
    static QString displayProcessToken() { return QStringLiteral("panelkeeper.to"); }

private:
    QString deviceName(const QString &folder, const char *kind, int slot) const;
    // Sends to a supervised process by handle; false when the manager has no such process.
    bool sendToProcess(int handle, const Message &message);
    void sendToIOProcess(const Message &message);
    // The card of a slot that carries line data, or null after the log line.
    ExpansionCard *lineDataCard(int slot, const char *wrongTypeText);

    int _controlDevices[SlotCount];
    int _ioDevices[SlotCount];
    quint32 _cardTypes[SlotCount] = {};
    qint32 _nextSequence[SlotCount] = {};
    int _displayProcessHandle = -1;
    int _ioProcessHandle = -1;
    bool _quietMode = false;
    DebugTextTarget *_debug; // "DriverInterface"
    std::function<void(int)> _delay;
};
