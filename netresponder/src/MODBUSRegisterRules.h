// What a MODBUS client may read and write: reads come from the register store, accepted
// writes are published to scada on "MODBUS.write" (the store is refreshed by scada), and
// three word-order registers set the process's byte and word order. Shared by the TCP
// server and the serial slave.
#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <functional>

class MODBUSMapSimple;

// Results; the TCP server sends the value itself as the exception code.
enum MODBUSError {
    MB_NoError = 0,
    MB_NoRegister = 2, // not defined, not readable or not writable
    MB_Invalid = 3,    // value outside the accepted range
};

enum MODBUSMode { MB_Read = 0, MB_Write = 1 };

// The token and command of a published write: 0 "ii" register, value.
constexpr const char *MODBUSWriteToken = "MODBUS.write";
constexpr int MODBUSWriteCommand = 0;

class MODBUSRegisterRules
{
public:
    // How a range-tested write is logged: with its value (TCP server) or without (serial).
    enum WriteLogStyle { LogRegisterAndValue, LogRegisterOnly };

    using Publish = std::function<void(int reg, qint32 value)>;
    using Log = std::function<void(const QByteArray &line)>;

    MODBUSRegisterRules(MODBUSMapSimple &map, Publish publish, Log log,
                        WriteLogStyle style = LogRegisterAndValue);

    // Function 4: count registers from the 1-based number n into buffer.
    MODBUSError callbackInputRegisters(quint8 *buffer, quint16 n, quint16 count);
    // Functions 3, 6 and 16. For MB_Read buffer receives 2 x count bytes; for MB_Write it
    // holds the request's values, two bytes per register. A write is checked whole before
    // any register is published.
    MODBUSError callbackHoldingRegisters(quint8 *buffer, quint16 n, quint16 count, MODBUSMode mode);

    // The accepted values of a range-tested register (49971-49981).
    static bool rangeTestedValueAccepted(int reg, int value);

private:
    quint16 decode16(const quint8 *bytes) const;
    // Walks a write; publishes only when publish is true. The first refusal is returned.
    MODBUSError walkWrite(const quint8 *buffer, int n, int count, bool publish);
    void log(const char *format, int a, int b);

    MODBUSMapSimple &m_map;
    Publish m_publish;
    Log m_log;
    WriteLogStyle m_style;
};
