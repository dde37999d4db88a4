// One port process of the unit: the MODBUS servers, the MODBUS masters and the device
// programs that occupy a serial port. Reads the port file, builds the program's argument
// vector from it, starts and supervises the program, feeds a MODBUS server the register
// definitions of the map, and hands the program's records to the card in slot port + 8.
#pragma once

#include "process/ExternalProcess.h"

#include <QString>
#include <QStringList>

class MODBUSManager;

class MODBUSProcess : public ExternalProcess
{
    Q_OBJECT

public:
    // Kinds of port process, from the port file's "type".
    enum SubType {
        NotLaunched = -1,      // no "type" element (a serial MODBUS slave)
        SerialSlaveASCII = 0,  // lineresponder, ASCII
        SerialSlaveRTU = 1,    // lineresponder, RTU
        TCPServer = 2,         // netresponder
        ZirUduPoller = 3,      // sondereader
        DGHPoller = 4,         // voltsampler
        MorningstarPoller = 5, // chargewatch
        SerialStreamer = 6,    // streamrelay
        SerialMaster = 7,      // linepoller
        WITSFeed = 8,          // witsfeeder
        SensorHub = 9,         // tarvix
        VKDRelayDriver = 10,   // relaydriver
        TCPMaster = 11,        // netpoller
    };

    // Port number of a port file without a "port" element (not started), and of the TCP
    // server without one.
    static constexpr int PortNotConfigured = -2;
    static constexpr int PortTCP = -1;
    // Slot of the TCP MODBUS master's card (the other cards sit in slot port + 8).
    static constexpr int TCPMasterSlot = 13;
    // Register definitions per command 12, and commands per slice.
    static constexpr int DefinitionsPerBatch = 10;
    static constexpr int BatchesPerSlice = 5;
    // Arguments after the program word.
    static constexpr int MaxArguments = 62;

    // What a port file says: the argument vector (program word first), the kind and port.
    struct PortArguments {
        QStringList words;
        int subType = NotLaunched;
        int port = PortNotConfigured;
        bool disabled = false;   // "enabled" of 0: nothing starts
        bool readable = true;    // false: the XML was malformed
        bool hasEnabled = false; // the file has an "enabled" element
        // Whether a launch starts a program.
        bool startable() const { return readable && !disabled && port != PortNotConfigured; }
    };
    static PortArguments parsePortFile(const QString &configuration);
    // The program's base name for a kind ("lineresponder" for the servers and -1).
    static QString programForSubType(int subType);
    // Whether the kind is one of the MODBUS servers (fed the register map).
    static bool isServer(int subType) { return subType >= NotLaunched && subType <= TCPServer; }

    MODBUSProcess(int handle, MODBUSManager *manager);
    ~MODBUSProcess() override;

    QString type() const override { return QStringLiteral("MP"); }
    // A port file with "enabled" 0 is disabled; without the element it counts as enabled.
    bool enabled() const override;
    bool restart() override;
    // Starts the program of the port file; true also when nothing is to start (disabled,
    // no port); false when the program could not be started.
    bool launch(const QString &configuration) override;
    void addEnvironmentVariables(QStringList &environment) const override;
    bool addParentEnvironment() const override { return false; }
    void runSlice() override;
    bool processMessage(const Message &message) override;

    // Reads kind and port from the configuration without starting anything.
    void prepare(const QString &configuration);

    int port() const { return m_port; }
    int subType() const { return m_subType; }
    const QString &portFileName() const { return m_portFileName; }
    void setPortFileName(const QString &name) { m_portFileName = name; }
    bool definitionsPending() const { return m_definitionsPending; }
    // Restarts the definition walk at the first register of the map.
    void restartDefinitions();
    // Whether a definition walk is under way.
    bool sendingDefinitions() const { return m_definitionPosition <= qint64(INT32_MAX); }

private:
    void sendDefinitionBatches();
    bool routeToCard(const Message &message);

    QString m_portFileName;
    bool m_definitionsPending = false;
    bool m_slaveListPending = true; // no slave list asked for since the start
    MODBUSManager *m_manager;
    int m_port = PortNotConfigured;
    int m_subType = NotLaunched;
    qint64 m_definitionPosition = qint64(INT32_MAX) + 1; // next start number; past the end: done
    DebugTextTarget *m_debugTarget;
};
