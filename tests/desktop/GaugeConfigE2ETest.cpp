// gaugedesk under Xvfb against the HXR line with a spare gauge at 40 (hxr-spare.rack, the
// hxr-unit fixture): the gauge table of the line's page searches the line, runs the automatic
// line voltage, adds the HXR K240 at 40, saves its interval, moves it up, gives it address 104
// and deletes it, each checked on the unit. Then, on a fresh unit, gauge 34 answers with bad
// checksums: the line page's diagnostic tool fetches the capture the unit kept (byte-equal),
// draws it and decodes all of the job's captures on a 1280 x 768 screen, the start screen's tool draws it
// compressed with bzip2 and the correlation tool loads it. A screenshot after each step.
#include "DesktopHarness.h"
#include "GaugeTableDesk.h"
#include "LinkGaugeUnit.h"

#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QDirIterator>
#include <QtCore/QFileInfo>
#include <QtCore/QProcess>
#include <QtCore/QRegularExpression>
#include <QtCore/QtEndian>
#include <QtGui/QImage>

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <future>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace
{
class GaugeConfig : public LinkGaugeUnit
{
protected:
    void SetUp() override
    {
        LinkGaugeUnit::SetUp();
        if (HasFatalFailure())
            return;
        // The capture's walk runs on the smallest screen the desktop is made for.
        const bool capture = artifactsName().endsWith(QLatin1String("_capture"));
        if (!desk.startDisplay(capture ? DesktopHarness::smallestScreen() : DesktopHarness::defaultScreen()))
            GTEST_SKIP() << desk.reason().toStdString();
    }
    // gaugedesk connected to the unit, showing the line's page.
    void startDesk()
    {
        ASSERT_TRUE(
            desk.seedIdentity(QStringLiteral("Ada Field"), QStringLiteral("Kestrova"), QStringLiteral("Crew"),
                              {QStringLiteral("fieldUser"), QStringLiteral("diagnostics"),
                               QStringLiteral("advancedFunctions"), QStringLiteral("testFunctionality")}))
            << desk.reason().toStdString();
        ASSERT_TRUE(
            desk.startProgram({QStringLiteral("--autoconnect"), QStringLiteral("127.0.0.1")}, environment()));
        ASSERT_TRUE(openTab(QStringLiteral("tabs/Line 1"), QStringLiteral("btnConfigureGauges")))
            << desk.program().output().constData();
    }
    void shot(const QString &step) { EXPECT_FALSE(desk.screenshot(step).isEmpty()) << step.toStdString(); }
    // Clicks a tab until what it shows appears (the window's strip can move the tabs as it grows).
    bool openTab(const QString &tab, const QString &shown)
    {
        for (int attempt = 0; attempt < 5; ++attempt) {
            if (desk.click(tab, 30000) && desk.waitFor(shown, 3000).valid())
                return true;
        }
        return false;
    }
    // The map name of the gauge table's row whose texts contain the text, waiting for it.
    QString row(const QString &contains, int timeoutMs = 20000) const
    {
        return GaugeTableDesk::row(desk, contains, timeoutMs);
    }
    bool rowGone(const QString &contains, int timeoutMs = 20000) const
    {
        const long long deadline = testNowMs() + timeoutMs;
        while (testNowMs() < deadline) {
            if (!row(contains, 0).isEmpty()) {
                ::usleep(100 * 1000);
                continue;
            }
            return true;
        }
        return false;
    }
    // Opens the row's context menu and picks the entry.
    bool menu(const QString &rowText, const QString &entry)
    {
        if (!GaugeTableDesk::openMenu(desk, rowText, entry))
            return false;
        shot(QStringLiteral("menu-") + QString(entry).replace(QLatin1Char(' '), QLatin1Char('-')));
        return GaugeTableDesk::pickEntry(desk, entry);
    }
    bool notified(const QString &text, int timeoutMs)
    {
        return desk.waitForText(QStringLiteral("notificationText"), text, timeoutMs);
    }
    // The seconds per sample the unit holds for the gauge, read with the link client.
    int unitInterval(int address)
    {
        const ClientRun run = client({QStringLiteral("call"), QStringLiteral("0x2110"), QStringLiteral("cs"),
                                      QStringLiteral("2"), QString::number(address)});
        // 0x2110 "cscSSSiiiiiciS" slot address enabled name desc coeff interval ...
        const QStringList words =
            QString::fromLatin1(run.output).split(QRegularExpression(QStringLiteral("\\s+")));
        const int at = words.indexOf(QStringLiteral("\"cscSSSiiiiiciS\""));
        return at >= 0 && words.size() > at + 7 ? words.at(at + 7).toInt() : -1;
    }

    // The unit's gauge list of the line, read with the link client.
    QList<int> unitGauges()
    {
        const ClientRun run = client(
            {QStringLiteral("call"), QStringLiteral("0x2100"), QStringLiteral("c"), QStringLiteral("2")});
        // 0x2100 "cA" 2 [33,34,35]
        const QStringList words =
            QString::fromLatin1(run.output).split(QRegularExpression(QStringLiteral("\\s+")));
        const int at = words.indexOf(QStringLiteral("\"cA\""));
        QList<int> list;
        if (at >= 0 && words.size() > at + 2)
            for (const QString &address :
                 words.at(at + 2).mid(1).chopped(1).split(QLatin1Char(','), Qt::SkipEmptyParts))
                list << address.toInt();
        return list;
    }

    // The unit's captures of a gauge on the line: file name -> size and modification time.
    QMap<QString, QPair<qint64, QDateTime>> unitCaptures(int address) const
    {
        QMap<QString, QPair<qint64, QDateTime>> found;
        const QDir folder(root() + QStringLiteral("/root/data/Default/diagnostics"));
        for (const QFileInfo &info : folder.entryInfoList(
                 {QStringLiteral("slt2_adr%1_diagnostic-*.rec").arg(address)}, QDir::Files, QDir::Name))
            found.insert(info.fileName(), {info.size(), info.lastModified()});
        return found;
    }
    // The first file of that name under the folder, searched through its sub-folders.
    static QString findFile(const QString &folder, const QString &name)
    {
        QDirIterator it(folder, {name}, QDir::Files, QDirIterator::Subdirectories);
        return it.hasNext() ? it.next() : QString();
    }
    // Pixels of the colour inside the widget's rectangle on a screenshot.
    static int pixelsOf(const QString &png, const UiEntry &widget, QRgb colour)
    {
        const QImage image(png);
        int count = 0;
        for (int y = widget.y; y < widget.y + widget.h && y < image.height(); ++y)
            for (int x = widget.x; x < widget.x + widget.w && x < image.width(); ++x)
                count += (image.pixel(x, y) & 0xFFFFFF) == (colour & 0xFFFFFF);
        return count;
    }
    // Screenshots until each plot shows over 200 pixels of its colour, or 30 s have passed (a
    // loaded machine draws late); returns the last one's path.
    QString shotUntilDrawn(const QString &step, const QList<QPair<UiEntry, QRgb>> &plots)
    {
        QString path;
        for (const long long deadline = testNowMs() + 30000;; ::usleep(500 * 1000)) {
            path = desk.screenshot(step);
            bool drawn = !path.isEmpty();
            for (const auto &plot : plots)
                drawn = drawn && pixelsOf(path, plot.first, plot.second) > 200;
            if (drawn || testNowMs() >= deadline)
                return path;
        }
    }
    // The entry of that name in the window (several windows show tables of the same name).
    UiEntry inWindow(const QString &window, const QString &name, int timeoutMs = 15000,
                     const std::function<bool(const UiEntry &)> &test = nullptr) const
    {
        return desk.waitFor(name, timeoutMs,
                            [&](const UiEntry &e) { return e.window == window && (!test || test(e)); });
    }
    // The decoder event types of a versioned capture (header, samples, transitions, then events of
    // type, start, end, text length and text).
    static QList<int> captureEvents(const QString &path)
    {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return {};
        const QByteArray bytes = file.readAll();
        if (bytes.size() < 20 || qFromLittleEndian<qint32>(bytes.constData()) >= 0)
            return {};
        qint64 at = 20 + 4 * qint64(qFromLittleEndian<qint32>(bytes.constData() + 8)) +
                    qFromLittleEndian<qint32>(bytes.constData() + 12);
        QList<int> types;
        while (at >= 20 && at + 16 <= bytes.size()) {
            const qint32 textLength = qFromLittleEndian<qint32>(bytes.constData() + at + 12);
            if (textLength < 0)
                break;
            types << qFromLittleEndian<qint32>(bytes.constData() + at);
            at += 16 + qint64(textLength);
        }
        return types;
    }
    static int run(const QString &program, const QStringList &arguments)
    {
        QProcess process;
        process.start(program, arguments);
        if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit)
            return -1;
        return process.exitCode();
    }

    // Each test keeps its screenshots in a folder of its own.
    static QString artifactsName()
    {
        const ::testing::TestInfo *test = ::testing::UnitTest::GetInstance()->current_test_info();
        return test && QLatin1String(test->name()).startsWith(QLatin1String("Capture"))
                   ? QStringLiteral("gui_gauge_config_e2e_capture")
                   : QStringLiteral("gui_gauge_config_e2e");
    }
    DesktopHarness desk{artifactsName()};
};
} // namespace

TEST_F(GaugeConfig, SearchAddSaveReorderReaddressAndDelete)
{
    startGaugeUnit(QStringLiteral(LINK_RACKS "/hxr-spare.rack"));
    ASSERT_EQ(gaugeList(), QList<int>({33, 34, 35}));
    ASSERT_NO_FATAL_FAILURE(startDesk());
    // Clicked until the table shows: a growing notification strip can move the button.
    ASSERT_TRUE(desk.clickUntil(QStringLiteral("btnConfigureGauges"), QStringLiteral("btnAddGaugeDialog")));
    ASSERT_FALSE(row(QStringLiteral("| 35 |")).isEmpty()) << desk.program().output().constData();
    shot(QStringLiteral("gauge-table"));

    // The line search finds the spare gauge; the automatic voltage reports its result.
    ASSERT_TRUE(menu(QStringLiteral("| 33 |"), QStringLiteral("Run HXR gauge search")));
    ASSERT_TRUE(desk.click(QStringLiteral("promptButtonYes")));
    EXPECT_TRUE(notified(QStringLiteral("Gauge search complete. Found gauges at 33, 34, 35, 40."), 90000));
    shot(QStringLiteral("search-complete"));
    ASSERT_TRUE(menu(QStringLiteral("| 33 |"), QStringLiteral("Run HXR AutoVolt process")));
    ASSERT_TRUE(desk.click(QStringLiteral("promptButtonYes")));
    EXPECT_TRUE(notified(QStringLiteral("HXR auto-voltage result"), 120000));
    shot(QStringLiteral("auto-voltage"));

    // Add the HXR K240 at 40: the unit names it after its address.
    ASSERT_TRUE(desk.clickUntil(QStringLiteral("btnAddGaugeDialog"), QStringLiteral("cmbGaugeType")));
    ASSERT_TRUE(desk.choose(QStringLiteral("cmbGaugeType"), QStringLiteral("HXR K240")));
    ASSERT_TRUE(desk.typeInto(QStringLiteral("txtAddress"), QStringLiteral("40")));
    shot(QStringLiteral("add-gauge-form"));
    ASSERT_TRUE(desk.click(QStringLiteral("btnAdd")));
    ASSERT_FALSE(row(QStringLiteral("HXR_40"), 30000).isEmpty());
    EXPECT_EQ(unitGauges(), QList<int>({33, 34, 35, 40}));
    EXPECT_TRUE(QDir::temp().entryList({QStringLiteral("__HXR__*")}).isEmpty());
    shot(QStringLiteral("added-40"));
    ASSERT_TRUE(menu(QStringLiteral("HXR_40"), QStringLiteral("Get HXR gauge info")));
    EXPECT_TRUE(notified(QStringLiteral("SN:HXR00040"), 30000));
    shot(QStringLiteral("gauge-info-40"));

    // Its interval, typed into the table and saved, is what the unit holds.
    ASSERT_TRUE(desk.click(row(QStringLiteral("HXR_40"))));
    ASSERT_TRUE(desk.key(QStringLiteral("Home")));
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(desk.key(QStringLiteral("Right")));
    ASSERT_TRUE(desk.key(QStringLiteral("F2")));
    ASSERT_TRUE(desk.key(QStringLiteral("ctrl+a")));
    ASSERT_TRUE(desk.typeText(QStringLiteral("120")));
    ASSERT_TRUE(desk.key(QStringLiteral("Return")));
    EXPECT_FALSE(row(QStringLiteral("| 40 | 120 |")).isEmpty());
    shot(QStringLiteral("interval-edited"));
    // Saving twice sends the same settings: a click lost on a loaded machine is made again.
    for (int attempt = 0; attempt < 3 && unitInterval(40) != 120; ++attempt) {
        ASSERT_TRUE(desk.click(QStringLiteral("btnSaveSettings")));
        const long long saved = testNowMs() + 20000;
        while (unitInterval(40) != 120 && testNowMs() < saved)
            ::usleep(200 * 1000);
    }
    EXPECT_EQ(unitInterval(40), 120);
    shot(QStringLiteral("interval-saved"));

    // Up: the unit's order changes and the table follows it.
    ASSERT_TRUE(desk.click(row(QStringLiteral("HXR_40"))));
    ASSERT_TRUE(desk.click(QStringLiteral("btnUp")));
    const long long moved = testNowMs() + 20000;
    while (unitGauges() != QList<int>({33, 34, 40, 35}) && testNowMs() < moved)
        ::usleep(200 * 1000);
    EXPECT_EQ(unitGauges(), QList<int>({33, 34, 40, 35}));
    // The table follows once the unit's new order has reached the desktop.
    const long long followed = testNowMs() + 20000;
    while (row(QStringLiteral("HXR_40")) != QStringLiteral("tableWidget/2") && testNowMs() < followed)
        ::usleep(200 * 1000);
    EXPECT_EQ(row(QStringLiteral("HXR_40")), QStringLiteral("tableWidget/2"));
    shot(QStringLiteral("moved-up"));

    // 40 becomes 104 on the line.
    ASSERT_TRUE(menu(QStringLiteral("HXR_40"), QStringLiteral("Change HXR gauge address")));
    ASSERT_TRUE(desk.typeInto(QStringLiteral("txtNewAddress"), QStringLiteral("104")));
    shot(QStringLiteral("change-address-form"));
    ASSERT_TRUE(desk.click(QStringLiteral("btnSetAddress")));
    ASSERT_TRUE(
        desk.waitForText(QStringLiteral("promptText"), QStringLiteral("change gauge address 40 to 104")));
    ASSERT_TRUE(desk.click(QStringLiteral("promptButtonYes")));
    EXPECT_TRUE(notified(QStringLiteral("Setting the HXR gauge address was successful!"), 60000));
    ASSERT_FALSE(row(QStringLiteral("| 104 |"), 30000).isEmpty());
    EXPECT_TRUE(unitGauges().contains(104));
    shot(QStringLiteral("readdressed-104"));

    // Delete 104: gone from the unit and the table.
    ASSERT_TRUE(menu(QStringLiteral("| 104 |"), QStringLiteral("Delete 1 gauge")));
    ASSERT_TRUE(desk.click(QStringLiteral("promptButtonYes")));
    EXPECT_TRUE(rowGone(QStringLiteral("| 104 |")));
    EXPECT_FALSE(unitGauges().contains(104));
    shot(QStringLiteral("deleted-104"));
}

TEST_F(GaugeConfig, CaptureOfAFaultyGaugeFetchedDrawnAndCorrelated)
{
    startGaugeUnit(QStringLiteral(LINK_RACKS "/hxr-spare.rack"));
    ASSERT_EQ(gaugeList(), QList<int>({33, 34, 35}));
    // Gauge 34 answers three polls with bad checksums: the unit keeps a capture of the line.
    const auto before = unitCaptures(34);
    ASSERT_EQ(rackControl(root(), "gauge 2 34 fault bad-crc 3").rfind("ok", 0), 0u);
    QString unitFile;
    for (const long long deadline = testNowMs() + 120000; unitFile.isEmpty() && testNowMs() < deadline;) {
        const auto now = unitCaptures(34);
        for (auto it = now.cbegin(); it != now.cend(); ++it)
            if (!before.contains(it.key()) || before.value(it.key()) != it.value())
                unitFile = root() + QStringLiteral("/root/data/Default/diagnostics/") + it.key();
        ::usleep(200 * 1000);
    }
    ASSERT_FALSE(unitFile.isEmpty()) << rackControl(root(), "card 2");
    // Written whole once its size holds still.
    for (qint64 size = -1; size != QFileInfo(unitFile).size();) {
        size = QFileInfo(unitFile).size();
        ::usleep(500 * 1000);
    }
    EXPECT_TRUE(captureEvents(unitFile).contains(201)) << "no checksum error in the capture";
    const QString captureName = QFileInfo(unitFile).fileName();
    const QString captureTime =
        QFileInfo(unitFile).metadataChangeTime().toUTC().toString(QStringLiteral("MM/dd/yyyy hh:mm:ss"));

    ASSERT_NO_FATAL_FAILURE(startDesk());

    // The line page's diagnostic tool lists it and fetches it into the job's diagnostics folder.
    const QString analysis = QStringLiteral("widgetDialog"),
                  analysisTitle = QStringLiteral("Diagnostic File Analysis");
    ASSERT_TRUE(openTab(QStringLiteral("tabs/Comms"), QStringLiteral("btnDiagnosticAnalysis")));
    ASSERT_TRUE(desk.click(QStringLiteral("btnDiagnosticAnalysis")));
    ASSERT_TRUE(desk.waitForText(analysis, analysisTitle)) << desk.program().output().constData();
    // The tool listed the unit's captures when the line's gauges came; "Reload list" empties the
    // table and lists them again: the row is looked for once the new listing has come.
    const QByteArray listed = "Got DIAGNOSTIC INFO slt2 adr34 index0 ";
    const qsizetype listings = desk.program().output().count(listed);
    ASSERT_TRUE(desk.clickEntry(inWindow(analysis, QStringLiteral("btnReloadList")), 1));
    ASSERT_TRUE(desk.program().waitForOutputCount(listed, listings + 1, 30000))
        << "the list was not reloaded";
    UiEntry row34;
    for (const long long deadline = testNowMs() + 30000; !row34.valid() && testNowMs() < deadline;) {
        for (const UiEntry &e : desk.uiMap())
            if (e.window == analysis && e.name.startsWith(QLatin1String("tableWidget/")) &&
                e.text == captureTime + QStringLiteral(" | 2 | 34"))
                row34 = e;
        ::usleep(100 * 1000);
    }
    ASSERT_TRUE(row34.valid()) << "no row " << captureTime.toStdString() << " | 2 | 34";
    shot(QStringLiteral("capture-listed"));
    ASSERT_TRUE(desk.clickEntry(row34, 1));
    ASSERT_TRUE(desk.clickEntry(inWindow(analysis, QStringLiteral("btnView")), 1));
    QString fetched;
    for (const long long deadline = testNowMs() + 60000; testNowMs() < deadline; ::usleep(200 * 1000)) {
        fetched = findFile(desk.home(), captureName);
        if (!fetched.isEmpty() && QFileInfo(fetched).size() == QFileInfo(unitFile).size())
            break;
    }
    ASSERT_FALSE(fetched.isEmpty()) << desk.program().output().constData();
    EXPECT_TRUE(fetched.endsWith(QStringLiteral("/diagnostics/") + captureName)) << fetched.toStdString();
    EXPECT_EQ(run(QStringLiteral("cmp"), {unitFile, fetched}), 0);
    QFile::copy(unitFile, desk.artifactsFolder() + QLatin1Char('/') + captureName);
    EXPECT_TRUE(findFile(desk.home(), captureName + QStringLiteral(".part")).isEmpty());
    // Drawn: the voltage trace in yellow, the current in red.
    ASSERT_TRUE(inWindow(analysis, QStringLiteral("plotVoltage")).valid());
    const QString drawn =
        shotUntilDrawn(QStringLiteral("capture-fetched"),
                       {{inWindow(analysis, QStringLiteral("plotVoltage")), qRgb(255, 255, 0)},
                        {inWindow(analysis, QStringLiteral("plotCurrent")), qRgb(255, 0, 0)}});
    EXPECT_GT(pixelsOf(drawn, inWindow(analysis, QStringLiteral("plotVoltage")), qRgb(255, 255, 0)), 200);
    EXPECT_GT(pixelsOf(drawn, inWindow(analysis, QStringLiteral("plotCurrent")), qRgb(255, 0, 0)), 200);

    // Decode all, pressed in the window under the capture shown. The job's second capture waits
    // in a pipe until the walk lets it go: meanwhile the window answers and shows its progress,
    // and the scratch CSV holds its header; it is gone when the run ends.
    const QString jobDiagnostics = QFileInfo(fetched).path();
    const QString gaugeFolder = jobDiagnostics + QStringLiteral("/gauge34");
    ASSERT_TRUE(QDir().mkpath(gaugeFolder));
    ASSERT_TRUE(QFile::copy(fetched, gaugeFolder + QStringLiteral("/slt2_adr34_a.rec")));
    const QString pipe = desk.home() + QStringLiteral("/held-capture");
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    ASSERT_TRUE(QFile::link(pipe, gaugeFolder + QStringLiteral("/slt2_adr34_b.rec")));
    const QString csv = jobDiagnostics + QStringLiteral("/decodedDiagnostics.csv");
    const UiEntry decodeAll = inWindow(analysis, QStringLiteral("btnDecodeAllDiagnostics"));
    ASSERT_TRUE(decodeAll.valid()) << "Decode all is not shown with the capture";
    EXPECT_LE(decodeAll.y + decodeAll.h, DesktopHarness::smallestScreen().height());
    shot(QStringLiteral("decode-all-ready"));
    ASSERT_TRUE(desk.clickEntry(decodeAll, 1));
    ASSERT_TRUE(desk.waitFor(QStringLiteral("decodeAllProgress"), 30000).valid())
        << "no progress while the second capture is read";
    QFile scratch(csv);
    ASSERT_TRUE(scratch.open(QIODevice::ReadOnly)) << "no CSV while the run lasts";
    EXPECT_EQ(scratch.readAll(), QByteArray("Date,Pressure,Temperature\n"));
    scratch.close();
    shot(QStringLiteral("decode-all-running"));
    {
        QFile capture(fetched);
        ASSERT_TRUE(capture.open(QIODevice::ReadOnly));
        const QByteArray bytes = capture.readAll();
        // Opening the pipe for writing waits until the run opens it for reading; past the
        // deadline the walk opens it itself so the opener ends.
        const QByteArray name = QFile::encodeName(pipe);
        std::promise<int> opened;
        std::future<int> openedFd = opened.get_future();
        std::thread opener([&] { opened.set_value(::open(name.constData(), O_WRONLY)); });
        const bool read = openedFd.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
        const int unblock = read ? -1 : ::open(name.constData(), O_RDONLY | O_NONBLOCK);
        opener.join();
        const int fd = openedFd.get();
        if (!read) {
            ::close(fd);
            ::close(unblock);
        }
        ASSERT_TRUE(read && fd >= 0) << "the run never read the second capture";
        qsizetype at = 0;
        for (ssize_t n = 0; at < bytes.size(); at += n)
            if ((n = ::write(fd, bytes.constData() + at, size_t(bytes.size() - at))) <= 0)
                break;
        ::close(fd);
        ASSERT_EQ(at, bytes.size());
    }
    // The run removes its scratch CSV before it closes its progress window.
    ASSERT_TRUE(desk.waitGone(QStringLiteral("decodeAllProgress"), 30000));
    EXPECT_FALSE(QFile::exists(csv)) << "the scratch CSV stayed";
    ASSERT_TRUE(desk.waitForText(QStringLiteral("promptText"),
                                 QStringLiteral("Failed to load coefficients file!"), 20000));
    shot(QStringLiteral("decode-all-done"));
    ASSERT_TRUE(desk.click(QStringLiteral("promptButtonOk")));
    ASSERT_TRUE(desk.waitGone(QStringLiteral("promptText")));
    ASSERT_TRUE(desk.closeWindow(analysisTitle, QStringLiteral("plotVoltage")));

    // The start screen's tool opens the capture compressed with bzip2.
    const QString local = desk.home() + QStringLiteral("/captures");
    ASSERT_TRUE(QDir().mkpath(local));
    const QString compressed = local + QLatin1Char('/') + captureName + QStringLiteral(".bz2");
    ASSERT_TRUE(QFile::copy(fetched, local + QLatin1Char('/') + captureName));
    ASSERT_EQ(run(QStringLiteral("bzip2"), {QStringLiteral("-k"), local + QLatin1Char('/') + captureName}),
              0);
    ASSERT_TRUE(QFileInfo::exists(compressed));
    ASSERT_TRUE(desk.click(QStringLiteral("btnDisconnect")));
    ASSERT_TRUE(desk.waitGone(QStringLiteral("wgtSCADAConnection"), 20000));
    ASSERT_TRUE(desk.click(QStringLiteral("btnExamineDiagnostics"), 20000));
    ASSERT_TRUE(desk.waitForText(analysis, analysisTitle));
    ASSERT_TRUE(desk.clickEntry(inWindow(analysis, QStringLiteral("btnLoadLocalFile")), 1));
    ASSERT_TRUE(desk.waitFor(QStringLiteral("fileNameEdit")).valid());
    shot(QStringLiteral("start-screen-file-dialog"));
    ASSERT_TRUE(desk.typeInto(QStringLiteral("fileNameEdit"), compressed));
    ASSERT_TRUE(desk.key(QStringLiteral("Return")));
    ASSERT_TRUE(desk.waitGone(QStringLiteral("fileNameEdit")));
    // A capture that carries the line's transitions is read only in part, and the tool says so.
    QFile header(unitFile);
    ASSERT_TRUE(header.open(QIODevice::ReadOnly));
    const QByteArray head = header.read(16);
    ASSERT_EQ(head.size(), 16);
    if (qFromLittleEndian<qint32>(head.constData() + 12) > 0) {
        ASSERT_TRUE(desk.waitForText(QStringLiteral("promptText"), QStringLiteral("new format"), 20000));
        shot(QStringLiteral("start-screen-new-format"));
        ASSERT_TRUE(desk.click(QStringLiteral("promptButtonOk")));
        ASSERT_TRUE(desk.waitGone(QStringLiteral("promptText")));
    } else {
        EXPECT_FALSE(desk.waitFor(QStringLiteral("promptText"), 2000).valid());
    }
    const QString opened =
        shotUntilDrawn(QStringLiteral("start-screen-capture"),
                       {{inWindow(analysis, QStringLiteral("plotVoltage")), qRgb(255, 255, 0)},
                        {inWindow(analysis, QStringLiteral("plotCurrent")), qRgb(255, 0, 0)}});
    EXPECT_GT(pixelsOf(opened, inWindow(analysis, QStringLiteral("plotVoltage")), qRgb(255, 255, 0)), 200);
    EXPECT_GT(pixelsOf(opened, inWindow(analysis, QStringLiteral("plotCurrent")), qRgb(255, 0, 0)), 200);
    // Escape closes the start screen's dialog.
    ASSERT_TRUE(desk.key(QStringLiteral("Escape")));
    ASSERT_TRUE(desk.waitGone(QStringLiteral("plotVoltage")));

    // Data management's correlation tool loads it.
    ASSERT_TRUE(desk.click(QStringLiteral("btnManageData")));
    ASSERT_TRUE(desk.click(QStringLiteral("btnTestView"), 20000));
    ASSERT_TRUE(desk.typeInto(QStringLiteral("txtFilename"), compressed));
    ASSERT_TRUE(desk.click(QStringLiteral("btnLoad")));
    EXPECT_TRUE(desk.waitForText(QStringLiteral("textResults"), QStringLiteral("Loaded "), 30000));
    const QString correlated =
        shotUntilDrawn(QStringLiteral("correlation-tool"),
                       {{desk.waitFor(QStringLiteral("plotCurrent")), qRgb(255, 0, 0)},
                        {desk.waitFor(QStringLiteral("plotCorrelator")), qRgb(0, 255, 0)}});
    EXPECT_GT(pixelsOf(correlated, desk.waitFor(QStringLiteral("plotCurrent")), qRgb(255, 0, 0)), 200);
    EXPECT_GT(pixelsOf(correlated, desk.waitFor(QStringLiteral("plotCorrelator")), qRgb(0, 255, 0)), 200);
}
