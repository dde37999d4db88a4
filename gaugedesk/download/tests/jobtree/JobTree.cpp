// Deterministic job trees for tests and benchmarks.
#include "JobTree.h"

#include "Clock.h"
#include "DataFile.h"
#include "LocalJobLayout.h"
#include "ThumbnailManager.h"

#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QDirIterator>
#include <QtCore/QFile>
#include <QtCore/QRandomGenerator>
#include <QtCore/QTemporaryDir>
#include <QtCore/QTimeZone>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <tuple>
#include <vector>

namespace
{
// One column of a record. The width is in bytes and must equal what the matching producer puts: in
// these layouts type 6 goes with a float, 1 with a 32-bit integer, 3 with a 16-bit one and 5 with
// a single byte.
struct Field {
    const char *name;
    quint8 type;
    int width;
};

// Describes one record type for the file header. The id is also the first byte of every record of
// that type, so record() has to be called with the same number.
struct Layout {
    const char *name;
    quint8 id;
    std::vector<Field> fields;
};

// Nine payload bytes. With the type byte in front, the pressure stands at offset 1, the
// temperature at 5 and the status at 9.
const Layout CalcLayout{"Calc", 5, {{"Pressure", 6, 4}, {"Temperature", 6, 4}, {"Status", 5, 1}}};
const Layout RawLayout{
    "RawHXR", 210, {{"SA", 5, 1}, {"RT", 1, 4}, {"RP", 1, 4}, {"CRC", 3, 2}, {"Status", 5, 1}}};
const Layout ErrLayout{"Err", 6, {{"Code", 1, 4}, {"Detail", 1, 4}, {"Extra", 1, 4}}};
const Layout LineLayout{"Gaug", 90, {{"Raw", 1, 4}, {"Voltage", 6, 4}, {"Current", 6, 4}}};
const Layout InputLayout{"d5251",
                         105,
                         {{"I1", 6, 4},
                          {"I2", 6, 4},
                          {"I3", 6, 4},
                          {"I4", 6, 4},
                          {"S1", 6, 4},
                          {"S2", 6, 4},
                          {"S3", 6, 4},
                          {"S4", 6, 4}}};
// The system records with the unit's own field names.
const Layout SystLayout{"Syst",
                        255,
                        {{"TempAmbient", 6, 4},
                         {"TempCore", 6, 4},
                         {"FreeMemory", 1, 4},
                         {"CPULoad", 6, 4},
                         {"Connections", 5, 1}}};
const Layout SyExLayout{"SyEx", 254, {{"DiskFree", 1, 4}, {"CardFree", 1, 4}, {"CardSize", 1, 4}}};
// The payload is packed without padding, 4 + 4 + 4 + 2 + 1 = 15 bytes, which is why the producers
// append value by value instead of copying a struct.
const Layout SyE2Layout{
    "SyE2",
    252,
    {{"SysVoltage", 6, 4}, {"SysCurrent", 6, 4}, {"SysTemp", 6, 4}, {"SysAPVCC", 3, 2}, {"SysFlags", 5, 1}}};
const Layout SyE3Layout{"SyE3", 251, {{"CpuUser", 6, 4}, {"CpuSystem", 6, 4}, {"CpuIdle", 6, 4}}};

// Appends the value's bytes as they lie in memory, so the argument's type decides the width.
// Callers cast for that reason: 0.5f adds four bytes, while a plain 0.5 would add eight and shift
// every field after it.
template <typename T> void put(QByteArray &record, T value)
{
    char bytes[sizeof(T)];
    std::memcpy(bytes, &value, sizeof(T));
    record.append(bytes, int(sizeof(T)));
}

// One data file: the layouts, then records from a producer called for each time.
bool writeFile(const QString &path, const QString &source, quint32 created,
               const std::vector<const Layout *> &layouts, const std::vector<qint64> &times,
               const std::function<void(DataFile &, qint64)> &records, QString *error)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    // A tree may be written over an earlier one; the old file goes first, so nothing of it can
    // remain.
    QFile::remove(path);
    // The clock stands still at the creation time, so the file does not depend on when the tree is
    // built.
    ManualClock clock(QDateTime::fromSecsSinceEpoch(created, QTimeZone::utc()));
    DataFileEnvironment environment;
    environment.clock = &clock;
    environment.flushEveryRecord = false; // written in large blocks: days of 1 s records are many
    DataFile file(source, environment);
    if (!file.create(path)) {
        *error = QStringLiteral("cannot create %1").arg(path);
        return false;
    }
    for (const Layout *layout : layouts) {
        // The index, not the id, ties the fields to their record type, and the order of the fields
        // is the order of the bytes in the payload.
        const int index = file.addRecordType(QLatin1String(layout->name), layout->id);
        for (const Field &field : layout->fields)
            file.addRecordTypeMnemonic(index, QLatin1String(field.name), field.type, field.width);
    }
    // The creation time and all record types have to be set before writeHeader, since the header
    // carries both.
    file.setCreationTime(created);
    if (!file.writeHeader()) {
        *error = QStringLiteral("cannot write the header of %1").arg(path);
        return false;
    }
    for (qint64 t : times) {
        // The timestamp comes first because records count under the time last written. One
        // producer call may add several records under it, as the system file does.
        file.addRecordTimestamp(quint32(t));
        records(file, t);
    }
    return file.close();
}

// Puts the type byte before the payload. Ids above 127 wrap in a signed char but read back
// correctly as quint8. The payload's length is not compared with the layout here, so the producers
// have to keep to it.
void record(DataFile &file, quint8 id, const QByteArray &payload)
{
    const QByteArray bytes = char(id) + payload;
    file.writeRecord(bytes.constData(), int(bytes.size()));
}

// Creates missing parent folders and replaces an existing file. A failed open or a short write
// returns false without a message, so callers that need one set it themselves.
bool writeText(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// Every regular file below folder, hidden ones included, sorted.
QStringList filesBelow(const QString &folder)
{
    QStringList files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << it.next();
    // The directory order depends on the file system; sorting makes the listing and the order of
    // moves repeatable.
    files.sort();
    return files;
}

// A copy keeps its original's modification time, as "cp -a" does.
bool keepModificationTime(const QString &original, const QString &copy)
{
    // ReadWrite opens the copy without truncating it, and setFileTime works only on an open file.
    QFile file(copy);
    return file.open(QIODevice::ReadWrite) &&
           file.setFileTime(QFileInfo(original).lastModified(), QFileDevice::FileModificationTime);
}

// The job's folders that hold day folders, as the unit's move walks them.
const char *const DayFamilies[] = {"gauges", "gaugecards", "relays",   "chargewatch",
                                   "inputs", "tarvix",     "wireless", "system"};
} // namespace

// A pure function of gauge and time, so a test can recompute any stored value. With gauge 1 and t
// % 7919 = 100 it gives 1000 + 111.111 + 1.37 = 1112.481. The time part stays below 108.5 and the
// gauges lie 111.111 apart, so the values of two gauges never overlap.
float jobTreePressure(int gauge, qint64 t)
{
    return 1000.0f + float(gauge) * 111.111f + float(t % 7919) * 0.0137f;
}

// The same scheme with a period of 1009 s: gauge 2 at t % 1009 = 100 gives 20 + 3 + 0.731 =
// 23.731. Here the ranges of neighbouring gauges do overlap.
float jobTreeTemperature(int gauge, qint64 t)
{
    return 20.0f + float(gauge) * 1.5f + float(t % 1009) * 0.00731f;
}

namespace
{
// A well-mixed 64-bit hash of a time and a stream number (splitmix64's finaliser).
quint64 mix(qint64 t, int stream)
{
    // The arithmetic is unsigned, so overflow wraps in a defined way. The stream number gives
    // independent draws for the same time. The callers add offsets of 0, 50, 100, 200, 300, 400,
    // 500 and 600 to the gauge, which stay apart as long as the gauge number is below 50.
    quint64 z = quint64(t) * 0x9E3779B97F4A7C15ull + quint64(stream) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// Uniform in [-1, 1).
double noise(qint64 t, int stream)
{
    // Shifting by 11 leaves 53 bits, exactly what a double holds. Divided by 2^52 they lie in [0,
    // 2), and subtracting 1 centres them on zero.
    return double(mix(t, stream) >> 11) / double(1ull << 52) - 1.0;
}

// Days since 2020-01-01, the wave's drift origin.
double waveDays(qint64 t)
{
    // The result keeps its fraction, so the drift rises smoothly instead of jumping at midnight.
    // 2025-01-01 gives 157852800 / 86400 = 1827 days.
    return double(t - 1577836800) / 86400.0;
}

constexpr double Pi = 3.14159265358979323846;
} // namespace

// Depends on gauge and time alone, so neither the interval nor the order of calls changes a value.
// For gauge 1 at 2025-01-01 00:00 the drift part is 3000 + 150 + 1827 * 0.8 = 4611.6, the tide is
// 0 and the pump cycle adds 6 * sin(1), about 5.0; noise and a possible spike come on top. A year
// of drift adds 292.
float jobTreeWavePressure(int gauge, qint64 t)
{
    const double days = waveDays(t);
    double value = 3000.0 + gauge * 150.0 + days * 0.8                        // drift
                   + 40.0 * std::sin(2 * Pi * double(t % 43200) / 43200.0)    // half-day tide
                   + 6.0 * std::sin(2 * Pi * double(t % 600) / 600.0 + gauge) // pump cycle
                   + 0.5 * noise(t, gauge);                                   // noise
    // Each second is drawn on its own, which makes about 17 spikes a day at 1 Hz; a longer
    // interval steps over most of them. The sign comes from another stream, so that it does not
    // hang on the draw that chose the spike.
    if (mix(t, 100 + gauge) % 5003 == 0)
        value += 400.0 * (noise(t, 200 + gauge) > 0 ? 1 : -1); // a spike of one sample
    return float(value);
}

float jobTreeWaveTemperature(int gauge, qint64 t)
{
    const double days = waveDays(t);
    double value = 80.0 + gauge * 4.0 + days * 0.01 + 1.5 * std::sin(2 * Pi * double(t % 86400) / 86400.0) +
                   0.02 * noise(t, 50 + gauge);
    // A drop of one sample, drawn from its own stream and so independent of the pressure spikes:
    // about 11 a day at 1 Hz.
    if (mix(t, 300 + gauge) % 7919 == 0)
        value -= 25.0;
    return float(value);
}

bool jobTreeWaveHasRecord(int gauge, qint64 t)
{
    // About one hour in forty has a gap of 5 to 35 minutes at its start; about one day in
    // thirty loses its hours 6 to 9.
    const qint64 hour = t / 3600;
    // The draw uses the number of the hour, so all its seconds share one decision and the gap is a
    // single block. Its length of 300 to 2099 s comes from a second stream.
    if (mix(hour, 400 + gauge) % 40 == 0 && t % 3600 < 300 + qint64(mix(hour, 500 + gauge) % 1800))
        return false;
    const qint64 day = t / 86400;
    // The hours 6, 7 and 8 drop out together, a gap of at least 10800 s. That is the three hours
    // the test looks for in its longest gap.
    if (mix(day, 600 + gauge) % 30 == 0 && (t % 86400) / 3600 >= 6 && (t % 86400) / 3600 < 9)
        return false;
    return true;
}

namespace
{
// Moves the day's folder of each family from internal storage to the card, for example
// root/data/wellA/gauges/2025-11-29 to mmc/wellA/gauges/2025-11-29. Families without that day are
// passed over. On a failure the families already moved stay on the card.
bool moveDay(const JobTreeSpec &spec, const QDate &date, QString *error)
{
    const QString day = date.toString(QStringLiteral("yyyy-MM-dd"));
    for (const char *family : DayFamilies) {
        const QString from =
            QStringLiteral("%1/root/data/%2/%3/%4").arg(spec.root, spec.job, QLatin1String(family), day);
        if (!QFileInfo(from).isDir())
            continue;
        const QString to =
            QStringLiteral("%1/mmc/%2/%3/%4").arg(spec.root, spec.job, QLatin1String(family), day);
        QDir().mkpath(QFileInfo(to).absolutePath());
        // A day that is already on the card is refused rather than merged, since a folder rename
        // cannot combine two folders.
        if (QFileInfo::exists(to) || !QDir().rename(from, to)) {
            *error = QStringLiteral("cannot move %1 to the card").arg(from);
            return false;
        }
    }
    return true;
}
} // namespace

bool moveJobTreeDayToCard(const JobTreeSpec &spec, const QDate &day, QString *error)
{
    // The listing comes after the move so that it names the files just moved; when the move fails,
    // the old listing stays as it is.
    return moveDay(spec, day, error) && writeCardListing(spec, error);
}

// Writes one line for each file on the card: size, modification time in seconds, and the path as
// the unit sees it, without spec.root. The first capture of 700 bytes thus starts with "700," and
// ends with /mmc/wellA/diagnostics/2025-11-29/slt1_adr1_0.rec. A missing or empty card folder
// gives an empty listing, not an error.
bool writeCardListing(const JobTreeSpec &spec, QString *error)
{
    const QString unitFolder = QStringLiteral("/mmc/") + spec.job;
    const QString folder = spec.root + unitFolder;
    QByteArray text;
    for (const QString &path : filesBelow(folder)) {
        const QFileInfo info(path);
        text += QByteArray::number(info.size()) + ',' +
                QByteArray::number(info.lastModified().toSecsSinceEpoch()) + ',' +
                QFile::encodeName(unitFolder + path.mid(folder.size())) + '\n';
    }
    const QString data = QStringLiteral("%1/root/data/%2/").arg(spec.root, spec.job);
    const QString temporary = data + QStringLiteral(".files.temp..mmc.") + spec.job;
    // The text is complete under a temporary name before it takes the real one, so a reader never
    // meets half a listing. std::rename replaces an existing file on POSIX systems, where
    // QFile::rename would refuse.
    if (!writeText(temporary, text) ||
        std::rename(QFile::encodeName(temporary).constData(),
                    QFile::encodeName(data + QStringLiteral(".files..mmc.") + spec.job).constData()) != 0) {
        *error = QStringLiteral("cannot write the card listing of %1").arg(unitFolder);
        return false;
    }
    return true;
}

// Returns the path as the unit knows it; a caller that wants the file on disk puts spec.root in
// front. It lies in the last day: three days from 2025-11-29 give 2025-12-01.
QString jobTreeBulkPath(const JobTreeSpec &spec)
{
    return QStringLiteral("/root/data/%1/gauges/%2/slt1_adr1/capture.bin")
        .arg(spec.job, spec.firstDay.addDays(spec.days - 1).toString(QStringLiteral("yyyy-MM-dd")));
}

// The steps build on each other: configuration, day files, thumbnails from the day files, the move
// of the first days to the card, the card's own files, and then the listing of what the card
// holds. Nothing clears the root beforehand, so files of an earlier tree that this spec does not
// write remain.
bool writeJobTree(const JobTreeSpec &spec, QString *error)
{
    const QString data = spec.root + QStringLiteral("/root/data/") + spec.job;
    const QString card = spec.root + QStringLiteral("/mmc/") + spec.job;
    const QString config = spec.root + QStringLiteral("/root/config");
    if (spec.writeJobFile && !writeText(config + QStringLiteral("/job.xml"),
                                        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<root>\n    <name>" +
                                            spec.job.toLatin1() + "</name>\n</root>\n"))
        return false;
    // Gauges count from 1 and addresses from firstAddress: gauge 3 with slot 1 and first address 5
    // becomes slt1_adr7. The values are computed from g, so moving the addresses leaves them
    // unchanged.
    auto gaugeKey = [&spec](int g) {
        return QStringLiteral("slt%1_adr%2").arg(spec.gaugeSlot).arg(spec.firstAddress + g - 1);
    };
    for (int g = 1; g <= spec.gauges; ++g) {
        const QByteArray xml = "<?xml version=\"1.0\"?>\n<gauge>\n  <gauge-type>hxr</gauge-type>\n  <name>G" +
                               QByteArray::number(g) + "</name>\n  <address>" +
                               QByteArray::number(spec.firstAddress + g - 1) + "</address>\n  <index>" +
                               QByteArray::number(g - 1) + "</index>\n</gauge>\n";
        writeText(QStringLiteral("%1/%2/gauges/%3/gauge.xml").arg(config, spec.job, gaugeKey(g)), xml);
    }
    writeText(config + QStringLiteral("/modbus.xml"), "<?xml version=\"1.0\"?>\n<modbus/>\n");
    writeText(config + QStringLiteral("/system.xml"), "<?xml version=\"1.0\"?>\n<system/>\n");
    // The unit's log lies beside the job folders, not inside one. writeLocalJobTree later brings
    // it into the job folder as messages.txt.
    writeText(spec.root + QStringLiteral("/root/data/messages.txt"),
              "2025-11-01 00:00:00 : Unit started\n2025-11-01 00:00:05 : Set job to " + spec.job.toLatin1() +
                  "\n");

    for (int d = 0; d < spec.days; ++d) {
        const QDate date = spec.firstDay.addDays(d);
        const QString day = date.toString(QStringLiteral("yyyy-MM-dd"));
        // Midnight is taken in UTC, so the same spec gives the same times on a machine in any time
        // zone.
        const qint64 midnight = QDateTime(date, QTime(0, 0), QTimeZone::utc()).toSecsSinceEpoch();
        const qint64 start = midnight + qBound(0, spec.dayStart, 86399);
        // Records never run into the next day's file: a start of 80000 s with 10000 s wanted ends
        // after 6400 s.
        const qint64 end = qMin(midnight + 86400, start + spec.secondsPerDay);
        for (int g = 1; g <= spec.gauges; ++g) {
            std::vector<qint64> times;
            // Each gauge starts 3 s after the one before, so that their times differ. The interval
            // has to be above zero or the loop would not end. With 1800 s and an interval of 10
            // the times run from 3 to 1793 s after the start, 180 records; the wave then leaves
            // out those in its gaps.
            for (qint64 t = start + 3 * g; t < end; t += spec.interval)
                if (!spec.wave || jobTreeWaveHasRecord(g, t))
                    times.push_back(t);
            const QString folder = QStringLiteral("%1/gauges/%2/%3").arg(data, day, gaugeKey(g));
            const bool wave = spec.wave;
            auto calc = [g, wave](DataFile &file, qint64 t) {
                QByteArray payload;
                // The order of the puts has to follow CalcLayout, as nothing in the bytes
                // themselves names a field.
                put(payload, wave ? jobTreeWavePressure(g, t) : jobTreePressure(g, t));
                put(payload, wave ? jobTreeWaveTemperature(g, t) : jobTreeTemperature(g, t));
                payload.append(char(0));
                record(file, 5, payload);
            };
            if (!writeFile(folder + QStringLiteral("/calcData.gdf"), gaugeKey(g), quint32(start),
                           {&CalcLayout}, times, calc, error))
                return false;
            // Without extras a gauge has calcData.gdf alone.
            if (!spec.extras)
                continue;
            auto raw = [g](DataFile &file, qint64 t) {
                QByteArray payload;
                payload.append(char(g));
                put(payload, qint32(500000 + t % 100000));
                put(payload, qint32(700000 + t % 90000));
                // A fixed value, not computed from the record, so the field cannot serve to check
                // the content.
                put(payload, quint16(0xBEEF));
                payload.append(char(0));
                record(file, 210, payload);
            };
            if (!writeFile(folder + QStringLiteral("/rawData.gdf"), gaugeKey(g), quint32(start), {&RawLayout},
                           times, raw, error))
                return false;
            // At most the first three times get an error record. qMin keeps the end inside the
            // vector when a short day or a gap leaves fewer, even none.
            std::vector<qint64> errors(times.begin(), times.begin() + qMin<size_t>(3, times.size()));
            auto err = [](DataFile &file, qint64 t) {
                QByteArray payload;
                put(payload, qint32(t % 7));
                put(payload, qint32(42));
                put(payload, qint32(-1));
                record(file, 6, payload);
            };
            if (!writeFile(folder + QStringLiteral("/errData.gdf"), gaugeKey(g), quint32(start), {&ErrLayout},
                           errors, err, error))
                return false;
            // Only when no day moves to the card: this copy creates the day's folder there, and
            // moveDay would then refuse that day.
            if (g == 1 && d == 0 && spec.cardDays <= 0) {
                // The memory card holds its own copy of a raw file, as a move cut short leaves it.
                const QString original = folder + QStringLiteral("/rawData.gdf");
                const QString copy = QStringLiteral("%1/gauges/%2/slt1_adr1/rawData.gdf").arg(card, day);
                QDir().mkpath(QFileInfo(copy).absolutePath());
                // QFile::copy does not overwrite, so a copy from an earlier run would make it
                // fail.
                QFile::remove(copy);
                if (!QFile::copy(original, copy) || !keepModificationTime(original, copy)) {
                    *error = QStringLiteral("cannot copy %1 to the card").arg(original);
                    return false;
                }
            }
        }
        if (spec.extras) {
            std::vector<qint64> times;
            // Card and input records start at 7 s and ignore the wave's gaps; the system records
            // below start at 11 s.
            for (qint64 t = start + 7; t < end; t += spec.interval)
                times.push_back(t);
            auto line = [](DataFile &file, qint64 t) {
                QByteArray payload;
                put(payload, qint32(t));
                put(payload, 48.0f + float(t % 100) * 0.01f);
                put(payload, 12.5f + float(t % 50) * 0.1f);
                record(file, 90, payload);
            };
            if (!writeFile(QStringLiteral("%1/gaugecards/%2/slt1/rawData.gdf").arg(data, day),
                           QStringLiteral("GaugeCard"), quint32(start), {&LineLayout}, times, line, error))
                return false;
            auto input = [](DataFile &file, qint64 t) {
                QByteArray payload;
                // Runs from 4.0 to 19.0 with the time, while the next three inputs are constant.
                put(payload, 4.0f + float(t % 16));
                put(payload, 12.0f);
                put(payload, 25.0f); // out of range: empty cells
                put(payload, 0.2f);  // below range: empty cells
                // Spelling out float in the loop keeps each value at four bytes; the four columns
                // start at 10, 20, 30 and 40 and rise by 0, 1 or 2.
                for (float s : {10.0f, 20.0f, 30.0f, 40.0f})
                    put(payload, s + float(t % 3));
                record(file, 105, payload);
            };
            if (!writeFile(QStringLiteral("%1/inputs/%2/slt9/rawData.gdf").arg(data, day),
                           QStringLiteral("InputCard"), quint32(start), {&InputLayout}, times, input, error))
                return false;
            if (!spec.oddName.isEmpty() && d == 0)
                writeText(QStringLiteral("%1/gauges/%2/slt1_adr1/").arg(data, day) + spec.oddName, "odd\n");
        }
        std::vector<qint64> times;
        // Zero or a negative value means the system file follows the gauges' interval, which also
        // keeps the loop below moving forward.
        const int systemInterval = spec.systemInterval > 0 ? spec.systemInterval : spec.interval;
        for (qint64 t = start + 11; t < end; t += systemInterval)
            times.push_back(t);
        const bool cpu = spec.cpu;
        const bool changing = spec.changingSystem;
        auto system = [cpu, changing](DataFile &file, qint64 t) {
            // k is added to the fields so that they all change together when the step does.
            // Without changingSystem it is 0, and only TempAmbient varies, from 31.5 to 40.5 over
            // ten seconds.
            const int k = changing ? jobTreeSystemStep(t) : 0;
            QByteArray syst;
            put(syst, changing ? 31.5f + float(k) : 31.5f + float(t % 10));
            put(syst, 45.25f + float(k));
            put(syst, qint32(123456 + k));
            put(syst, 0.75f + float(k));
            syst.append(char(2 + k));
            record(file, 255, syst);
            QByteArray syex;
            put(syex, qint32(1000 + k));
            put(syex, qint32(2000 + k));
            put(syex, qint32(4000 + k));
            record(file, 254, syex);
            QByteArray sye2;
            put(sye2, 12.25f + float(k));
            put(sye2, 0.5f + float(k));
            put(sye2, 33.0f + float(k));
            put(sye2, quint16(3300 + k));
            sye2.append(char(5 + k));
            record(file, 252, sye2);
            if (cpu) {
                QByteArray sye3;
                put(sye3, 12.5f + float(k));
                put(sye3, 3.25f + float(k));
                // The one field that falls as k rises. At k = 0 the three loads add up to 100:
                // 12.5 + 3.25 + 84.25.
                put(sye3, 84.25f - float(k));
                record(file, 251, sye3);
            }
        };
        std::vector<const Layout *> layouts = {&SystLayout, &SyExLayout, &SyE2Layout};
        // The header has to declare type 251 exactly when the producer writes it, so both depend
        // on the same flag. With it each time carries four records, without it three.
        if (cpu)
            layouts.push_back(&SyE3Layout);
        if (!writeFile(QStringLiteral("%1/system/%2/systemData.gdf").arg(data, day), QStringLiteral("System"),
                       quint32(start), layouts, times, system, error))
            return false;
    }
    if (spec.thumbnails) {
        // The unit's own builder, day by day, before any day moves to the card.
        ThumbnailManager thumbnails;
        // The root and the archive are the same folder, so the thumbnails are built beside the day
        // files.
        thumbnails.setRootAndArchiveFolder(spec.root + QStringLiteral("/root/data"),
                                           spec.root + QStringLiteral("/root/data"));
        thumbnails.setJob(spec.job);
        for (int d = 0; d < spec.days; ++d)
            thumbnails.appendDayPasses(spec.firstDay.addDays(d).toString(QStringLiteral("yyyy-MM-dd")));
        // The builder counts its failures, so one check after the last day covers them all.
        if (thumbnails.writeFailures() > 0) {
            *error = QStringLiteral("cannot write the thumbnails of %1").arg(data);
            return false;
        }
        // The builder makes a thumbnails folder for every kind; those of kinds without data
        // stay empty and go again (rmdir leaves a folder that holds anything).
        for (const ThumbnailManager::Kind &kind : ThumbnailManager::kinds()) {
            const QString folder = data + QLatin1Char('/') + QLatin1String(kind.folder);
            // The inner folder has to go first, because its parent can be removed only once it is
            // empty.
            QDir().rmdir(folder + QStringLiteral("/thumbnails"));
            QDir().rmdir(folder);
        }
    }
    // The earliest days move first: cardDays = 1 of three days from 2025-11-29 puts only that day
    // on the card. A cardDays above days moves them all.
    for (int d = 0; d < spec.cardDays && d < spec.days; ++d) {
        const QDate date = spec.firstDay.addDays(d);
        if (!moveDay(spec, date, error))
            return false;
        // The card's diagnostics of that day: captures, and the gauge's bookkeeping of the
        // next capture, which a download skips.
        const QString diagnostics =
            QStringLiteral("%1/diagnostics/%2/").arg(card, date.toString(QStringLiteral("yyyy-MM-dd")));
        // Size and letter differ by day, 700 times D for the first and 701 times E for the second,
        // so that captures cannot be mistaken for one another.
        if (!writeText(diagnostics + QStringLiteral("slt1_adr1_%1.rec").arg(d),
                       QByteArray(700 + d, char('D' + d))) ||
            !writeText(diagnostics + QStringLiteral("slt1_adr1_nextFailure.txt"), "3\n") ||
            !writeText(diagnostics + QStringLiteral("slt1_adr1_nextDiagnostic.txt"), "4\n")) {
            *error = QStringLiteral("cannot write the card's diagnostics in %1").arg(diagnostics);
            return false;
        }
    }
    if (spec.cardDays > 0) {
        // An undated capture right in the card's diagnostics folder, and the move's backups of
        // the system log and the configuration, which have places of their own locally.
        if (!writeText(card + QStringLiteral("/diagnostics/startup.rec"), "startup capture\n") ||
            !writeText(card + QStringLiteral("/messages.txt"),
                       "2025-10-31 23:00:00 : an older log on the card\n") ||
            !writeText(card + QStringLiteral("/config/gauges/slt1_adr1/gauge.xml"),
                       "<gauge>card backup</gauge>\n")) {
            *error = QStringLiteral("cannot write the card's backups in %1").arg(card);
            return false;
        }
    }
    // Written after the moves, captures and backups, so that it includes them. Extras alone are
    // reason enough, since they may put the copied raw file on the card.
    if ((spec.extras || spec.cardDays > 0) && !writeCardListing(spec, error))
        return false;
    if (spec.bulkBytes > 0) {
        QByteArray bytes(spec.bulkBytes, Qt::Uninitialized);
        // The fixed seed gives the same sequence in every run, and random content hardly
        // compresses.
        QRandomGenerator random(1234);
        random.fillRange(reinterpret_cast<quint32 *>(bytes.data()), bytes.size() / 4);
        if (!writeText(spec.root + jobTreeBulkPath(spec), bytes))
            return false;
    }
    return true;
}

// Builds a whole unit tree in a scratch folder and then renames its files to the places
// LocalJobLayout gives them. The steps that can refuse the request come before the first change on
// disk, so a refused call leaves the data folder untouched.
bool writeLocalJobTree(const JobTreeSpec &spec, const QString &dataFolderText, const QString &serial,
                       QString *error)
{
    const QString dataFolder = QDir(dataFolderText).absolutePath();
    const QString jobFolder = LocalJobLayout::jobFolder(dataFolder, serial, spec.job);
    // A slash would add folder levels, and a job such as ".." would climb out of the serial's
    // folder; both are turned away here.
    if (!LocalJobLayout::isSafeLocalPath(jobFolder) || spec.job.contains(QLatin1Char('/')) ||
        serial.contains(QLatin1Char('/'))) {
        *error = QStringLiteral("not a plain job folder: %1").arg(jobFolder);
        return false;
    }
    // An existing job is never merged with a new one, so every file in the finished folder comes
    // from this call.
    if (QFileInfo::exists(jobFolder)) {
        *error = QStringLiteral("%1 exists already").arg(jobFolder);
        return false;
    }
    // Inside the data folder, so that every file moves by a rename.
    if (!QDir().mkpath(dataFolder)) {
        *error = QStringLiteral("cannot make %1").arg(dataFolder);
        return false;
    }
    // Removed with everything in it when the function returns, on success and on failure alike.
    // Files skipped below need no cleaning up for that reason.
    QTemporaryDir scratch(dataFolder + QStringLiteral("/.jobtree-XXXXXX"));
    if (!scratch.isValid()) {
        *error = QStringLiteral("cannot make a scratch folder in %1").arg(dataFolder);
        return false;
    }
    JobTreeSpec unit = spec;
    unit.root = scratch.path();
    if (!writeJobTree(unit, error))
        return false;
    // Internal storage first: a day on both keeps the internal copy.
    QStringList internal, card;
    // Sorts by storage: /root/ holds the data and the configuration, and the rest is the card
    // under /mmc/. Joining the lists in this order is what lets the internal copy win below.
    for (const QString &path : filesBelow(unit.root))
        (path.startsWith(unit.root + QStringLiteral("/root/")) ? internal : card) << path;
    for (const QString &path : internal + card) {
        // The path as the unit would report it, for example
        // /mmc/wellA/gauges/2025-11-29/slt1_adr1/calcData.gdf, which is the form localName is
        // given.
        const QString unitPath = path.mid(unit.root.size());
        const QString name = QFileInfo(unitPath).fileName();
        if (name.startsWith(QLatin1Char('.')))
            continue; // the unit's listings: bookkeeping a download keeps apart
        const QString local = LocalJobLayout::localName(unitPath, spec.job);
        // The card's backups of the log and the configuration, and the gauges' capture
        // counters, stay on the unit.
        const bool onCard = unitPath.startsWith(QStringLiteral("/mmc/"));
        // An empty name means the file has no local place. The other conditions apply to the card
        // alone, so the internal log and gauge.xml still come through while
        // slt1_adr1_nextFailure.txt does not.
        if (local.isEmpty() ||
            (onCard &&
             (local == QLatin1String("messages.txt") || local.startsWith(QLatin1String("config/")) ||
              (name.contains(QLatin1String("_next")) && name.endsWith(QLatin1String(".txt"))))))
            continue;
        const QString target = jobFolder + QLatin1Char('/') + local;
        // The earlier file stays. This is how the card's second copy of rawData.gdf is dropped;
        // QDir::rename would not replace the existing file anyway.
        if (QFileInfo::exists(target))
            continue;
        QDir().mkpath(QFileInfo(target).absolutePath());
        if (!QDir().rename(path, target)) {
            *error = QStringLiteral("cannot move %1 to %2").arg(path, target);
            return false;
        }
    }
    // These names do not come from the unit's tree; they are written directly. Gauge 2 gets
    // slt1_adr2.txt with the text G2, the same name its gauge.xml carries, and after a first
    // failure no further name is written.
    bool ok = writeText(jobFolder + QStringLiteral("/description.txt"), spec.job.toLatin1());
    for (int g = 1; g <= spec.gauges; ++g)
        ok = ok && writeText(QStringLiteral("%1/slt%2_adr%3.txt")
                                 .arg(jobFolder)
                                 .arg(spec.gaugeSlot)
                                 .arg(spec.firstAddress + g - 1),
                             "G" + QByteArray::number(g));
    if (!ok)
        *error = QStringLiteral("cannot write the names in %1").arg(jobFolder);
    return ok;
}
