// The 32-bit control register of a board device (the modem's power and reset lines, the
// Wi-Fi chip's control word): ioctl on the real device, or the simulator's register when
// a simulator serves the device node (a Unix socket "<node>.reg" beside it).
//
// Simulator protocol, one connection per access, text lines:
//   "get\n"          -> "0x%08x\n"
//   "set 0x%08x\n"   -> "ok\n"
#pragma once

#include <QString>
#include <QtGlobal>

class ControlRegister
{
public:
    // ioctl requests of the two devices.
    static constexpr unsigned long ModemRead = 0x8004330AUL;
    static constexpr unsigned long ModemWrite = 0x40043309UL;
    static constexpr unsigned long WifiRead = 0x8004330DUL;
    static constexpr unsigned long WifiWrite = 0x4004330CUL;

    ControlRegister(unsigned long readRequest, unsigned long writeRequest)
        : m_readRequest(readRequest), m_writeRequest(writeRequest)
    {
    }

    static ControlRegister modem() { return ControlRegister(ModemRead, ModemWrite); }
    static ControlRegister wifi() { return ControlRegister(WifiRead, WifiWrite); }

    // The open device and its node's machine path. The simulator's socket is looked for
    // once, here.
    void attach(int fd, const QString &machineNodePath);
    int fd() const { return m_fd; }
    bool simulated() const { return !m_socketPath.isEmpty(); }
    // Machine path of the simulator's register socket for a node.
    static QString socketPathFor(const QString &machineNodePath)
    {
        return machineNodePath + QStringLiteral(".reg");
    }

    // False when the device is not open or the access failed.
    bool read(quint32 *value) const;
    bool write(quint32 value) const;

private:
    bool exchange(const QByteArray &request, QByteArray *reply) const;

    unsigned long m_readRequest;
    unsigned long m_writeRequest;
    int m_fd = -1;
    QString m_socketPath;
};
