// Writes a sample data file, the built-in templates and a data-event capture into a
// folder, plus "library.txt": what the data library itself reads back from them, for an
// independent reader to compare with.
#include "BuiltInTemplates.h"
#include "Clock.h"
#include "DataEvent.h"
#include "DataFile.h"
#include "DataFileBytes.h"
#include "DataFileTemplate.h"

#include <QCoreApplication>
#include <QFile>
#include <QTextStream>

#include <cstdio>

namespace
{

// Writes sample files into one folder, then reads each back through the data library and prints
// what it finds to a shared text manifest. main sets the order: a path is written before the
// function that describes it opens it, and the results all go through one QTextStream. A failed
// write ends the run with exit code 1, while a file that can't be opened for describing adds no
// lines. Record times start from this constant instead of the system time.
constexpr quint32 Created = 1767225600; // 2026-01-01 00:00:00 UTC

bool writeDataFile(const QString &path)
{
    // Declared before the DataFile so that it outlives it: the environment holds just a pointer to
    // this clock.
    ManualClock clock(QDateTime::fromSecsSinceEpoch(Created, Qt::UTC));
    DataFileEnvironment environment;
    environment.clock = &clock;
    DataFile file(QStringLiteral("slt2_adr1"), environment);
    if (!file.create(path))
        return false;
    // The second argument is the id that begins each record of the type. The field widths add up
    // to the rest: 4 + 4 + 1 = 9, plus the id byte, is the 10 bytes written below.
    const int calc = file.addRecordType(QStringLiteral("Calc"), 5);
    file.addRecordTypeMnemonic(calc, QStringLiteral("Pressure"), 6, 4);
    file.addRecordTypeMnemonic(calc, QStringLiteral("Temperature"), 6, 4);
    file.addRecordTypeMnemonic(calc, QStringLiteral("Status"), 5, 1);
    // Fields of 1 + 4 + 4 + 2 + 1 = 12 bytes, so a record is 13 with its id.
    const int raw = file.addRecordType(QStringLiteral("RawHXR"), 210);
    for (auto [name, type, width] :
         {std::tuple{"SA", 5, 1}, {"RT", 1, 4}, {"RP", 1, 4}, {"CRC", 3, 2}, {"Status", 5, 1}})
        file.addRecordTypeMnemonic(raw, QString::fromLatin1(name), quint8(type), width);
    const int message = file.addRecordType(QStringLiteral("SyMg"), 253);
    file.addRecordTypeMnemonic(message, QStringLiteral("Message"), 5, 127);
    if (!file.writeHeader())
        return false;

    // Steps in seconds around the limits of signed 8 and 16 bit numbers: -128 and 127 fit one
    // byte, 128 doesn't, 32767 fits two, 32768 and -40000 don't. A step of 0 repeats a time.
    const qint32 steps[] = {0, 1, 1, 0, 90, -128, 127, 128, -20000, 32767, 32768, -40000, 3};
    quint32 t = Created;
    for (int i = 0; i < int(sizeof steps / sizeof steps[0]); ++i) {
        // A negative step becomes a large unsigned number and the sum wraps: adding quint32(-128)
        // moves t back by 128.
        t += quint32(steps[i]);
        file.addRecordTimestamp(t);
        char record[128] = {};
        record[0] = 5;
        // Fields are packed straight after the id byte, so the floats sit at offsets 1 and 5,
        // unaligned. The start values are exact in binary, which keeps rounding out of the
        // comparison.
        DataFileBytes::putF32(record + 1, 1000.25f + float(i));
        DataFileBytes::putF32(record + 5, -40.5f + float(i));
        record[9] = char(i);
        file.writeRecord(record, 10);
        record[0] = char(210);
        record[1] = 1;
        // For i = 1 the bytes are 1, 2, 3 and 4, so a wrong byte order shows. The next field stays
        // near the top of the unsigned range, where a signed reading would turn negative.
        DataFileBytes::putU32(record + 2, 0x01020304u * quint32(i));
        DataFileBytes::putU32(record + 6, 0xFFFFFFF0u - quint32(i));
        DataFileBytes::putU16(record + 10, quint16(0xBEEF + i));
        record[12] = char(0x80 | i);
        file.writeRecord(record, 13);
        if (i % 4 == 0) {
            // Clears what the shorter records left behind, so the text is followed by zeros up to
            // its 127 bytes.
            std::memset(record, 0, sizeof record);
            record[0] = char(253);
            const QByteArray text = QStringLiteral("event %1 at %2").arg(i).arg(t).toLatin1();
            std::memcpy(record + 1, text.constData(), size_t(text.size()));
            file.writeRecord(record, 128);
        }
        if (i == 6) {
            // This id isn't among the types added above, and the record is the id byte alone, with
            // no payload.
            const char reset = 11;
            file.writeRecord(&reset, 1);
        }
    }
    return true;
}

// Prints the header, then each type with its fields, then the records and a hash. Time records are
// not printed: they update a running time that goes in front of each other record.
void describeDataFile(const QString &path, QTextStream &out)
{
    DataFile file(QStringLiteral("gdf"));
    if (!file.open(path))
        return;
    out << "gdf version " << file.formatVersion() << " created " << file.creationTime() << " headerLength "
        << file.headerLength() << " types " << file.recordTypeCount() << " source "
        << QString::fromLatin1(file.header().mid(12, 64).constData()) << "\n";
    for (int i = 0; i < file.recordTypeCount(); ++i) {
        // Type entries are 1024 bytes each from offset 80, so the second starts at 1104. The
        // quint8 casts matter where char is signed: id 210 would print as -46.
        const QByteArray entry = file.header().mid(80 + 1024 * i, 1024);
        const int fields = quint8(entry[33]);
        out << "type " << QString::fromLatin1(entry.constData()) << " id " << quint8(entry[31]) << " length "
            << quint8(entry[32]) << " fields";
        // Names take 16 bytes each from offset 34. There is room for (914 - 34) / 16 = 55 of them,
        // and the widths at 969 + 55 end exactly at 1024.
        for (int f = 0; f < fields; ++f)
            out << " " << QString::fromLatin1(entry.constData() + 34 + 16 * f) << ":"
                << quint8(entry[914 + f]) << ":" << quint8(entry[969 + f]);
        out << "\n";
    }
    file.seekToFirstRecord();
    quint32 now = file.creationTime();
    char buffer[DataFile::MinimumReadBuffer];
    DataFileRecord::Type id;
    int n;
    // The length includes the id byte, hence n - 1 payload bytes below. Zero or a negative result
    // ends the loop.
    while ((n = file.readRecord(buffer, sizeof buffer, id)) > 0) {
        if (id == DataFileRecord::AbsoluteTime)
            now = DataFileBytes::getU32(buffer + 1);
        else if (id == DataFileRecord::TimeStep8)
            now += quint32(qint32(DataFileBytes::getI8(buffer + 1)));
        else if (id == DataFileRecord::TimeStep16)
            now += quint32(qint32(DataFileBytes::getI16(buffer + 1)));
        else
            out << "record " << now << " " << int(id) << " " << QByteArray(buffer + 1, n - 1).toHex() << "\n";
    }
    out << "md5 " << file.calculateHash(0, file.size()).toHex() << "\n";
}

void describeTemplate(const QString &path, QTextStream &out)
{
    DataFileTemplate t(QStringLiteral("?"));
    if (!t.load(path))
        return;
    out << "template " << t.name() << " types " << t.recordTypes().size() << " groups "
        << t.scaleGroups().size() << " conversions " << t.unitConversions().size() << "\n";
    for (const auto &entry : t.recordTypes()) {
        out << "ttype " << QString::fromLatin1(entry.name) << " " << entry.id << " " << entry.payloadLength
            << " " << entry.fieldCount << "\n";
        for (const auto &f : entry.fields)
            out << "tfield " << QString::fromLatin1(f.name) << "|" << QString::fromLatin1(f.description)
                << "|" << f.valueType << "|" << f.count << "|" << QString::fromLatin1(f.unitsClass) << "|"
                << QString::fromLatin1(f.scaleGroup) << "|" << f.categoryBits << "\n";
    }
    // 17 significant digits bring a double back exactly; the stream's default of 6 would round the
    // bounds.
    for (const auto &g : t.scaleGroups())
        out << "tgroup " << QString::fromLatin1(g.name) << "|" << QString::fromLatin1(g.unitsClass) << "|"
            << g.autoScale << "|" << QString::number(g.lowerBound, 'g', 17) << "|"
            << QString::number(g.upperBound, 'g', 17) << "|" << QString::number(g.minimumDelta, 'g', 17)
            << "|" << g.graphColumn << "|" << g.graphTop << "|" << g.graphBottom << "|" << g.autoColour << "|"
            << g.colourFc << "|" << g.colourBc << "\n";
}

bool writeEvents(const QString &path, QTextStream &out)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // Covers a negative start, an empty text, both ends of the 32-bit range and a Latin-1 byte
    // above ASCII. The lowest value is written as a subtraction because 2147483648 doesn't fit an
    // int.
    const struct {
        qint32 type, start, end;
        const char *text;
    } events[] = {{1, 100, 120, "abc"},
                  {200, -1, 5, ""},
                  {17, 2147483647, -2147483647 - 1, "bit \xB0 one"},
                  {99, 0, 0, "unknown type"}};
    for (const auto &e : events) {
        DataEvent event;
        event.construct(e.type, e.start, e.end, QString::fromLatin1(e.text));
        if (!event.serialize(&file))
            return false;
    }
    // Closing flushes the events, and reopening starts the read at the first one.
    file.close();
    file.open(QIODevice::ReadOnly);
    DataEvent event;
    // The text goes out as hex, so byte 0xB0 and spaces can't upset the manifest's columns.
    while (event.unSerialize(&file))
        out << "event " << event.type() << " " << event.start() << " " << event.end() << " "
            << event.text().toLatin1().toHex() << " " << DataEvent::typeString(event.type()) << "\n";
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: gdf_sample_writer FOLDER\n");
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    QFile manifest(folder + "/library.txt");
    if (!manifest.open(QIODevice::WriteOnly | QIODevice::Text))
        return 1;
    // Destroyed before the manifest it writes to, so its last buffered text still reaches an open
    // file.
    QTextStream out(&manifest);
    if (!writeDataFile(folder + "/sample.gdf"))
        return 1;
    describeDataFile(folder + "/sample.gdf", out);
    if (BuiltInTemplates::registerAll(folder + "/templates") != 4)
        return 1;
    for (const QString &name : BuiltInTemplates::names())
        describeTemplate(folder + "/templates/" + name + ".gdft", out);
    if (!writeEvents(folder + "/events.bin", out))
        return 1;
    return 0;
}
