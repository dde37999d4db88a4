// The manage-data page offscreen: listing, preselection, row texts, the date fields, the
// deletions and the data folder history, on gdf-jobtree jobs in the main window's data folder.
#include "DEDataSourceJobSet.h"
#include "DataFolderFixture.h"
#include "DesktopTestEnvironment.h"
#include "DownloadFormat.h"
#include "GrabArtifact.h"
#include "LinkCommandTable.h"
#include "MainWindow.h"
#include "Message.h"
#include "SCADAConnection.h"
#include "TmpfsMount.h"
#include "UserPrompt.h"
#include "wgtDataExplorer.h"
#include "wgtManageData.h"

#include <gtest/gtest.h>

#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QSettings>
#include <QtCore/QUrl>
#include <QtGui/QDesktopServices>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTableWidget>

using namespace DataFolderFixture;

namespace
{
// A file that cannot be opened reads as empty bytes, so a comparison with non-empty expected
// content also fails when the file is gone.
QByteArray readAllOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Gives one entry per row, with an empty string where a cell has no item, so a position in the
// list is also the row number. rowOf() and the size checks on tables rely on that.
QStringList column(QTableWidget *table, int col)
{
    QStringList texts;
    for (int row = 0; row < table->rowCount(); ++row)
        texts.append(table->item(row, col) ? table->item(row, col)->text() : QString());
    return texts;
}

// Stands in for the desktop's handler of "file" URLs.
class UrlRecorder : public QObject
{
    Q_OBJECT
public:
    QList<QUrl> urls;
public slots:
    // setUrlHandler() finds this by the string "open", so the name and its place among the slots
    // have to stay as they are.
    void open(const QUrl &url) { urls.append(url); }
};

// Brings the page into its bound state. The two messages go first, so that the connection knows
// its serial, unit name and job before the page is given that connection. The page's deferred
// start is then called directly, so no event loop has to run.
void bindTo(MainWindow *main, wgtManageData *page, SCADAConnection &connection, const char *serial,
            const char *job)
{
    Message info;
    info.construct(MESSAGE_GET_SYSTEM_INFO, "iSSS", 3, serial, "1.0", "north pad");
    connection.dispatchMessage(&info);
    Message jobMessage;
    jobMessage.construct(MESSAGE_GET_JOB, "S", job);
    connection.dispatchMessage(&jobMessage);
    main->showManageData(&connection, true);
    page->initTimer();
}

class ManageDataPage : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The window comes first because the data folder to be emptied is asked of it. The data
        // folder, the canary folder beside it and the saved folder history persist on disk between
        // tests, so leftovers of an earlier test would change the listings and the history checks.
        main = std::make_unique<MainWindow>(StartOptions{});
        ASSERT_TRUE(main->isReady());
        data = main->dataLocation();
        QDir(data).removeRecursively();
        QDir(data + QStringLiteral("/../canary")).removeRecursively();
        QFile::remove(wgtManageData::historyPath());
        page = main->manageDataPage();
        ASSERT_NE(page, nullptr);
    }
    // The page goes with its window, so `page` must not be used after this. A test that resets
    // `main` itself has to fetch the page again from the new window.
    void TearDown() override { main.reset(); }

    // Opens the page browsing and runs its deferred start and every scan to the end.
    void openBrowsing()
    {
        // A null connection makes the page browse the data folder; bindTo() passes a real one
        // instead.
        main->showManageData(nullptr, true);
        page->initTimer();
        finishScans();
    }
    // Drives the scans slice by slice in the calling thread, so the results are there when it
    // returns. It goes by the names in the job table, and a name for which the page has no job set
    // is skipped.
    void finishScans()
    {
        for (const QString &job : jobNames())
            if (DataFileJobSet *set = page->jobSet(job))
                while (!set->isComplete())
                    set->runSlice();
    }
    QStringList jobNames() const { return column(table("tableJobs"), 0); }
    QTableWidget *table(const char *name) const
    {
        return page->findChild<QTableWidget *>(QLatin1String(name));
    }
    QPushButton *button(const char *name) const
    {
        return page->findChild<QPushButton *>(QLatin1String(name));
    }
    QLineEdit *edit(const char *name) const { return page->findChild<QLineEdit *>(QLatin1String(name)); }
    // Gives -1 for a text that is not listed. selectRow() ignores that row, so a misspelt name
    // leaves the earlier selection standing instead of stopping the test.
    int rowOf(QTableWidget *t, const QString &text) const { return column(t, 0).indexOf(text); }
    // Choosing a unit changes the job list, so the scans of the new jobs are run to their end
    // here. selectJob() leaves the scans alone, which lets a test look at a job while it is still
    // loading.
    void selectSerial(const QString &serial)
    {
        table("tableSystems")->selectRow(rowOf(table("tableSystems"), serial));
        finishScans();
    }
    void selectJob(const QString &job) { table("tableJobs")->selectRow(rowOf(table("tableJobs"), job)); }

    std::unique_ptr<MainWindow> main;
    wgtManageData *page = nullptr;
    QString data;
};
} // namespace

// Follows one job from the unfinished scan to a settled table, then moves the date range in the
// ways the page offers and reads the selected count after each. The counts come from two gauge
// files a day: three days give 6, two give 4 and one gives 2.
TEST_F(ManageDataPage, ListsUnitsInSerialOrderAndPreselectsTheJobAfterDefault)
{
    QString error;
    ASSERT_TRUE(buildListing(data, &error)) << error.toStdString();
    // openBrowsing() would not do here: it finishes the scans, and the "<calculating>" and
    // "Loading..." texts checked below would already be gone.
    main->showManageData(nullptr, true);
    page->initTimer();
    // A plain text sort would put "10" first. Here it follows "9" and "9a", so the digits count as
    // a number and the letter only separates equal numbers.
    EXPECT_EQ(column(table("tableSystems"), 0), (QStringList{"7", "9", "9a", "10", "5"}));
    EXPECT_EQ(column(table("tableSystems"), 1).first(), QStringLiteral("Rig 7 north"));
    EXPECT_EQ(column(table("tableSystems"), 1).at(1), QStringLiteral("System 9"));
    EXPECT_EQ(page->selectedSerial(), QStringLiteral("7"));
    EXPECT_EQ(jobNames(), (QStringList{"Default", "X", "wellB"}));
    EXPECT_EQ(page->selectedJob(), QStringLiteral("X")); // "Default" first: the next job
    // The archive shows its size before a scan has run, while the two job folders still wait for
    // theirs.
    EXPECT_EQ(column(table("tableJobs"), 1),
              (QStringList{"<calculating>", "2.9 KB (archived)", "<calculating>"}));
    // An archive: no file types, the date controls off.
    EXPECT_EQ(table("tableFileTypes")->rowCount(), 0);
    EXPECT_FALSE(button("btnDeleteSelectedData")->isEnabled());

    selectJob(QStringLiteral("wellB"));
    EXPECT_EQ(column(table("tableFileTypes"), 3), QStringList{QStringLiteral("Loading...")});
    finishScans();
    EXPECT_NE(column(table("tableJobs"), 1).at(2), QStringLiteral("<calculating>"));
    EXPECT_TRUE(button("btnDeleteSelectedData")->isEnabled());
    // With the scan complete, the fields take the first and last day found in the job. The three
    // days run over the end of a month.
    EXPECT_EQ(edit("txtStartDate")->text(), QStringLiteral("2024-03-30"));
    EXPECT_EQ(edit("txtEndDate")->text(), QStringLiteral("2024-04-01"));
    const QStringList types = column(table("tableFileTypes"), 0);
    EXPECT_FALSE(types.contains(QStringLiteral("Configuration")));
    QTableWidget *fileTypes = table("tableFileTypes");
    // Column 1 holds the dates of a type, column 2 its files in the whole job and column 3 those
    // in the selected range. `types` was read once, so this holds while the rows keep their order,
    // and it needs a type that is listed, since item() gives null for row -1.
    auto rowText = [&](const QString &type, int col) {
        return fileTypes->item(types.indexOf(type), col)->text();
    };
    EXPECT_EQ(rowText(QStringLiteral("System log"), 2), QStringLiteral("1 file (9 bytes)"));
    EXPECT_EQ(rowText(QStringLiteral("System log"), 1), QStringLiteral("<N/A>"));
    // A type with files on a single day shows that day alone; the next check has the form with two
    // dates.
    EXPECT_EQ(rowText(QStringLiteral("Data viewer index"), 1), QStringLiteral("2024-03-31"));
    EXPECT_EQ(rowText(QStringLiteral("Gauge calculated"), 1), QStringLiteral("2024-03-30 to 2024-04-01"));
    EXPECT_TRUE(rowText(QStringLiteral("Gauge calculated"), 2).startsWith(QStringLiteral("6 files (")));
    EXPECT_EQ(rowText(QStringLiteral("Gauge calculated"), 3), QString());

    // Select a type, narrow the dates with Return, then leave the field: the selection follows.
    fileTypes->selectRow(types.indexOf(QStringLiteral("Gauge calculated")));
    EXPECT_TRUE(rowText(QStringLiteral("Gauge calculated"), 3).startsWith(QStringLiteral("6 files (")));
    edit("txtStartDate")->setFocus();
    edit("txtStartDate")->setText(QStringLiteral("2024-03-31"));
    // The start moves to 31 March while the end stays at 1 April, so two of the three days remain
    // and the count drops from 6 to 4.
    QTest::keyClick(edit("txtStartDate"), Qt::Key_Return);
    EXPECT_TRUE(rowText(QStringLiteral("Gauge calculated"), 3).startsWith(QStringLiteral("4 files (")));
    edit("txtEndDate")->setText(QStringLiteral("2024-03-31"));
    edit("txtStartDate")->setFocus();
    // The event is sent to the field directly, so the check does not depend on the offscreen
    // window being active and really moving the focus.
    QEvent focusOut(QEvent::FocusOut);
    QApplication::sendEvent(edit("txtEndDate"), &focusOut);
    EXPECT_TRUE(rowText(QStringLiteral("Gauge calculated"), 3).startsWith(QStringLiteral("2 files (")));
    // Month 13 does not exist. The invalid text must not change the selection, so the count stays
    // at the 2 files of the last valid range.
    edit("txtEndDate")->setText(QStringLiteral("2024-13-45"));
    QTest::keyClick(edit("txtEndDate"), Qt::Key_Return);
    EXPECT_TRUE(rowText(QStringLiteral("Gauge calculated"), 3).startsWith(QStringLiteral("2 files (")));
    button("btnSelectAllDates")->click();
    EXPECT_EQ(edit("txtStartDate")->text(), QStringLiteral("2024-03-30"));
    EXPECT_EQ(edit("txtEndDate")->text(), QStringLiteral("2024-04-01"));
    EXPECT_TRUE(rowText(QStringLiteral("Gauge calculated"), 3).startsWith(QStringLiteral("6 files (")));

    // A scripted picker gives the range.
    wgtManageData::tools().pickDates = [](wgtManageData *p, QDate *first, QDate *last) {
        *first = p->selectedJobFirstDate().addDays(1);
        *last = p->selectedJobLastDate();
        return p->selectedJobDateList().size() == 3 && !p->selectedJobFileList().isEmpty();
    };
    button("btnPickDates")->click();
    // The tools are shared by the whole class and not held by one page, so a hook left in place
    // would still act in later tests.
    wgtManageData::tools().pickDates = nullptr;
    EXPECT_EQ(edit("txtStartDate")->text(), QStringLiteral("2024-03-31"));
    EXPECT_TRUE(rowText(QStringLiteral("Gauge calculated"), 3).startsWith(QStringLiteral("4 files (")));
    DesktopTest::saveGrab(page, "manage_data_browsing");
}

// The serial is handed over between showing the page and its deferred start, which is why the
// steps of openBrowsing() are written out: the start has to find the serial already waiting in
// order to select it.
TEST_F(ManageDataPage, PendingSerialIsPreselectedAndUnusableNamesAreNotListed)
{
    QString error;
    ASSERT_TRUE(buildListing(data, &error)) << error.toStdString();
    main->showManageData(nullptr, true);
    main->setManageDataSerialNumber(QStringLiteral("9a"));
    page->initTimer();
    EXPECT_EQ(page->selectedSerial(), QStringLiteral("9a"));
    EXPECT_EQ(jobNames(), QStringList{QStringLiteral("job9a")});
    EXPECT_FALSE(column(table("tableSystems"), 0).contains(QStringLiteral("a:b")));
    // With only "Default" it is the one selected.
    selectSerial(QStringLiteral("7"));
    EXPECT_EQ(page->selectedJob(), QStringLiteral("X"));
}

// Checks the deletion from both sides: the files the oracle selects must go, and the complete list
// of the others must remain. A link out of the data folder, placed inside the deleted range, shows
// that the deletion does not follow it.
TEST_F(ManageDataPage, DeletingSelectedDataRemovesExactlyTheOraclesFiles)
{
    JobTreeSpec spec;
    // Twenty days from 1 February leave untouched days before and after the deleted range of 5 to
    // 9 February, so a range that is off by a day at either end shows.
    spec.firstDay = QDate(2024, 2, 1);
    spec.days = 20;
    spec.secondsPerDay = 1200;
    QString error;
    ASSERT_TRUE(addJob(spec, data, QStringLiteral("42"), &error)) << error.toStdString();
    const QString job = data + QStringLiteral("/SN_42/wellA");
    // The canary lies beside the data folder and is reached through a link in the folder of 5
    // February. Both must exist before openBrowsing(), so that the scan meets the link.
    writeFile(data + QStringLiteral("/../canary/keep.gdf"), "canary");
    ASSERT_TRUE(QFile::link(QDir::cleanPath(data + QStringLiteral("/../canary")),
                            job + QStringLiteral("/system/2024-02-05/canary")));
    openBrowsing();
    ASSERT_EQ(page->selectedJob(), QStringLiteral("wellA"));
    QTableWidget *fileTypes = table("tableFileTypes");
    const QStringList types = column(fileTypes, 0);
    // In this mode a second selectRow() adds to the selection; otherwise "Thumbnail" could replace
    // "System".
    fileTypes->setSelectionMode(QAbstractItemView::MultiSelection);
    fileTypes->selectRow(types.indexOf(QStringLiteral("System")));
    fileTypes->selectRow(types.indexOf(QStringLiteral("Thumbnail")));
    edit("txtStartDate")->setText(QStringLiteral("2024-02-05"));
    edit("txtEndDate")->setText(QStringLiteral("2024-02-09"));
    // The oracle has to run while the files are still there. Its paths are relative to the job
    // folder, like those of filesBelow(), so they can be taken out of `expected` directly.
    const Oracle oracle =
        runOracle(job, {16, 128}, QStringLiteral("2024-02-05"), QStringLiteral("2024-02-09"));
    ASSERT_TRUE(oracle.ok);
    QStringList expected = filesBelow(job);
    for (const QString &path : oracle.selected)
        expected.removeAll(path);

    {
        UserPrompt::Script script;
        button("btnDeleteSelectedData")->click();
        ASSERT_EQ(script.asked(UserPrompt::Kind::Question).size(), 1);
        // The size in the question is worked out from the files on disk, so this block has to come
        // before the confirmed deletion.
        EXPECT_EQ(script.asked().first().text,
                  QStringLiteral("Delete %1 files (%2) of 2024-02-05 to 2024-02-09 for SN 42, job wellA?")
                      .arg(oracle.selected.size())
                      .arg(formatByteSize(qint64([&] {
                                              quint64 total = 0;
                                              for (const QString &path : oracle.selected)
                                                  total += quint64(
                                                      QFileInfo(job + QLatin1Char('/') + path).size());
                                              return total;
                                          }()),
                                          true)));
        // The remaining and the selected files together make up the original number, so nothing
        // went without a Yes.
        EXPECT_EQ(filesBelow(job).size(), expected.size() + oracle.selected.size()); // answered No
    }
    {
        UserPrompt::Script script;
        script.answer(UserPrompt::Kind::Question, QStringLiteral("Delete Data?"), int(QMessageBox::Yes));
        button("btnDeleteSelectedData")->click();
    }
    // Comparing whole lists catches a file deleted by mistake as well as one left behind.
    EXPECT_EQ(filesBelow(job), expected);
    EXPECT_EQ(readAllOf(data + QStringLiteral("/../canary/keep.gdf")), QByteArray("canary"));
    // The folder of 6 February has become empty and is removed with its files. The one of 5
    // February stays, because the link in it is neither followed nor deleted.
    EXPECT_FALSE(QFileInfo::exists(job + QStringLiteral("/system/2024-02-06")));
    EXPECT_TRUE(QFileInfo(job + QStringLiteral("/system/2024-02-05/canary")).isSymLink());
    // The selection is recomputed on what is left; the disk space follows.
    EXPECT_EQ(fileTypes->item(column(fileTypes, 0).indexOf(QStringLiteral("System")), 3)->text(), QString());
    // The expected total leaves out paths that begin with a dot, that is, hidden entries directly
    // in the job folder; the job set does not count those. A dot further down the path makes no
    // difference to this sum.
    EXPECT_EQ(page->jobSet(QStringLiteral("wellA"))->totalSize(), [&] {
        quint64 total = 0;
        for (const QString &path : expected)
            if (!path.startsWith(QLatin1Char('.')))
                total += quint64(QFileInfo(job + QLatin1Char('/') + path).size());
        return total;
    }());

    // Empty date field: nothing is deleted, and the user is told why.
    edit("txtStartDate")->setText(QString());
    const QStringList left = filesBelow(job);
    {
        UserPrompt::Script script;
        // Yes stands ready for a question that should not come. If the page did ask, the files
        // would go and the comparison below would show it.
        script.answer(UserPrompt::Kind::Question, QString(), int(QMessageBox::Yes));
        fileTypes->selectAll();
        button("btnDeleteSelectedData")->click();
        ASSERT_EQ(script.asked().size(), 1);
        EXPECT_EQ(script.asked().first().title, QStringLiteral("Invalid Date"));
    }
    EXPECT_EQ(filesBelow(job), left);
}

// The odd folder names each miss being a date in another way: the right shape without digits, a
// month 13, a real day with a letter after it, and a 30 February. Matching by prefix would delete
// "2026-12-15x" along with the real day.
TEST_F(ManageDataPage, DeletingOneDayDeletesThatDayAloneAndNeverAFolderThatIsNoDate)
{
    JobTreeSpec spec;
    spec.job = QStringLiteral("Default");
    spec.firstDay = QDate(2026, 12, 14);
    spec.days = 3;
    spec.secondsPerDay = 1200;
    spec.extras = false;
    spec.thumbnails = false;
    QString error;
    ASSERT_TRUE(addJob(spec, data, QStringLiteral("300"), &error)) << error.toStdString();
    const QString job = data + QStringLiteral("/SN_300/Default");
    // The odd folders get the bytes of a real gauge file, so their content is valid and the folder
    // name is what sets them apart.
    const QByteArray calc = readAllOf(job + QStringLiteral("/gauges/2026-12-15/slt1_adr1/calcData.gdf"));
    ASSERT_FALSE(calc.isEmpty());
    // Folders that stand where a day stands but name none.
    for (const char *odd : {"abcd-ef-gh", "2026-13-45", "2026-12-15x", "2026-02-30"})
        ASSERT_TRUE(writeFile(
            job + QStringLiteral("/gauges/%1/slt1_adr1/calcData.gdf").arg(QLatin1String(odd)), calc));
    openBrowsing();
    ASSERT_EQ(page->selectedJob(), QStringLiteral("Default"));
    QTableWidget *fileTypes = table("tableFileTypes");
    // Compared as mere text, "2026-02-30" would pull the start of this range forward and
    // "2026-13-45" would push its end back. The range shows just the three real days.
    EXPECT_EQ(fileTypes->item(rowOf(fileTypes, QStringLiteral("Gauge calculated")), 1)->text(),
              QStringLiteral("2026-12-14 to 2026-12-16"));
    fileTypes->selectRow(rowOf(fileTypes, QStringLiteral("Gauge calculated")));
    edit("txtStartDate")->setText(QStringLiteral("2026-12-15"));
    edit("txtEndDate")->setText(QStringLiteral("2026-12-15"));
    const QStringList day = filesBelow(job + QStringLiteral("/gauges/2026-12-15"));
    // Each gauge has one file a day here. That number is the "2 files" of the question below.
    ASSERT_EQ(day.size(), spec.gauges);
    quint64 bytes = 0;
    for (const QString &path : day)
        bytes += quint64(QFileInfo(job + QStringLiteral("/gauges/2026-12-15/") + path).size());
    QStringList expected = filesBelow(job);
    // `day` was listed from inside the day's folder, so its paths need the folder in front before
    // they match those listed from the job.
    for (const QString &path : day)
        expected.removeAll(QStringLiteral("gauges/2026-12-15/") + path);
    {
        UserPrompt::Script script;
        script.answer(UserPrompt::Kind::Question, QStringLiteral("Delete Data?"), int(QMessageBox::Yes));
        button("btnDeleteSelectedData")->click();
        ASSERT_EQ(script.asked().size(), 1);
        // When both fields hold the same day, the question names it once instead of as a range.
        EXPECT_EQ(script.asked().first().text,
                  QStringLiteral("Delete 2 files (%1) of 2026-12-15 for SN 300, job Default?")
                      .arg(formatByteSize(qint64(bytes), true)));
    }
    EXPECT_EQ(filesBelow(job), expected);
    EXPECT_FALSE(QFileInfo::exists(job + QStringLiteral("/gauges/2026-12-15")));
    // The odd folders are listed, unclassified: every one of their files is still there.
    const DataFileJobSet *set = page->jobSet(QStringLiteral("Default"));
    int unclassified = 0;
    // The comparison counts as 0 or 1. The four odd folders hold one file each, so 4 means that
    // none was dropped from the list and none was given a type.
    for (const DataFileJobSet::FileRecord &file : set->files())
        unclassified += file.type == 0 && file.path.contains(QLatin1String("/gauges/"));
    EXPECT_EQ(unclassified, 4);
    EXPECT_FALSE(set->dates().contains(QStringLiteral("2026-13-45")));

    // A second press finds nothing left in the range and says so.
    UserPrompt::Script script;
    script.answer(UserPrompt::Kind::Question, QString(), int(QMessageBox::Yes));
    // The fields still say 15 December, where nothing is left. The page must then inform and not
    // ask, since a question would be answered Yes by the script.
    button("btnDeleteSelectedData")->click();
    ASSERT_EQ(script.asked().size(), 1);
    EXPECT_EQ(script.asked().first().kind, UserPrompt::Kind::Information);
    EXPECT_EQ(filesBelow(job), expected);
}

// The start date is valid and the end date is not, so the warning has to name the right field. Two
// buttons share the check, but each ends its text with what it did not do.
TEST_F(ManageDataPage, DateFieldsTakeDigitsAsTypedAndAnInvalidDateIsNamed)
{
    JobTreeSpec spec;
    spec.firstDay = QDate(2026, 12, 14);
    spec.days = 3;
    spec.secondsPerDay = 1200;
    spec.thumbnails = false;
    QString error;
    ASSERT_TRUE(addJob(spec, data, QStringLiteral("6"), &error)) << error.toStdString();
    const QString job = data + QStringLiteral("/SN_6/wellA");
    openBrowsing();
    QLineEdit *start = edit("txtStartDate");
    QLineEdit *end = edit("txtEndDate");
    // Empties the field and puts the cursor at its beginning, so the keys that follow are taken as
    // a date typed from the start.
    for (QLineEdit *field : {start, end}) {
        field->selectAll();
        field->del();
        field->home(false);
    }
    QTest::keyClicks(start, QStringLiteral("2026-12-16"));
    EXPECT_EQ(start->text(), QStringLiteral("2026-12-16"));
    // Ten keys go in and nine characters come out: the plus and the last minus leave nothing
    // behind. What stays has a month 13 and a day of one digit, so it is no date.
    QTest::keyClicks(end, QStringLiteral("2026+13-4-"));
    EXPECT_EQ(end->text(), QStringLiteral("2026-13-4")); // signs are refused
    table("tableFileTypes")->selectAll();
    const QStringList before = filesBelow(job);
    UserPrompt::Script script;
    script.answer(UserPrompt::Kind::Question, QString(), int(QMessageBox::Yes));
    button("btnDeleteSelectedData")->click();
    button("btnUpdateThumbnails")->click();
    ASSERT_EQ(script.asked().size(), 2);
    // The prompts are kept in the order of the clicks, so entry 0 below belongs to the deletion
    // and entry 1 to the thumbnails.
    for (const auto &asked : script.asked()) {
        EXPECT_EQ(asked.kind, UserPrompt::Kind::Warning);
        EXPECT_EQ(asked.title, QStringLiteral("Invalid Date"));
        EXPECT_TRUE(asked.text.contains(QLatin1String("end date \"2026-13-4\""))) << asked.text.toStdString();
    }
    EXPECT_TRUE(script.asked().at(0).text.endsWith(QLatin1String("nothing was deleted.")));
    EXPECT_TRUE(script.asked().at(1).text.endsWith(QLatin1String("no thumbnails were updated.")));
    EXPECT_EQ(filesBelow(job), before);
    // The job was made without thumbnails, so this month file could exist only if the refused
    // update had written it.
    EXPECT_FALSE(QFileInfo::exists(job + QStringLiteral("/system/thumbnails/2026-12.gdt")));
}

// Works through one unit from small to large: first the invalid diagnostics inside a job, then an
// archived job, then a job folder. What lies beside them has to survive at every step.
TEST_F(ManageDataPage, DeletesJobsArchivesAndInvalidDiagnosticsWithThePartsTexts)
{
    QString error;
    ASSERT_TRUE(buildListing(data, &error)) << error.toStdString();
    const QString sn7 = data + QStringLiteral("/SN_7");
    writeFile(sn7 + QStringLiteral("/wellB/diagnostics/nextFailure.txt"), "1");
    // This holds just the beginning of a bzip2 stream and cannot be unpacked. It lies in the same
    // day folder as cap.rec, which has to stay, so validity is judged per file and not per folder.
    writeFile(sn7 + QStringLiteral("/wellB/diagnostics/2024-03-31/cut.rec.bz2"), "BZh91AY&");
    openBrowsing();
    selectJob(QStringLiteral("wellB"));
    finishScans();
    {
        UserPrompt::Script script;
        button("btnDeleteInvalidDiagnostics")->click();
        ASSERT_EQ(script.asked().size(), 1);
        EXPECT_EQ(script.asked().first().title, QStringLiteral("Deleted Invalid Diagnostics"));
        EXPECT_EQ(script.asked().first().text, QStringLiteral("2 invalid diagnostic files were deleted."));
        // The script is still the same one, so the second message is added to the first and is
        // read with last().
        button("btnDeleteInvalidDiagnostics")->click();
        EXPECT_EQ(script.asked().last().title, QStringLiteral("No Invalid Diagnostics Found"));
        EXPECT_EQ(script.asked().last().text, QStringLiteral("No invalid diagnostic files were found."));
    }
    EXPECT_TRUE(QFileInfo::exists(sn7 + QStringLiteral("/wellB/diagnostics/2024-03-31/cap.rec")));
    {
        UserPrompt::Script script;
        script.answer(UserPrompt::Kind::Question, QStringLiteral("Delete Job?"), int(QMessageBox::Yes));
        selectJob(QStringLiteral("X"));
        button("btnDeleteJob")->click();
        ASSERT_EQ(script.asked().size(), 1);
        // The size in the question is the text the job table shows, including the note that the
        // job is an archive.
        EXPECT_EQ(
            script.asked().first().text,
            QStringLiteral("Are you SURE you want to delete all 2.9 KB (archived) of data for job \"X\"?"));
        finishScans();
        EXPECT_EQ(jobNames(), (QStringList{"Default", "wellB"}));
        // The second deletion gets an answer of its own, given before the button is pressed.
        script.answer(UserPrompt::Kind::Question, QStringLiteral("Delete Job?"), int(QMessageBox::Yes));
        selectJob(QStringLiteral("wellB"));
        button("btnDeleteJob")->click();
        finishScans();
    }
    EXPECT_EQ(jobNames(), QStringList{QStringLiteral("Default")});
    EXPECT_FALSE(QFileInfo::exists(sn7 + QStringLiteral("/wellB")));
    EXPECT_TRUE(QFileInfo::exists(sn7 + QStringLiteral("/Default")));
    // SetUp() removed the canary folder, so this file came with the listing. It lies outside the
    // data folder and must outlast the deletion of both jobs.
    EXPECT_TRUE(QFileInfo::exists(data + QStringLiteral("/../canary/keep.gdf")));
}

// The job name contains "#", which starts the fragment in a URL. The recorded URL gives back the
// full local path only if the page encoded that character instead of letting it cut the path
// short.
TEST_F(ManageDataPage, OpenHandsTheExportFileToTheUrlHandlerAndDeleteHidesTheRow)
{
    JobTreeSpec spec;
    spec.job = QStringLiteral("well#1");
    spec.days = 1;
    spec.secondsPerDay = 600;
    QString error;
    ASSERT_TRUE(addJob(spec, data, QStringLiteral("5"), &error)) << error.toStdString();
    const QString csv = data + QStringLiteral("/SN_5/well#1/export.csv");
    // 943718 / 1024 = 921.5996, which the label rounds to 921.60KB.
    writeFile(csv, QByteArray(943718, 'x'));
    openBrowsing();
    QWidget *row = page->findChild<QWidget *>(QStringLiteral("wgtExportFileOptions"));
    // isHidden() asks whether the row itself was hidden. isVisible() would also depend on whether
    // its parents are on screen.
    EXPECT_FALSE(row->isHidden());
    EXPECT_EQ(page->findChild<QLabel *>(QStringLiteral("lblExportFileStatus"))->text(),
              QStringLiteral("Exported data CSV file is 921.60KB"));
    UrlRecorder recorder;
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &recorder, "open");
    button("btnOpenExportedData")->click();
    // The handler is registered for the whole process and refers to a local object, so it is taken
    // back before the ASSERT, which can leave the test early.
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    ASSERT_EQ(recorder.urls.size(), 1);
    EXPECT_EQ(recorder.urls.first().toLocalFile(), csv);

    // Save: the chosen target gets a whole copy.
    const QString target = DesktopTest::freshFolder(QStringLiteral("save")) + QStringLiteral("/copy.csv");
    {
        UserPrompt::Script script;
        script.answer(UserPrompt::Kind::SaveFile, QString(), target);
        button("btnSaveExportedData")->click();
        EXPECT_EQ(script.asked(UserPrompt::Kind::Information).size(), 1);
        EXPECT_EQ(script.asked().last().text,
                  QStringLiteral("Saved the exported CSV data to \"%1\"").arg(target));
    }
    EXPECT_EQ(QFileInfo(target).size(), 943718);
    {
        UserPrompt::Script script;
        script.answer(UserPrompt::Kind::Question, QStringLiteral("Really Delete Export Data?"),
                      int(QMessageBox::Yes));
        button("btnDeleteExportedData")->click();
    }
    EXPECT_FALSE(QFileInfo::exists(csv));
    EXPECT_TRUE(row->isHidden());
}

// The history has to pass through its file: one window writes it when it is destroyed, and a
// second one reads it back.
TEST_F(ManageDataPage, TheDataFolderHistorySurvivesARestart)
{
    QString error;
    const QString other = DesktopTest::freshFolder(QStringLiteral("otherdata"));
    JobTreeSpec spec;
    spec.days = 1;
    spec.secondsPerDay = 600;
    ASSERT_TRUE(addJob(spec, other, QStringLiteral("77"), &error)) << error.toStdString();
    openBrowsing();
    QComboBox *combo = page->findChild<QComboBox *>(QStringLiteral("cbxDataFolder"));
    EXPECT_FALSE(button("btnForgetDataFolder")->isEnabled());
    // The new folder takes effect at once. Its units are listed without another call of
    // initTimer().
    combo->setEditText(other);
    EXPECT_EQ(page->dataFolder(), other);
    EXPECT_EQ(column(table("tableSystems"), 0), QStringList{QStringLiteral("77")});
    EXPECT_TRUE(button("btnForgetDataFolder")->isEnabled());
    EXPECT_TRUE(page->dataFolderHistory().contains(other));

    // The old window must be gone before the new one is built. Assigning the new window directly
    // would construct it first, before the old page had written its history. The old `page` and
    // `combo` pointers are no longer valid from here on.
    main.reset(); // the page saves its history
    main = std::make_unique<MainWindow>(StartOptions{});
    page = main->manageDataPage();
    // The default folder comes first and the added one after it.
    EXPECT_EQ(page->dataFolderHistory(), (QStringList{main->dataLocation(), other}));
    openBrowsing();
    QComboBox *again = page->findChild<QComboBox *>(QStringLiteral("cbxDataFolder"));
    EXPECT_GE(again->findText(other), 0);
    // Forget takes it out and returns to the default folder.
    again->setEditText(other);
    button("btnForgetDataFolder")->click();
    EXPECT_EQ(page->dataFolder(), main->dataLocation());
    EXPECT_FALSE(page->dataFolderHistory().contains(other));
}

// The serial contains a step to a parent folder, so used as a path it could lead out of its place.
// The page has to stay bound and yet offer no serial and no files, and its actions must change
// nothing on disk.
TEST_F(ManageDataPage, ABoundUnitWithAnUnusableSerialTouchesNothingAndAClosedOneReturnsToBrowsing)
{
    QString error;
    ASSERT_TRUE(buildListing(data, &error)) << error.toStdString();
    // Listed from the parent of the data folder, so that a file created or deleted beside the data
    // folder shows up too.
    const QStringList before = filesBelow(QFileInfo(data).path());
    SCADAConnection connection(data);
    bindTo(main.get(), page, connection, "../x", "wellB");
    EXPECT_TRUE(page->isBound());
    EXPECT_TRUE(page->findChild<QWidget *>(QStringLiteral("wgtSNAndJob"))->isHidden());
    EXPECT_EQ(page->selectedSerial(), QString());
    EXPECT_EQ(table("tableFileTypes")->rowCount(), 0);
    {
        UserPrompt::Script script;
        script.answer(UserPrompt::Kind::Question, QString(), int(QMessageBox::Yes));
        // click() does nothing on a disabled button, so the slots are called by name to get past
        // the buttons. The names are looked up at run time and have to match the page's slots
        // exactly.
        for (const char *name : {"btnDeleteSelectedData", "btnUpdateThumbnails",
                                 "btnDeleteInvalidDiagnostics", "btnDataViewer", "btnAdvancedExport"})
            QMetaObject::invokeMethod(page, (QByteArray("on_") + name + "_clicked").constData());
    }
    EXPECT_EQ(filesBelow(QFileInfo(data).path()), before);
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(data).path() + QStringLiteral("/x")));

    // Emitting the signal stands in for a real disconnection. The page returns to browsing on it,
    // but its deferred start must be run by hand again before the units are listed.
    emit connection.connectionClosed();
    EXPECT_FALSE(page->isBound());
    EXPECT_FALSE(page->findChild<QWidget *>(QStringLiteral("wgtSNAndJob"))->isHidden());
    page->initTimer();
    // The same five units that the listing test names.
    EXPECT_EQ(column(table("tableSystems"), 0).size(), 5);
}

// Goes from a bound page to the data viewer and back. The viewer replaces the page on screen and
// takes over its job folder and dates, and leaving it has to destroy the viewer and bring the page
// back.
TEST_F(ManageDataPage, BoundToAUnitItShowsItsJobAndTheViewerPlaceholderComesBack)
{
    JobTreeSpec spec;
    spec.job = QStringLiteral("Default");
    spec.firstDay = QDate(2024, 3, 30);
    spec.days = 2;
    spec.secondsPerDay = 600;
    QString error;
    ASSERT_TRUE(addJob(spec, data, QStringLiteral("1234"), &error)) << error.toStdString();
    SCADAConnection connection(data);
    bindTo(main.get(), page, connection, "1234", "Default");
    EXPECT_EQ(page->findChild<QLabel *>(QStringLiteral("lblManageLocalDataDesc"))->text(),
              QStringLiteral("SN: 1234 (north pad)\nJob: Default\n"));
    // Deleting is locked until the scan has finished, since the job's files are not fully known
    // before that. The loop below completes the scan, and the button is then enabled without
    // further calls from the test.
    EXPECT_FALSE(button("btnDeleteSelectedData")->isEnabled());
    DataFileJobSet *set = page->jobSet(QStringLiteral("Default"));
    ASSERT_NE(set, nullptr);
    while (!set->isComplete())
        set->runSlice();
    EXPECT_TRUE(button("btnDeleteSelectedData")->isEnabled());
    EXPECT_TRUE(column(table("tableFileTypes"), 0).contains(QStringLiteral("Gauge calculated")));
    DesktopTest::saveGrab(page, "manage_data_bound");

    button("btnDataViewer")->click();
    wgtDataExplorer *explorer = main->dataExplorer();
    ASSERT_NE(explorer, nullptr);
    EXPECT_FALSE(explorer->isHidden());
    EXPECT_TRUE(page->isHidden());
    EXPECT_EQ(explorer->findChild<QLabel *>(QStringLiteral("lblDataViewer"))->text(),
              QStringLiteral("Data Viewer\n\nSN: 1234\nJob: Default"));
    // The queued start hands the job folder and the two dates to the viewer's sources.
    QCoreApplication::processEvents();
    // cleanPath() on both sides evens out doubled separators and dot steps, so the comparison is
    // about the folder and not about its spelling.
    EXPECT_EQ(QDir::cleanPath(explorer->viewSource()->jobFolder()),
              QDir::cleanPath(data + QStringLiteral("/SN_1234/Default")));
    EXPECT_EQ(explorer->viewSource()->startDate(), QDate(2024, 3, 30));
    EXPECT_EQ(explorer->viewSource()->endDate(), QDate(2024, 3, 31));
    EXPECT_TRUE(explorer->overviewSource()->isOverview());
    explorer->findChild<QPushButton *>(QStringLiteral("btnBack"))->click();
    // A deferred deletion is not carried out until control is back in an event loop, which does
    // not happen inside the test, so it is delivered explicitly. `explorer` is dangling after this
    // line.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(main->dataExplorer(), nullptr);
    EXPECT_FALSE(page->isHidden());
}

// The prompt must show the name escaped, while the deletion must use it as it is. An escaped name
// in the path would miss the folder, and the last check would find it still there.
TEST_F(ManageDataPage, ANameThatLooksLikeMarkupIsAskedAboutAsPlainText)
{
    // An empty "gauges" folder is enough for the job to be listed; no data is needed.
    QDir().mkpath(data + QStringLiteral("/SN_3/<b>rig/gauges"));
    openBrowsing();
    ASSERT_EQ(page->selectedJob(), QStringLiteral("<b>rig"));
    UserPrompt::Script script;
    script.answer(UserPrompt::Kind::Question, QStringLiteral("Delete Job?"), int(QMessageBox::Yes));
    button("btnDeleteJob")->click();
    ASSERT_EQ(script.asked().size(), 1);
    const QString asked = script.asked().first().text;
    EXPECT_TRUE(asked.contains(QStringLiteral("&lt;b&gt;rig"))) << asked.toStdString();
    EXPECT_FALSE(asked.contains(QStringLiteral("<b>")));
    EXPECT_FALSE(QFileInfo::exists(data + QStringLiteral("/SN_3/<b>rig")));
}

// The range from 31 March to 1 April covers two days in two months, so two month files have to be
// written. An invalid date beforehand must leave nothing.
TEST_F(ManageDataPage, UpdateThumbnailsNeedsTwoDatesAndWritesTheRangesMonthFiles)
{
    JobTreeSpec spec;
    spec.firstDay = QDate(2024, 3, 30);
    spec.days = 3;
    spec.secondsPerDay = 1800;
    spec.thumbnails = false; // no month files until the page writes them
    QString error;
    ASSERT_TRUE(addJob(spec, data, QStringLiteral("6"), &error)) << error.toStdString();
    const QString thumbnails = data + QStringLiteral("/SN_6/wellA/system/thumbnails");
    openBrowsing();
    {
        UserPrompt::Script script;
        edit("txtEndDate")->setText(QStringLiteral("2024-13-45"));
        button("btnUpdateThumbnails")->click();
        ASSERT_EQ(script.asked().size(), 1);
        EXPECT_EQ(script.asked().first().title, QStringLiteral("Invalid Date"));
    }
    EXPECT_FALSE(QFileInfo::exists(thumbnails + QStringLiteral("/2024-03.gdt")));
    // No answer is scripted, because a valid range is processed without a prompt.
    UserPrompt::Script script;
    edit("txtStartDate")->setText(QStringLiteral("2024-03-31"));
    edit("txtEndDate")->setText(QStringLiteral("2024-04-01"));
    button("btnUpdateThumbnails")->click();
    EXPECT_TRUE(script.asked().isEmpty());
    EXPECT_EQ(page->findChild<QLabel *>(QStringLiteral("lblActionResult"))->text(),
              QStringLiteral("Updated the thumbnails of 2 days (2024-03-31 to 2024-04-01)."));
    EXPECT_GT(QFileInfo(thumbnails + QStringLiteral("/2024-03.gdt")).size(), 80);
    EXPECT_GT(QFileInfo(thumbnails + QStringLiteral("/2024-04.gdt")).size(), 80);
    // No ".thumbnails-*" entry may remain in the unit's folder after the update. QDir::Hidden is
    // needed to see one, since names with a leading dot are otherwise left out of the list.
    EXPECT_TRUE(QDir(data + QStringLiteral("/SN_6"))
                    .entryList({QStringLiteral(".thumbnails-*")}, QDir::AllEntries | QDir::Hidden)
                    .isEmpty());
}

// The limit is 25 * 1024 * 1024 = 26214400 bytes. One byte more is refused, and exactly that many
// are still sent.
TEST_F(ManageDataPage, EMailingTheExportFileTakesUpTo25MBAndNamesTheUnit)
{
    QDir().mkpath(data + QStringLiteral("/SN_31/wellZ/gauges"));
    const QString csv = data + QStringLiteral("/SN_31/wellZ/export.csv");
    writeFile(csv, QByteArray());
    // Sets the size without the test having to build 25 MB of content in memory.
    ASSERT_TRUE(QFile::resize(csv, 26214401));
    openBrowsing();
    struct Mail {
        QString attachment, sender, subject, body;
        // Starts at -1 because 0 would also fit an empty attachment. Still being -1 after the
        // refusal proves that the mail hook was not called.
        qint64 bytes = -1;
    } mail;
    // The hook refers to the local `mail`, so it has to be cleared before the test ends.
    wgtManageData::tools().emailFile = [&](QWidget *, const QString &attachment, const QString &sender,
                                           const QString &, const QString &subject, const QString &body,
                                           const QByteArray &bytes) {
        mail = Mail{attachment, sender, subject, body, bytes.size()};
    };
    {
        UserPrompt::Script script;
        // The button itself is hidden, as the last check shows, so its slot is called directly.
        page->on_btnEmailExportedData_clicked();
        ASSERT_EQ(script.asked(UserPrompt::Kind::Critical).size(), 1);
        EXPECT_EQ(script.asked().first().title, QStringLiteral("File Too Large"));
        EXPECT_EQ(script.asked().first().text,
                  QStringLiteral("The export file must be under 25MB to email."));
        EXPECT_EQ(mail.bytes, -1);
    }
    ASSERT_TRUE(QFile::resize(csv, 26214400));
    page->on_btnEmailExportedData_clicked();
    EXPECT_EQ(mail.bytes, 26214400);
    EXPECT_EQ(mail.attachment, QStringLiteral("export_SN_31.csv"));
    EXPECT_EQ(mail.subject, QStringLiteral("Export file from Strovik Lite SN_31"));
    EXPECT_EQ(mail.body, QStringLiteral("This is the exported CSV data from SN_31, job wellZ."));
    // The seeded identity has no address: the export address at the default cloud server.
    EXPECT_EQ(mail.sender, QStringLiteral("export@cloud.kestrova.example"));
    // The page is not reopened after this, so the server name must be read at the moment of
    // sending. Settings outlast the test, hence the removal further down.
    QSettings().setValue(QStringLiteral("email/defaultServerHost"), QStringLiteral("mail.rig.example"));
    wgtManageData::tools().emailFile = [&](QWidget *, const QString &, const QString &sender, const QString &,
                                           const QString &, const QString &,
                                           const QByteArray &) { mail.sender = sender; };
    page->on_btnEmailExportedData_clicked();
    wgtManageData::tools().emailFile = nullptr;
    QSettings().remove(QStringLiteral("email/defaultServerHost"));
    EXPECT_EQ(mail.sender, QStringLiteral("export@mail.rig.example"));
    EXPECT_TRUE(page->findChild<QPushButton *>(QStringLiteral("btnEmailExportedData"))->isHidden());
}

namespace
{
struct ExportRun {
    QList<int> progress;
    QStringList results;
    // A count and not a flag, so an export that reports its end twice is noticed.
    int done = 0;
};

// Runs the per-file export of a bound page tick by tick (the timer slot called directly).
ExportRun runPerFileExport(wgtManageData *page)
{
    ExportRun run;
    // These handlers write to the local `run`, but the page they are tied to lives on. They have
    // to be disconnected before the function returns.
    QObject::connect(page, &wgtManageData::exportProgress, page, [&](int p) { run.progress.append(p); });
    QObject::connect(page, &wgtManageData::exportResults, page, [&](const QString &file, const QString &r) {
        run.results.append(file + QStringLiteral(" | ") + r);
    });
    QObject::connect(page, &wgtManageData::exportDone, page, [&] { ++run.done; });
    wgtManageData::tools().exportProgress = [](wgtManageData *) {};
    page->findChild<QPushButton *>(QStringLiteral("btnExportToCSV"))->click();
    // Three files need far fewer than ten ticks. The bound ends the loop even if the export never
    // reports its end, and the caller then sees that in `done` or in the results.
    for (int tick = 0; tick < 10 && run.done == 0; ++tick)
        page->exportTimer();
    wgtManageData::tools().exportProgress = nullptr;
    QObject::disconnect(page, &wgtManageData::exportProgress, page, nullptr);
    QObject::disconnect(page, &wgtManageData::exportResults, page, nullptr);
    QObject::disconnect(page, &wgtManageData::exportDone, page, nullptr);
    return run;
}

// Copies three day files of a small job into "<data>/SN_<serial>/<job>/files", one with an
// upper-case extension; a hidden folder holds a fourth that is never searched.
QStringList threeDataFiles(const QString &data, const QString &serial, const QString &job)
{
    JobTreeSpec spec;
    spec.days = 1;
    spec.interval = 60; // CSV files of some 100 KB: more than a full disk leaves
    spec.job = QStringLiteral("source");
    QString error;
    // An empty list signals failure, so callers check for three entries before they use them.
    if (!addJob(spec, data, QStringLiteral("source"), &error))
        return {};
    const QString from = data + QStringLiteral("/SN_source/source/gauges/") +
                         spec.firstDay.toString(QStringLiteral("yyyy-MM-dd")) + QStringLiteral("/slt1_adr1/");
    const QString to =
        data + QStringLiteral("/SN_") + serial + QLatin1Char('/') + job + QStringLiteral("/files/");
    // Creates "files" on the way to the hidden folder, so one call serves both.
    QDir().mkpath(to + QStringLiteral(".hidden"));
    QStringList files{to + QStringLiteral("a.gdf"), to + QStringLiteral("b.gdf"),
                      to + QStringLiteral("c.GDF")};
    QFile::copy(from + QStringLiteral("calcData.gdf"), files[0]);
    QFile::copy(from + QStringLiteral("rawData.gdf"), files[1]);
    QFile::copy(from + QStringLiteral("calcData.gdf"), files[2]);
    QFile::copy(from + QStringLiteral("calcData.gdf"), to + QStringLiteral(".hidden/d.gdf"));
    // The source unit served just to produce real files. It is removed so that the target unit
    // alone holds data.
    QDir(data + QStringLiteral("/SN_source")).removeRecursively();
    return files;
}

// Moves the modification time into the past, which decides whether an export counts as up to date.
// setFileTime() needs an open file, and ReadWrite opens it without emptying it as WriteOnly would.
void makeOlder(const QString &path, int seconds)
{
    QFile file(path);
    file.open(QIODevice::ReadWrite);
    file.setFileTime(QDateTime::currentDateTimeUtc().addSecs(-seconds), QFileDevice::FileModificationTime);
}
} // namespace

// Two of the files have a CSV newer than their data and must be left alone; the third has none and
// must be converted. The result is checked by an independent reader.
TEST_F(ManageDataPage, PerFileExportConvertsWhatIsNotUpToDateAndReportsEachFile)
{
    const QStringList files = threeDataFiles(data, QStringLiteral("1234"), QStringLiteral("Default"));
    ASSERT_EQ(files.size(), 3);
    for (const QString &gdf : {files[0], files[1]}) {
        // The data file is set back an hour and its CSV written now, which makes the CSV the newer
        // of the two.
        makeOlder(gdf, 3600);
        writeFile(gdf.left(gdf.size() - 4) + QStringLiteral(".csv"), "done before\n");
    }
    SCADAConnection connection(data);
    bindTo(main.get(), page, connection, "1234", "Default");
    ASSERT_FALSE(page->findChild<QPushButton *>(QStringLiteral("btnExportToCSV"))->isHidden());
    const ExportRun run = runPerFileExport(page);
    // One of three files is 33 percent and two are 66.67, shown as 67, so the value is rounded and
    // not cut off.
    EXPECT_EQ(run.progress, (QList<int>{33, 67, 100}));
    EXPECT_EQ(run.done, 1);
    ASSERT_EQ(run.results.size(), 3);
    EXPECT_EQ(run.results.filter(QStringLiteral(" | Already processed.")).size(), 2);
    const QString converted = run.results.filter(QStringLiteral("c.GDF")).value(0);
    EXPECT_TRUE(converted.startsWith(QStringLiteral("SN_1234/Default/files/c.GDF | ")))
        << converted.toStdString();
    // Takes what follows the first comma and space, and of that the first word. A text of another
    // form turns into 0, and the next check fails.
    const int lines = converted.section(QStringLiteral(", "), 1).section(QLatin1Char(' '), 0, 0).toInt();
    EXPECT_GT(lines, 3);
    EXPECT_TRUE(converted.endsWith(QStringLiteral(" data lines written to CSV file.")));

    // Python's csv module reads the file with the reported number of data lines.
    QProcess python;
    python.start(QStringLiteral("python3"),
                 {QStringLiteral("-c"),
                  QStringLiteral("import csv,sys; rows=list(csv.reader(open(sys.argv[1], newline=''))); "
                                 "assert all(len(r)==len(rows[0]) for r in rows); print(len(rows)-1)"),
                  files[2].left(files[2].size() - 4) + QStringLiteral(".csv")});
    // False also when python3 cannot be started. The script demands the same number of fields in
    // every row and prints the row count less the header line.
    ASSERT_TRUE(python.waitForFinished(30000));
    EXPECT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
    EXPECT_EQ(python.readAllStandardOutput().trimmed().toInt(), lines);
    EXPECT_FALSE(QFileInfo::exists(data + QStringLiteral("/SN_1234/Default/files/.hidden/d.csv")));
    // The text from before is still there, so "Already processed" was not merely reported: the
    // file really was not written again.
    EXPECT_EQ(readAllOf(files[0].left(files[0].size() - 4) + QStringLiteral(".csv")),
              QByteArray("done before\n"));
}

// The data folder becomes a link to a small disk in memory, which is then filled almost
// completely. A failed write must be reported and must not harm the file it was meant to replace.
TEST_F(ManageDataPage, OnAFullDiskExportsAndSaveFailAndKeepTheEarlierFiles)
{
    TmpfsMount disk;
    if (!disk.mount(3 * 1024 * 1024))
        GTEST_SKIP() << disk.reason().toStdString();
    QDir().mkpath(disk.path(QStringLiteral("/data")));
    // The real folder has to go before a link can take its name, and the parent folder has to
    // exist for the link to be created.
    QDir(data).removeRecursively();
    QDir().mkpath(QFileInfo(data).path());
    ASSERT_TRUE(QFile::link(disk.path(QStringLiteral("/data")), data));
    const QStringList files =
        threeDataFiles(disk.path(QStringLiteral("/data")), QStringLiteral("1234"), QStringLiteral("Default"));
    ASSERT_EQ(files.size(), 3);
    QStringList earlier;
    for (const QString &gdf : files) {
        const QString csv = gdf.left(gdf.size() - 4) + QStringLiteral(".csv");
        writeFile(csv, "an older conversion\n");
        // The CSV files are set two hours back, so they are older than their data and due for
        // conversion. Left newer, they would be skipped and no write would be tried.
        makeOlder(csv, 7200);
        earlier.append(csv);
    }
    writeFile(data + QStringLiteral("/SN_1234/Default/export.csv"), QByteArray(200000, 'e'));
    const QString target = disk.path(QStringLiteral("/saved.csv"));
    writeFile(target, "kept");

    SCADAConnection connection(data);
    bindTo(main.get(), page, connection, "1234", "Default");
    // Filled last, because everything above still needs room. The 4096 bytes left are far less
    // than the 200000 of export.csv or the CSV files of some 100 KB, so the writes cannot
    // complete.
    ASSERT_TRUE(disk.fillLeaving(4096));
    const ExportRun run = runPerFileExport(page);
    EXPECT_EQ(run.results.filter(QStringLiteral(" | Failed to create the CSV file!")).size(), 3);
    // The older conversions must be intact, neither emptied nor half overwritten by the attempt
    // that failed.
    for (const QString &csv : earlier)
        EXPECT_EQ(readAllOf(csv), QByteArray("an older conversion\n")) << csv.toStdString();

    UserPrompt::Script script;
    script.answer(UserPrompt::Kind::SaveFile, QString(), target);
    page->findChild<QPushButton *>(QStringLiteral("btnSaveExportedData"))->click();
    ASSERT_EQ(script.asked(UserPrompt::Kind::Critical).size(), 1);
    EXPECT_EQ(script.asked().last().title, QStringLiteral("Failed!"));
    EXPECT_EQ(script.asked().last().text,
              QStringLiteral("FAILED to save the exported CSV data to \"%1\"").arg(target));
    EXPECT_EQ(readAllOf(target), QByteArray("kept"));
    // The window is closed while its data folder can still be reached. remove() then deletes the
    // link itself and not the folder behind it, and the reset in TearDown() finds nothing left to
    // do.
    main.reset();
    QFile::remove(data);
}

#include "ManageDataPageTest.moc"
