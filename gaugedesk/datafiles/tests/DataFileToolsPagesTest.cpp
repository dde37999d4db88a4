// The data-file tool actions and pages offscreen: Export GDF through its choosers, the
// quick CSV view's table and the time correction page on a small job.
#include "../../../tests/datafiles/GdfFixture.h"
#include "DataFileRewriter.h"
#include "DesktopTestEnvironment.h"
#include "GdfToolActions.h"
#include "GrabArtifact.h"
#include "MainWindow.h"
#include "QuickViewModel.h"
#include "ScopedZone.h"
#include "UserPrompt.h"
#include "WidgetDialog.h"
#include "wgtManageData.h"
#include "wgtQuickViewCSV.h"
#include "wgtReprocessSwappedCOE.h"
#include "wgtTimeCorrection.h"

#include <QBrush>
#include <QComboBox>
#include <QCoreApplication>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTableView>
#include <QTextEdit>
#include <QTimeZone>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <cstring>

namespace
{
using UserPrompt::Kind;
constexpr quint32 Jan1 = 1577836800; // 2020-01-01 00:00:00 UTC

QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(path.left(path.lastIndexOf(QLatin1Char('/'))));
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

TEST(GdfToolActionsTest, ExportGdfWritesTheChosenCsv)
{
    ScopedZone utc("UTC");
    const QString folder = DesktopTest::freshFolder(QStringLiteral("gdftools"));
    const QString gdf = folder + QStringLiteral("/day.1/calcData.gdf");
    ASSERT_TRUE(GdfBytes(2, Jan1).time(Jan1 + 1).u8(5).f32(100.5f).f32(25).u8(0).save(gdf));
    const QString csv = folder + QStringLiteral("/out.csv");
    ASSERT_TRUE(writeFile(csv, "an earlier file\n"));

    UserPrompt::Script script;
    script.answer(Kind::OpenFile, QStringLiteral("Select Gauge Data File"), gdf);
    script.answer(Kind::SaveFile, QStringLiteral("Save CSV As..."), csv);
    exportGDFFileToCSV(nullptr, folder, 0);
    EXPECT_EQ(readAll(csv).toStdString(),
              "DateTime,SecondsFromStart,Pressure,Temperature\n01/01/2020 00:00:01,0,100.5,25\n");
    const QList<UserPrompt::Asked> save = script.asked(Kind::SaveFile);
    ASSERT_EQ(save.size(), 1);
    EXPECT_EQ(save[0].text, folder + QStringLiteral("/day.1/calcData.csv"));
    const QList<UserPrompt::Asked> info = script.asked(Kind::Information);
    ASSERT_EQ(info.size(), 1);
    EXPECT_EQ(info[0].title, QStringLiteral("Records Written"));
    EXPECT_EQ(info[0].text, QStringLiteral("2 records processed, 1 data lines written to CSV file."));
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("out.csv")});
}

TEST(GdfToolActionsTest, ExportGdfFailuresAndCancels)
{
    const QString folder = DesktopTest::freshFolder(QStringLiteral("gdftools-fail"));
    const QString shortFile = folder + QStringLiteral("/short.gdf");
    ASSERT_TRUE(writeFile(shortFile, QByteArray(40, 'x')));
    {
        UserPrompt::Script script;
        script.answer(Kind::OpenFile, QString(), shortFile);
        exportGDFFileToCSV(nullptr, folder, 0);
        ASSERT_EQ(script.asked(Kind::Critical).size(), 1);
        EXPECT_EQ(script.asked(Kind::Critical)[0].title, QStringLiteral("Failed To Open File"));
        EXPECT_TRUE(script.asked(Kind::SaveFile).isEmpty());
    }
    const QString gdf = folder + QStringLiteral("/raw");
    ASSERT_TRUE(GdfBytes(2, Jan1).save(gdf));
    {
        UserPrompt::Script script; // the save chooser cancelled: nothing written, nothing said
        script.answer(Kind::OpenFile, QString(), gdf);
        exportGDFFileToCSV(nullptr, folder, 0);
        EXPECT_EQ(script.asked(Kind::SaveFile)[0].text, gdf + QStringLiteral(".csv"));
        EXPECT_TRUE(script.asked(Kind::Information).isEmpty());
    }
    {
        UserPrompt::Script script;
        script.answer(Kind::OpenFile, QString(), gdf);
        script.answer(Kind::SaveFile, QString(), folder + QStringLiteral("/no/such/folder/out.csv"));
        exportGDFFileToCSV(nullptr, folder, 0);
        ASSERT_EQ(script.asked(Kind::Critical).size(), 1);
        EXPECT_EQ(script.asked(Kind::Critical)[0].title, QStringLiteral("Failed To Create File"));
    }
    {
        UserPrompt::Script script;
        script.answer(Kind::OpenFile, QStringLiteral("Select Gauge Data File"), gdf);
        script.answer(Kind::OpenFile, QStringLiteral("Select Gauge Coefficients File"), gdf);
        reprocessGDFFileWithNewCOE(nullptr, folder, 0);
        ASSERT_EQ(script.asked(Kind::Critical).size(), 1);
        EXPECT_EQ(script.asked(Kind::Critical)[0].text,
                  QStringLiteral("Failed to load the specified coefficients file!"));
    }
    EXPECT_EQ(proposedCsvName(QStringLiteral("C:/a.b/raw")), QStringLiteral("C:/a.b/raw.csv"));
    EXPECT_EQ(proposedCsvName(QStringLiteral("C:/data/day.1/rawData.gdf")),
              QStringLiteral("C:/data/day.1/rawData.csv"));
}

// ---- Quick view ----

struct QuickCase {
    const char *name;
    QByteArray file;
    QList<QStringList> rows;
    QStringList header;
};

QList<QStringList> shownRows(const QuickViewModel &model)
{
    QList<QStringList> rows;
    for (int r = 0; r < model.rowCount(); ++r) {
        QStringList row;
        for (int c = 0; c < model.columnCount(); ++c)
            row << model.data(model.index(r, c)).toString();
        rows << row;
    }
    return rows;
}

TEST(QuickViewTest, ParsesTheExportLayout)
{
    const QStringList abc{"DATE", "B", "C"};
    const QuickCase cases[] = {
        {"well line and three rows",
         "Well 7\nDATE,B,C\n1,2,3\n4,5,6\n7,8,9\n",
         {{"1", "2", "3"}, {"4", "5", "6"}, {"7", "8", "9"}},
         abc},
        {"no final line feed",
         "Well 7\nDATE,B,C\n1,2,3\n4,5,6\n7,8,9",
         {{"1", "2", "3"}, {"4", "5", "6"}, {"7", "8", "9"}},
         abc},
        {"CR LF", "DATE,B,C\r\n1,2,3\r\n4,5,6\r\n", {{"1", "2", "3"}, {"4", "5", "6"}}, abc},
        {"header ending with a comma", "DATE,B,\n1,2,3\n", {{"1", "2", "3"}}, {"DATE", "B", ""}},
        {"short and long lines, an empty line",
         "DATE,B,C\n1\n\n1,2,3,4\n",
         {{"1", "", ""}, {"", "", ""}, {"1", "2", "4"}},
         abc},
        {"only the first DATE line is a header", "DATE,B,C\nDATE,x,y\n", {{"DATE", "x", "y"}}, abc},
        {"no header: an empty table", "1,2,3\n4,5,6\n", {}, {}},
        {"empty file", "", {}, {}},
    };
    for (const QuickCase &c : cases) {
        SCOPED_TRACE(c.name);
        QuickViewModel model;
        model.load(c.file);
        EXPECT_LE(model.rowCount(), 1);
        model.showAll();
        EXPECT_EQ(shownRows(model), c.rows);
        QStringList header;
        for (int i = 0; i < model.columnCount(); ++i)
            header << model.headerData(i, Qt::Horizontal).toString();
        EXPECT_EQ(header, c.header);
    }
}

TEST(QuickViewTest, AWideHeaderOverManyShortLinesKeepsOnlyTheirCells)
{
    // 32768 columns by 32768 rows as a full table would be 8 GB of cell pointers.
    QByteArray file = "DATE" + QByteArray(",x").repeated(32767) + '\n';
    for (int i = 0; i < 32768; ++i)
        file += QByteArray::number(i) + '\n';
    QuickViewModel model;
    model.load(file);
    model.showAll();
    ASSERT_EQ(model.columnCount(), 32768);
    ASSERT_EQ(model.rowCount(), 32768);
    EXPECT_EQ(model.data(model.index(32767, 0)).toString(), QStringLiteral("32767"));
    EXPECT_EQ(model.data(model.index(32767, 32767)).toString(), QString());
    EXPECT_EQ(model.headerData(32767, Qt::Horizontal).toString(), QStringLiteral("x"));
}

TEST(QuickViewTest, EveryRowIsFoundAcrossTheKeptRowStartsWhateverTheLineEnds)
{
    const QString folder = DesktopTest::freshFolder(QStringLiteral("quickview-rows"));
    struct Ending {
        const char *name;
        QByteArray lineEnd, fileEnd;
    };
    const Ending endings[] = {{"LF", "\n", "\n"},
                              {"no final LF", "\n", ""},
                              {"CR LF", "\r\n", "\r\n"},
                              {"LF CR", "\n\r", "\n\r"},
                              {"final LF CR", "\n", "\n\r"}};
    for (const Ending &ending : endings) {
        for (const int count : {1, 63, 64, 65, 127, 128, 129, 1000}) {
            SCOPED_TRACE(std::string(ending.name) + " " + std::to_string(count));
            QByteArray file = "Well 7" + ending.lineEnd + "DATE,A,B" + ending.lineEnd;
            for (int r = 0; r < count; ++r)
                file += QByteArray::number(r) + ",a" + QByteArray::number(r) +
                        (r % 5 == 0 ? "" : ",b,extra") + (r + 1 < count ? ending.lineEnd : ending.fileEnd);
            const QString path = folder + QStringLiteral("/rows.csv");
            ASSERT_TRUE(writeFile(path, file));
            QuickViewModel mapped, given;
            ASSERT_TRUE(mapped.loadFile(path));
            given.load(file);
            for (QuickViewModel *model : {&mapped, &given}) {
                model->showAll();
                ASSERT_EQ(model->rowCount(), count);
                // Rows out of order too: the model finds each from its kept starts.
                for (int i = 0; i < count; ++i) {
                    const int r = (i * 37) % count;
                    EXPECT_EQ(model->data(model->index(r, 0)).toString(), QString::number(r));
                    EXPECT_EQ(model->data(model->index(r, 1)).toString(), QStringLiteral("a%1").arg(r));
                    EXPECT_EQ(model->data(model->index(r, 2)).toString(),
                              r % 5 == 0 ? QString() : QStringLiteral("extra"));
                }
            }
        }
    }
    QuickViewModel missing;
    EXPECT_FALSE(missing.loadFile(folder + QStringLiteral("/none.csv")));
    EXPECT_EQ(missing.rowCount(), 0);
}

TEST(QuickViewTest, WidgetShowsBandedRowsAndRefusesMissingFiles)
{
    const QString folder = DesktopTest::freshFolder(QStringLiteral("quickview"));
    QByteArray csv = "Well 7\nDATE,Pressure,Temperature\n";
    for (int i = 0; i < 8; ++i)
        csv += QByteArray::number(i) + ",1" + QByteArray::number(i) + ".5,2" + QByteArray::number(i) + "\n";
    ASSERT_TRUE(writeFile(folder + QStringLiteral("/export.csv"), csv));
    wgtQuickViewCSV view;
    view.resize(500, 300);
    view.fileName = folder + QStringLiteral("/export.csv");
    ASSERT_TRUE(view.loadFile());
    QuickViewModel *model = view.model();
    ASSERT_EQ(model->rowCount(), 8);
    for (int r = 0; r < 6; ++r) {
        const QColor colour = model->data(model->index(r, 0), Qt::BackgroundRole).value<QBrush>().color();
        EXPECT_EQ(colour, (r == 2 || r == 3) ? QColor(248, 248, 248) : QColor(Qt::white)) << r;
    }
    view.show();
    DesktopTest::saveGrab(&view, QStringLiteral("quickview"));

    UserPrompt::Script script;
    view.fileName = folder + QStringLiteral("/missing.csv");
    EXPECT_FALSE(view.loadFile());
    ASSERT_EQ(script.asked(Kind::Critical).size(), 1);
    EXPECT_EQ(script.asked(Kind::Critical)[0].title, QStringLiteral("Failed To Open"));
    EXPECT_TRUE(script.asked(Kind::Critical)[0].text.endsWith(QStringLiteral("missing.csv")));
    EXPECT_EQ(view.view()->model(), nullptr);
}

// ---- Time correction ----

TEST(TimeCorrectionPageTest, LoadsEventsBuildsSegmentsAndCorrectsTheJob)
{
    ScopedZone utc("UTC");
    const QString data = DesktopTest::freshFolder(QStringLiteral("timecorrection"));
    const QString job = data + QStringLiteral("/SN_12/Well");
    ASSERT_TRUE(writeFile(
        job + QStringLiteral("/messages.txt"),
        "*** messages.txt truncated here.\n"
        "2020-01-01 00:00:00 : scada started\n"
        "2020-01-01 06:00:00 : Connected PC \"desk\", account \"eng\", user:\"alice\"\n"
        "2020-01-01 06:00:05 : System time change: was 2020-01-01 06:00:05, now 2020-01-01 07:00:05\n"
        "2020-01-01 12:00:00 : NTP SERVER TIME UPDATE\n"
        "2020-01-01 12:00:00 : System time change: was 2020-01-01 12:00:00, now 2020-01-01 12:00:00\n"));
    GdfBytes system(2, Jan1);
    system.time(Jan1 + 3600).u8(255).f32(1).f32(2).u32(3).f32(4).u8(5);
    ASSERT_TRUE(system.save(job + QStringLiteral("/system/2020-01-01/systemData.gdf")));

    wgtTimeCorrection page;
    page.dataFolder = data;
    page.serialNumber = QStringLiteral("12");
    page.jobName = QStringLiteral("Well");
    page.on_btnLoad_clicked();
    page.firstLoad = false;
    auto *treeLog = page.findChild<QTreeWidget *>(QStringLiteral("treeLog"));
    auto *tree = page.findChild<QTreeWidget *>(QStringLiteral("tree"));
    ASSERT_EQ(treeLog->topLevelItemCount(), 4);
    EXPECT_EQ(treeLog->topLevelItem(1)->text(3), QStringLiteral("alice\""));
    EXPECT_EQ(treeLog->topLevelItem(2)->text(3), QStringLiteral("SYSTEM"));
    EXPECT_EQ(treeLog->topLevelItem(3)->text(3), QStringLiteral("<end of file>"));
    page.findChild<QPushButton *>(QStringLiteral("btnProcessLog"))->click();
    ASSERT_EQ(tree->topLevelItemCount(), 3);
    EXPECT_EQ(tree->topLevelItem(0)->text(3), QStringLiteral("2020-01-01 07:00:05"));
    page.show();
    page.resize(780, 464);
    DesktopTest::saveGrab(&page, QStringLiteral("timecorrection-segments"));

    auto *process = page.findChild<QPushButton *>(QStringLiteral("btnProcess"));
    process->click();
    EXPECT_FALSE(process->isEnabled());
    QDeadlineTimer deadline(30000);
    while (page.rewriter()->isRunning() && !deadline.hasExpired())
        QCoreApplication::processEvents();
    EXPECT_TRUE(process->isEnabled());
    const QString corrected = data + QStringLiteral("/SN_12/Well.corrected/system/2020-01-01/systemData.gdf");
    ASSERT_TRUE(QFile::exists(corrected));
    // 01:00:00 lies a sixth into the stretched span 00:00:00..06:00:05 -> 07:00:05: +600 s.
    const QByteArray bytes = readAll(corrected);
    ASSERT_EQ(bytes.size(), 80 + 3 + 18);
    EXPECT_EQ(quint8(bytes.at(80)), 3); // a 16-bit step from the day's midnight
    qint16 step = 0;
    std::memcpy(&step, bytes.constData() + 81, 2);
    EXPECT_EQ(step, 3600 + 600);

    page.dataFolder = data + QStringLiteral("/nothing");
    UserPrompt::Script script;
    page.on_btnLoad_clicked();
    ASSERT_EQ(script.asked(Kind::Critical).size(), 1);
    EXPECT_EQ(script.asked(Kind::Critical)[0].title, QStringLiteral("No System Log File"));
    EXPECT_EQ(treeLog->topLevelItemCount(), 4);
}
} // namespace

namespace
{
TEST(TimeCorrectionPageTest, CorrectTimestampsOnTheManageDataPageRunsCancelsAndShowsTheResult)
{
    ScopedZone utc("UTC");
    MainWindow window(StartOptions{});
    ASSERT_TRUE(window.isReady());
    const QString data = window.dataLocation();
    QDir(data).removeRecursively();
    const QString job = data + QStringLiteral("/SN_12/Well");
    ASSERT_TRUE(writeFile(
        job + QStringLiteral("/messages.txt"),
        "2020-01-01 00:00:00 : scada started\n"
        "2020-01-01 06:00:05 : System time change: was 2020-01-01 06:00:05, now 2020-01-01 07:00:05\n"
        "2020-01-01 12:00:00 : NTP SERVER TIME UPDATE\n"
        "2020-01-01 12:00:00 : System time change: was 2020-01-01 12:00:00, now 2020-01-01 12:00:00\n"));
    for (quint32 day : {Jan1, Jan1 + 86400}) {
        GdfBytes system(2, day);
        system.time(day + 3600).u8(255).f32(1).f32(2).u32(3).f32(4).u8(5);
        ASSERT_TRUE(system.save(job + QStringLiteral("/system/%1/systemData.gdf")
                                          .arg(QDateTime::fromSecsSinceEpoch(day, QTimeZone::utc())
                                                   .toString(QStringLiteral("yyyy-MM-dd")))));
    }
    wgtManageData *page = window.manageDataPage();
    ASSERT_NE(page, nullptr);
    window.showManageData(nullptr, true);
    page->initTimer();
    ASSERT_EQ(page->selectedSerial(), QStringLiteral("12"));
    ASSERT_EQ(page->selectedJob(), QStringLiteral("Well"));

    // The button opens the page in a modal dialog with the job's system log loaded.
    auto *correct = page->findChild<QPushButton *>(QStringLiteral("btnCorrectTimestamps"));
    ASSERT_NE(correct, nullptr);
    EXPECT_TRUE(correct->isVisibleTo(page));
    EXPECT_EQ(correct->text(), QStringLiteral("Correct timestamps"));
    correct->click();
    QPointer<WidgetDialog> dialog = page->findChild<WidgetDialog *>();
    ASSERT_FALSE(dialog.isNull());
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Time Correction"));
    EXPECT_TRUE(dialog->isModal());
    EXPECT_TRUE(dialog->isVisible());
    QPointer<wgtTimeCorrection> tool = dialog->findChild<wgtTimeCorrection *>();
    ASSERT_FALSE(tool.isNull());
    EXPECT_FALSE(tool->firstLoad);
    ASSERT_EQ(tool->findChild<QTreeWidget *>(QStringLiteral("treeLog"))->topLevelItemCount(), 4);
    tool->findChild<QPushButton *>(QStringLiteral("btnProcessLog"))->click();
    ASSERT_GT(tool->findChild<QTreeWidget *>(QStringLiteral("tree"))->topLevelItemCount(), 0);

    auto *process = tool->findChild<QPushButton *>(QStringLiteral("btnProcess"));
    auto *cancel = tool->findChild<QPushButton *>(QStringLiteral("btnCancel"));
    auto *progress = tool->findChild<QProgressBar *>(QStringLiteral("progress"));
    auto *result = tool->findChild<QLabel *>(QStringLiteral("lblResult"));
    ASSERT_TRUE(cancel && progress && result);
    EXPECT_FALSE(cancel->isVisibleTo(tool));
    const auto runToItsEnd = [&tool]() {
        QDeadlineTimer deadline(30000);
        while (tool->rewriter()->isRunning() && !deadline.hasExpired())
            QCoreApplication::processEvents();
        return !tool->rewriter()->isRunning();
    };
    const QString corrected = job + QStringLiteral(".corrected");
    const auto correctedFiles = [&corrected]() {
        QStringList files;
        QDirIterator it(corrected, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext())
            files << it.next().mid(corrected.size());
        files.sort();
        return files;
    };

    // Cancelled before its first slice: no corrected file, and the page says so.
    process->click();
    EXPECT_TRUE(cancel->isVisibleTo(tool));
    EXPECT_TRUE(progress->isVisibleTo(tool));
    EXPECT_FALSE(process->isEnabled());
    dialog->resize(800, 600);
    DesktopTest::saveGrab(dialog.data(), QStringLiteral("timecorrection-running"));
    cancel->click();
    ASSERT_TRUE(runToItsEnd());
    EXPECT_TRUE(process->isEnabled());
    EXPECT_FALSE(cancel->isVisibleTo(tool));
    EXPECT_FALSE(progress->isVisibleTo(tool));
    EXPECT_TRUE(result->isVisibleTo(tool));
    EXPECT_EQ(result->text(),
              QStringLiteral("Cancelled: 0 corrected files written to %1 before the cancel; the day "
                             "file being written was dropped.")
                  .arg(corrected));
    EXPECT_EQ(correctedFiles(), QStringList());

    // Run to its end: both days corrected, the result shown.
    process->click();
    ASSERT_TRUE(runToItsEnd());
    EXPECT_EQ(result->text(), QStringLiteral("Finished: 2 corrected files written to %1.").arg(corrected));
    EXPECT_EQ(correctedFiles(),
              (QStringList{"/system/2020-01-01/systemData.gdf", "/system/2020-01-02/systemData.gdf"}));
    EXPECT_TRUE(
        tool->findChild<QTextEdit *>(QStringLiteral("txtStatus"))->toPlainText().contains(result->text()));
    DesktopTest::saveGrab(dialog.data(), QStringLiteral("timecorrection-from-manage-data"));

    // Closing the dialog deletes it with its page.
    dialog->reject();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(dialog.isNull());
    EXPECT_TRUE(tool.isNull());
}
} // namespace

namespace
{
// ---- Swapped-coefficient reprocessing ----

TEST(ReprocessSwappedCoePageTest, FillsGaugesAndTimesAndRunsOnce)
{
    ScopedZone utc("UTC");
    const QString data = DesktopTest::freshFolder(QStringLiteral("coeswap"));
    const QString job = data + QStringLiteral("/SN_3/Well");
    for (const char *day : {"2015-03-11", "2015-03-10"})
        for (const char *gauge : {"slt1_adr1", "slt1_adr2", "slt2_adr1"}) {
            GdfBytes calc(2, Jan1, {{5, 10}});
            calc.field(0, "Pressure", 6, 4).field(0, "Temperature", 6, 4).field(0, "Status", 5, 1);
            calc.time(1425945600 + (day[9] == '1' ? 86400 : 0) + 60).u8(5).f32(100).f32(20).u8(0);
            ASSERT_TRUE(calc.save(QStringLiteral("%1/gauges/%2/%3/calcData.gdf").arg(job, day, gauge)));
        }
    QDir().mkpath(job + QStringLiteral("/gauges/Thumbnails/zz"));
    ASSERT_TRUE(writeFile(job + QStringLiteral("/slt1_adr1.txt"), "  Upper gauge\n"));
    ASSERT_TRUE(writeFile(job + QStringLiteral("/config/gauges/slt1_adr2/gauge.xml"),
                          "<gauge>\n  <NAME>Lower</Name>\n</gauge>\n"));

    wgtReprocessSwappedCOE page(data, QStringLiteral("3"), QStringLiteral("Well"));
    EXPECT_EQ(page.gauges(), (QStringList{"slt1_adr1", "slt1_adr2", "slt2_adr1"}));
    auto *gauge1 = page.findChild<QComboBox *>(QStringLiteral("cmbGauge1"));
    auto *gauge2 = page.findChild<QComboBox *>(QStringLiteral("cmbGauge2"));
    QStringList names;
    for (int i = 0; i < gauge1->count(); ++i)
        names << gauge1->itemText(i);
    EXPECT_EQ(names, (QStringList{"Upper gauge", "Lower", "slt2_adr1"}));
    EXPECT_EQ(gauge1->currentData().toString(), QStringLiteral("slt1_adr1"));
    EXPECT_EQ(gauge2->currentData().toString(), QStringLiteral("slt1_adr2"));
    auto *start = page.findChild<QLineEdit *>(QStringLiteral("txtStartTime"));
    EXPECT_EQ(start->text(), QStringLiteral("2015-03-10 00:00:00"));
    EXPECT_EQ(page.findChild<QLineEdit *>(QStringLiteral("txtEndTime"))->text(),
              QStringLiteral("2015-03-11 00:00:00"));
    page.show();
    DesktopTest::saveGrab(&page, QStringLiteral("reprocess-coe-swap"));

    UserPrompt::Script script;
    start->setText(QStringLiteral("yesterday"));
    auto *correct = page.findChild<QPushButton *>(QStringLiteral("btnCorrect"));
    correct->click();
    ASSERT_EQ(script.asked(Kind::Critical).size(), 1);
    EXPECT_EQ(script.asked(Kind::Critical)[0].title, QStringLiteral("Bad Time"));
    start->setText(QStringLiteral("2015-03-10 12:00:00"));
    correct->click();
    ASSERT_NE(page.currentExport(), nullptr);
    EXPECT_FALSE(correct->isEnabled());
    EXPECT_EQ(page.currentExport()->options.includedGauges, (QStringList{"slt1_adr1", "slt1_adr2"}));
    QDeadlineTimer deadline(30000);
    while (page.currentExport() && !deadline.hasExpired())
        QCoreApplication::processEvents();
    EXPECT_TRUE(correct->isEnabled());
    ASSERT_EQ(script.asked(Kind::Information).size(), 1);
    EXPECT_EQ(script.asked(Kind::Information)[0].title, QStringLiteral("Reprocess Complete"));
}

// A gauge file the run could not read is missing from what it wrote: the page says the
// reprocessing is incomplete and names the file, instead of "Reprocess Complete".
TEST(ReprocessSwappedCoePageTest, AFileItCouldNotReadMakesTheRunIncompleteAndIsNamed)
{
    ScopedZone utc("UTC");
    const QString data = DesktopTest::freshFolder(QStringLiteral("coeswap-unreadable"));
    const QString job = data + QStringLiteral("/SN_3/Well");
    for (const char *day : {"2015-03-11", "2015-03-10"})
        for (const char *gauge : {"slt1_adr1", "slt1_adr2"}) {
            GdfBytes calc(2, Jan1, {{5, 10}});
            calc.field(0, "Pressure", 6, 4).field(0, "Temperature", 6, 4).field(0, "Status", 5, 1);
            calc.time(1425945600 + (day[9] == '1' ? 86400 : 0) + 60).u8(5).f32(100).f32(20).u8(0);
            ASSERT_TRUE(calc.save(QStringLiteral("%1/gauges/%2/%3/calcData.gdf").arg(job, day, gauge)));
        }
    // The run reads the gauges' raw data and writes their calculated data anew.
    const QString damaged = QStringLiteral("gauges/2015-03-11/slt1_adr2/rawData.gdf");
    ASSERT_TRUE(writeFile(job + QLatin1Char('/') + damaged, "not a data file"));

    wgtReprocessSwappedCOE page(data, QStringLiteral("3"), QStringLiteral("Well"));
    UserPrompt::Script script;
    page.findChild<QLineEdit *>(QStringLiteral("txtStartTime"))
        ->setText(QStringLiteral("2015-03-10 00:00:00"));
    page.findChild<QLineEdit *>(QStringLiteral("txtEndTime"))->setText(QStringLiteral("2015-03-11 23:59:59"));
    page.findChild<QPushButton *>(QStringLiteral("btnCorrect"))->click();
    ASSERT_NE(page.currentExport(), nullptr);
    QDeadlineTimer deadline(30000);
    while (page.currentExport() && !deadline.hasExpired())
        QCoreApplication::processEvents();
    ASSERT_EQ(page.currentExport(), nullptr);
    EXPECT_TRUE(script.asked(Kind::Information).isEmpty());
    ASSERT_EQ(script.asked(Kind::Warning).size(), 1);
    EXPECT_EQ(script.asked(Kind::Warning)[0].title, QStringLiteral("Reprocess Incomplete"));
    EXPECT_EQ(
        script.asked(Kind::Warning)[0].text,
        QStringLiteral("The reprocessing of the two gauges' data is incomplete: these could not be read, "
                       "so their data is missing from it:\n") +
            damaged);
}
} // namespace

namespace
{
// ---- Per-gauge export action ----

GdfBytes frames(quint32 dayStart, qint32 base)
{
    GdfBytes file(2, dayStart);
    file.time(dayStart + 60).u8(4).u8(0).i32(base).u16(1).u8(0).u8(0);
    file.step(1).u8(4).u8(1).i32(base + 1).u16(2).u8(0).u8(0);
    return file;
}

TEST(GdfToolActionsTest, OneFilePerGaugeReportsEveryGaugesLines)
{
    ScopedZone utc("UTC");
    const QString data = DesktopTest::freshFolder(QStringLiteral("pergauge"));
    const QString gauges = data + QStringLiteral("/SN_4/Job/gauges/");
    ASSERT_TRUE(frames(Jan1, 10).save(gauges + QStringLiteral("2020-01-01/slt1_adr1/rawData.gdf")));
    ASSERT_TRUE(frames(Jan1, 20).save(gauges + QStringLiteral("2020-01-01/slt1_adr2/rawData.gdf")));
    ASSERT_TRUE(frames(Jan1 + 86400, 30).save(gauges + QStringLiteral("2020-01-02/slt1_adr1/rawData.gdf")));
    UserPrompt::Script script;
    script.answer(Kind::OpenFile, QStringLiteral("Select First Gauge Data File"),
                  gauges + QStringLiteral("2020-01-01/slt1_adr1/rawData.gdf"));
    convertGdfFilesToCsv(nullptr, data, 0);
    ASSERT_EQ(script.asked(Kind::Information).size(), 1) << script.asked(Kind::Critical).size();
    EXPECT_EQ(script.asked(Kind::Information)[0].text,
              QStringLiteral("12 records processed, 3 data lines written to CSV file."));
    EXPECT_EQ(readAll(data + QStringLiteral("/SN_4/Job/Job - slt1_adr1.csv")),
              QByteArray("1,01/01/20 00:01:01,0,10,1,11,2\r\n2,01/02/20 00:01:01,86400,30,1,31,2\r\n"));
    EXPECT_EQ(readAll(data + QStringLiteral("/SN_4/Job/Job - slt1_adr2.csv")),
              QByteArray("1,01/01/20 00:01:01,0,20,1,21,2\r\n"));
}
} // namespace

namespace
{
// ---- The Tools menu ----

TEST(GdfToolsMenuTest, ExportGdfFromTheToolsMenuWritesTheChosenCsv)
{
    ScopedZone utc("UTC");
    MainWindow window(StartOptions{});
    ASSERT_TRUE(window.isReady());
    const QString gdf =
        window.dataLocation() + QStringLiteral("/SN_1/Job/gauges/2020-01-01/slt1_adr1/calcData.gdf");
    ASSERT_TRUE(GdfBytes(2, Jan1).time(Jan1 + 7).u8(5).f32(2.5f).f32(-1).u8(0).save(gdf));
    const QString csv = DesktopTest::freshFolder(QStringLiteral("toolsmenu")) + QStringLiteral("/chosen.csv");
    auto *tools = window.findChild<QMenu *>(QStringLiteral("menuTools"));
    ASSERT_NE(tools, nullptr);
    QAction *exportCsv = window.findChild<QAction *>(QStringLiteral("actionExport_GDF_data_to_CSV"));
    ASSERT_NE(exportCsv, nullptr);
    ASSERT_TRUE(tools->actions().contains(exportCsv));
    {
        UserPrompt::Script script;
        script.answer(Kind::OpenFile, QStringLiteral("Select Gauge Data File"), gdf);
        script.answer(Kind::SaveFile, QStringLiteral("Save CSV As..."), csv);
        exportCsv->trigger();
        EXPECT_EQ(script.asked(Kind::OpenFile).value(0).text, window.dataLocation());
        ASSERT_EQ(script.asked(Kind::Information).size(), 1);
        EXPECT_EQ(script.asked(Kind::Information)[0].text,
                  QStringLiteral("2 records processed, 1 data lines written to CSV file."));
    }
    // The main window's units catalogue shows temperatures in degrees Fahrenheit: -1 C is 30.2 F.
    EXPECT_EQ(readAll(csv).toStdString(),
              "DateTime,SecondsFromStart,Pressure,Temperature\n01/01/2020 00:00:07,0,2.5,30.2\n");

    UserPrompt::Script script;
    script.answer(Kind::OpenFile, QStringLiteral("Select Gauge Data File"), gdf);
    script.answer(Kind::OpenFile, QStringLiteral("Select Gauge Coefficients File"), gdf);
    window.findChild<QAction *>(QStringLiteral("actionReprocess_data_with_new_COE"))->trigger();
    ASSERT_EQ(script.asked(Kind::Critical).size(), 1);
    EXPECT_EQ(script.asked(Kind::Critical)[0].title, QStringLiteral("Failed To Load Coefficients"));
}
} // namespace
