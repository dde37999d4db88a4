// The capture reader against captures written by a Python generator in four forms, plain
// and through Debian's bzip2, and against the edge values of the format.
#include "CaptureReader.h"
#include "CaptureTestFiles.h"

#include <QtCore/QFile>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QTemporaryDir>
#include <QtCore/QtEndian>

#include <gtest/gtest.h>

namespace
{
QByteArray le32(qint32 value)
{
    char bytes[4];
    qToLittleEndian(value, bytes);
    return QByteArray(bytes, 4);
}

// form selects the layout the generator writes, and name becomes the file's name in the temporary
// folder. compressed adds a bzip2 pass and is also handed to the reader.
struct FormCase {
    const char *form;
    const char *name;
    bool compressed;
};

void PrintTo(const FormCase &c, std::ostream *out)
{
    *out << c.form << (c.compressed ? " bzip2" : "");
}

class GeneratedCapture : public ::testing::TestWithParam<FormCase>
{
};

// The generator writes a capture and a JSON file describing it; the capture is optionally
// compressed, read into memory and loaded, and the result is compared with the JSON field by
// field.
TEST_P(GeneratedCapture, ReadsWhatTheGeneratorWrote)
{
    const FormCase c = GetParam();
    QTemporaryDir dir;
    const QString path = dir.filePath(QString::fromLatin1(c.name));
    QString json;
    // The fixed seed asks for the same capture in each run. A failed generator ends the test here,
    // because the steps below need both of its files.
    ASSERT_TRUE(CaptureTestFiles::generate(QString::fromLatin1(c.form), path, 7, &json));
    QString file = path;
    if (c.compressed) {
        ASSERT_TRUE(CaptureTestFiles::bzip2(path, &file));
    }
    QFile expectFile(json);
    ASSERT_TRUE(expectFile.open(QIODevice::ReadOnly));
    const QJsonObject expect = QJsonDocument::fromJson(expectFile.readAll()).object();

    CaptureReader reader;
    // Compression and the sampler layout are separate flags, so the compressed sampler case sets
    // both.
    const CaptureLoad load =
        reader.load(CaptureTestFiles::read(file), c.compressed, QString(c.form) == "sampler");
    EXPECT_TRUE(load.show);
    EXPECT_FALSE(load.parseError);
    EXPECT_FALSE(load.noTransitions);
    EXPECT_EQ(load.versionedHeader, expect["versioned"].toBool());
    EXPECT_EQ(load.hasTransitions, expect["hasTransitions"].toBool());

    const QJsonArray points = expect["points"].toArray();
    // The sizes are asserted, not just expected, because the loops index the loaded lists by the
    // JSON's length.
    ASSERT_EQ(load.points.size(), points.size());
    for (int i = 0; i < points.size(); ++i) {
        const QJsonArray p = points[i].toArray();
        // The tolerances absorb rounding between the reader's values and the decimal text in the
        // JSON. Asserting stops at the first wrong point instead of reporting all that follow.
        ASSERT_NEAR(load.points[i].voltage, p[0].toDouble(), 1e-4) << "point " << i;
        ASSERT_NEAR(load.points[i].current, p[1].toDouble(), 1e-6) << "point " << i;
    }
    const QJsonArray transitions = expect["transitions"].toArray();
    ASSERT_EQ(load.transitions.size(), transitions.size());
    // The stored bytes may be signed chars: without the cast a transition of 200 could read as -56
    // and never match the JSON.
    for (int i = 0; i < transitions.size(); ++i)
        EXPECT_EQ(quint8(load.transitions[i]), transitions[i].toInt());
    const QJsonArray events = expect["events"].toArray();
    ASSERT_EQ(load.events.size(), events.size());
    for (int i = 0; i < events.size(); ++i) {
        const QJsonArray e = events[i].toArray();
        EXPECT_EQ(load.events[i].type(), e[0].toInt());
        EXPECT_EQ(load.events[i].start(), e[1].toInt());
        EXPECT_EQ(load.events[i].end(), e[2].toInt());
        EXPECT_EQ(load.events[i].text(), e[3].toString());
    }
}

INSTANTIATE_TEST_SUITE_P(Forms, GeneratedCapture,
                         ::testing::Values(FormCase{"unversioned", "slt1_adr2_diagnostic-0.rec", false},
                                           FormCase{"unversioned", "slt1_adr2_diagnostic-0.rec", true},
                                           FormCase{"versioned", "slt3_adr12_diagnostic-4.rec", false},
                                           FormCase{"versioned", "slt3_adr12_diagnostic-4.rec", true},
                                           FormCase{"sampler", "20240102030405.rec", false},
                                           FormCase{"sampler", "20240102030405.rec", true},
                                           FormCase{"blocks", "line.rec", false},
                                           FormCase{"blocks", "line.rec", true}),
                         [](const auto &info) {
                             // Each form occurs twice and GoogleTest needs unique names, so the
                             // suffix tells the pair apart, as in blocksPlain and blocksBzip2.
                             return std::string(info.param.form) +
                                    (info.param.compressed ? "Bzip2" : "Plain");
                         });

// An ordinary word is checked within a tolerance. The marker word has 0xFFFF in its upper half and
// must give exactly 0 and 63.9990234375, which is 65535 / 1024 and fits a float without rounding,
// so equality is right there.
TEST(CaptureWords, VoltageCurrentAndMarker)
{
    const CapturePoint p = capturePointFromWord(4095u << 16 | 2048u);
    EXPECT_NEAR(p.voltage, 60.40, 0.005);
    EXPECT_NEAR(p.current, 1.408, 0.0005);
    const CapturePoint marker = capturePointFromWord(0xFFFF0000u);
    EXPECT_EQ(marker.voltage, 0.0f);
    EXPECT_EQ(marker.current, 63.9990234375f);
}

// A new reader has seen no earlier 10s, so three of them ramp up as 2, 7 and 10. The history
// belongs to the reader and outlasts the call: the second buffer does not start the ramp again.
TEST(CaptureTransitions, SmoothingCarriesItsHistoryAcrossAGap)
{
    CaptureReader reader;
    QByteArray runs("\x0a\x0a\x0a", 3);
    reader.smoothTransitions(runs);
    EXPECT_EQ(runs, QByteArray("\x02\x07\x0a", 3));
    QByteArray gap("\xff\x0a", 2);
    reader.smoothTransitions(gap);
    // The gap stays; history stays at 10, so the next 10 smooths to 10.
    EXPECT_EQ(gap, QByteArray("\xff\x0a", 2));
}

TEST(CaptureTransitions, QuartzRunsAndOtherGaugesLevels)
{
    CaptureReader reader;
    QByteArray synthetic;
    // A run of n gives n four-byte words. For this gauge type the upper half of the first word is
    // 16 * 69 = 1104 at a run of 69, while a run of 70 already gives zero words only. expandRun
    // appends, hence the clear between the runs.
    ASSERT_TRUE(reader.expandRun(69, synthetic));
    ASSERT_EQ(synthetic.size(), 69 * 4);
    EXPECT_EQ(qFromLittleEndian<quint32>(synthetic.constData()) >> 16, 1104u);
    synthetic.clear();
    ASSERT_TRUE(reader.expandRun(70, synthetic));
    EXPECT_EQ(synthetic, QByteArray(70 * 4, '\0'));

    reader.setGaugeType(QStringLiteral("DOD quartz"));
    synthetic.clear();
    reader.expandRun(255, synthetic); // a gap resets the level
    reader.expandRun(2, synthetic);
    reader.expandRun(1, synthetic);
    // The gap takes 1024 words and the runs 2 and 1, so the runs start at words 1024 and 1026. The
    // upper halves are 1000 in the gap, then 1100 and 900: the level changes sides from one run to
    // the next.
    ASSERT_EQ(synthetic.size(), (1024 + 3) * 4);
    EXPECT_EQ(qFromLittleEndian<quint32>(synthetic.constData()), 0x03E80000u);
    EXPECT_EQ(qFromLittleEndian<quint32>(synthetic.constData() + 1024 * 4), 0x044C0000u);
    EXPECT_EQ(qFromLittleEndian<quint32>(synthetic.constData() + 1026 * 4), 0x03840000u);
}

TEST(CaptureBlocks, RawOnlyCaptureHasNoTransitionsUnlessLoadedFromSamples)
{
    QByteArray file = le32(qint32(CaptureReader::BlockMagic));
    // A block is a kind byte, a count and the data. Kind 0 carries raw samples, here two words.
    file += QByteArray(1, '\0') + le32(2) + le32(0x00100200) + le32(0x00200300);
    CaptureReader reader;
    CaptureLoad load = reader.load(file, false, false);
    // The method a new reader starts with takes its points from transitions. A file without them
    // is still shown, flagged and empty, and FromSamples then reads two points from the same
    // bytes.
    EXPECT_TRUE(load.noTransitions);
    EXPECT_TRUE(load.show);
    EXPECT_TRUE(load.points.isEmpty());
    reader.setLoadingMethod(CaptureReader::FromSamples);
    load = reader.load(file, false, false);
    EXPECT_FALSE(load.noTransitions);
    ASSERT_EQ(load.points.size(), 2);
    EXPECT_EQ(load.points[1].current, capturePointFromWord(0x00200300).current);
}

TEST(CaptureBlocks, EachLoadStartsWithAFreshHistory)
{
    QByteArray file = le32(qint32(CaptureReader::BlockMagic));
    // Kind 1 counts groups of four transition bytes, so a count of 1 covers these four.
    file += QByteArray(1, '\1') + le32(1) + QByteArray("\x0a\x0a\x0a\x0a", 4);
    CaptureReader reader;
    const int first = reader.load(file, false, false).points.size();
    EXPECT_EQ(first, 2 + 7 + 10 + 10);
    // The four 10s smooth to 2, 7, 10 and 10. If the history survived from the first load they
    // would stay at 10 each and give 40 points instead of 29.
    EXPECT_EQ(reader.load(file, false, false).points.size(), first);
}

TEST(CaptureRec, EventsShiftByTheFirstSequenceNumber)
{
    QByteArray file = le32(4) + le32(100);
    for (int i = 0; i < 4; ++i)
        file += le32(0x00100010 * (i + 1));
    const auto event = [](qint32 type, qint32 start, qint32 end, const QByteArray &text) {
        return le32(type) + le32(start) + le32(end) + le32(text.size()) + text;
    };
    // With 100 as the first sequence number, 102 becomes 2 and the open end -1 stays as it is. The
    // second event would start at -1 and the fourth would end at 4, one past the last of four
    // points, so both are dropped. The third becomes 1 to 3.
    file += event(1, 102, -1, "") + event(2, 99, 101, "early") + event(3, 101, 103, "x") +
            event(4, 103, 104, "past");
    const CaptureLoad load = CaptureReader().load(file, false, false);
    ASSERT_EQ(load.events.size(), 2);
    EXPECT_EQ(load.events[0].start(), 2);
    EXPECT_EQ(load.events[0].end(), -1);
    EXPECT_EQ(load.events[1].start(), 1);
    EXPECT_EQ(load.events[1].end(), 3);
    EXPECT_EQ(load.events[1].text(), QStringLiteral("x"));
}

TEST(CaptureRec, DecompressedOutputStopsAtTheLimit)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("big.rec"));
    {
        // The file object must go out of scope before bzip2 runs, so that all data is flushed and
        // the file closed.
        QFile big(path);
        ASSERT_TRUE(big.open(QIODevice::WriteOnly));
        const QByteArray zeros(1 << 20, '\0');
        // 65 chunks of 1 MiB make 68,157,440 zero bytes, which compress to very little. Passing
        // the limit has to discard everything, not return the part that fitted.
        for (int i = 0; i < 65; ++i)
            big.write(zeros);
    }
    QString compressed;
    ASSERT_TRUE(CaptureTestFiles::bzip2(path, &compressed));
    const CaptureLoad load = CaptureReader().load(CaptureTestFiles::read(compressed), true, false);
    EXPECT_TRUE(load.parseError);
    EXPECT_FALSE(load.show);
    EXPECT_TRUE(load.points.isEmpty());
}
} // namespace

// A capture file on disk: what its name and its reading give. A device that never ends (here
// /dev/zero behind a capture's name) is read only up to the limit.
TEST(CaptureFile, WhatAFileOnDiskGives)
{
    QTemporaryDir dir;
    // The file is closed when the lambda returns, so the reader finds the complete bytes under the
    // returned path.
    const auto write = [&](const char *name, const QByteArray &bytes) {
        QFile file(dir.filePath(QString::fromLatin1(name)));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size()) << name;
        return file.fileName();
    };
    const QByteArray words = le32(0x00100200) + le32(0x00200300) + le32(0x00300400);
    const QString endless = dir.filePath(QStringLiteral("slt1_adr1_endless.rec"));
    ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), endless));
    // The name decides how a file is read. The same three words are no capture in notes.txt, but
    // three headerless samples under the 14-digit name; the slt name needs the count and sequence
    // number in front.
    const struct {
        QString path;
        CaptureFileRead::Outcome outcome;
        int points;
    } cases[] = {
        {dir.filePath(QStringLiteral("slt1_adr1_diagnostic-9.rec")), CaptureFileRead::NotOpened, 0},
        {write("notes.txt", words), CaptureFileRead::NoCapture, 0},
        {write("slt1_adr1_diagnostic-0.rec", le32(3) + le32(100) + words), CaptureFileRead::Loaded, 3},
        {write("20240101120000.rec", words), CaptureFileRead::Loaded, 3},
        {endless, CaptureFileRead::TooLarge, 0},
    };
    for (const auto &c : cases) {
        CaptureReader reader;
        const CaptureFileRead read = readCaptureFile(c.path, reader);
        EXPECT_EQ(read.outcome, c.outcome) << c.path.toStdString();
        EXPECT_EQ(read.load.points.size(), c.points) << c.path.toStdString();
        if (c.outcome == CaptureFileRead::TooLarge) {
            // The reader has to go past the limit to notice that there is more, but by no more
            // than 64 KiB.
            EXPECT_GT(read.size, CaptureReader::MaximumBytes);
            EXPECT_LE(read.size, CaptureReader::MaximumBytes + 64 * 1024);
        }
    }
}
