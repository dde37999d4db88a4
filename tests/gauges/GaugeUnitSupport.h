// What the whole-unit gauge tests share: a temporary unit root made from a fixture, the
// card-rack simulator on a rack file, scada with the processes it starts, a bus client
// watching mnemonics, and the data files read back by read_gdf.py.
#pragma once

#include "FixtureTree.h"
#include "UnitTestSupport.h"

#include <gtest/gtest.h>

#include <QDate>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QtEndian>

#include <cmath>
#include <csignal>

namespace gaugeunit
{

// The "record TIME ID HEX" lines read_gdf.py prints for a data file: (time, id, bytes).
struct FileRecord {
    quint32 time;
    int id;
    QByteArray bytes;
};

inline QList<FileRecord> readBack(const QString &path)
{
    QList<FileRecord> records;
    QProcess reader;
    reader.start(QStringLiteral("python3"),
                 {QStringLiteral(READ_GDF_SCRIPT), QStringLiteral("--file"), path});
    if (!reader.waitForFinished(30000) || reader.exitCode() != 0)
        return records;
    for (const QByteArray &line : reader.readAllStandardOutput().split('\n')) {
        const QList<QByteArray> words = line.split(' ');
        if (words.size() == 4 && words[0] == "record")
            records.append({words[1].toUInt(), words[2].toInt(), QByteArray::fromHex(words[3])});
    }
    return records;
}

class GaugeUnitTest : public ::testing::Test
{
protected:
    void startUnit(const char *rackFile, const char *fixture = HXR_FIXTURE)
    {
        ASSERT_TRUE(unit.start());
        unit.enterEnvironment();
        ASSERT_TRUE(copyTree(QString::fromLatin1(fixture), unit.root() + QStringLiteral("/root")));
        QDir().mkpath(unit.root() + QStringLiteral("/sys/fsl_otp"));
        ASSERT_TRUE(writeFile(unit.root() + QStringLiteral("/sys/fsl_otp/HW_OCOTP_CUST1"), "0x00000064\n"));
        QDir().mkpath(unit.root() + QStringLiteral("/root/data"));
        ASSERT_TRUE(
            rack.start(unitBinDir() + QStringLiteral("/cardrack-sim"),
                       {QStringLiteral("--rack"), QStringLiteral(HXR_RACKS "/") + QLatin1String(rackFile),
                        QStringLiteral("--quiet")},
                       unit.environment(), -1, TestProcess::Capture::Nothing));
        ASSERT_EQ(rackControlWait(), true) << "the simulator did not come up";
        ASSERT_TRUE(bus.join(QStringLiteral("hxrunit")));
        ASSERT_TRUE(bus.want(QStringLiteral("MnemonicChanged.float")));
        ASSERT_TRUE(bus.watchDebug(QStringLiteral("System")));
        beforeScada();
        ASSERT_FALSE(::testing::Test::HasFatalFailure());
        ASSERT_TRUE(scada.start(unitBinDir() + QStringLiteral("/scada"), {}, unit.environment(), -1,
                                TestProcess::Capture::Nothing));
    }
    // What a test needs in place before scada starts (peers behind the unit's ports).
    virtual void beforeScada() {}
    void TearDown() override
    {
        if (scada.pid() > 0) {
            scada.signal(SIGTERM);
            scada.wait(15000);
        }
    }
    bool rackControlWait()
    {
        const long long deadline = testNowMs() + 15000;
        while (testNowMs() < deadline) {
            if (rackControl(unit.root(), "status").rfind("ok", 0) == 0)
                return true;
            bus.poll(50000);
        }
        return false;
    }
    std::string control(const std::string &command) { return rackControl(unit.root(), command); }
    // Waits for a published value of the mnemonic within tolerance of the wanted one.
    bool waitForValue(const char *name, float wanted, float tolerance, int timeoutMs)
    {
        return bus.waitForFloat(name, wanted, tolerance, timeoutMs);
    }
    QString dayFolder(const QString &kind, const QString &source) const
    {
        return QStringLiteral("%1/root/data/Default/%2/%3/%4/")
            .arg(unit.root(), kind, QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd")), source);
    }
    // Waits until the file holds the bytes.
    bool waitForFileText(const QString &path, const QByteArray &text, int timeoutMs)
    {
        const long long deadline = testNowMs() + timeoutMs;
        while (testNowMs() < deadline) {
            QFile file(path);
            if (file.open(QIODevice::ReadOnly) && file.readAll().contains(text))
                return true;
            bus.poll(200000);
        }
        return false;
    }

    // The diagnostic captures of one gauge, read back by the struct reader: (file, output).
    QList<QPair<QString, QByteArray>> readCaptures(int address, int *failures, int slot = 2)
    {
        QList<QPair<QString, QByteArray>> found;
        *failures = 0;
        const QDir folder(unit.root() + QStringLiteral("/root/data/Default/diagnostics"));
        for (const QString &name :
             folder.entryList({QStringLiteral("slt%1_adr%2_diagnostic-*.rec").arg(slot).arg(address)},
                              QDir::Files, QDir::Name)) {
            QProcess reader;
            reader.start(QStringLiteral("python3"), {QStringLiteral(READ_REC_SCRIPT), folder.filePath(name)});
            if (!reader.waitForFinished(30000) || reader.exitCode() != 0)
                ++*failures;
            found.append({name, reader.readAllStandardOutput()});
        }
        return found;
    }

    TestUnit unit;
    TestProcess rack;
    TestBusClient bus;
    TestProcess scada;
};

} // namespace gaugeunit
