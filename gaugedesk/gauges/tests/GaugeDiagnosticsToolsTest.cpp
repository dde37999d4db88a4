// The diagnostic analysis and correlation decoder tools offscreen: a capture in a job's
// diagnostics folder opened, drawn with its events and its gauge's COE found; a file that
// does not open; Decode all over a job's captures; the decoder tool's templates, coefficient
// files, loading and stepping.
#include "ConnectedUnit.h"
#include "DesktopTestEnvironment.h"
#include "GrabArtifact.h"

#include "CorrelationDecoderFPGA.h"
#include "DeskLog.h"
#include "DiagnosticTransfer.h"
#include "GaugeControllers.h"
#include "UserPrompt.h"
#include "wgtCorrelationDecoder.h"
#include "wgtDiagnosticAnalysis.h"
#include "wgtGraph.h"

#include <QtCore/QCryptographicHash>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QStandardPaths>
#include <QtCore/QtEndian>
#include <QtTest/QTest>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QProgressDialog>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QSlider>
#include <QtWidgets/QTableWidget>
#include <QtWidgets/QTreeWidget>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace
{
QByteArray le32(qint32 value)
{
    char bytes[4];
    qToLittleEndian(value, bytes);
    return QByteArray(bytes, 4);
}

QByteArray event(qint32 type, qint32 start, qint32 end, const QByteArray &text = QByteArray())
{
    return le32(type) + le32(start) + le32(end) + le32(text.size()) + text;
}

// A versioned capture of 2000 samples from sequence number 1000: a current that swings
// between two tones, a frame start, two bits, one character and a CRC error.
QByteArray capture()
{
    QByteArray bytes = le32(-1) + le32(1) + le32(2000) + le32(0) + le32(1000);
    for (int i = 0; i < 2000; ++i) {
        const double tone = (i / 200) % 2 ? 1219.17 : 609.585;
        const int current = 1200 + int(300 * std::sin(2 * M_PI * tone * i / 10000.0));
        const int voltage = 1500 + (i % 300 < 150 ? 40 : -40);
        bytes += le32(current << 16 | voltage);
    }
    bytes += event(2, 1100, -1) + event(17, 1110, -1) + event(16, 1118, -1) + event(18, 1200, 1310, "A") +
             event(201, 1500, -1);
    return bytes;
}

QString writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(bytes);
    return path;
}

TEST(DiagnosticTool, OpensAJobCaptureWithItsEventsAndCOE)
{
    const QString job =
        DesktopTest::freshFolder(QStringLiteral("diagnostic-job")) + QStringLiteral("/SN_1234/wellA");
    const QString coe =
        writeFile(job + QStringLiteral("/config/gauges/slt2_adr34/g34.coe"), "HXR\nG34\n34\n");
    const QString path =
        writeFile(job + QStringLiteral("/diagnostics/slt2_adr34_diagnostic-0.rec"), capture());

    wgtDiagnosticAnalysis tool;
    tool.resize(1200, 800);
    tool.openDiagnosticFile(path);
    ASSERT_EQ(tool.points().size(), 2000);
    ASSERT_EQ(tool.events().size(), 5);
    EXPECT_EQ(tool.findChild<QLineEdit *>(QStringLiteral("txtCOEFile"))->text(), coe);
    EXPECT_FLOAT_EQ(tool.samplesPerBit(), 10.0f);

    auto *current = tool.findChild<wgtGraph *>(QStringLiteral("plotCurrent"));
    auto *voltage = tool.findChild<wgtGraph *>(QStringLiteral("plotVoltage"));
    EXPECT_EQ(current->samples().size(), 2000);
    EXPECT_EQ(voltage->samples().size(), 2000);
    EXPECT_FALSE(current->paintSuppressed);
    const QList<GraphMarker> &markers = current->markers();
    // Frame start line, the "1" and "0" bit spans, 11 character markers, the CRC line.
    ASSERT_EQ(markers.size(), 1 + 2 + 11 + 1);
    EXPECT_EQ(markers[0].kind, int(GraphMarker::Line));
    EXPECT_EQ(markers[0].text, QStringLiteral("FrameStart"));
    EXPECT_EQ(markers[1].text, QStringLiteral("1"));
    EXPECT_EQ(markers[1].start, 100);
    EXPECT_EQ(markers[1].end, 109);
    EXPECT_EQ(markers[1].colour, QColor(127, 127, 255));
    EXPECT_EQ(markers[1].fillColour, QColor(0, 0, 180, 200));
    EXPECT_EQ(markers[2].start, 109);
    EXPECT_EQ(markers[2].end, 117);
    EXPECT_EQ(markers[2].fillColour, QColor(60, 60, 180, 200));
    EXPECT_EQ(markers[3].text, QStringLiteral("S"));
    EXPECT_EQ(markers[3].start, 200);
    EXPECT_EQ(markers[3].end, 210);
    EXPECT_EQ(markers[4].text, QStringLiteral("A"));
    EXPECT_EQ(markers.last().text, QStringLiteral("ErrorCRC"));
    EXPECT_EQ(markers.last().start, 500);
    auto *roc = tool.findChild<QTreeWidget *>(QStringLiteral("treeROC"));
    ASSERT_EQ(roc->topLevelItemCount(), 1);
    EXPECT_EQ(roc->topLevelItem(0)->text(0), QStringLiteral("200"));
    EXPECT_EQ(roc->topLevelItem(0)->text(1), QStringLiteral("A"));

    // The voltage graph's window carries the current graph with it.
    voltage->zoom(1000, 300);
    emit voltage->zoomEvent(1000, 300);
    EXPECT_EQ(current->viewOffset(), 1000);
    EXPECT_EQ(current->viewWidth(), 300);
    voltage->zoom(0, 2000);
    current->zoom(0, 2000);
    DesktopTest::saveGrab(&tool, QStringLiteral("diagnostic_tool_capture"));

    // "Filter" correlates the current with the fast tone into the voltage trace.
    tool.on_btnFilter_clicked();
    EXPECT_EQ(tool.points()[7].voltage, 0.0f);
    EXPECT_NE(tool.points()[300].voltage, 0.0f);
    DesktopTest::saveGrab(&tool, QStringLiteral("diagnostic_tool_filtered"));
}

// The unit's captures listed and fetched through the line's card: the list asks index after
// index, View asks the digest, then block after block until the capture opens.
class DiagnosticFetch : public ConnectedUnitTest
{
};

TEST_F(DiagnosticFetch, ACaptureOfTheUnitIsListedFetchedBlockByBlockAndOpened)
{
    unit.send(MESSAGE_GET_SYSTEM_INFO, "iSSS", 7, "1234", "v3.32", "rig");
    unit.send(MESSAGE_GET_JOB, "S", "wellA");
    cardList({0, 0, qint32(CardType::GaugeDriver)});
    auto *line = qobject_cast<GaugeDriverCardController *>(connection->controllerForSlot(3));
    ASSERT_NE(line, nullptr);
    unit.send(MESSAGE_GET_GAUGE_LIST_FOR_CARD, "cA", 3, std::vector<qint32>{34});
    sync();
    ASSERT_EQ(line->gauges.size(), 1);

    const auto asked = [&](int command, size_t from) {
        std::vector<std::vector<int>> list;
        for (size_t i = from; i < unit.received.size(); ++i) {
            const Message &m = *unit.received[i];
            if (m.command() != command)
                continue;
            std::vector<int> values{m.parameterAsInt8(0), m.parameterAsInt16(1), m.parameterAsInt16(2)};
            if (std::strcmp(m.formatString(), "cssii") == 0)
                values.insert(values.end(), {m.parameterAsInt32(3), m.parameterAsInt32(4)});
            else
                EXPECT_STREQ(m.formatString(), "css");
            list.push_back(values);
        }
        return list;
    };
    wgtDiagnosticAnalysis tool;
    tool.setCardController(line);
    size_t from = unit.received.size();
    tool.setGauges(line->gauges);
    ASSERT_TRUE(unit.waitFor(MESSAGE_GET_DIAGNOSTIC_FILE_LENGTH));
    EXPECT_EQ(asked(MESSAGE_GET_DIAGNOSTIC_FILE_LENGTH, from), (std::vector<std::vector<int>>{{3, 34, 0}}));

    const QByteArray file = capture();
    unit.send(MESSAGE_GET_DIAGNOSTIC_FILE_LENGTH, "cssii", 3, 34, 0, int(file.size()), 1700000000);
    ASSERT_TRUE(unit.waitFor(MESSAGE_GET_DIAGNOSTIC_FILE_LENGTH, 2));
    EXPECT_EQ(asked(MESSAGE_GET_DIAGNOSTIC_FILE_LENGTH, from),
              (std::vector<std::vector<int>>{{3, 34, 0}, {3, 34, 1}}));
    ASSERT_EQ(tool.entries().size(), 1);

    from = unit.received.size();
    tool.findChild<QTableWidget *>(QStringLiteral("tableWidget"))->selectRow(0);
    tool.on_btnView_clicked();
    ASSERT_TRUE(unit.waitFor(MESSAGE_GET_DIAGNOSTIC_FILE_HASH));
    EXPECT_EQ(asked(MESSAGE_GET_DIAGNOSTIC_FILE_HASH, from),
              (std::vector<std::vector<int>>{{3, 34, 0, 0, int(file.size())}}));
    const QByteArray digest = QCryptographicHash::hash(file, QCryptographicHash::Md5);
    unit.send(MESSAGE_GET_DIAGNOSTIC_FILE_HASH, "cssiiB", 3, 34, 0, 0, int(file.size()), digest);

    std::vector<std::vector<int>> blocks;
    for (int offset = 0; offset < file.size(); offset += DiagnosticTransfers::BlockSize) {
        const int length = qMin(DiagnosticTransfers::BlockSize, int(file.size()) - offset);
        blocks.push_back({3, 34, 0, offset, length});
        ASSERT_TRUE(unit.waitFor(MESSAGE_GET_DIAGNOSTIC_FILE_DATA, int(blocks.size()))) << offset;
        unit.send(MESSAGE_GET_DIAGNOSTIC_FILE_DATA, "cssiiB", 3, 34, 0, offset, length,
                  file.mid(offset, length));
    }
    ASSERT_TRUE(waitUntil([&] { return tool.points().size() == 2000; }));
    EXPECT_EQ(asked(MESSAGE_GET_DIAGNOSTIC_FILE_DATA, from), blocks);
    EXPECT_EQ(tool.currentFile(), tool.captureFolder() + QStringLiteral("/slt3_adr34_diagnostic-0.rec"));
}

TEST(DiagnosticTool, MissingFileAndUnparsableCOE)
{
    UserPrompt::Script script;
    wgtDiagnosticAnalysis tool;
    tool.openDiagnosticFile(QStringLiteral("/nonexistent/slt1_adr2_diagnostic-0.rec"));
    ASSERT_EQ(script.asked(UserPrompt::Kind::Critical).size(), 1);
    EXPECT_EQ(script.asked(UserPrompt::Kind::Critical)[0].title, QStringLiteral("Failed To Open File"));
    EXPECT_FALSE(tool.findChild<wgtGraph *>(QStringLiteral("plotCurrent"))->paintSuppressed);

    const QString junk =
        writeFile(DesktopTest::freshFolder(QStringLiteral("coe")) + QStringLiteral("/junk.COE"), "nothing");
    script.answer(UserPrompt::Kind::OpenFile, QString(), junk);
    tool.on_btnBrowseCOE_clicked();
    ASSERT_EQ(script.asked(UserPrompt::Kind::Critical).size(), 2);
    EXPECT_EQ(script.asked(UserPrompt::Kind::Critical)[1].text,
              QStringLiteral("Failed to parse the selected COE file!"));
    const QString good =
        writeFile(DesktopTest::freshFolder(QStringLiteral("coe-good")) + QStringLiteral("/g.COE"),
                  "HXR\nG40\n40\nHXR K240\n");
    script.answer(UserPrompt::Kind::OpenFile, QString(), good);
    tool.on_btnBrowseCOE_clicked();
    EXPECT_EQ(script.asked(UserPrompt::Kind::Critical).size(), 2);
    EXPECT_EQ(tool.findChild<QLineEdit *>(QStringLiteral("txtCOEFile"))->text(), good);

    // The current file lies in no capture folder: Decode all does nothing.
    const int asks = script.asked().size();
    tool.on_btnDecodeAllDiagnostics_clicked();
    EXPECT_FALSE(tool.decodingAll());
    EXPECT_EQ(script.asked().size(), asks);
}

// Decode all: every capture of every sub-folder of the job's capture folder is opened and
// processed in name order (ignoring case); the CSV holds its header while the run lasts and
// is gone at its end; each different box is shown once, not once per file.
TEST(DiagnosticTool, DecodeAllOpensEveryCaptureInOrderAndDropsTheCsv)
{
    const QString job =
        DesktopTest::freshFolder(QStringLiteral("decode-all")) + QStringLiteral("/SN_1234/wellA");
    const QString folder = job + QStringLiteral("/diagnostics");
    const QString current = writeFile(folder + QStringLiteral("/slt2_adr34_diagnostic-0.rec"), capture());
    const QStringList expected{
        writeFile(folder + QStringLiteral("/Line1/slt2_adr34_diagnostic-0.rec"), capture()),
        writeFile(folder + QStringLiteral("/Line1/slt2_adr34_diagnostic-1.rec"), capture()),
        writeFile(folder + QStringLiteral("/line2/slt3_adr5_diagnostic-0.rec"), capture()),
    };
    const QString csv = folder + QStringLiteral("/decodedDiagnostics.csv");

    QStringList opened;
    const DeskLog::Handler previous = DeskLog::setHandler([&](const QString &line) {
        if (line.startsWith(QLatin1String("Process diagnostic file: ")))
            opened << line.mid(25);
    });
    UserPrompt::Script script;
    wgtDiagnosticAnalysis tool;
    tool.openDiagnosticFile(current);
    tool.on_btnDecodeAllDiagnostics_clicked();
    ASSERT_TRUE(tool.decodingAll());
    QFile header(csv);
    ASSERT_TRUE(header.open(QIODevice::ReadOnly)) << "no CSV while the run lasts";
    EXPECT_EQ(header.readAll(), QByteArray("Date,Pressure,Temperature\n"));
    header.close();
    tool.on_btnDecodeAllDiagnostics_clicked(); // a second press while running starts nothing
    EXPECT_TRUE(waitUntil([&] { return !tool.decodingAll(); }, 20000));
    DeskLog::setHandler(previous);

    EXPECT_EQ(opened, expected);
    EXPECT_EQ(tool.currentFile(), expected.last());
    EXPECT_FALSE(QFile::exists(csv));
    const QList<UserPrompt::Asked> boxes = script.asked(UserPrompt::Kind::Critical);
    ASSERT_EQ(boxes.size(), 1) << "one box per file";
    EXPECT_EQ(boxes[0].title, QStringLiteral("Coefficients Error"));
    EXPECT_EQ(boxes[0].text, QStringLiteral("Failed to load coefficients file!"));
}

// Cancel stops before the next capture, and the CSV still goes; a tool closed during a run
// takes the CSV with it.
TEST(DiagnosticTool, DecodeAllCancelledOrClosedLeavesNoCsv)
{
    const QString folder =
        DesktopTest::freshFolder(QStringLiteral("decode-all-cancel")) + QStringLiteral("/job/failures");
    const QString current = writeFile(folder + QStringLiteral("/slt1_adr1_failure.rec"), capture());
    for (int i = 0; i < 6; ++i)
        writeFile(folder + QStringLiteral("/gauge/slt1_adr1_diagnostic-%1.rec").arg(i), capture());
    const QString csv = folder + QStringLiteral("/decodedDiagnostics.csv");

    UserPrompt::Script script;
    {
        wgtDiagnosticAnalysis tool;
        tool.openDiagnosticFile(current);
        tool.on_btnDecodeAllDiagnostics_clicked();
        ASSERT_TRUE(tool.decodingAll());
        auto *progress = tool.findChild<QProgressDialog *>(QStringLiteral("decodeAllProgress"));
        ASSERT_NE(progress, nullptr);
        auto *cancel = progress->findChild<QPushButton *>();
        ASSERT_NE(cancel, nullptr);
        cancel->click();
        EXPECT_TRUE(waitUntil([&] { return !tool.decodingAll(); }, 20000));
        EXPECT_EQ(tool.currentFile(), current) << "a capture was opened after Cancel";
        EXPECT_FALSE(QFile::exists(csv));
    }
    {
        auto *tool = new wgtDiagnosticAnalysis;
        tool->openDiagnosticFile(current);
        tool->on_btnDecodeAllDiagnostics_clicked();
        ASSERT_TRUE(QFile::exists(csv));
        delete tool;
        EXPECT_FALSE(QFile::exists(csv));
    }
}

// "Load local file" offers ".rec" files; a capture with transitions is opened and then said to be
// read only in part, one without them is not.
TEST(DiagnosticTool, LocalFileChooserOffersRecFiles)
{
    const QString folder = DesktopTest::freshFolder(QStringLiteral("local-captures"));
    QByteArray withTransitions = capture();
    qToLittleEndian<qint32>(4, withTransitions.data() + 12);
    withTransitions.insert(20 + 4 * 2000, "\x05\x06\x07\x08", 4);
    const struct {
        const char *name;
        QByteArray bytes;
        int boxes;
    } cases[] = {{"plain.rec", capture(), 0}, {"transitions.rec", withTransitions, 1}};
    for (const auto &c : cases) {
        UserPrompt::Script script;
        wgtDiagnosticAnalysis tool;
        const QString path = writeFile(folder + QLatin1Char('/') + QLatin1String(c.name), c.bytes);
        script.answer(UserPrompt::Kind::OpenFile, QStringLiteral("Select REC File"), path);
        tool.on_btnLoadLocalFile_clicked();
        const QList<UserPrompt::Asked> asked = script.asked(UserPrompt::Kind::OpenFile);
        ASSERT_EQ(asked.size(), 1) << c.name;
        EXPECT_EQ(asked[0].choices, QStringList{QStringLiteral("*.rec")}) << c.name;
        EXPECT_EQ(tool.currentFile(), path) << c.name;
        EXPECT_EQ(tool.points().size(), 2000) << c.name;
        const QList<UserPrompt::Asked> boxes = script.asked(UserPrompt::Kind::Information);
        ASSERT_EQ(boxes.size(), c.boxes) << c.name;
        if (c.boxes) {
            EXPECT_EQ(boxes[0].title, QStringLiteral("New REC Version"));
        }
    }
}

// A decoder's reports become rows of "Decoded bits"; its events also join the tool's events.
TEST(DiagnosticTool, DecoderReportsAreListed)
{
    wgtDiagnosticAnalysis tool;
    const auto event = [](qint32 type, qint32 start, qint32 end, const char *text) {
        DataEvent e;
        e.construct(type, start, end, QString::fromLatin1(text));
        return e;
    };
    tool.debugText(nullptr, QStringLiteral("sync lost"));
    tool.stateChange(nullptr, 3);
    tool.decodedBits(nullptr, 0x5, 3, nullptr);
    tool.decodedFrame(nullptr, nullptr);
    tool.mnemonic(nullptr, 7, QStringLiteral("G1P"), 1.5f);
    tool.dataEvent(nullptr, event(DataEvent::ErrorCRC, 50, 50, ""));
    tool.dataEvent(nullptr, event(DataEvent::Message, 10, 20, "hi"));
    tool.dataEvent(nullptr, event(77, 5, -1, ""));
    const QStringList expected[] = {{"debugText", "", "sync lost"},
                                    {"stateChange", "", "3"},
                                    {"dataEvent", "50", "ErrorCRC"},
                                    {"dataEvent", "10:20", "Message : \"hi\""},
                                    {"dataEvent", "5:-1", "?(77)"}};
    auto *table = tool.findChild<QTableWidget *>(QStringLiteral("table"));
    ASSERT_EQ(table->rowCount(), int(std::size(expected)));
    for (int row = 0; row < table->rowCount(); ++row)
        for (int column = 0; column < 3; ++column)
            EXPECT_EQ(table->item(row, column)->text(), expected[row][column]) << row << "," << column;
    ASSERT_EQ(tool.events().size(), 3);
    EXPECT_EQ(tool.events()[1].text(), QStringLiteral("hi"));
}

TEST(CorrelationTool, TemplatesLoadingAndSteps)
{
    wgtCorrelationDecoder tool;
    tool.resize(862, 600);
    const int expected[6] = {265, 159, 212, 106, 1, 1};
    for (int channel = 0; channel < 6; ++channel)
        EXPECT_EQ(tool.decoder()->tapCount(channel), expected[channel]) << "channel " << channel;
    const QString data = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    for (int channel = 0; channel < 4; ++channel) {
        QFile file(QStringLiteral("%1/_coeffs%2.csv").arg(data).arg(channel));
        if (channel == 3) {
            EXPECT_FALSE(file.exists());
            continue;
        }
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QList<QByteArray> lines = file.readAll().split('\n');
        EXPECT_EQ(lines.size() - 1, expected[channel]);
        EXPECT_TRUE(lines[0].startsWith("0,"));
    }

    const QString path = writeFile(DesktopTest::freshFolder(QStringLiteral("correlation")) +
                                       QStringLiteral("/slt2_adr34_diagnostic-1.rec"),
                                   capture());
    tool.findChild<QLineEdit *>(QStringLiteral("txtFilename"))->setText(path);
    tool.on_btnLoad_clicked();
    ASSERT_EQ(tool.rawLength(), 2000);
    for (int trace : {0, 2, 3, 4, 5, 6, 7})
        EXPECT_EQ(tool.steps().trace(trace).size(), 2000) << "trace " << trace;
    EXPECT_TRUE(tool.steps().trace(1).isEmpty());
    EXPECT_EQ(tool.findChild<QSlider *>(QStringLiteral("hslStart"))->maximum(), 1999);
    auto *correlator = tool.findChild<wgtGraph *>(QStringLiteral("plotCorrelator"));
    ASSERT_EQ(correlator->samples().size(), 2000);
    EXPECT_EQ(correlator->samples()[0], float(tool.steps().trace(2)[10])); // "low" shifted by 10
    tool.findChild<QComboBox *>(QStringLiteral("comboBox"))->setCurrentIndex(0);
    EXPECT_EQ(correlator->samples()[0], float(tool.steps().trace(0)[0]));

    auto *start = tool.findChild<QLineEdit *>(QStringLiteral("txtStart"));
    start->setText(QStringLiteral("150"));
    QTest::keyClick(start, Qt::Key_Return);
    EXPECT_EQ(tool.steps().position(), 150);
    tool.findChild<QComboBox *>(QStringLiteral("comboBox"))->setCurrentIndex(2);
    tool.on_btnFindSync_clicked();
    tool.on_btnFindFrame_clicked();
    const QString log = tool.findChild<QPlainTextEdit *>(QStringLiteral("textResults"))->toPlainText();
    EXPECT_TRUE(log.contains(QStringLiteral("Loaded 2000 samples"))) << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("FRAME"))) << log.toStdString();
    DesktopTest::saveGrab(&tool, QStringLiteral("correlation_tool_loaded"));
}
} // namespace
