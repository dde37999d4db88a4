// The cellular modem: AT command engine, bring-up and identification, supervision and the
// PPP link's dial, attach wait, data pump and route.
#pragma once

#include "SerialIO.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

// The class keeps only references to ControlRegister and LinkProcess, so these declarations are
// enough for this header.
class ControlRegister;
class LinkProcess;
class PPP_Process;

// Owns neither the process, the control register, the serial descriptor nor the callback contexts,
// so the references must outlive it. LinkProcess sets the descriptor, the type and the callbacks
// first and calls initialize() after that; runSlice() follows only when the bring-up has
// succeeded.
class CellModem
{
public:
    // The numbers are part of the command line: argument t is stored as an int and handed on
    // unchanged, and LinkProcess::modemTypeString() names the same values. Renumbering here means
    // changing that switch too.
    enum Type {
        TypeSVZM20_Verizon = 0,
        TypeDigiCatM1_ATT = 1,
        TypeBG96_ATT = 2,
        TypeBG96_Verizon = 3,
    };
    enum State {
        StateInvalid = 0,
        StateInitializing = 10,
        StateSettingRoute = 15,
        StateConnected = 20,
        StateStartingSignalMeasurementMode = 30,
        StateSignalMeasuringMode = 31,
        StateError = 999,
    };
    // Each value is a separate bit, so conditions can be combined: registered while roaming is 2 |
    // 4 = 6. Test with a mask, since comparing with NS_Registered alone would miss that 6.
    enum NetworkStatusBits {
        NS_None = 0,
        NS_Searching = 1,
        NS_Registered = 2,
        NS_Roaming = 4,
        NS_RegistrationError = 8,
        NS_Invalid = 16,
    };

    // Control register bits.
    static constexpr quint32 PowerOff = 0x80000000u;
    // Bit 30, which lies outside PinSettings, as PowerOff in bit 31 does.
    static constexpr quint32 Reset = 0x40000000u;
    static constexpr quint32 OnOff = 0x20000000u;
    static constexpr quint32 Bit28 = 0x10000000u;
    // Covers bits 26 to 29, so it includes OnOff (bit 29) and Bit28. Clearing or setting the whole
    // mask therefore changes those two as well, but leaves PowerOff and Reset as they were.
    static constexpr quint32 PinSettings = 0x3C000000u;

    // Upper bounds of the engine's buffers.
    static constexpr int ReadChunk = 4096;
    static constexpr int AnswerLimit = 4096;
    // 16384 bytes, the size of four full answers or four full read chunks.
    static constexpr int CollectedLimit = 16 * 1024;
    // How long a test command's answers are logged.
    static constexpr int TestCommandListenMs = 10000;
    // The longest the attach wait goes on.
    static constexpr int AttachLimitMs = 181000;

    CellModem(LinkProcess &process, ControlRegister &control);
    ~CellModem();

    void setModemType(int type) { _modemType = type; }
    int modemType() const { return _modemType; }
    // Only stores the number. LinkProcess opens the port, shares the same descriptor with SerialIO
    // and closes it after this object is gone.
    void setSerialSockets(int fd) { _sRead = fd; }
    void setWifiSocket(int fd) { _sWifi = fd; }
    void setPPPSockets(int readSocket, int errSocket)
    {
        _sReadPPP = readSocket;
        _sErrPPP = errSocket;
    }
    // Takes two sets of context, receive and send: the first for the serial port (SerialIO), the
    // second for pppd's side (PPP_Process). The contexts are untyped pointers, so each must be
    // passed with the functions that belong to its class.
    void setCallbacks(void *c, ModemReceiveCallback r, ModemSendCallback s, void *pc, ModemReceiveCallback pr,
                      ModemSendCallback ps);

    // --- AT engine ---
    bool sendATCommand(const char *command, int maxRetries, const char *successResponse,
                       const char *retryResponse, int timeout, QByteArray *readBuffer = nullptr);
    bool waitForResponse(const char *successResponse, const char *failResponse, int timeout,
                         QByteArray *readBuffer = nullptr);
    bool forceCommandMode(bool saveInterruptedData);
    // Diagnostic: writes the text as it is (no line end) and logs every chunk that comes
    // back within 10 s. Always false: nothing is awaited.
    bool sendTestCommand(const QString &testCommand);
    // The traffic text with secrets hidden (a PIN in AT+CPIN="..." becomes "****").
    static QByteArray maskSecrets(const QByteArray &text);

    // --- bring-up ---
    bool initialize(bool identifyOnly);
    bool powerOff();
    bool queryGeneralInfo();

    // --- supervision ---
    void runSlice();
    bool runHousekeeping();
    bool queryNetworkInfo();
    bool measureSignalStrength();
    bool checkNetworkStatus();
    bool checkNetworkTime();
    bool resetAPN(bool networkDetach);
    void sendModemStatus();
    // Reached at two different times: before initialize() when argument m was given, and later
    // from a bus command while the modem is running. It has to work in both situations.
    void setMeasureSignalStrengthMode(bool on);
    void processWaitingMessages(int timeoutUS);
    // The caller's order differs: openDevices() closes the PPP side first, while cleanUp() calls
    // this with the PPP side still open. Neither order may be assumed here.
    bool shutdown();
    void handleRelaunch();
    QString lookupSIM_PIN(const QString &imei, const QString &nccid) const;
    QString lookupCloudServerIP(const QString &imei, const QString &nccid) const;

    // --- PPP link ---
    bool connectPPP();
    bool waitForAttached();
    void runPPP();
    void checkRoutes();
    bool relaunchPPP();

    State state() const { return _state; }
    void setState(State state);
    QString ip() const { return _ip; }
    QString imei() const { return _imei; }
    QString iccid() const { return _nccid; }
    int lastRSSI() const { return _lastRSSI; }
    int lastNetworkStatus() const { return _lastNetworkStatus; }
    int lastTAC() const { return _lastTAC; }
    // Keeps the low 32 bits of the 64-bit field, so a stored -1 would be returned as 4294967295.
    quint32 lastCID() const { return quint32(_lastCID); }
    // Hands out the member itself, not a copy, so a caller can consume or clear the bytes in
    // place. The reference ends with this object.
    QByteArray &interruptedReadData() { return _interruptedReadData; }

    // Waits without serving the bus (the bring-up's plain sleeps), through the clock.
    void sleepMs(int ms);

private:
    bool readRegister(quint32 *value);
    bool writeRegister(quint32 value);
    bool queryGeneralInfoSVZM20();
    bool queryGeneralInfoDigiCatM1();
    bool queryGeneralInfoBG96();
    void sendModemInfo();
    bool queryNetworkInfoVerizon();
    bool queryNetworkInfoATT();
    bool resetAPN_Verizon(bool networkDetach);
    bool resetAPN_ATT(bool networkDetach);
    bool connectPPP_SVZM20();
    bool connectPPP_BG96();
    bool dial(const char *command, const char *success);
    bool writeLine(const QByteArray &line, bool record);
    void recordRead(const char *data, int length);
    bool settingIsSafe(const QString &value, const char *what);
    qint64 elapsed(qint64 since) const;

    LinkProcess &m_process;
    ControlRegister &m_control;

    State _state = StateInvalid;
    qint64 _stateTimer = 0;
    void *_context = nullptr;
    ModemReceiveCallback _recv = nullptr;
    ModemSendCallback _send = nullptr;
    void *_contextPPP = nullptr;
    ModemReceiveCallback _recvPPP = nullptr;
    ModemSendCallback _sendPPP = nullptr;
    QString _manufacturer, _model, _swver, _fwver;
    QString _imei, _imsi, _nccid, _phone, _ip;
    // -1 stands for no descriptor, because 0 is a valid descriptor number.
    int _sRead = -1;
    int _sReadPPP = -1;
    int _sErrPPP = -1;
    int _sWifi = -1;
    // Starts at -1, unlike the status and TAC fields below, so a reading of 0 remains distinct
    // from the initial value.
    int _lastRSSI = -1;
    int _lastNetworkStatus = 0;
    int _lastTAC = 0;
    qint64 _lastCID = 0;
    qint64 _modemTXBytes = 0;
    qint64 _modemRXBytes = 0;
    qint64 _lastSendTimer = 0;
    QByteArray _interruptedReadData;
    QByteArray _interruptedWriteData;
    // The initial 0 equals TypeSVZM20_Verizon, so that type applies until setModemType() is
    // called.
    int _modemType = 0;
};
