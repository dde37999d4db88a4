// The unit's MODBUS side: the register map the MODBUS servers offer, one port process per
// port file, the client writes that act on outputs, units and the historical-data lookup,
// and the serial traffic monitoring of the port processes.
#pragma once

#include "LogSink.h"
#include "MODBUSMap.h"
#include "MODBUSMapOwner.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

class DebugTextTarget;
class MODBUSProcess;
class Message;
class QXmlStreamReader;
class QXmlStreamWriter;
struct PubSubMessage;

class MODBUSManager : public QObject, public MODBUSMapOwner
{
    Q_OBJECT

public:
    // A register to recompute from an input value.
    struct MnemonicUpdate {
        QString registerID;
        float value;
    };

    // Commands of the register feed to the MODBUS servers.
    enum ServerCommand {
        CommandSetRegisterValues = 10, // "cssB": class, first register, count, value bytes
        CommandDefineRegisters = 12,   // "cB": count, records of four LE int32
        CommandSerialLogReference = 901,
    };
    // What the unit takes of a map file: its size and its registers (docs/unit-tools.md, "MODBUS ports").
    static constexpr qint64 MaxMapFileBytes = 8 * 1024 * 1024;
    static constexpr int MaxMapRegisters = 20000;
    // Recomputations per slice, and the wait between monitoring refreshes.
    static constexpr int PendingUpdatesPerSlice = 5;
    static constexpr quint32 SerialLogCheckMs = 5000;

    // The built-in configuration: the map file and the port files, in this order.
    static QString mapFileName() { return QStringLiteral("modbus-map.xml"); }
    static QStringList portFileNames();

    explicit MODBUSManager(QObject *parent);
    ~MODBUSManager() override;

    MODBUSMap &map() { return m_map; }
    const QList<MODBUSProcess *> &processes() const { return m_processes; }

    // False without reading unless the reader stands on a start element of exactly that
    // name. The section's own children are passed over: the map and the ports always come
    // from the built-in list; processes are only prepared while launches are delayed.
    bool load(QXmlStreamReader &reader, const QString &elementName);
    bool save(QXmlStreamWriter &writer, const QString &elementName) const;
    // Makes a process for a port file; false when an immediate launch failed.
    bool addProcess(const QString &portFileName, const QString &text);
    void launchDelayedProcesses();
    // Restarts the process of the port's file (-1 TCP server, 0-4 serial, 5 TCP master),
    // making it when the file is new; for -1 the map is read again first. False when a
    // restart failed or the port has no file.
    bool restartProcess(int port);
    // The port file of a port; empty for another number.
    static QString portFileName(int port);
    static constexpr int TCPMasterPort = 5;
    // Reads the map file again and sends every running server the definitions; a file that
    // cannot be read, or is beyond the bounds, keeps the map (false).
    bool reloadMap();
    // A TCP server and at least two other positive kinds.
    bool verifyValidSetup() const;
    // The kind of the index-th port process and its port; -2 (port -1) past the last.
    int getSubType(int index, int &port) const;
    bool isPortEnabled(int port) const;
    // Sends to the first process of the port; 0 when there is none, else 1.
    int sendProcessMessage(int port, const Message &message);
    void resetAllKeepalives();
    void serialLogAddReference(int port);
    void serialLogReleaseReference(int port);
    void checkSerialLogReferences();
    // A record from a port process; false when no process has the pid, for serial traffic
    // entries (900) and for records its process refused.
    bool handleMessage(int pid, const PubSubMessage *record);
    bool handleMessage(int pid, const Message &message);
    // A register a MODBUS client wrote.
    void handleMODBUSWrite(int reg, int value);
    void sendRegisterDefinitions(MODBUSProcess *process);
    void sendRegisterValue(MODBUSRegister *reg) override;
    float mnemonicValueAsFloat(const QString &mnemonic) const override;
    void handleHistoricalData(qint32 gauge, qint32 dataType, qint32 units, int count, const float *values);
    void handleHistoricalDataComplete(qint32 dataType, qint32 units, quint32 start);
    void launchHistoricalDataLookup();
    const QList<MnemonicUpdate> &pendingUpdates() const { return m_pendingUpdates; }
    void runSlice();

    // Command 10 for a register's current value; false when it does not fit.
    static bool buildRegisterValueMessage(const MODBUSRegister &reg, Message &message);
    // The option of a special register (49971-49981); empty for another.
    static QString optionForRegister(int reg);

public slots:
    void mnemonicChanged(const QString &mnemonic, float value);
    void mnemonicChanged(const QString &mnemonic, int value);
    void mnemonicChanged(const QString &mnemonic, const QString &value, int width);
    void addPendingUpdate(const QString &registerID, float value) override;

private:
    // Routes the map's lines to the debug targets of their labels.
    class DebugSink : public LogSink
    {
    public:
        explicit DebugSink(MODBUSManager &manager) : m_manager(manager) {}
        void log(const QString &label, const QString &text) override;

    private:
        MODBUSManager &m_manager;
    };

    void log(const char *format, ...) __attribute__((format(printf, 2, 3)));
    void clearProcesses();
    // Parses the map file once into a scratch map and, when it is whole and within the
    // bounds, serves it without the registers that lie outside their class (each logged).
    bool readMapFile();
    void setMnemonic(const QString &name, int value);
    void setOption(const QString &key, const QString &value);
    QString option(const QString &key) const;

    DebugSink m_debugSink;
    DebugTextTarget *m_debugTarget;
    DebugTextTarget *m_mapDebugTarget;
    MODBUSMap m_map;
    QList<MODBUSProcess *> m_processes;
    int m_nextProcessHandle = 1;
    QList<MnemonicUpdate> m_pendingUpdates;
    bool m_delayLaunches = true;
    QList<MODBUSProcess *> m_delayed; // prepared, waiting for launchDelayedProcesses
    quint32 m_lastSerialLogCheck = 0;
};
