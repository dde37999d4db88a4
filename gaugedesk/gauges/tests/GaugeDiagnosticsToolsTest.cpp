// The diagnostic analysis and correlation decoder tools offscreen: a capture in a job's
// diagnostics folder opened, drawn with its events and its gauge's COE found; a file that
// does not open; Decode all over a job's captures; the decoder tool's templates, coefficient
// files, loading and stepping.
#include "ConnectedUnit.h"
#include "DesktopTestEnvironment.h"
#include "GrabArtifact.h"

#include "CorrelationDecoderFPGA.h"
#include "CorrelationSteps.h"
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
#include <QtCore/QThreadPool>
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

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

// A versioned capture of 2000 samples (at least 600) from sequence number 1000: a current that
// swings between two tones, a frame start, two bits, one character and a CRC error.
QByteArray capture(int samples = 2000)
{
    QByteArray bytes = le32(-1) + le32(1) + le32(samples) + le32(0) + le32(1000);
    for (int i = 0; i < samples; ++i) {
        const double tone = (i / 200) % 2 ? 1219.17 : 609.585;
        const int current = 1200 + int(300 * std::sin(2 * M_PI * tone * i / 10000.0));
        const int voltage = 1500 + (i % 300 < 150 ? 40 : -40);
        bytes += le32(current << 16 | voltage);
    }
    bytes += event(2, 1100, -1) + event(17, 1110, -1) + event(16, 1118, -1) + event(18, 1200, 1310, "A") +
             event(201, 1500, -1);
    return bytes;
}

// Opens the capture and waits for the tool to have read it.
bool open(wgtDiagnosticAnalysis &tool, const QString &path)
{
    tool.openDiagnosticFile(path);
    return waitUntil([&] { return !tool.loadingCapture(); });
}

// Opens the capture, then starts Decode all from it; false when it did not start.
bool startDecodeAll(wgtDiagnosticAnalysis &tool, const QString &capture)
{
    if (!open(tool, capture))
        return false;
    tool.on_btnDecodeAllDiagnostics_clicked();
    return tool.decodingAll();
}

// The captures Decode all processes, from its log lines, while this lives.
class ProcessedCaptures
{
public:
    ProcessedCaptures()
        : m_previous(DeskLog::setHandler([this](const QString &line) {
              if (line.startsWith(QLatin1String("Process diagnostic file: ")))
                  m_paths << line.mid(25);
          }))
    {
    }
    ~ProcessedCaptures() { DeskLog::setHandler(m_previous); }
    QStringList paths() const { return m_paths; }

private:
    QStringList m_paths;
    DeskLog::Handler m_previous;
};

// Presses Cancel in Decode all's progress window; false without one.
bool cancelDecodeAll(wgtDiagnosticAnalysis &tool)
{
    auto *progress = tool.findChild<QProgressDialog *>(QStringLiteral("decodeAllProgress"));
    auto *cancel = progress ? progress->findChild<QPushButton *>() : nullptr;
    if (!cancel)
        return false;
    cancel->click();
    return true;
}

// A named pipe standing for a capture file: whoever reads it waits until the test lets the
// capture go (or 20 s have passed, so that a read on the test's own thread ends too).
class HeldCapture
{
public:
    HeldCapture(const QString &path, const QByteArray &bytes) : m_path(path), m_bytes(bytes)
    {
        QDir().mkpath(QFileInfo(path).path());
        QFile::remove(path);
        m_made = ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0;
        if (m_made)
            m_writer = std::thread([this] { write(); });
    }
    ~HeldCapture()
    {
        let();
        // A writer still waiting for a reader, or writing, gets one here and runs to its end.
        if (m_made) {
            const int fd = ::open(QFile::encodeName(m_path).constData(), O_RDONLY | O_NONBLOCK);
            if (fd >= 0) {
                ::fcntl(fd, F_SETFL, 0);
                char sink[4096];
                while (::read(fd, sink, sizeof sink) > 0) {
                }
                ::close(fd);
            }
        }
        if (m_writer.joinable())
            m_writer.join();
        ::unlink(QFile::encodeName(m_path).constData());
    }
    bool made() const { return m_made; }
    QString path() const { return m_path; }
    void let()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_let = true;
        }
        m_wake.notify_all();
    }
    // The capture went to the reader before let(): the reader held its caller all along.
    bool wentUnlet() const { return m_unlet; }

private:
    void write()
    {
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_unlet = !m_wake.wait_for(lock, std::chrono::seconds(20), [this] { return m_let; });
        }
        // Opening the pipe for writing waits until a reader opens it (the tool's read, or the
        // destructor's).
        const int fd = ::open(QFile::encodeName(m_path).constData(), O_WRONLY);
        if (fd < 0)
            return;
        for (qsizetype at = 0; at < m_bytes.size();) {
            const ssize_t n = ::write(fd, m_bytes.constData() + at, size_t(m_bytes.size() - at));
            if (n <= 0)
                break;
            at += n;
        }
        ::close(fd);
    }

    QString m_path;
    QByteArray m_bytes;
    bool m_made = false;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_let = false;
    std::atomic<bool> m_unlet{false};
    std::thread m_writer;
};

QString writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(bytes);
    return path;
}

// A capture with the decoder's marks as dense as in the unit's captures: a frame start at
// 1000, a bit every 50 samples and a character over every eleven bits.
QByteArray denseCapture(int samples, int *bits, int *characters)
{
    QByteArray bytes = le32(-1) + le32(1) + le32(samples) + le32(0) + le32(1000);
    for (int i = 0; i < samples; ++i)
        bytes += le32(((i / 40) % 2 ? 1400 : 1000) << 16 | (1500 + i % 7));
    bytes += event(2, 1000, -1);
    *bits = *characters = 0;
    for (int at = 1050; at < 1000 + samples; at += 50, ++*bits) {
        bytes += event(16 + *bits % 2, at, -1);
        if (*bits % 11 == 10) {
            bytes += event(18, at - 550, at, "A");
            ++*characters;
        }
    }
    return bytes;
}

// A capture dense with the decoder's events is shown whole: every marker and ROC row, and
// both graphs finish their pictures while the event loop keeps turning.
TEST(DiagnosticTool, ADenseCaptureShowsEveryMarkerAndFinishesItsPaint)
{
    int bits = 0, characters = 0;
    const QString path = writeFile(DesktopTest::freshFolder(QStringLiteral("diagnostic-dense")) +
                                       QStringLiteral("/slt2_adr34_diagnostic-0.rec"),
                                   denseCapture(200000, &bits, &characters));
    wgtDiagnosticAnalysis tool;
    tool.resize(1280, 768);
    tool.show();
    ASSERT_TRUE(open(tool, path));
    auto *current = tool.findChild<wgtGraph *>(QStringLiteral("plotCurrent"));
    auto *voltage = tool.findChild<wgtGraph *>(QStringLiteral("plotVoltage"));
    ASSERT_EQ(tool.events().size(), 1 + bits + characters);
    // The frame start line, one span per bit, eleven markers per character.
    ASSERT_EQ(current->markers().size(), 1 + bits + 11 * characters);
    EXPECT_EQ(tool.findChild<QTreeWidget *>(QStringLiteral("treeROC"))->topLevelItemCount(), characters);
    ASSERT_TRUE(waitUntil([&] { return current->pictureComplete() && voltage->pictureComplete(); }));
    DesktopTest::saveGrab(&tool, QStringLiteral("diagnostic_tool_dense_capture"));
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
    auto *decodeAll = tool.findChild<QPushButton *>(QStringLiteral("btnDecodeAllDiagnostics"));
    EXPECT_FALSE(decodeAll->isEnabled()) << "Decode all before any capture";
    ASSERT_TRUE(open(tool, path));
    // The processing panel stays with the capture shown; the ROC list stays hidden.
    EXPECT_TRUE(tool.findChild<QWidget *>(QStringLiteral("widgetProcessing"))->isVisibleTo(&tool));
    EXPECT_FALSE(tool.findChild<QWidget *>(QStringLiteral("widgetROC"))->isVisibleTo(&tool));
    EXPECT_TRUE(decodeAll->isEnabled());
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
protected:
    // The unit's gauge-driver card in slot 3 with gauge 34.
    void lineWithGauge34()
    {
        cardList({0, 0, qint32(CardType::GaugeDriver)});
        line = qobject_cast<GaugeDriverCardController *>(connection->controllerForSlot(3));
        ASSERT_NE(line, nullptr);
        unit.send(MESSAGE_GET_GAUGE_LIST_FOR_CARD, "cA", 3, std::vector<qint32>{34});
        sync();
        ASSERT_EQ(line->gauges.size(), 1);
    }
    GaugeDriverCardController *line = nullptr;
};

TEST_F(DiagnosticFetch, ACaptureOfTheUnitIsListedFetchedBlockByBlockAndOpened)
{
    unit.send(MESSAGE_GET_SYSTEM_INFO, "iSSS", 7, "1234", "v3.32", "rig");
    unit.send(MESSAGE_GET_JOB, "S", "wellA");
    ASSERT_NO_FATAL_FAILURE(lineWithGauge34());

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

// The link ending, or the tool going, while a capture is read: the tool shows the capture and
// asks nothing of the gone card; a gone tool's read ends unseen.
TEST_F(DiagnosticFetch, TheLinkOrTheToolGoingWhileACaptureIsReadIsSafe)
{
    ASSERT_NO_FATAL_FAILURE(lineWithGauge34());
    const QString folder = DesktopTest::freshFolder(QStringLiteral("held-fetch"));
    {
        HeldCapture held(folder + QStringLiteral("/slt3_adr34_diagnostic-0.rec"), capture());
        ASSERT_TRUE(held.made());
        wgtDiagnosticAnalysis tool;
        tool.setCardController(line);
        tool.setGauges(line->gauges);
        tool.openDiagnosticFile(held.path());
        connection.reset();
        held.let();
        ASSERT_TRUE(waitUntil([&] { return !tool.loadingCapture(); }));
        EXPECT_FALSE(held.wentUnlet());
        EXPECT_EQ(tool.points().size(), 2000);
        const size_t asked = unit.received.size();
        tool.on_btnReloadList_clicked();
        tool.on_btnView_clicked();
        EXPECT_TRUE(tool.entries().isEmpty());
        EXPECT_EQ(unit.received.size(), asked);
    }
    {
        HeldCapture held(folder + QStringLiteral("/slt3_adr34_diagnostic-1.rec"), capture());
        ASSERT_TRUE(held.made());
        auto *tool = new wgtDiagnosticAnalysis;
        tool->openDiagnosticFile(held.path());
        delete tool;
        held.let();
        EXPECT_TRUE(QThreadPool::globalInstance()->waitForDone(30000));
        QCoreApplication::processEvents();
    }
}

TEST(DiagnosticTool, MissingFileAndUnparsableCOE)
{
    UserPrompt::Script script;
    wgtDiagnosticAnalysis tool;
    ASSERT_TRUE(open(tool, QStringLiteral("/nonexistent/slt1_adr2_diagnostic-0.rec")));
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

    // The current file lies in no capture folder: Decode all is greyed and does nothing.
    EXPECT_FALSE(tool.findChild<QPushButton *>(QStringLiteral("btnDecodeAllDiagnostics"))->isEnabled());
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

    ProcessedCaptures opened;
    UserPrompt::Script script;
    wgtDiagnosticAnalysis tool;
    ASSERT_TRUE(startDecodeAll(tool, current));
    QFile header(csv);
    ASSERT_TRUE(header.open(QIODevice::ReadOnly)) << "no CSV while the run lasts";
    EXPECT_EQ(header.readAll(), QByteArray("Date,Pressure,Temperature\n"));
    header.close();
    tool.on_btnDecodeAllDiagnostics_clicked(); // a second press while running starts nothing
    EXPECT_TRUE(waitUntil([&] { return !tool.decodingAll(); }, 20000));
    EXPECT_EQ(opened.paths(), expected);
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
        ASSERT_TRUE(startDecodeAll(tool, current));
        ASSERT_TRUE(cancelDecodeAll(tool));
        EXPECT_TRUE(waitUntil([&] { return !tool.decodingAll(); }, 20000));
        EXPECT_EQ(tool.currentFile(), current) << "a capture was opened after Cancel";
        EXPECT_FALSE(QFile::exists(csv));
    }
    {
        auto *tool = new wgtDiagnosticAnalysis;
        ASSERT_TRUE(open(*tool, current));
        tool->on_btnDecodeAllDiagnostics_clicked();
        ASSERT_TRUE(QFile::exists(csv));
        delete tool;
        EXPECT_FALSE(QFile::exists(csv));
    }
}

// A capture is read off the GUI thread: the call returns at once and the capture is shown when
// the read comes back. A capture asked for while a read hangs (a pipe nobody writes, a stalled
// disk) replaces it at once: the late result of the first goes unseen.
TEST(DiagnosticTool, ACaptureIsReadOffTheGuiThreadAndAHangingReadIsDropped)
{
    const QString folder =
        DesktopTest::freshFolder(QStringLiteral("capture-pipe")) + QStringLiteral("/job/diagnostics");
    HeldCapture held(folder + QStringLiteral("/slt2_adr34_diagnostic-0.rec"), capture(1200));
    ASSERT_TRUE(held.made());
    const QString plain = writeFile(folder + QStringLiteral("/slt2_adr34_diagnostic-1.rec"), capture());
    wgtDiagnosticAnalysis tool;
    QStringList opened;
    QObject::connect(&tool, &wgtDiagnosticAnalysis::captureOpened,
                     [&](const QString &path) { opened << path; });

    tool.openDiagnosticFile(held.path());
    EXPECT_TRUE(tool.loadingCapture());
    EXPECT_EQ(tool.currentFile(), held.path());
    EXPECT_TRUE(tool.points().isEmpty());
    EXPECT_TRUE(tool.findChild<QPushButton *>(QStringLiteral("btnDecodeAllDiagnostics"))->isEnabled());
    tool.openDiagnosticFile(plain);
    EXPECT_EQ(tool.currentFile(), plain);
    EXPECT_EQ(opened, QStringList{held.path()}) << "the hanging read was not dropped";
    ASSERT_TRUE(waitUntil([&] { return opened.size() == 2 && !tool.loadingCapture(); }));
    EXPECT_EQ(opened.last(), plain);
    EXPECT_EQ(tool.points().size(), 2000);
    EXPECT_EQ(tool.events().size(), 5);

    // The first read ends late: nothing of it is shown.
    held.let();
    EXPECT_TRUE(QThreadPool::globalInstance()->waitForDone(30000));
    QCoreApplication::processEvents();
    EXPECT_FALSE(held.wentUnlet()) << "the capture was read on the calling thread";
    EXPECT_EQ(opened.size(), 2);
    EXPECT_EQ(tool.currentFile(), plain);
    EXPECT_EQ(tool.points().size(), 2000) << "the dropped capture was shown";
}

// Cancel while the run waits for a capture being read ends the run at once: the CSV goes, no
// capture after it is opened, and the one in hand is shown once read, with nothing processed.
TEST(DiagnosticTool, DecodeAllCancelledWhileACaptureIsReadEndsAtOnce)
{
    const QString job = DesktopTest::freshFolder(QStringLiteral("decode-all-held")) + QStringLiteral("/job");
    const QString folder = job + QStringLiteral("/diagnostics");
    const QString current = writeFile(folder + QStringLiteral("/slt1_adr1_diagnostic-0.rec"), capture());
    HeldCapture held(job + QStringLiteral("/held-capture"), capture(1200));
    ASSERT_TRUE(held.made());
    ASSERT_TRUE(QDir().mkpath(folder + QStringLiteral("/gauge")));
    const QString link = folder + QStringLiteral("/gauge/slt1_adr1_diagnostic-1.rec");
    ASSERT_TRUE(QFile::link(held.path(), link));
    writeFile(folder + QStringLiteral("/gauge/slt1_adr1_diagnostic-2.rec"), capture());
    const QString csv = folder + QStringLiteral("/decodedDiagnostics.csv");

    ProcessedCaptures processed;
    UserPrompt::Script script;
    wgtDiagnosticAnalysis tool;
    ASSERT_TRUE(startDecodeAll(tool, current));
    EXPECT_FALSE(tool.findChild<QPushButton *>(QStringLiteral("btnDecodeAllDiagnostics"))->isEnabled());
    ASSERT_TRUE(waitUntil([&] { return tool.currentFile() == link; }));
    EXPECT_TRUE(tool.loadingCapture());
    EXPECT_TRUE(QFile::exists(csv));
    ASSERT_TRUE(cancelDecodeAll(tool));
    EXPECT_FALSE(tool.decodingAll());
    EXPECT_FALSE(QFile::exists(csv));
    EXPECT_TRUE(tool.findChild<QPushButton *>(QStringLiteral("btnDecodeAllDiagnostics"))->isEnabled());

    held.let();
    ASSERT_TRUE(waitUntil([&] { return !tool.loadingCapture() && tool.points().size() == 1200; }));
    QCoreApplication::processEvents();
    EXPECT_FALSE(held.wentUnlet()) << "the capture was read on the GUI thread";
    EXPECT_EQ(processed.paths(), QStringList{link});
    EXPECT_EQ(tool.currentFile(), link);
    EXPECT_TRUE(script.asked(UserPrompt::Kind::Critical).isEmpty()) << "a capture was processed after Cancel";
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
        ASSERT_TRUE(waitUntil([&] { return !tool.loadingCapture(); })) << c.name;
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
    EXPECT_TRUE(tool.loadingCapture());
    ASSERT_TRUE(waitUntil([&] { return !tool.loadingCapture(); }));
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

// The correlation tool reads and correlates on a worker: a second Load while one runs shows
// only the capture asked for last, with the same traces as the decoder model gives on the
// GUI thread, and the tool going while a load runs is safe.
TEST(CorrelationTool, ALoadRunsOffTheGuiThreadAndTheLastOneAskedForIsShown)
{
    const QString folder = DesktopTest::freshFolder(QStringLiteral("correlation_twice"));
    const QString first = writeFile(folder + QStringLiteral("/slt2_adr34_diagnostic-1.rec"), capture(3000));
    const QString second = writeFile(folder + QStringLiteral("/slt2_adr34_diagnostic-2.rec"), capture(1200));
    wgtCorrelationDecoder tool;
    QStringList loaded;
    QObject::connect(&tool, &wgtCorrelationDecoder::captureLoaded, [&](const QString &path, bool ok) {
        if (ok)
            loaded << path;
    });
    tool.loadCapture(first);
    tool.loadCapture(second);
    ASSERT_TRUE(waitUntil([&] { return !tool.loadingCapture(); }));
    EXPECT_TRUE(QThreadPool::globalInstance()->waitForDone(30000));
    QCoreApplication::processEvents();
    EXPECT_EQ(loaded, QStringList{second});
    ASSERT_EQ(tool.rawLength(), 1200);
    EXPECT_EQ(tool.findChild<QSlider *>(QStringLiteral("hslStart"))->maximum(), 1199);

    // The same counts through the model on this thread give the same traces.
    CorrelationDecoderFPGA model;
    for (int channel = 0; channel < CorrelationDecoderFPGA::Channels; ++channel) {
        const QVector<qint32> taps = tool.decoder()->correlationTemplate(channel);
        model.setCorrelationTemplate(channel, taps.constData(), tool.decoder()->tapCount(channel));
    }
    CorrelationSteps steps;
    QObject::connect(
        &model, &CorrelationDecoderFPGA::newOutputData,
        [&](int mask, const QByteArray &data, int points) { steps.appendOutput(mask, data, points); });
    QVector<qint16> counts;
    for (const float current : tool.findChild<wgtGraph *>(QStringLiteral("plotCurrent"))->samples())
        counts << qint16(
            qBound(-32768.0, std::round(current * 4095.0 * 50.0 / (2.0 * 3.52 * 10.0)), 32767.0));
    model.process(counts);
    for (int trace = 0; trace < CorrelationSteps::Traces; ++trace)
        EXPECT_EQ(tool.steps().trace(trace), steps.trace(trace)) << "trace " << trace;

    // A missing file is said, and the capture shown stays.
    tool.loadCapture(folder + QStringLiteral("/missing.rec"));
    ASSERT_TRUE(waitUntil([&] { return !tool.loadingCapture(); }));
    EXPECT_EQ(tool.rawLength(), 1200);
    EXPECT_TRUE(tool.findChild<QPlainTextEdit *>(QStringLiteral("textResults"))
                    ->toPlainText()
                    .contains(QStringLiteral("Could not read")));

    {
        wgtCorrelationDecoder going;
        going.loadCapture(first);
    }
    EXPECT_TRUE(QThreadPool::globalInstance()->waitForDone(30000));
    QCoreApplication::processEvents();
}
} // namespace
