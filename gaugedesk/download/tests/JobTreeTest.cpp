// gdf-jobtree's local jobs: the job as a download leaves it in a data folder, the unit's system
// field names, the system interval, monthly thumbnails, and the wave with its gaps and spikes.
#include "JobTree.h"

#include "DataFile.h"

#include <QtCore/QDir>
#include <QtCore/QDirIterator>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <QtCore/QtEndian>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace
{
QStringList filesBelow(const QString &folder)
{
    QStringList files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << it.next().mid(folder.size() + 1);
    files.sort();
    return files;
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The field names of the record type of that id, from a data file's header.
QStringList fieldNames(const QByteArray &header, int id)
{
    const int types = int(qFromLittleEndian<quint32>(header.constData() + 76));
    for (int i = 0; i < types; ++i) {
        const char *entry = header.constData() + 80 + i * 1024;
        if (quint8(entry[31]) != id)
            continue;
        QStringList names;
        for (int f = 0; f < quint8(entry[33]); ++f)
            names << QString::fromLatin1(entry + 34 + f * 16);
        return names;
    }
    return {};
}

struct Record {
    quint32 time;
    QByteArray bytes; // type byte first
};

// Every data record of a file with the time it stands under.
QVector<Record> records(const QString &path, QByteArray *header = nullptr)
{
    QVector<Record> out;
    DataFile file(QStringLiteral("test"));
    if (!file.open(path))
        return out;
    if (header)
        *header = file.header();
    file.seekToFirstRecord();
    char buffer[DataFile::MinimumReadBuffer];
    DataFileRecord::Type id;
    quint32 time = file.creationTime(); // the first steps count from the creation time
    for (int n; (n = file.readRecord(buffer, sizeof buffer, id)) > 0;) {
        if (id == 1)
            time = qFromLittleEndian<quint32>(buffer + 1);
        else if (id == 2)
            time += qint8(buffer[1]);
        else if (id == 3)
            time += qFromLittleEndian<qint16>(buffer + 1);
        else
            out.append({time, QByteArray(buffer, n)});
    }
    return out;
}

float floatAt(const QByteArray &bytes, int offset)
{
    float value;
    std::memcpy(&value, bytes.constData() + offset, 4);
    return value;
}
} // namespace

TEST(JobTree, ALocalJobLiesAsADownloadLeavesIt)
{
    QTemporaryDir dir;
    const QString data = dir.path() + QStringLiteral("/data");
    JobTreeSpec spec;
    spec.firstDay = QDate(2025, 11, 29);
    spec.days = 3;
    spec.secondsPerDay = 1800;
    spec.interval = 10;
    spec.systemInterval = 60;
    spec.cardDays = 1;
    QString error;
    ASSERT_TRUE(writeLocalJobTree(spec, data, QStringLiteral("42"), &error)) << error.toStdString();
    const QString job = data + QStringLiteral("/SN_42/wellA");
    const QStringList files = filesBelow(job);
    for (const char *expected :
         {"gauges/2025-11-29/slt1_adr1/calcData.gdf", "gauges/2025-12-01/slt1_adr2/errData.gdf",
          "gaugecards/2025-11-30/slt1/rawData.gdf", "inputs/2025-11-29/slt9/rawData.gdf",
          "system/2025-11-29/systemData.gdf", "system/2025-12-01/systemData.gdf",
          "gauges/thumbnails/2025-11-slt1_adr1.gdt", "gauges/thumbnails/2025-12-slt1_adr2.gdt",
          "gaugecards/thumbnails/2025-12-slt1.gdt", "inputs/thumbnails/2025-11-slt9.gdt",
          "system/thumbnails/2025-11.gdt", "system/thumbnails/2025-12.gdt",
          "diagnostics/2025-11-29/slt1_adr1_0.rec", "messages.txt", "config/gauges/slt1_adr1/gauge.xml",
          "config/modbus.xml", "description.txt", "slt1_adr1.txt", "slt1_adr2.txt"})
        EXPECT_TRUE(files.contains(QLatin1String(expected))) << expected;
    for (const QString &file : files) {
        EXPECT_FALSE(QFileInfo(file).fileName().startsWith(QLatin1Char('.'))) << file.toStdString();
        EXPECT_FALSE(file.contains(QLatin1String("_next"))) << file.toStdString();
        EXPECT_FALSE(file.endsWith(QLatin1String(".thumb"))) << file.toStdString();
    }
    // The card's own log stays on the unit: the job's log is the internal one.
    EXPECT_TRUE(readAll(job + QStringLiteral("/messages.txt")).contains("Unit started"));
    EXPECT_EQ(readAll(job + QStringLiteral("/description.txt")), "wellA");
    EXPECT_EQ(readAll(job + QStringLiteral("/slt1_adr2.txt")), "G2");
    // Nothing else is left in the data folder.
    EXPECT_EQ(QDir(data).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{"SN_42"});

    // The system file: the unit's field names, one group of records a minute.
    QByteArray header;
    const QVector<Record> system =
        records(job + QStringLiteral("/system/2025-11-30/systemData.gdf"), &header);
    EXPECT_EQ(fieldNames(header, 255),
              (QStringList{"TempAmbient", "TempCore", "FreeMemory", "CPULoad", "Connections"}));
    EXPECT_EQ(fieldNames(header, 254), (QStringList{"DiskFree", "CardFree", "CardSize"}));
    EXPECT_EQ(fieldNames(header, 252),
              (QStringList{"SysVoltage", "SysCurrent", "SysTemp", "SysAPVCC", "SysFlags"}));
    EXPECT_EQ(fieldNames(header, 251), (QStringList{"CpuUser", "CpuSystem", "CpuIdle"}));
    int syst = 0;
    for (const Record &r : system)
        syst += quint8(r.bytes.at(0)) == 255;
    EXPECT_EQ(syst, 30);
    // The gauges keep their own interval.
    EXPECT_EQ(records(job + QStringLiteral("/gauges/2025-11-30/slt1_adr1/calcData.gdf")).size(), 180);
    // A month thumbnail is a data file with the day file's record types.
    QByteArray thumbnailHeader;
    records(job + QStringLiteral("/gauges/thumbnails/2025-11-slt1_adr1.gdt"), &thumbnailHeader);
    EXPECT_EQ(fieldNames(thumbnailHeader, 5), (QStringList{"Pressure", "Temperature", "Status"}));

    // A job folder that exists, and names that would leave the data folder, are refused.
    EXPECT_FALSE(writeLocalJobTree(spec, data, QStringLiteral("42"), &error));
    EXPECT_FALSE(writeLocalJobTree(spec, data, QStringLiteral("a/b"), &error));
    JobTreeSpec climbing = spec;
    climbing.job = QStringLiteral("..");
    EXPECT_FALSE(writeLocalJobTree(climbing, data, QStringLiteral("43"), &error));
    EXPECT_FALSE(QFileInfo::exists(dir.path() + QStringLiteral("/SN_43")));
}

TEST(JobTree, TheWaveDriftsHasNoiseSpikesAndGapsAndTheFilesHoldIt)
{
    // Over 90 days at 1 Hz: gaps of minutes and of hours, single-sample spikes, a drift.
    int missing = 0, spikes = 0, longestGap = 0, gap = 0;
    const qint64 start = 1735689600; // 2025-01-01
    float previous = jobTreeWavePressure(1, start);
    for (qint64 t = start + 1; t < start + 90 * 86400; ++t) {
        if (!jobTreeWaveHasRecord(1, t)) {
            ++missing;
            longestGap = qMax(longestGap, ++gap);
            continue;
        }
        gap = 0;
        const float value = jobTreeWavePressure(1, t);
        spikes += std::fabs(value - previous) > 200.0f;
        previous = value;
    }
    EXPECT_GT(missing, 3600);
    EXPECT_LT(missing, 90 * 86400 / 10);
    EXPECT_GE(longestGap, 3 * 3600);
    EXPECT_GT(spikes, 100); // each spike shows as a step up and a step down
    EXPECT_NEAR(jobTreeWavePressure(1, start + 365 * 86400) - jobTreeWavePressure(1, start), 292.0, 60.0);
    EXPECT_NE(jobTreeWavePressure(1, start), jobTreeWavePressure(2, start));

    // The tool writes exactly the wave: values at their times, none in a gap.
    QTemporaryDir dir;
    QProcess tool;
    tool.start(QStringLiteral(GDF_JOBTREE_PROGRAM),
               {QStringLiteral("--local"), dir.path(), QStringLiteral("--serial"), QStringLiteral("7"),
                QStringLiteral("--first"), QStringLiteral("2025-01-01"), QStringLiteral("--days"),
                QStringLiteral("1"), QStringLiteral("--interval"), QStringLiteral("1"),
                QStringLiteral("--system-interval"), QStringLiteral("30"), QStringLiteral("--wave"),
                QStringLiteral("--plain")});
    ASSERT_TRUE(tool.waitForFinished(120000));
    ASSERT_EQ(tool.exitCode(), 0) << tool.readAllStandardError().toStdString();
    const QVector<Record> calc =
        records(dir.path() + QStringLiteral("/SN_7/wellA/gauges/2025-01-01/slt1_adr1/calcData.gdf"));
    int expected = 0;
    for (qint64 t = start + 3; t < start + 86400; ++t)
        expected += jobTreeWaveHasRecord(1, t);
    ASSERT_EQ(calc.size(), expected);
    ASSERT_FALSE(calc.isEmpty());
    EXPECT_EQ(calc.first().time, quint32(start + 3));
    for (const Record &r : calc) {
        ASSERT_TRUE(jobTreeWaveHasRecord(1, r.time)) << r.time;
        ASSERT_EQ(floatAt(r.bytes, 1), jobTreeWavePressure(1, r.time));
        ASSERT_EQ(floatAt(r.bytes, 5), jobTreeWaveTemperature(1, r.time));
    }
    EXPECT_EQ(records(dir.path() + QStringLiteral("/SN_7/wellA/system/2025-01-01/systemData.gdf")).size(),
              2880 * 4);

    // Usage errors: no root and no data folder, both, an unknown word.
    for (const QStringList &arguments :
         {QStringList{}, QStringList{dir.path(), QStringLiteral("--local"), dir.path()},
          QStringList{QStringLiteral("--nope")}}) {
        QProcess bad;
        bad.start(QStringLiteral(GDF_JOBTREE_PROGRAM), arguments);
        ASSERT_TRUE(bad.waitForFinished(30000));
        EXPECT_NE(bad.exitCode(), 0) << arguments.join(QLatin1Char(' ')).toStdString();
    }
}
