#include "DEDataFragmentLive.h"

#include "SCADAConnection.h"
#include "UnitCommands.h"

#include <QtCore/QtEndian>

namespace
{
// Slots above this are no card of the unit.
constexpr int HighestSlot = 20;

QString gaugeSource(int slot, int address)
{
    return QStringLiteral("Gauge.slt%1_adr%2").arg(slot).arg(address);
}
} // namespace

DEDataFragmentLive::DEDataFragmentLive(SCADAConnection *connection, QObject *parent)
    : QObject(parent), m_connection(connection)
{
}

void DEDataFragmentLive::add(const QString &mnemonic, quint32 time, double value)
{
    auto it = m_latest.find(mnemonic);
    if (it == m_latest.end()) {
        it = m_latest.insert(mnemonic, Latest());
        m_order << mnemonic;
    }
    ++it->count;
    it->time = time;
    it->value = value;
    ++m_samples;
}

void DEDataFragmentLive::addGaugeCalc(int slot, int address, int time, float pressure, float temperature, int status)
{
    const QString source = gaugeSource(slot, address) + QStringLiteral(".Calc:Calc:");
    add(source + QStringLiteral("Pressure"), quint32(time), pressure);
    add(source + QStringLiteral("Temperature"), quint32(time), temperature);
    add(source + QStringLiteral("Status"), quint32(time), status);
}

void DEDataFragmentLive::addGaugeCalcAVTemp(int slot, int address, int time, float temperature, int field)
{
    const QString source = gaugeSource(slot, address) + QStringLiteral(".Calc:CalcAVTemp:");
    add(source + QStringLiteral("ErrorCode"), quint32(time), quint8(field));
    add(source + QStringLiteral("Temperature"), quint32(time), temperature);
}

void DEDataFragmentLive::addGaugeCardData(int slot, int address, int time, int value, float voltage, float current)
{
    Q_UNUSED(value);
    if (slot < 0 || slot > HighestSlot)
        return;
    const QString source = address >= 0 ? QStringLiteral("Gaugecard.slt%1-adr%2.Raw:GeoL:").arg(slot).arg(address)
                                         : QStringLiteral("Gaugecard.slt%1.Raw:Gaug:").arg(slot);
    add(source + QStringLiteral("Voltage"), quint32(time), voltage);
    add(source + QStringLiteral("Current"), quint32(time), current);
}

void DEDataFragmentLive::addAvReport(int command, int slot, int address, const QList<QVariant> &values)
{
    // values: the report's time, then its fields in message order.
    struct Report {
        int command;
        const char *record;
        QList<const char *> fields;
    };
    static const Report reports[] = {
        {UnitCommand::AvCommand, "Raw:RawAVCR", {"Command", "Num"}},
        {UnitCommand::AvResponse, "Raw:RawAV", {"PacketID", "PacketData", "CRC", "Status"}},
        {UnitCommand::AvResponseCalcAck, "Calc:CalcAVACK", {"ErrorCode", "Version", "Revision", "Address"}},
        {UnitCommand::AvResponseCalcVs, "Calc:CalcAVVS", {"ErrorCode", "ValveState", "VoltagePhase1", "VoltagePhase2"}},
        {UnitCommand::AvResponseCalcLs, "Calc:CalcAVLS", {"ErrorCode", "VoltagePhase1", "VoltagePhase2"}},
    };
    for (const Report &report : reports) {
        if (report.command != command)
            continue;
        if (values.size() < 1 + report.fields.size())
            return;
        const quint32 time = values.at(0).toUInt();
        const QString source = gaugeSource(slot, address) + QLatin1Char('.') + QLatin1String(report.record) +
                               QLatin1Char(':');
        for (int i = 0; i < report.fields.size(); ++i)
            add(source + QLatin1String(report.fields.at(i)), time, values.at(1 + i).toDouble());
        return;
    }
}

void DEDataFragmentLive::addInputCardData(int slot, int time, const float *currents, const float *scaled, int count)
{
    if (slot < 0 || slot > HighestSlot || !currents || !scaled)
        return;
    const QString source = QStringLiteral("Input.slt%1.Raw:d5251:").arg(slot);
    for (int n = 1; n <= count; ++n)
        add(source + QStringLiteral("Current%1").arg(n), quint32(time), currents[n - 1]);
    for (int n = 1; n <= count; ++n)
        add(source + QStringLiteral("Scaled%1").arg(n), quint32(time), scaled[n - 1]);
}

void DEDataFragmentLive::addRD1Data(int slot, int time, float voltage, float temperature)
{
    const QString source = QStringLiteral("RD1.slt%1.Raw:MRD1:").arg(slot);
    add(source + QStringLiteral("BATV"), quint32(time), voltage);
    add(source + QStringLiteral("TEMP"), quint32(time), temperature);
}

void DEDataFragmentLive::addTarvixSensorData(int slot, int time, const QByteArray &records, int count)
{
    constexpr int RecordSize = 12;
    for (int i = 0; i < count && (i + 1) * RecordSize <= records.size(); ++i) {
        const char *record = records.constData() + i * RecordSize;
        const QString source = QStringLiteral("TV.slt%1-adr%2.Raw:").arg(slot).arg(quint8(record[0]));
        add(source + QStringLiteral("TVSEN:Reading"), quint32(time), qFromLittleEndian<float>(record + 4));
        add(source + QStringLiteral("TVFLK:KFACTOR"), quint32(time), qFromLittleEndian<float>(record + 8));
    }
}

void DEDataFragmentLive::addTarvixStatus(int slot, int time, const QByteArray &statusMap)
{
    // The hub's other status values come with the live plots; its logger comes first.
    if (statusMap.size() < 2)
        return;
    add(QStringLiteral("TV.slt%1.Raw:PPSW:LoggerSN").arg(slot), quint32(time),
        qFromLittleEndian<quint16>(statusMap.constData()));
}

void DEDataFragmentLive::addSystemStatus(quint32 timestamp, float dieTemp, float ambientTemp, int freeMemory,
                                         float cpuLoad, int connectionCount, int diskFree, int cardFree, int cardSize,
                                         float sysVoltage, float sysCurrent, float sysTemp, quint16 sysAPVCC,
                                         quint8 sysFlags, float cpuUser, float cpuSystem, float cpuIdle)
{
    const struct {
        const char *name;
        double value;
    } values[] = {
        {"Syst:TempAmbient", ambientTemp}, {"Syst:TempCore", dieTemp},       {"Syst:FreeMemory", double(freeMemory)},
        {"Syst:CPULoad", cpuLoad},         {"Syst:Connections", double(connectionCount)},
        {"SyEx:DiskFree", double(diskFree)}, {"SyEx:CardFree", double(cardFree)}, {"SyEx:CardSize", double(cardSize)},
        {"SyE2:SysVoltage", sysVoltage},   {"SyE2:SysCurrent", sysCurrent},  {"SyE2:SysTemp", sysTemp},
        {"SyE2:SysAPVCC", double(sysAPVCC)}, {"SyE2:SysFlags", double(sysFlags)}, {"SyE3:CpuUser", cpuUser},
        {"SyE3:CpuSystem", cpuSystem},     {"SyE3:CpuIdle", cpuIdle},
    };
    for (const auto &v : values)
        add(QStringLiteral("System.Raw:") + QLatin1String(v.name), timestamp, v.value);
}

void DEDataFragmentLive::addWirelessData(int time, int rssi, int status, int tac, int cid)
{
    add(QStringLiteral("WI.Raw:WR:RSSI"), quint32(time), rssi);
    add(QStringLiteral("WI.Raw:WR:STATUS"), quint32(time), status);
    add(QStringLiteral("WI.Raw:WR:TAC"), quint32(time), tac);
    add(QStringLiteral("WI.Raw:WR:CID"), quint32(time), cid);
}
