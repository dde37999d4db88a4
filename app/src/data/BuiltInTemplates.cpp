// The built-in templates, transcribed field by field, and their registration.
#include "BuiltInTemplates.h"

#include "DataFileRecordType.h"
#include "LogSink.h"

#include <QDir>
#include <QFileInfo>

namespace
{

using T = DataFileRecordType;

// Adds one field; every built-in field has count 1 unless given.
void field(DataFileTemplate &t, quint8 id, const char *name, const char *unitsClass,
           const QString &description, qint32 bits, quint8 type, const char *scaleGroup = "", int count = 1)
{
    // The argument order changes here: addRecordTypeMnemonic takes the count before the scale
    // group, while this helper takes the group first so that most callers can leave the count out.
    t.addRecordTypeMnemonic(id, QString::fromLatin1(name), QString::fromLatin1(unitsClass), description, bits,
                            type, count, QString::fromLatin1(scaleGroup));
}

// Fields whose description is their own name.
void namedFields(DataFileTemplate &t, quint8 id, std::initializer_list<const char *> names,
                 const char *unitsClass, quint8 type)
{
    // Each name becomes both mnemonic and description, with bits 0, count 1 and no scale group.
    // One call covers one value type, so a run of fields with mixed types needs several calls to
    // keep the fields in order.
    for (const char *name : names)
        field(t, id, name, unitsClass, QString::fromLatin1(name), 0, type);
}

// A numbered run: "<prefix>1" .. "<prefix><n>" with descriptions "<text>1" ...
void run(DataFileTemplate &t, quint8 id, const char *prefix, int n, const char *unitsClass,
         const char *descriptionPrefix, qint32 bits, quint8 type)
{
    // Numbering starts at 1 and ends at n inclusive: prefix "SSigCH" with n 16 gives "SSigCH1" to
    // "SSigCH16". The number is joined directly to the text, so a description such as "Current
    // input " has to bring its own trailing space.
    for (int k = 1; k <= n; ++k)
        t.addRecordTypeMnemonic(
            id, QStringLiteral("%1%2").arg(QLatin1String(prefix)).arg(k), QString::fromLatin1(unitsClass),
            QStringLiteral("%1%2").arg(QLatin1String(descriptionPrefix)).arg(k), bits, type, 1);
}

// Adds the scale groups that the System fields refer to by text, for example "Memory free" or "CPU
// load". The spelling here and in addSystemRecordTypes has to agree, so rename a group in both
// places.
void addSystemScaleGroups(DataFileTemplate &t)
{
    struct Group {
        const char *name;
        const char *unitsClass;
        // Declared in the order the table rows list them: {"Current", "Current", 0, 5, 0.01, ...}
        // is a range of 0 to 5 with a delta of 0.01.
        double lower, upper, delta;
        quint32 colour;
    };
    static const Group groups[] = {
        {"Pressure", "Pressure", 0, 20000, 1, 0x00DC00},
        {"Temperature", "Temperature", -55, 350, 1, 0x0000B4},
        {"Voltage", "Voltage", 0, 100, 1, 0x808080},
        {"Current", "Current", 0, 5, 0.01, 0x800080},
        {"Counts", "", 0, 65535, 1, 0x0080FF},
        {"Scientific", "", -1e30, 1e30, 1, 0x808080},
        {"System temperature", "Temperature", -55, 350, 1, 0xFF0000},
        {"Status", "", 0, 65535, 1, 0x4B6464},
        {"Error codes", "", 0, 65535, 528, 0x646464},
        {"Memory free", "", 0, 100, 5, 0x00C8C8},
        {"CPU load", "", 0, 10, 1, 0x373737},
        {"Connections", "", 0, 10, 5, 0x0000C8},
        {"Disk free", "", 0, 8192, 128, 0x4605AA},
        {"CPU usage", "", 0, 100, 5, 0x5A28C8},
        {"Wireless RSSI", "", -1000, 1000, 10, 0x2828C8},
        {"Wireless STATUS", "", 0, 65535, 1, 0x808080},
        {"Wireless TAC", "", 0, 65535, 1, 0x808080},
        {"Wireless CID", "", 0, 65535, 1, 0x808080},
        {"DOD Sensors", "", -1000, 1000, 10, 0x6EC86E},
        {"DOD Signal", "", -1000, 1000, 10, 0xC8C828},
        {"DOD Battery", "", 0, 65535, 10, 0x282896},
        {"DOD SenTemp", "", 0, 65535, 10, 0x289628},
        {"DOD K-Factors", "", 0, 65535, 10, 0x962828},
        {"DOD", "", 0, 65535, 10, 0x969696},
        {"CRC", "", 0, 65535, 1, 0x4B6464},
        {"Pressure counts", "", 0, 65535, 1, 0x32FF32},
        {"Temperature counts", "", 0, 65535, 1, 0x3232DC},
        {"ZARADIDA serial", "", 0, 65535, 1, 0x4B6464},
        {"ZARADIDA misc", "", 0, 65535, 1, 0x4B6464},
        {"ZARADIDA error", "", 0, 65535, 1, 0x4B6464},
    };
    // Only the name, units class, range, delta and colour come from the table; the remaining
    // arguments are the same for each group.
    for (const Group &g : groups)
        t.addScaleGroup(QString::fromLatin1(g.name), QString::fromLatin1(g.unitsClass), true, g.lower,
                        g.upper, g.delta, true, g.colour, 0xFFFFFFFF, 0, 0, 100);
}

void addSystemRecordTypes(DataFileTemplate &t)
{
    const auto d = [](const char *text) { return QString::fromLatin1(text); };

    t.addRecordType(d("d5251"), 105);
    // Eight floats, Current1 to Current4 and then Scaled1 to Scaled4, fill 8 * 4 = 32 bytes, the
    // payload length DataFile.cpp lists for id 105.
    run(t, 105, "Current", 4, "Current", "Current input ", 0, T::Float);
    run(t, 105, "Scaled", 4, "Scientific", "Scaled input ", 0, T::Float);

    t.addRecordType(d("Calc"), 5);
    field(t, 5, "Pressure", "Pressure", d("Pressure"), 1, T::Float, "Pressure");
    field(t, 5, "Temperature", "Temperature", d("Temperature"), 2, T::Float, "Temperature");
    field(t, 5, "Status", "Hex8", d("Status"), 256, T::Int8);

    t.addRecordType(d("Gaug"), 90);
    field(t, 90, "Raw", "Hex32", d("Raw"), 0, T::UInt32);
    field(t, 90, "Voltage", "Voltage", d("Voltage"), 1024, T::Float, "Voltage");
    field(t, 90, "Current", "Current", d("Current"), 8, T::Float, "Current");

    t.addRecordType(d("frame"), 100);
    // The widths 1 + 2 + 4 + 4 add up to 11, the payload length DataFile.cpp lists for id 100.
    field(t, 100, "LINE", "Integer", d("Input channel"), 0, T::UInt8);
    field(t, 100, "COUNTS", "Integer", d("Counts"), 0, T::UInt16);
    field(t, 100, "CURRENT", "Current", d("Current inputs"), 0, T::Float);
    field(t, 100, "OUTPUT", "Scientific", d("Scaled inputs"), 0, T::Float);

    t.addRecordType(d("Syst"), 255);
    field(t, 255, "TempAmbient", "Temperature", d("System temperature"), 4, T::Float, "System temperature");
    field(t, 255, "TempCore", "Temperature", d("System temperature"), 4, T::Float, "System temperature");
    field(t, 255, "FreeMemory", "MemoryFree", d("Memory free"), 16, T::UInt32, "Memory free");
    field(t, 255, "CPULoad", "CPULoad", d("CPU load"), 0, T::Float, "CPU load");
    field(t, 255, "Connections", "Integer", d("Connections"), 64, T::UInt8, "Connections");

    t.addRecordType(d("SyEx"), 254);
    // The three fields differ by name alone; they share the description and the scale group "Disk
    // free".
    for (const char *name : {"DiskFree", "CardFree", "CardSize"})
        field(t, 254, name, "DiskSpace", d("Disk free"), 128, T::UInt32, "Disk free");

    t.addRecordType(d("SyE2"), 252);
    field(t, 252, "SysVoltage", "Voltage", d("System voltage"), 512, T::Float, "Voltage");
    field(t, 252, "SysCurrent", "Current", d("System current"), 512, T::Float, "Current");
    field(t, 252, "SysTemp", "Temperature", d("System temperature"), 0, T::Float, "System temperature");
    field(t, 252, "SysAPVCC", "Integer", d("APB voltage"), 0, T::UInt16);
    field(t, 252, "SysFlags", "Integer", d("APB flags"), 0, T::UInt8);

    t.addRecordType(d("SyE3"), 251);
    for (const char *name : {"CpuUser", "CpuSystem", "CpuIdle"})
        field(t, 251, name, "Scientific", d("CPU usage"), 32, T::Float, "CPU usage");

    t.addRecordType(d("SyMg"), 253);
    // A single field with count 127 takes the whole payload, which is 127 bytes for id 253 in
    // DataFile.cpp.
    field(t, 253, "Message", "", d("Error codes"), 256, T::UInt8, "Error codes", 127);

    t.addRecordType(d("Erro"), 10);
    field(t, 10, "ErrorCode", "Hex32", d("Error codes"), 256, T::Int32, "Error codes");
    // The count 123 is what the four-byte ErrorCode leaves of a 127-byte payload: 4 + 123 = 127.
    field(t, 10, "ErrorString", "", d("Error text"), 256, T::Int8, "Error codes", 123);

    t.addRecordType(d("RawF"), 4);
    field(t, 4, "FCODE", "Integer", d("FCODE"), 0, T::UInt8);
    field(t, 4, "FCNT", "Integer", d("FCNT"), 0, T::UInt32);
    field(t, 4, "RCNT", "Integer", d("RCNT"), 0, T::UInt16);
    namedFields(t, 4, {"CRC", "Status"}, "Hex8", T::UInt8);

    t.addRecordType(d("VKDRelay"), 106);
    field(t, 106, "STATE", "Hex8", d("Relay state"), 0, T::UInt8);

    t.addRecordType(d("vkdr"), 107);
    for (const char *relay : {"R1", "R2"}) {
        const auto name = [relay](const char *suffix) { return QByteArray(relay) + suffix; };
        // The QByteArray made by name() is a temporary that lives until the end of this statement.
        // That is long enough, because namedFields turns the pointer into a QString before it
        // returns; keeping the pointer in a variable for a later statement would leave it
        // dangling.
        namedFields(t, 107, {name("ST").constData()}, "Integer", T::Int8);
        namedFields(t, 107, {name("GI").constData()}, "Integer", T::Int16);
        namedFields(t, 107, {name("OT").constData()}, "Integer", T::Int8);
        namedFields(t, 107, {name("OV").constData()}, "", T::Float);
        namedFields(t, 107, {name("FT").constData()}, "Integer", T::Int8);
        namedFields(t, 107, {name("FV").constData()}, "", T::Float);
        namedFields(t, 107, {name("MV").constData()}, "Integer", T::Int8);
    }

    t.addRecordType(d("MRD1"), 97);
    field(t, 97, "BATV", "Voltage", d("Battery Health"), 0, T::Float);
    field(t, 97, "TEMP", "Temperature", d("Battery Health"), 0, T::Float);

    t.addRecordType(d("PPSW"), 101);
    // The fields are split over many calls because the value type changes along the record while
    // the field order has to stay. The widths, with the sixteen one-byte STypeCH fields at the
    // end, add up to 37, the payload length DataFile.cpp lists for id 101.
    namedFields(t, 101, {"LoggerSN", "ConfigID"}, "", T::UInt16);
    namedFields(t, 101, {"Address", "PortConfig", "SampleRate"}, "", T::UInt8);
    namedFields(t, 101, {"GSMID"}, "", T::UInt16);
    namedFields(t, 101, {"PresUnit"}, "", T::UInt8);
    namedFields(t, 101, {"PresAtmos"}, "", T::UInt16);
    namedFields(t, 101, {"PresOffset", "TempUnit", "FlowUnit", "XBEEPreID"}, "", T::UInt8);
    namedFields(t, 101, {"XBEENetID"}, "", T::UInt16);
    namedFields(t, 101, {"XBEEPower"}, "", T::UInt8);
    namedFields(t, 101, {"SDFileNo"}, "Integer", T::UInt16);
    for (int k = 1; k <= 16; ++k) {
        // A named local keeps the bytes alive for the pointer passed on the next line. The run()
        // helper would not give the same result, since it passes a description prefix where these
        // fields repeat their own name.
        const QByteArray name = "STypeCH" + QByteArray::number(k);
        namedFields(t, 101, {name.constData()}, "Integer", T::UInt8);
    }

    t.addRecordType(d("PPSI"), 102);
    // Three blocks of sixteen one-byte fields, one block after the other and not interleaved by
    // channel, make 3 * 16 = 48 payload bytes.
    run(t, 102, "SSigCH", 16, "Integer", "DOD Signal CH", 0, T::UInt8);
    run(t, 102, "SBatCH", 16, "Integer", "DOD Battery CH", 0, T::UInt8);
    run(t, 102, "STempCH", 16, "Integer", "DOD SenTemp CH", 0, T::Int8);

    t.addRecordType(d("TVSEN"), 103);
    field(t, 103, "Reading", "Scientific", d("DOD Sensors"), 4096, T::Float);

    t.addRecordType(d("TVFLK"), 104);
    field(t, 104, "KFACTOR", "Scientific", d("DOD K-Factors"), 0, T::Float);

    t.addRecordType(d("WR"), 20);
    field(t, 20, "RSSI", "Integer", d("Wireless RSSI"), 2048, T::Int8);
    field(t, 20, "STATUS", "Integer", d("Wireless STATUS"), 2048, T::Int8);
    field(t, 20, "TAC", "Integer", d("Wireless TAC"), 0, T::Int16);
    field(t, 20, "CID", "Integer", d("Wireless CID"), 0, T::Int32);

    t.addRecordType(d("GEN"), 240);
    namedFields(t, 240, {"PRAW", "TRAW"}, "Integer", T::UInt32);
}

// Declares the single Zenith record type. Six floats, five single bytes, a two-byte CRC and a
// status byte make 24 + 5 + 2 + 1 = 32 bytes, the payload length DataFile.cpp lists for id 195.
void addZenithRecordTypes(DataFileTemplate &t)
{
    const auto d = [](const char *text) { return QString::fromLatin1(text); };
    t.addRecordType(d("RawZN"), 195);
    field(t, 195, "P1", "Pressure", d("ZN pressure 1"), 0, T::Float);
    field(t, 195, "T1", "Temperature", d("ZN temperature 1"), 0, T::Float);
    field(t, 195, "P2", "Pressure", d("ZN pressure 2"), 0, T::Float);
    field(t, 195, "T2", "Temperature", d("ZN temperature 2"), 0, T::Float);
    field(t, 195, "VX", "Scientific", d("ZN vibration X"), 0, T::Float);
    field(t, 195, "VY", "Scientific", d("ZN vibration Y"), 0, T::Float);
    // These names count from 0, U0 to U4, so run(), which starts at 1, does not fit.
    for (int k = 0; k <= 4; ++k)
        t.addRecordTypeMnemonic(195, QStringLiteral("U%1").arg(k), d("Hex8"),
                                QStringLiteral("ZN unknown %1").arg(k), 0, T::UInt8, 1);
    field(t, 195, "CRC", "Hex16", d("ZN CRC"), 0, T::UInt16);
    field(t, 195, "Status", "Hex8", d("ZN Status"), 256, T::UInt8);
}

// Declares the single HXR record type: 1 + 4 + 4 + 2 + 1 = 12 payload bytes, as DataFile.cpp lists
// for id 210. The two raw values are integers, though their units class is "Scientific".
void addHXRRecordTypes(DataFileTemplate &t)
{
    const auto d = [](const char *text) { return QString::fromLatin1(text); };
    t.addRecordType(d("RawHXR"), 210);
    field(t, 210, "SA", "Integer", d("HXR address"), 0, T::UInt8);
    field(t, 210, "RT", "Scientific", d("HXR rawTemperature"), 0, T::UInt32);
    field(t, 210, "RP", "Scientific", d("HXR rawPressure"), 0, T::UInt32);
    field(t, 210, "CRC", "Hex16", d("HXR CRC"), 0, T::UInt16);
    field(t, 210, "Status", "Hex8", d("Status"), 256, T::UInt8);
}

// Has the same widths as the HXR type, 12 bytes in all, but the two middle values are floats and
// the id is 211.
void addHXRVibRecordTypes(DataFileTemplate &t)
{
    const auto d = [](const char *text) { return QString::fromLatin1(text); };
    t.addRecordType(d("RawHXRVib"), 211);
    field(t, 211, "SA", "Integer", d("HXR address"), 0, T::UInt8);
    field(t, 211, "VX", "Scientific", d("HXR VX"), 0, T::Float);
    field(t, 211, "VY", "Scientific", d("HXR VY"), 0, T::Float);
    field(t, 211, "CRC", "Hex16", d("HXR CRC"), 0, T::UInt16);
    field(t, 211, "Status", "Hex8", d("Status"), 256, T::UInt8);
}

} // namespace

namespace BuiltInTemplates
{

QStringList names()
{
    return {QStringLiteral("System"), QStringLiteral("Zenith"), QStringLiteral("HXR"),
            QStringLiteral("HXRVib")};
}

// Compares names exactly, so "system" answers null. Every name that names() returns needs a branch
// here, because registerAll uses the result without testing it. On an unknown name the empty
// template is freed by its unique_ptr.
std::unique_ptr<DataFileTemplate> build(const QString &name)
{
    auto t = std::make_unique<DataFileTemplate>(name, 0);
    if (name == QLatin1String("System")) {
        // The groups go in ahead of the record types whose fields name them.
        addSystemScaleGroups(*t);
        addSystemRecordTypes(*t);
    } else if (name == QLatin1String("Zenith")) {
        addZenithRecordTypes(*t);
    } else if (name == QLatin1String("HXR")) {
        addHXRRecordTypes(*t);
    } else if (name == QLatin1String("HXRVib")) {
        addHXRVibRecordTypes(*t);
    } else {
        return nullptr;
    }
    return t;
}

// Works through names() in order and stops at the first write that fails. Files written before
// that stay in place, and a later call finds that they load and skips them. An answer of 0 means
// that each file was already there and loaded.
int registerAll(const QString &folder, LogSink *log)
{
    const auto report = [log](const QString &text) {
        if (log)
            log->log(QStringLiteral("DataFileTemplate"), text);
    };
    // The folder is tested first because mkdir also fails when the folder already exists. A plain
    // file at this path, or a missing parent folder, ends in the error branch.
    if (!QFileInfo(folder).isDir() && !QDir().mkdir(folder)) {
        report(QStringLiteral("cannot make template folder %1").arg(folder));
        return -1;
    }
    int written = 0;
    for (const QString &name : names()) {
        const QString path = QStringLiteral("%1/%2.gdft").arg(folder, name);
        if (QFileInfo::exists(path)) {
            // Loaded into a scratch template just to see whether the file can be read. The content
            // is not compared with the built-in definition, so changing a definition in this file
            // does not update template files that already load.
            DataFileTemplate existing(name);
            if (existing.load(path))
                continue;
            report(QStringLiteral("template %1 does not load; writing it again").arg(path));
        }
        if (!build(name)->save(path)) {
            report(QStringLiteral("cannot write template %1").arg(path));
            return -1;
        }
        ++written;
    }
    return written;
}

} // namespace BuiltInTemplates
