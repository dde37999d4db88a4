// Port process settings files: one XML document per unit port ("modbus-port-tcp.xml",
// "modbus-port-serial0.xml".."modbus-port-serial4.xml", "modbus-port-master-tcp.xml") that
// the unit's port process reads at start. The values are those of the port settings form,
// by the index of each choice.
#pragma once

#include <QByteArray>
#include <QString>

class QIODevice;

struct MODBUSPortSettings {
    // Port types by the form's type index; the writer's "type" texts follow this order.
    enum Type {
        RTU = 0,
        ASCII,
        ZirUduG6,
        DGHD5251,
        MorningstarRD1,
        SerialStreamer,
        MasterRTU,
        WITSLevel0,
        DODGateway,
        RelayCard,
        TypeCount
    };
    enum Parity { ParityNone = 0, ParityEven = 1, ParityOdd = 2 };
    enum PortType { RS485 = 0, RS232 = 1 };

    bool enabled = false;
    int type = RTU;
    QString slaveAddress; // as typed
    QString slaveId;      // as typed
    int baudIndex = 0;    // index into baudRates()
    int parity = ParityNone;
    int rtsMode = 0; // 0 always on, 1 on during TX, 2 off during TX, 3 always off
    int endianMode = 3;
    int portType = RS485;

    bool operator==(const MODBUSPortSettings &other) const;
};

namespace MODBUSPortFile
{
// Ports: -1 the MODBUS TCP server, 0..4 the serial ports, 5 the MODBUS master over TCP.
constexpr int TCPServerPort = -1;
constexpr int TCPMasterPort = 5;
bool isValidPort(int port);
bool isSerialPort(int port);

// The settings file's name for a port; empty for a port outside -1..5.
QString fileName(int port);
// The baud rates the form offers, in item order.
const QList<int> &baudRates();

// The document the unit reads, without XML declaration, one element per line.
QByteArray write(int port, const MODBUSPortSettings &settings);
// Writes the document to path through a staged file; false (and *error) when it fails.
bool save(const QString &path, int port, const MODBUSPortSettings &settings, QString *error = nullptr);

// Reads a document into settings, which keep what the document does not set, except that a
// well-formed document without "enabled" reads as enabled (the unit starts such a port).
// False when there is no root element (nothing read).
bool read(QIODevice *device, MODBUSPortSettings &settings);
bool read(const QByteArray &document, MODBUSPortSettings &settings);
} // namespace MODBUSPortFile
