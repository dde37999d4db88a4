// The export page on a generated job: the same CSV as gaugedesk-cli with the same zone, the
// option rules, and a cancelled or failed run that leaves an earlier export as it was.
#include "DesktopTestEnvironment.h"
#include "FakeUnit.h"
#include "GrabArtifact.h"

#include "ExportData.h"
#include "JobTree.h"
#include "UnitsCatalogue.h"
#include "UserPrompt.h"
#include "WidgetDialog.h"
#include "dlgExportProgress.h"
#include "wgtExportData.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QPointer>
#include <QtCore/QProcess>
#include <QtCore/QTimeZone>
#include <QtTest/QSignalSpy>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QDateTimeEdit>
#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTableWidget>

#include <gtest/gtest.h>

using UserPrompt::Kind;

namespace
{
// Drives the export page through its named widgets and checks the options, prompts, labels and
// files that result. For each page test the fixture builds a fresh folder with a generated job,
// and the tests open a page on that folder. Runs start with a click on the export button and go on
// in the event loop, so a test must either wait for the end or process events itself. The finished
// CSV is read back from the job folder and compared with the command line's output or with an
// earlier file's content. The last test exercises the progress dialog alone, without the fixture.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    // A file that cannot be opened reads as empty, so a caller that compares contents should first
    // make sure that the expected side is not empty.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A generated job "wellA" of serial number 300 in a data folder.
class ExportPage : public ::testing::Test
{
protected:
    // Builds the data folder in the order its moves need. A fatal assertion here ends SetUp, and
    // GoogleTest then skips the test body, so no test runs on a half-built job.
    void SetUp() override
    {
        // The counter is raised before use, so the first test works in export-page-1 and a later
        // one never meets the exports or damaged files of an earlier one.
        workspace = DesktopTest::freshFolder(QStringLiteral("export-page-%1").arg(++s_count));
        data = workspace + QStringLiteral("/data");
        JobTreeSpec spec;
        spec.root = workspace + QStringLiteral("/unit");
        spec.firstDay = QDate(2025, 11, 1); // the US fall-back change inside
        spec.days = days;
        spec.interval = 60;
        QString error;
        ASSERT_TRUE(writeJobTree(spec, &error)) << error.toStdString();
        // QDir::rename does not create missing parents, so SN_300 must exist before the job is
        // moved into it. SN_12 stays empty: it is the second entry of the serial number list and
        // the one without jobs.
        QDir().mkpath(data + QStringLiteral("/SN_300"));
        QDir().mkpath(data + QStringLiteral("/SN_12"));
        ASSERT_TRUE(QDir().rename(spec.root + QStringLiteral("/root/data/wellA"), job()));
        // The configuration goes inside the job folder, so this move can only follow the one that
        // puts the job in place.
        ASSERT_TRUE(QDir().rename(spec.root + QStringLiteral("/root/config/wellA"),
                                  job() + QStringLiteral("/config")));
        // The page and the command line in the same units, whatever other tests chose.
        QFile units(workspace + QStringLiteral("/unitsClasses.xml"));
        ASSERT_TRUE(units.open(QIODevice::WriteOnly));
        units.write("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<unitsClassList>\n"
                    "\t<unitsClass name=\"Pressure\" currentConversion=\"Pressure.PSI\"/>\n"
                    "\t<unitsClass name=\"Temperature\" currentConversion=\"Temperature.degC\"/>\n"
                    "</unitsClassList>\n");
        // Closing flushes the buffered text to disk; loadUnitsClasses opens the file by its name
        // and could otherwise find it empty or cut short.
        units.close();
        ASSERT_TRUE(loadUnitsClasses(units.fileName()));
        QFile name(job() + QStringLiteral("/slt1_adr1.txt"));
        ASSERT_TRUE(name.open(QIODevice::WriteOnly));
        name.write("Upper");
    }
    QString job() const { return data + QStringLiteral("/SN_300/wellA"); }

    // Searches the page's whole widget tree by object name and type. The result is null when
    // either does not match, and the callers use it at once, so a widget renamed in the form must
    // be renamed here too.
    template <typename T> T *child(QWidget &page, const char *name)
    {
        return page.findChild<T *>(QLatin1String(name));
    }
    // Runs the page's export to its end (its message answered by the script).
    bool exportToEnd(wgtExportData &page)
    {
        // The click only starts the run and returns; the work is done while waitUntil waits, for
        // up to 60 seconds. Callers create a UserPrompt::Script first, because the closing message
        // would otherwise have nothing to answer it.
        child<QPushButton>(page, "btnExportData")->click();
        return waitUntil([&] { return !page.isExporting(); }, 60000);
    }
    // Exports the same job with the command line program and returns the bytes of its CSV. The
    // offset is in seconds, for example -18000 for five hours behind UTC. A timeout or a non-zero
    // exit code records a failure with the program's error output and gives an empty array.
    QByteArray cliExport(const QString &csv, int offset) const
    {
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // HOME and the working directory both point at the workspace, where SetUp wrote
        // unitsClasses.xml, so the user's own settings there do not decide the units.
        env.insert(QStringLiteral("HOME"), workspace);
        process.setProcessEnvironment(env);
        process.setWorkingDirectory(workspace);
        process.start(QStringLiteral(GAUGEDESK_CLI_PROGRAM),
                      {"-nodownload", "-csv", csv, "-sn", "300", "-job", "wellA", "-D", data, "-tzoffset",
                       QString::number(offset)});
        if (!process.waitForFinished(60000) || process.exitCode() != 0) {
            ADD_FAILURE() << process.readAllStandardError().toStdString();
            return QByteArray();
        }
        return readAll(csv);
    }

    static inline int s_count = 0;
    // The job covers 1 to 3 November 2025. The damage cases name the folders of the 2nd and 3rd,
    // and the CSV test counts rows for three days, so a change here must be carried over to them.
    int days = 3;
    QString workspace, data;
};

TEST_F(ExportPage, OpensOnTheGivenSerialNumberAndJobWithItsGaugesAndFullRange)
{
    // The serial number is accepted with or without its folder prefix, and both forms must select
    // the same entry.
    for (const QString &serial : {QStringLiteral("300"), QStringLiteral("SN_300")}) {
        wgtExportData page(data, serial, QStringLiteral("wellA"));
        EXPECT_EQ(child<QComboBox>(page, "cmbSerialNumber")->currentText(), QStringLiteral("SN_300"));
        EXPECT_EQ(child<QComboBox>(page, "cmbSerialNumber")->count(), 2);
        EXPECT_EQ(child<QComboBox>(page, "cmbJob")->currentText(), QStringLiteral("wellA"));
        auto *table = child<QTableWidget>(page, "table");
        ASSERT_EQ(table->rowCount(), 2);
        // The gauge's key travels in the user data of column 0, which also carries the tick;
        // column 1 shows the name that the engine gives for that key.
        const QString key = table->item(0, 0)->data(Qt::UserRole).toString();
        EXPECT_EQ(table->item(0, 1)->text(), page.exportData()->gaugeName(key));
        EXPECT_FALSE(key.isEmpty());
        EXPECT_EQ(table->item(0, 0)->checkState(), Qt::Checked);
        // Whole hours from -12 to +14 make 12 + 1 + 14 = 27 entries.
        EXPECT_EQ(child<QComboBox>(page, "cmbTimezone")->count(), 27);
        EXPECT_EQ(child<QComboBox>(page, "cmbSampleInterval")->currentText(), QStringLiteral("1 min"));
        // The page is never shown here, so isVisible would be false for any child. isVisibleTo
        // tells whether the bar would appear if the page were shown.
        EXPECT_FALSE(child<QProgressBar>(page, "progress")->isVisibleTo(&page));
        EXPECT_EQ(
            child<QLabel>(page, "lblInfo")->text(),
            QStringLiteral("Found 2 gauges in job wellA: choose what to export and press \"EXPORT DATA\""));
    }
    // A serial number without jobs.
    UserPrompt::Script script;
    wgtExportData page(data, QStringLiteral("12"), QString());
    ASSERT_EQ(script.asked(Kind::Critical).size(), 1);
    EXPECT_EQ(script.asked(Kind::Critical)[0].title, QStringLiteral("No Jobs"));
    EXPECT_EQ(script.asked(Kind::Critical)[0].text,
              QStringLiteral("There are no jobs found for serial number SN_12"));
    EXPECT_EQ(child<QLabel>(page, "lblInfo")->text(),
              QStringLiteral("Select a serial number and press \"Find jobs\""));
}

TEST_F(ExportPage, ZoneEntriesAreFixedOffsetsAndTheEditorsShowWallTimesOfTheZone)
{
    wgtExportData page(data, QStringLiteral("300"), QStringLiteral("wellA"));
    ExportData *engine = page.exportData();
    auto *zone = child<QComboBox>(page, "cmbTimezone");
    auto *start = child<QDateTimeEdit>(page, "dtStart");
    auto *end = child<QDateTimeEdit>(page, "dtEnd");
    const qint64 first = engine->firstTime();
    struct Case {
        int index;
        int offset;
    };
    // The offset is (index - 12) * 3600 seconds: index 6 gives -6 * 3600 = -21600 and index 26
    // gives 14 * 3600 = 50400. No entry follows daylight saving, although the job spans a change.
    for (const Case &c : {Case{12, 0}, Case{6, -21600}, Case{17, 18000}, Case{26, 50400}, Case{0, -43200}}) {
        zone->setCurrentIndex(c.index);
        EXPECT_EQ(engine->options.zoneOffset, c.offset) << c.index;
        // The expected wall time is the first record's instant moved by the offset and then
        // formatted as UTC, which keeps the host's own zone out of the comparison.
        EXPECT_EQ(start->dateTime().toString("yyyy-MM-dd HH:mm:ss"),
                  QDateTime::fromSecsSinceEpoch(first + c.offset, QTimeZone::utc())
                      .toString("yyyy-MM-dd HH:mm:ss"));
    }
    // With offset 0 the wall time is UTC, so the editors' seconds can be compared directly with
    // the engine's times.
    zone->setCurrentIndex(12);
    child<QPushButton>(page, "btnLastDay")->click();
    // The last day means the 86400 seconds before the last record, not the calendar day that holds
    // it.
    EXPECT_EQ(start->dateTime().toSecsSinceEpoch(), engine->lastTime() - 86400);
    EXPECT_EQ(end->dateTime().toSecsSinceEpoch(), engine->lastTime());
    child<QPushButton>(page, "btnFullRange")->click();
    EXPECT_EQ(start->dateTime().toSecsSinceEpoch(), first);
}

TEST_F(ExportPage, ExportOptionsFollowTheFormsRules)
{
    wgtExportData page(data, QStringLiteral("300"), QStringLiteral("wellA"));
    ExportData *engine = page.exportData();
    UserPrompt::Script script;
    struct Case {
        const char *deviation;
        double variance;
        const char *shown;
    };
    // The form takes a standard deviation and the engine gets its square: 2 becomes 4. Both 0.01
    // and a text that is no number end as 0.05, which is written back to the field and gives 0.05
    // * 0.05 = 0.0025.
    for (const Case &c : {Case{"0.01", 0.0025, "0.05"}, Case{"2", 4.0, "2"}, Case{"x", 0.0025, "0.05"}}) {
        child<QLineEdit>(page, "txtTemperatureStdMax")->setText(QLatin1String(c.deviation));
        ASSERT_TRUE(exportToEnd(page));
        EXPECT_DOUBLE_EQ(engine->options.maxTemperatureVariance, c.variance) << c.deviation;
        EXPECT_EQ(child<QLineEdit>(page, "txtTemperatureStdMax")->text(), QLatin1String(c.shown));
    }
    // A year shown as 1911 exports from 2011.
    child<QDateTimeEdit>(page, "dtStart")
        ->setDateTime(QDateTime(QDate(1911, 11, 2), QTime(6, 0), QTimeZone::utc()));
    // No gauge ticked: every gauge excluded.
    auto *table = child<QTableWidget>(page, "table");
    for (int row = 0; row < table->rowCount(); ++row)
        table->item(row, 0)->setCheckState(Qt::Unchecked);
    // Created before the run so that the line with the start time, written during it, is among
    // those collected.
    DebugLines lines;
    ASSERT_TRUE(exportToEnd(page));
    EXPECT_TRUE(lines.contains(
        QStringLiteral("Start %1, end ")
            .arg(QDateTime(QDate(2011, 11, 2), QTime(6, 0), QTimeZone::utc()).toSecsSinceEpoch())));
    EXPECT_TRUE(engine->options.includedGauges.isEmpty());
    EXPECT_EQ(engine->options.excludedGauges.size(), 2);
    // A double click toggles a row's tick.
    page.on_table_itemDoubleClicked(table->item(1, 1));
    EXPECT_EQ(table->item(1, 0)->checkState(), Qt::Checked);
    // Unticking reprocessing unticks and disables regeneration.
    child<QCheckBox>(page, "chkReprocessRaw")->click();
    EXPECT_TRUE(child<QCheckBox>(page, "chkRegenerateCalcData")->isEnabled());
    child<QCheckBox>(page, "chkRegenerateCalcData")->setChecked(true);
    // This second click takes back the first, which had to enable regeneration. The box is ticked
    // in between, so the checks below show that it is cleared and not merely greyed out.
    child<QCheckBox>(page, "chkReprocessRaw")->click();
    EXPECT_FALSE(child<QCheckBox>(page, "chkRegenerateCalcData")->isEnabled());
    EXPECT_FALSE(child<QCheckBox>(page, "chkRegenerateCalcData")->isChecked());
}

TEST_F(ExportPage, CsvEqualsTheCommandLinesWithTheSameZone)
{
    // Index 12 is UTC and index 7 is (7 - 12) * 3600 = -18000 seconds, the value also passed to
    // the command line.
    for (int index : {12, 7}) {
        wgtExportData page(data, QStringLiteral("300"), QStringLiteral("wellA"));
        child<QComboBox>(page, "cmbTimezone")->setCurrentIndex(index);
        page.resize(507, 692);
        UserPrompt::Script script;
        ASSERT_TRUE(exportToEnd(page));
        ASSERT_EQ(script.asked(Kind::Information).size(), 1);
        EXPECT_EQ(script.asked(Kind::Information)[0].title, QStringLiteral("Export Complete"));
        const QByteArray mine = readAll(job() + QStringLiteral("/export.csv"));
        // Three days of minutes are 3 * 24 * 60 = 4320 rows, and the count must exceed that
        // because of the text above the rows. It also rules out two empty results passing as
        // equal.
        ASSERT_GT(mine.count('\n'), 3 * 24 * 60) << "a row a minute";
        const QByteArray theirs = cliExport(workspace + QStringLiteral("/cli.csv"), (index - 12) * 3600);
        // The two files are compared byte for byte. The host's TZ is printed because a fixed
        // offset must give the same text under any of them.
        EXPECT_TRUE(mine == theirs) << "zone " << index << " under " << qgetenv("TZ").constData();
        if (mine != theirs) {
            const QList<QByteArray> a = mine.split('\n'), b = theirs.split('\n');
            // Only the first differing line is reported. The loop stops at the shorter file, so
            // when one is merely a cut-off copy of the other, the size check after it shows the
            // difference.
            for (int i = 0; i < qMin(a.size(), b.size()); ++i)
                if (a[i] != b[i]) {
                    ADD_FAILURE() << "line " << i << "\npage: " << a[i].constData()
                                  << "\ncli:  " << b[i].constData();
                    break;
                }
            EXPECT_EQ(a.size(), b.size());
        }
        if (index == 12)
            DesktopTest::saveGrab(&page, QStringLiteral("export-page"));
    }
}

// A file that cannot be read, or holds damage, leaves the export incomplete, and the page says
// so and what is missing; a readable job says the export is complete.
TEST_F(ExportPage, AnExportWithoutAFileItCouldNotReadSaysItIsIncompleteAndNamesTheFile)
{
    struct Case {
        const char *damaged; // in the job folder, or none
        Kind kind;
        const char *title;
        qint64 at; // the offset of the one byte changed (the type of the time step of 10:00:03), or
                   // -1 for a file that is no data file at all
    };
    const Case cases[] = {
        {nullptr, Kind::Information, "Export Complete", -1},
        {"gauges/2025-11-02/slt1_adr1/calcData.gdf", Kind::Warning, "Export Incomplete", -1},
        {"gauges/2025-11-03/slt1_adr2/calcData.gdf", Kind::Warning, "Export Incomplete", -1},
        {"gauges/2025-11-02/slt1_adr1/calcData.gdf", Kind::Warning, "Export Incomplete", 1104 + 600 * 12},
    };
    // The cases share one job folder, so each puts its file back at the end; otherwise the next
    // export would name the earlier damage as well.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.damaged ? c.damaged : c.title);
        const QString path = c.damaged ? job() + QLatin1Char('/') + QLatin1String(c.damaged) : QString();
        const QByteArray original = c.damaged ? readAll(path) : QByteArray();
        const auto put = [&path](const QByteArray &bytes) {
            QFile file(path);
            return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
        };
        // A negative offset replaces the whole file, while any other changes one byte and leaves
        // the rest readable. The offset used is 1104 + 600 * 12 = 8304: 600 records of 12 bytes,
        // one a minute, reach 10:00.
        if (c.damaged && c.at < 0) {
            ASSERT_TRUE(put("not a data file"));
        } else if (c.damaged) {
            // Confirms that the offset still hits the intended byte. If the generator's layout
            // moves, the test stops here instead of damaging something else.
            ASSERT_EQ(original.at(c.at), '\x02'); // a step of one byte
            QByteArray changed = original;
            changed[c.at] = '\x3f';
            ASSERT_TRUE(put(changed));
        }
        wgtExportData page(data, QStringLiteral("300"), QStringLiteral("wellA"));
        page.resize(507, 692);
        UserPrompt::Script script;
        ASSERT_TRUE(exportToEnd(page));
        // Asked without a kind, the script returns prompts of every kind, so a second message of
        // another kind would fail here too.
        ASSERT_EQ(script.asked().size(), 1);
        EXPECT_EQ(script.asked()[0].kind, c.kind);
        EXPECT_EQ(script.asked()[0].title, QLatin1String(c.title));
        const QString text =
            c.damaged ? QStringLiteral("The export is incomplete: these could not be read, so their "
                                       "data is missing from it:\n") +
                            QLatin1String(c.damaged)
                      : QStringLiteral("The export is complete.");
        if (c.at < 0) {
            EXPECT_EQ(script.asked()[0].text, text);
        } else {
            // The file and the span whose times rest on the lost step, up to the file's end.
            const QString shown = script.asked()[0].text;
            // Only the start and the end of the message are compared, which leaves the times of
            // day within the span open.
            EXPECT_TRUE(
                shown.startsWith(text + QStringLiteral(", damaged at offset %1: the times of its records "
                                                       "from 11/02/2025 ")
                                            .arg(c.at)))
                << shown.toStdString();
            EXPECT_TRUE(shown.endsWith(QStringLiteral(" rest on what was lost (to the file's end)")))
                << shown.toStdString();
        }
        // The label repeats the message, so the result stays readable on the page after the prompt
        // is gone.
        EXPECT_EQ(child<QLabel>(page, "lblInfo")->text(), script.asked()[0].text);
        if (c.damaged) {
            DesktopTest::saveGrab(&page, c.at < 0 ? QStringLiteral("export-page-incomplete")
                                                  : QStringLiteral("export-page-damaged"));
            ASSERT_TRUE(put(original));
        }
    }
}

TEST_F(ExportPage, CancelMidRunAndAFullDeviceLeaveTheEarlierFileAndAnEnabledPage)
{
    const QString csv = job() + QStringLiteral("/export.csv");
    {
        // The inner block closes the file, which flushes its text, before the page starts to
        // export to the same path.
        QFile earlier(csv);
        ASSERT_TRUE(earlier.open(QIODevice::WriteOnly));
        earlier.write("earlier export\n");
    }
    wgtExportData page(data, QStringLiteral("300"), QStringLiteral("wellA"));
    child<QComboBox>(page, "cmbSampleInterval")->setCurrentIndex(0); // 1 s: many slices
    // The checks with isVisible below need a page that is really shown.
    page.show();
    child<QPushButton>(page, "btnExportData")->click();
    ASSERT_TRUE(page.isExporting());
    EXPECT_FALSE(child<QPushButton>(page, "btnExportData")->isEnabled());
    auto *cancel = child<QPushButton>(page, "btnCancel");
    EXPECT_TRUE(cancel->isEnabled());
    EXPECT_TRUE(child<QProgressBar>(page, "progress")->isVisible());
    // Runs a part of the export and returns to the test while it is still going. The one-second
    // interval set above makes the run long enough for that.
    QCoreApplication::processEvents(); // one slice
    ASSERT_TRUE(page.isExporting());
    DesktopTest::saveGrab(&page, QStringLiteral("export-page-running"));
    cancel->click();
    // No events are processed between the click and this check, so cancelling must take effect
    // within the click itself.
    EXPECT_FALSE(page.isExporting());
    EXPECT_TRUE(page.isVisible()) << "CANCEL during a run keeps the page";
    EXPECT_TRUE(child<QPushButton>(page, "btnExportData")->isEnabled());
    EXPECT_FALSE(child<QProgressBar>(page, "progress")->isVisible());
    EXPECT_EQ(readAll(csv), QByteArray("earlier export\n"));
    // The pattern wants at least one character after the name, so it finds leftovers such as
    // export.csv.x but not export.csv itself.
    EXPECT_EQ(QDir(job()).entryList({"export.csv?*"}, QDir::Files | QDir::Hidden), QStringList());

    // A device that is full: the error, the page enabled again, nothing left behind.
    ASSERT_TRUE(QFile::remove(csv));
    // QFile::link does not replace an existing file, hence the removal before it. On Linux every
    // write to /dev/full fails for lack of space, which makes the export fail without filling a
    // disk.
    ASSERT_TRUE(QFile::link(QStringLiteral("/dev/full"), csv));
    UserPrompt::Script script;
    ASSERT_TRUE(exportToEnd(page));
    ASSERT_EQ(script.asked(Kind::Critical).size(), 1);
    EXPECT_TRUE(script.asked(Kind::Information).isEmpty());
    EXPECT_TRUE(child<QPushButton>(page, "btnExportData")->isEnabled());
    EXPECT_FALSE(child<QProgressBar>(page, "progress")->isVisible());
    EXPECT_EQ(QDir(job()).entryList({"export.csv?*"}, QDir::Files | QDir::Hidden), QStringList());
    EXPECT_TRUE(page.isVisible());
}

TEST_F(ExportPage, ClosingTheHostingDialogStopsTheRunFirst)
{
    const QString csv = job() + QStringLiteral("/export.csv");
    {
        QFile earlier(csv);
        ASSERT_TRUE(earlier.open(QIODevice::WriteOnly));
        earlier.write("earlier export\n");
    }
    auto *page = new wgtExportData(data, QStringLiteral("300"), QStringLiteral("wellA"));
    QPointer<wgtExportData> alive = page;
    WidgetDialog dialog(nullptr, QStringLiteral("Export Data"), page, 400, 450);
    dialog.show();
    child<QComboBox>(*page, "cmbSampleInterval")->setCurrentIndex(0);
    child<QPushButton>(*page, "btnExportData")->click();
    ASSERT_TRUE(page->isExporting());
    // The spy is attached while the run is going and before the dialog closes, so it counts just
    // the cancellation that closing causes. It is read without returning to the event loop: the
    // run must have stopped by the time reject returns.
    QSignalSpy cancelled(page->exportData(), &ExportData::exportCancelled);
    dialog.reject(); // Escape or the window's close button
    EXPECT_EQ(cancelled.count(), 1);
    EXPECT_EQ(readAll(csv), QByteArray("earlier export\n"));
    EXPECT_EQ(QDir(job()).entryList({"export.csv?*"}, QDir::Files | QDir::Hidden), QStringList());
    // Deleted before the dialog leaves its scope; a child widget that is destroyed first removes
    // itself from its parent, so it is not deleted twice.
    delete page;
}

TEST(ExportProgressDialog, ShowsResultRowsAndSwapsCancelForOkWhenDone)
{
    // Created on the heap because the dialog goes away by itself after the last click; the
    // QPointer turns null when that happens, and the test never deletes it.
    auto *dialog = new dlgExportProgress(nullptr);
    QPointer<dlgExportProgress> alive = dialog;
    dialog->show();
    auto *buttons = dialog->findChild<QDialogButtonBox *>(QStringLiteral("buttonBox"));
    EXPECT_TRUE(buttons->button(QDialogButtonBox::Cancel)->isVisible());
    EXPECT_FALSE(buttons->button(QDialogButtonBox::Ok)->isVisible());
    for (int i = 0; i < 3; ++i)
        dialog->exportFileResults(QStringLiteral("file%1.gdf").arg(i), QStringLiteral("done %1").arg(i));
    dialog->exportProgress(40);
    EXPECT_EQ(dialog->table()->rowCount(), 3);
    // Results are appended in the order they arrive, so the third call fills row 2, with the
    // result text in column 1.
    EXPECT_EQ(dialog->table()->item(2, 1)->text(), QStringLiteral("done 2"));
    EXPECT_EQ(dialog->findChild<QProgressBar *>(QStringLiteral("prgProgress"))->value(), 40);
    dialog->exportDone();
    EXPECT_FALSE(buttons->button(QDialogButtonBox::Cancel)->isVisible());
    EXPECT_TRUE(buttons->button(QDialogButtonBox::Ok)->isVisible());
    int cancelled = 0;
    QObject::connect(dialog, &dlgExportProgress::exportCancelled, [&] { ++cancelled; });
    // click works on a hidden button as long as it is enabled, so this reaches the cancel path
    // even after OK has taken its place.
    buttons->button(QDialogButtonBox::Cancel)->click();
    EXPECT_EQ(cancelled, 1);
    ASSERT_TRUE(waitUntil([&] { return alive.isNull(); }));
}
} // namespace
