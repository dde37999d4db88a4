// The snmpbridge process: an AgentX sub-agent of the unit's SNMP daemon that serves the
// unit's latest mnemonic values from scada's broadcasts.
#pragma once

#include "MibStore.h"

#include "UnitProcess.h"

#include <QByteArray>
#include <QSet>

class SnmpBridge : public UnitProcess
{
public:
    explicit SnmpBridge(Clock &clock = Clock::system());
    ~SnmpBridge() override;

    struct Config {
        bool enabled = false;
        bool gaugeData = false;
    };
    // The switches of "/root/config/snmp.txt" (text given, or the file read).
    static Config parseConfig(const QByteArray &text);
    static Config checkConfig();
    // True when "/var/agentx" holds an entry whose name ends in "master" (any case).
    static bool masterPresent();
    // The unit path of the AgentX master socket.
    static QString masterSocket() { return QStringLiteral("/var/agentx/master"); }

    Mib::Store &store() { return m_store; }

    // Hands one mnemonic record (token name and payload) to the store; false when it was
    // dropped as malformed.
    bool takeMnemonic(const QString &tokenName, const QByteArray &payload);

protected:
    void prepare() override;
    bool openDevices() override;
    void runOwnWork() override;
    bool takeRecord(const PubSubMessage &record) override;
    void cleanUp() override;

private:
    static void stop_server(int signalNumber);
    void watchAgentDescriptors();

    Mib::Store m_store;
    Config m_config;
    bool m_agentStarted = false;
    QSet<int> m_watched;
};

// Registers the module's objects with net-snmp's agent (between init_agent and init_snmp).
void init_taloranScadaPlatform(Mib::Store *store);
