// The serial port of a serial process: naming, port type, line settings, modem-control
// lines, RS-485 off, and the MODBUS CRC.
#pragma once

#include <QString>
#include <QtGlobal>

#include <functional>
#include <sys/ioctl.h>
#include <termios.h>

class SerialLog;

// A port's parity in the numbering of setCommSettings and of the serial settings command
// (ProcessProtocol.h).
namespace SerialParity
{
constexpr int None = 0;
constexpr int Even = 1;
constexpr int Odd = 2;
// The parity a port's "p" argument names by its first letter ("n", "e", "o"); -1 for another.
int fromText(const QString &value);
} // namespace SerialParity

class SerialPort
{
public:
    // Where the port's lines go (the process's debug label); queued settings changes go
    // to the serial log when one is given.
    explicit SerialPort(std::function<void(const QByteArray &)> debugLine, SerialLog *serialLog = nullptr);
    ~SerialPort();

    SerialPort(const SerialPort &) = delete;
    SerialPort &operator=(const SerialPort &) = delete;

    // Port number: 0 and above "/dev/ttySP<n>"; negative n the USB adapter "/dev/ttyUSB<~n>".
    void setPortNumber(int portNumber) { m_portNumber = portNumber; }
    int portNumber() const { return m_portNumber; }
    // 0 RS-232, 1 RS-485/422.
    void setPortTypeValue(int portType) { m_portType = portType; }
    int portType() const { return m_portType; }

    // The port's unit path ("/dev/ttySP3", "/dev/ttyUSB0").
    static QString deviceName(int portNumber);
    // "/dev/ttySP%d" or "/dev/ttyUSB%d" with the number shown for the port.
    QString displayName() const;

    // Sets the port type, then opens the port read-write without making it the
    // controlling terminal. True when the descriptor is valid.
    bool openPort();
    // Tells the card driver the port's transceiver type by writing "M<port><type>" to its
    // debug device; nothing for a USB port. The write's result is logged only.
    void setPortType(int portType);
    void closePort();
    int fd() const { return m_fd; }

    // Keep and restore the port's terminal settings as found.
    bool saveCommSettings();
    bool restoreCommSettings();

    // Applies raw-mode line settings (unknown values fall back with a log line), discards
    // pending input, remembers them for getSettings and queues a settings entry in the
    // serial log. Always 1: the applying result is only logged.
    int setCommSettings(int baudRate, int parity, int dataBits, int stopBits);
    int currentBaudRate() const { return m_currentBaudRate; }
    int currentParity() const { return m_currentParity; }
    int currentStopBits() const { return m_currentStopBits; }

    // Modem-control lines. A port that has none (a pseudo-terminal: ENOTTY) logs it and
    // carries on; false then.
    bool rts_enable(int on) { return setModemLine(TIOCM_RTS, on, "RTS"); }
    bool dtr_enable(int on) { return setModemLine(TIOCM_DTR, on, "DTR"); }

    // Clears the kernel's RS-485 configuration so the process drives the direction
    // itself; logs "RTS mode %d". A refusal is logged; false then.
    bool disableKernelRS485(int rs485Mode);

    // Counter raised while the port-type write runs (newer builds); the process frame
    // reads it to skip its SIGCHLD line.
    void setIgnoreChildSignalCounter(std::function<void(int)> adjust)
    {
        m_adjustIgnoreCounter = std::move(adjust);
    }

private:
    bool setModemLine(int line, int on, const char *name);
    void log(const QString &text);

    std::function<void(const QByteArray &)> m_debugLine;
    SerialLog *m_serialLog;
    std::function<void(int)> m_adjustIgnoreCounter;
    int m_fd = -1;
    int m_portNumber = 0;
    int m_portType = 0;
    termios m_saveTio{};
    bool m_saved = false;
    int m_currentBaudRate = 0;
    int m_currentParity = 0;
    int m_currentStopBits = 1;
};

// The MODBUS CRC (CRC-16/MODBUS) of the bytes; its low byte goes on the wire first.
quint16 CRC16(const unsigned char *puchMsg, quint16 usDataLen);
