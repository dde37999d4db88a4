// The Data page, its calendar, the transfer list and the download and job dialogs, offscreen,
// on a connection to the in-process unit.
#include "DesktopTestEnvironment.h"
#include "FakeUnit.h"
#include "GrabArtifact.h"
#include "LinkRequest.h"

#include "DownloadData.h"
#include "DownloadManager.h"
#include "SCADAConnection.h"
#include "UnitCommands.h"
#include "UserPrompt.h"
#include "dlgDownloadDataOptions.h"
#include "dlgManageDataDatePicker.h"
#include "dlgSelectJob.h"
#include "wgtCalendar.h"
#include "wgtDownloadData.h"
#include "wgtDownloadManager.h"

#include <QtCore/QSettings>
#include <QtCore/QTimer>
#include <QtTest/QTest>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTableWidget>

#include <gtest/gtest.h>

using UserPrompt::Kind;

namespace
{

// Takes the results of the transfers a test only queues (the page follows them itself).
class TransferSink : public QObject
{
public:
    // These do nothing on purpose: the tests read the outcome from the panel and the manager, not
    // from these calls.
    void fileSuccess(int) {}
    void fileFailed(int) {}
    void fileProgress(int, double) {}
};
// Gives each test its own unit and a connection to it with a fresh data folder, so no messages or
// files carry over from one test to the next.
class DownloadPages : public ::testing::Test
{
protected:
    // A failed ASSERT in here also keeps the test body from running, so the tests may rely on an
    // open link.
    void SetUp() override
    {
        connection =
            std::make_unique<SCADAConnection>(DesktopTest::freshFolder(QStringLiteral("download-pages")));
        connection->connectToHost(QHostAddress::LocalHost, unit.port());
        ASSERT_TRUE(waitUntil([&] { return unit.connected() && connection->isOpen; }));
        // The version message is awaited as well, so the opening exchange has reached the unit
        // before a test starts to look at what was received.
        ASSERT_TRUE(unit.waitFor(MESSAGE_VERSION));
    }
    // Collects all parameters of the matching messages into one flat list, in order of arrival; a
    // message with two parameters adds two texts. With from set to an earlier size of the received
    // list, older messages are left out.
    QStringList textsOf(int command, size_t from = 0) const
    {
        QStringList texts;
        for (size_t i = from; i < unit.received.size(); ++i)
            if (unit.received[i]->command() == command)
                for (int p = 0; p < unit.received[i]->parameterCount(); ++p)
                    texts << QString::fromLatin1(unit.received[i]->parameterAsString(p));
        return texts;
    }
    // Plays the unit announcing its job, and returns once the connection has taken it over, so
    // that a dialog opened next finds it.
    void setJob(const char *job)
    {
        unit.send(MESSAGE_GET_JOB, "S", QByteArray(job));
        ASSERT_TRUE(waitUntil([&] { return connection->job() == QLatin1String(job); }));
    }

    // Declared before the connection, and so destroyed after it: the connection goes away while
    // its unit still exists.
    FakeUnit unit;
    std::unique_ptr<SCADAConnection> connection;
};

// Renders the widget into an image whose single pixels can be read.
QImage grabOf(QWidget *widget)
{
    return widget->grab().toImage();
}

// ---- Calendar ----

TEST(DataCalendar, LaysOutMonthsSundayFirstAndEnablesOnlyDaysInTheValidRange)
{
    struct Case {
        QDate month;
        int blanks;
        bool sixthRowUsed;
    };
    // The blanks are the weekday of the first, counted from Sunday as 0. March 2024 starts on a
    // Friday, so it has 5 blanks and needs 5 + 31 = 36 cells, one more than five rows hold.
    // October 2023 needs just 31.
    const Case cases[] = {
        {QDate(2023, 10, 1), 0, false}, // starts on a Sunday
        {QDate(2024, 3, 1), 5, true},   // 31 days from a Friday
        {QDate(2025, 11, 1), 6, true},  // 30 days from a Saturday
        {QDate(2026, 2, 1), 0, false},  // 28 days from a Sunday: four rows
    };
    for (const Case &c : cases) {
        wgtCalendar calendar;
        // Leaves the 4th to the 10th as valid days, so each month has disabled days on both sides
        // of the range.
        calendar.setValidDates(c.month.addDays(3), c.month.addDays(9));
        calendar.showMonth(c.month, true);
        EXPECT_EQ(calendar.leadingBlanks(), c.blanks) << c.month.toString().toStdString();
        EXPECT_EQ(calendar.cell(c.blanks)->date(), c.month);
        // Cell 35 is the first of the sixth row, and holds a date only when blanks and days
        // together exceed 35.
        EXPECT_EQ(calendar.cell(35)->date().isValid(), c.sixthRowUsed) << c.month.toString().toStdString();
        // The grid has six rows of seven cells. Blank cells have no valid date and so are expected
        // disabled here, unlike in the calendar without a range further down.
        for (int i = 0; i < 42; ++i) {
            const QDate d = calendar.cell(i)->date();
            const bool inRange = d.isValid() && d >= c.month.addDays(3) && d <= c.month.addDays(9);
            EXPECT_EQ(calendar.cell(i)->isEnabled(), inRange) << i;
        }
    }
    // Without a range every day is disabled and a blank cell, enabled, reports an invalid date.
    wgtCalendar calendar;
    calendar.showMonth(QDate(2024, 3, 1), true);
    // March 2024 has five leading blanks, so cell 5 is the 1st.
    EXPECT_FALSE(calendar.cell(5)->isEnabled());
    ASSERT_TRUE(calendar.cell(0)->isEnabled());
    QList<QDate> clicked;
    QObject::connect(&calendar, &wgtCalendar::dayClicked, [&](QDate d) { clicked << d; });
    // The calendar gets a size and is shown first, so that the cells are laid out when the mouse
    // click is sent.
    calendar.resize(350, 300);
    calendar.show();
    QTest::mouseClick(calendar.cell(0), Qt::LeftButton);
    // The click on a blank does reach listeners of dayClicked, so they have to cope with an
    // invalid date.
    ASSERT_EQ(clicked.size(), 1);
    EXPECT_FALSE(clicked[0].isValid());
}

// The dates give data in January, February and September 2023 and in March 2024. Each case starts
// on a month, presses one button and compares the month then shown.
TEST(DataCalendar, NavigationSkipsMonthsWithoutDataAndStaysInsideTheValidRange)
{
    const QStringList dates = {"2023-01-10", "2023-02-03", "2023-09-30", "2024-03-02"};
    struct Case {
        QDate from;
        const char *button;
        QDate to;
    };
    const Case cases[] = {
        {QDate(2023, 9, 1), "btnPrev", QDate(2023, 2, 1)}, // over the gap to the last month with data
        {QDate(2023, 2, 1), "btnPrev", QDate(2023, 1, 1)},
        {QDate(2023, 1, 1), "btnPrev", QDate(2023, 1, 1)}, // never before the first month
        {QDate(2023, 2, 1), "btnNext", QDate(2023, 9, 1)},
        {QDate(2023, 11, 1), "btnNextYear", QDate(2024, 3, 1)}, // clamped to the last month
        {QDate(2024, 3, 1), "btnPrevYear", QDate(2023, 2, 1)},  // 2023-03 has none: back to February
        {QDate(2023, 5, 1), "btnStart", QDate(2023, 1, 1)},
        {QDate(2023, 5, 1), "btnEnd", QDate(2024, 3, 1)},
    };
    for (const Case &c : cases) {
        wgtCalendar calendar;
        calendar.setDataDates(&dates);
        calendar.setValidDates(QDate(2023, 1, 10), QDate(2024, 3, 2));
        // The start month may be one without data, such as May 2023: showing it directly does not
        // skip, only the buttons do.
        calendar.showMonth(c.from, true);
        calendar.findChild<QPushButton *>(QLatin1String(c.button))->click();
        EXPECT_EQ(calendar.shownMonth(), c.to) << c.button << " from " << c.from.toString().toStdString();
    }
    // Without a date list every month has data: one step at a time.
    wgtCalendar calendar;
    calendar.setValidDates(QDate(2023, 1, 10), QDate(2024, 3, 2));
    calendar.showMonth(QDate(2023, 9, 1), true);
    // One month back from September gives August, although no data is known for it.
    calendar.on_btnPrev_clicked();
    EXPECT_EQ(calendar.shownMonth(), QDate(2023, 8, 1));
    // A year back from August 2023 would be August 2022, before the range, so the first valid
    // month is shown. There the button for going back is disabled, while the one for going on
    // stays enabled.
    calendar.on_btnPrevYear_clicked();
    EXPECT_EQ(calendar.shownMonth(), QDate(2023, 1, 1));
    EXPECT_FALSE(calendar.findChild<QPushButton *>(QStringLiteral("btnPrev"))->isEnabled());
    EXPECT_TRUE(calendar.findChild<QPushButton *>(QStringLiteral("btnNext"))->isEnabled());
    EXPECT_EQ(calendar.findChild<QLabel *>(QStringLiteral("lblMonth"))->text(),
              QStringLiteral("January 2023"));
}

// Checks the painting by reading single pixels, and the sums behind it through daySums(). The data
// days (3rd to 5th) and the selected days (4th to 6th) overlap only in part, which gives each mix
// of data and selection.
TEST(DataCalendar, CellsShowDataSelectionMarksAndBars)
{
    const QStringList dates = {"2024-06-03", "2024-06-04", "2024-06-05"};
    // Each record holds a size, a type bit, a date and a flag that excludes it. The two records of
    // the 5th are large, so they would show clearly if they were counted.
    const QList<LocalFileRecord> records = {
        {3000, 1, QDate(2024, 6, 4), false},      // gauge calculated
        {1000, 16, QDate(2024, 6, 4), false},     // system
        {500, 2048, QDate(2024, 6, 4), false},    // diagnostic
        {9000, 4, QDate(2024, 6, 5), true},       // excluded
        {9000, 0x8000, QDate(2024, 6, 5), false}, // outside the mask
    };
    // Type 4 is in the mask, so its record on the 5th can only be dropped for its flag; 0x8000 is
    // not in the mask, so that record is dropped for its type. Each reason is thus tested by
    // itself.
    const qint32 mask = 0x1 | 0x10 | 0x800 | 0x4;
    wgtCalendar calendar;
    // Dates, records and mask are handed over by address. They are declared before the calendar,
    // and so outlive it.
    calendar.setDataDates(&dates);
    calendar.setLocalRecords(&records);
    calendar.setTypeMask(&mask);
    calendar.setValidDates(QDate(2024, 6, 2), QDate(2024, 6, 20));
    calendar.setSelectedDates(QDate(2024, 6, 4), QDate(2024, 6, 6));
    calendar.showMonth(QDate(2024, 6, 1), true);
    calendar.resize(490, 420);
    calendar.show();
    DesktopTest::saveGrab(&calendar, QStringLiteral("calendar-june-2024"));

    // Turns a day into its cell. June 2024 starts on a Saturday, so there are 6 blanks and the 4th
    // is cell 6 + 4 - 1 = 9.
    auto cellOf = [&](int day) { return calendar.cell(calendar.leadingBlanks() + day - 1); };
    // Samples a point near the right edge, below the top, where the plain background is expected.
    // If marks or texts move there, these checks read the wrong colour.
    auto fillAt = [&](QWidget *cell) { return grabOf(cell).pixelColor(cell->width() - 4, 14); };
    struct Case {
        int day;
        QColor fill;
    };
    const Case cases[] = {
        {4, QColor(0, 0, 225)},      // selected, data
        {6, QColor(100, 0, 225)},    // selected, no data
        {3, QColor(125, 125, 255)},  // data, not selected
        {10, QColor(125, 0, 0)},     // no data, not selected
        {1, QColor(100, 100, 100)},  // outside the range
        {25, QColor(100, 100, 100)}, // after the range
    };
    for (const Case &c : cases)
        EXPECT_EQ(fillAt(cellOf(c.day)), c.fill) << c.day;
    EXPECT_EQ(grabOf(calendar.cell(0)).pixelColor(calendar.cell(0)->width() - 4, 14), QColor(187, 187, 187))
        << "a blank cell";
    const QImage frame = grabOf(cellOf(4));
    // The corner pixel belongs to the black frame around the cell.
    EXPECT_EQ(frame.pixelColor(0, 0), QColor(Qt::black));

    // The 4th: marks G, S and D and a bar with green, light grey and olive in that order.
    const wgtCalendar::DaySums sums = calendar.daySums(QDate(2024, 6, 4));
    // Sums and marks are numbered differently: the system data is sums[4] but marks[3], the
    // diagnostic data sums[5] but marks[4].
    EXPECT_EQ(sums.sums[0], 3000);
    EXPECT_EQ(sums.sums[4], 1000);
    EXPECT_EQ(sums.sums[5], 500);
    EXPECT_TRUE(sums.marks[0] && sums.marks[3] && sums.marks[4]);
    EXPECT_FALSE(sums.marks[1] || sums.marks[2]);
    // The bar's place depends on the height of a 10 point font, so the row to sample is worked out
    // from the same metrics and not written as a fixed number. A change in the cell's layout has
    // to be followed here.
    const int h = QFontMetrics([] {
                      QFont f;
                      f.setPointSize(10);
                      return f;
                  }())
                      .height();
    const int barRow = cellOf(4)->height() - h - 13;
    QList<QColor> seen;
    // Walks along the bar and notes a colour only when it changes, so each run of equal pixels
    // gives one entry. The scan starts at x = 6, so the first entry is the first colour of the
    // bar.
    for (int x = 6; x < cellOf(4)->width() - 6; ++x) {
        const QColor colour = frame.pixelColor(x, barRow);
        if (seen.isEmpty() || seen.last() != colour)
            seen << colour;
    }
    ASSERT_GE(seen.size(), 3);
    EXPECT_EQ(seen.first(), QColor(0, 200, 0));
    EXPECT_TRUE(seen.contains(QColor(200, 200, 200)));
    // The last column of the bar is width - 7, and the column after it is white again. The
    // segments together must therefore reach the end, with no gap left by rounding.
    EXPECT_NE(frame.pixelColor(cellOf(4)->width() - 7, barRow), QColor(Qt::white))
        << "the bar is filled to its end";
    EXPECT_EQ(frame.pixelColor(cellOf(4)->width() - 6, barRow), QColor(Qt::white));
    // The 5th: records excluded or outside the mask show no marks and no bar.
    const wgtCalendar::DaySums none = calendar.daySums(QDate(2024, 6, 5));
    for (qint64 s : none.sums)
        EXPECT_EQ(s, 0);
    const QImage fifth = grabOf(cellOf(5));
    // Where the bar would be, the middle of the cell shows the plain colour of a selected day with
    // data.
    EXPECT_EQ(fifth.pixelColor(cellOf(5)->width() / 2, cellOf(5)->height() - h - 13), QColor(0, 0, 225));
}

// ---- Date-range picker ----

TEST(DateRangePicker, OpensOnTheWholeJobAndPairsTheLastTwoClicks)
{
    const QStringList dates = {"2024-04-20", "2024-05-03", "2024-05-12"};
    const QList<LocalFileRecord> files = {{100, 1, QDate(2024, 5, 3), false}};
    struct Case {
        QList<QDate> clicks;
        QDate start, end;
        QString startText;
    };
    // Without a click the whole job is chosen. Two clicks give a pair in date order, even if the
    // later day came first. A single click drops the opening range: the start is then invalid, its
    // text empty, and the clicked day is the end.
    const Case cases[] = {
        {{}, QDate(2024, 4, 20), QDate(2024, 5, 12), "2024-04-20"},
        {{QDate(2024, 5, 10), QDate(2024, 5, 3)}, QDate(2024, 5, 3), QDate(2024, 5, 10), "2024-05-03"},
        {{QDate(2024, 5, 10)}, QDate(), QDate(2024, 5, 10), ""},
    };
    for (const Case &c : cases) {
        dlgManageDataDatePicker picker(nullptr, QDate(2024, 4, 20), QDate(2024, 5, 12), dates, files,
                                       nullptr);
        // The picker opens on the month of the job's last day, not of its first.
        EXPECT_EQ(picker.calendar()->shownMonth(), QDate(2024, 5, 1));
        for (const QDate &day : c.clicks)
            picker.dayClicked(day);
        EXPECT_EQ(picker.startDate, c.start);
        EXPECT_EQ(picker.endDate, c.end);
        EXPECT_EQ(picker.findChild<QLineEdit *>(QStringLiteral("txtStartDate"))->text(), c.startText);
        // The calendar's selection has to follow the dialog's dates after each click.
        EXPECT_EQ(picker.calendar()->selectedLast(), c.end);
    }
    // No job selected: an empty range, and All dates gives two invalid dates.
    dlgManageDataDatePicker picker(nullptr, QDate(), QDate(), {}, {}, nullptr);
    // With no job there is no range to take the dates from, and the button must cope with that.
    picker.on_btnSelectAllDates_clicked();
    EXPECT_FALSE(picker.startDate.isValid());
    EXPECT_FALSE(picker.endDate.isValid());
}

// ---- Transfer list ----

TEST_F(DownloadPages, TransferListShowsWhileTransfersAreQueuedWithOneRowAtATime)
{
    wgtDownloadManager panel(nullptr, connection.get());
    TransferSink transfers;
    // The connection has to know the list before a file is queued, as the rows looked up with
    // rowOf() live in this widget.
    connection->setTransferListWidget(panel.listWidget());
    // The panel's periodic step is run by hand, so that it is up to date at a known point. With
    // nothing queued it stays hidden.
    panel.runSlice();
    EXPECT_FALSE(panel.isVisible());
    const QString folder = DesktopTest::freshFolder(QStringLiteral("transfer-list"));
    int first = -1;
    // The number of the transfer comes back through the last argument and is the key for rowOf()
    // and cancelTransfer(). The unit answers no file request in this test, so the transfers stay
    // queued until they are cancelled.
    ASSERT_TRUE(connection->downloadFile("/root/data/a.gdf", folder + "/a.gdf", &transfers, &first));
    panel.runSlice();
    auto *status = panel.findChild<QLabel *>(QStringLiteral("lblStatus"));
    EXPECT_TRUE(panel.isVisible());
    EXPECT_EQ(status->text(), QStringLiteral("Transferring 1 file..."));
    ASSERT_NE(panel.rowOf(first), nullptr);
    EXPECT_TRUE(panel.rowOf(first)->isVisible());
    int second = -1, third = -1;
    connection->downloadFile("/root/data/b.gdf", folder + "/b.gdf", &transfers, &second);
    connection->downloadFile("/root/data/c.gdf", folder + "/c.gdf", &transfers, &third);
    panel.runSlice();
    // The count covers all queued files, while only the row of the first is visible; the others
    // exist but stay hidden until their turn.
    EXPECT_EQ(status->text(), QStringLiteral("Transferring 3 files..."));
    EXPECT_TRUE(panel.rowOf(first)->isVisible());
    EXPECT_FALSE(panel.rowOf(second)->isVisible());
    EXPECT_FALSE(panel.rowOf(third)->isVisible());
    EXPECT_EQ(panel.findChild<QLabel *>(QStringLiteral("lblTransfer"))->text(),
              QStringLiteral("/root/data/a.gdf"));
    DesktopTest::saveGrab(&panel, QStringLiteral("transfer-list-three"));

    // Cancelling the first removes its row on the next step, and the second one moves up to be the
    // visible row.
    connection->downloadManager()->cancelTransfer(first);
    panel.runSlice();
    EXPECT_EQ(panel.rowOf(first), nullptr);
    EXPECT_TRUE(panel.rowOf(second)->isVisible());
    // With the last transfer gone the panel hides itself and keeps no rows. A cancel leaves no
    // note behind, unlike a transfer that was given up.
    connection->downloadManager()->cancelAll();
    panel.runSlice();
    EXPECT_FALSE(panel.isVisible());
    EXPECT_EQ(panel.rowOf(second), nullptr);
}

// A transfer the unit does not answer says so once the manager's time-out has passed, goes
// back to its plain row when the unit answers, and a transfer given up leaves a note a while.
TEST_F(DownloadPages, ATransferWithoutAnAnswerSaysSoAfterItsTimeOutAndWhenItIsGivenUp)
{
    wgtDownloadManager panel(nullptr, connection.get());
    TransferSink transfers;
    connection->setTransferListWidget(panel.listWidget());
    DownloadManager *manager = connection->downloadManager();
    auto *status = panel.findChild<QLabel *>(QStringLiteral("lblStatus"));
    // Gives a marker text when the row is gone, so a missing row shows up as a failed comparison
    // and not as a null access.
    const auto rowText = [&](int id) {
        QWidget *row = panel.rowOf(id);
        return row ? row->findChild<QLabel *>(QStringLiteral("lblTransfer"))->text()
                   : QStringLiteral("<no row>");
    };
    const QString folder = DesktopTest::freshFolder(QStringLiteral("transfer-unanswered"));
    int id = -1;
    ASSERT_TRUE(connection->downloadFile("/root/data/quiet.gdf", folder + "/quiet.gdf", &transfers, &id));
    panel.runSlice();
    EXPECT_EQ(status->text(), QStringLiteral("Transferring 1 file..."));
    EXPECT_EQ(rowText(id), QStringLiteral("/root/data/quiet.gdf"));

    // Past the time-out the manager asks again, and the list tells why nothing moves.
    manager->setTransferTimeoutMs(1);
    // No step is run by hand here: the text has to change through the panel's own updates while
    // the test waits.
    ASSERT_TRUE(waitUntil([&] { return status->text().contains(QLatin1String("No answer")); }));
    // The time-out goes up again at once. Left at 1, the manager could give the transfer up before
    // the texts below are checked.
    manager->setTransferTimeoutMs(600000);
    panel.runSlice();
    EXPECT_EQ(status->text(),
              QStringLiteral("Transferring 1 file... No answer from the unit for 1 of them; asking again."));
    EXPECT_EQ(rowText(id), QStringLiteral("/root/data/quiet.gdf (no answer from the unit; asking again)"));
    DesktopTest::saveGrab(&panel, QStringLiteral("transfer-list-unanswered"));

    // The unit answers: the plain row again.
    unit.send(MESSAGE_FILE_OPEN, "Sii", "/root/data/quiet.gdf", 5, 1000);
    ASSERT_TRUE(waitUntil([&] {
        panel.runSlice();
        return rowText(id) == QLatin1String("/root/data/quiet.gdf");
    }));
    EXPECT_EQ(status->text(), QStringLiteral("Transferring 1 file..."));

    // It stops answering again, and the manager gives up: the list stays a while to say so.
    manager->setTransferTimeoutMs(1);
    // With the short time-out back in place, silence goes on until the manager drops the transfer,
    // which shows as its row vanishing.
    ASSERT_TRUE(waitUntil([&] { return panel.rowOf(id) == nullptr; }));
    panel.runSlice();
    EXPECT_TRUE(panel.isVisible());
    // The note replaces the transfer count and names the file, and the panel stays visible for it
    // although nothing is queued.
    EXPECT_EQ(status->text(),
              QStringLiteral("Gave up on 1 file, the unit did not answer: /root/data/quiet.gdf"));
    DesktopTest::saveGrab(&panel, QStringLiteral("transfer-list-given-up"));
    // A refusal is no silence; the two notes count apart.
    manager->setTransferTimeoutMs(600000);
    int refused = -1;
    ASSERT_TRUE(connection->downloadFile("/root/data/none.gdf", folder + "/none.gdf", &transfers, &refused));
    panel.runSlice();
    // Here the unit answers with -1 in both numbers, which counts as a refusal.
    unit.send(MESSAGE_FILE_OPEN, "Sii", "/root/data/none.gdf", -1, -1);
    ASSERT_TRUE(waitUntil([&] {
        panel.runSlice();
        return panel.rowOf(refused) == nullptr;
    }));
    // The wording about a missing answer is gone, because it holds for only one of the two files;
    // both are still listed in the order they failed.
    EXPECT_EQ(status->text(),
              QStringLiteral("Gave up on 2 files: /root/data/quiet.gdf, /root/data/none.gdf"));
    // The note lasts a fixed number of steps, not a time. Running that many more is enough to use
    // it up, whatever steps have gone by before.
    for (int i = 0; i < wgtDownloadManager::GivenUpNoteSlices; ++i)
        panel.runSlice();
    EXPECT_FALSE(panel.isVisible());

    // A file the unit may lack, and lacks: no failure, no note; its caller hears of it.
    int absent = -1;
    // The last argument marks the file as one that may be missing. The unit's reply is the same -1
    // as above; only this flag makes the difference between a failure and an absence.
    ASSERT_TRUE(connection->downloadFile("/root/config/modbus-port-serial3.xml", folder + "/port.xml",
                                         &transfers, &absent, true));
    panel.runSlice();
    unit.send(MESSAGE_FILE_OPEN, "Sii", "/root/config/modbus-port-serial3.xml", -1, -1);
    ASSERT_TRUE(waitUntil([&] {
        panel.runSlice();
        return panel.rowOf(absent) == nullptr;
    }));
    // The manager still tells the two apart after both have ended: the refused file was requested
    // without the flag, so it is not reported as absent.
    EXPECT_TRUE(manager->isAbsent(absent));
    EXPECT_FALSE(manager->isAbsent(refused));
    EXPECT_EQ(status->text(), QString());
    EXPECT_FALSE(panel.isVisible());
}

// ---- Download page ----

TEST_F(DownloadPages, DayClicksPairTheLastTwoDaysAndSelectAllKeepsTheLastClick)
{
    // Created on the heap and deleted at the end of the test, while the connection it uses is
    // still there.
    auto *page = new wgtDownloadData;
    page->setConnection(connection.get());
    DownloadData *data = connection->downloadData();
    struct Step {
        QDate click;
        QDate first, last;
    };
    // Each click pairs with the click before it, not with the range shown. After the 5th and the
    // 2nd, a click on the 9th gives the 2nd to the 9th, dropping the 5th. Clicking the 9th twice
    // selects that single day.
    const Step steps[] = {
        {QDate(2024, 3, 5), QDate(), QDate(2024, 3, 5)},
        {QDate(2024, 3, 2), QDate(2024, 3, 2), QDate(2024, 3, 5)},
        {QDate(2024, 3, 9), QDate(2024, 3, 2), QDate(2024, 3, 9)},
        {QDate(2024, 3, 9), QDate(2024, 3, 9), QDate(2024, 3, 9)},
    };
    for (const Step &s : steps) {
        page->dayClicked(s.click);
        EXPECT_EQ(data->selectedFirstDate(), s.first) << s.click.toString().toStdString();
        EXPECT_EQ(data->selectedLastDate(), s.last);
        // The selection is held in DownloadData and shown by the calendar, and the two must agree
        // after each click.
        EXPECT_EQ(page->calendar()->selectedFirst(), s.first);
        EXPECT_EQ(page->calendar()->selectedLast(), s.last);
    }
    // Selecting all dates does not count as a click, so the 9th is still remembered and the next
    // click, on the 12th, pairs with it.
    page->on_btnSelectAllDates_clicked();
    EXPECT_EQ(page->lastClickedDate(), QDate(2024, 3, 9));
    page->dayClicked(QDate(2024, 3, 12));
    EXPECT_EQ(data->selectedFirstDate(), QDate(2024, 3, 9));
    EXPECT_EQ(data->selectedLastDate(), QDate(2024, 3, 12));
    delete page;
}

// One request is expected for each day from first to last, both included. Without a selection the
// page falls back on yesterday and today.
TEST_F(DownloadPages, ThumbnailsAskForEachSelectedDayOrYesterdayAndTodayOnTheInjectedClock)
{
    wgtDownloadData page;
    page.setConnection(connection.get());
    // The clock is fixed on New Year's Day, so that yesterday lies in another month and year:
    // 2024-12-31.
    page.setTodayFunction([] { return QDate(2025, 1, 1); });
    struct Case {
        QDate first, last;
        QStringList days;
    };
    // The third case has its days the wrong way round, and no request at all may go out for it.
    const Case cases[] = {
        {QDate(), QDate(), {"2024-12-31", "2025-01-01"}},
        {QDate(2024, 6, 1), QDate(2024, 6, 3), {"2024-06-01", "2024-06-02", "2024-06-03"}},
        {QDate(2024, 6, 3), QDate(2024, 6, 1), {}},
    };
    for (const Case &c : cases) {
        // The dates are set directly, because clicks would put the reversed pair into order.
        connection->downloadData()->setSelectedDates(c.first, c.last);
        // Marks where this case begins, so that requests of the earlier cases are not counted
        // again.
        const size_t from = unit.received.size();
        page.on_btnGenerateThumbnails_clicked();
        // One more message behind them shows that the thumbnails have all arrived.
        LinkRequest::sendCommand(connection.get(), MESSAGE_GET_JOB_LIST);
        // A job list request of an earlier case is still in the list, so the count alone proves
        // nothing from the second case on. The newest message has to be the request, and it has to
        // lie beyond the mark.
        ASSERT_TRUE(waitUntil([&] {
            return unit.count(MESSAGE_GET_JOB_LIST) > 0 && unit.received.size() > from &&
                   unit.received.back()->command() == MESSAGE_GET_JOB_LIST;
        }));
        // An empty list is a real result here, since the message sent behind the requests has
        // already arrived.
        EXPECT_EQ(textsOf(MESSAGE_GENERATE_THUMBNAILS, from), c.days);
    }
}

TEST_F(DownloadPages, AutomaticCheckRunsOncePerPageAndNotWithoutRecentData)
{
    wgtDownloadData page;
    page.setConnection(connection.get());
    page.setTodayFunction([] { return QDate(2025, 1, 1); });
    // The connection holds no file dated in the last three days: nothing is selected.
    EXPECT_FALSE(page.selectRecentDays());
    // A check that finds nothing must leave the selection untouched, not set it to a range without
    // data.
    EXPECT_FALSE(connection->downloadData()->selectedLastDate().isValid());
    // The listing that follows does not run the check again, and the button is enabled.
    connection->downloadSettingsAutoDownloadLast3Days() = true;
    page.handleFileListingsProcessed();
    EXPECT_TRUE(page.findChild<QPushButton *>(QStringLiteral("btnDownload"))->isEnabled());
    EXPECT_FALSE(connection->downloadData()->selectedLastDate().isValid());
}

// Calls the page's handlers directly, in the place of the announcements, and checks what the
// button, status line and progress bar make of them.
TEST_F(DownloadPages, DownloadButtonFollowsTheAnnouncementsAndAsksForListingsWhenNothingIsNew)
{
    wgtDownloadData page;
    page.setConnection(connection.get());
    auto *button = page.findChild<QPushButton *>(QStringLiteral("btnDownload"));
    // Before any announcement the button is disabled and says that there is nothing to fetch.
    EXPECT_FALSE(button->isEnabled());
    EXPECT_EQ(button->text(), QStringLiteral("Nothing to download\n\nDOWNLOAD"));
    // An announcement carries the text, the style and whether the button may be pressed.
    page.handleDownloadButtonChanged(QStringLiteral("\nCheck for new data\n"), QStringLiteral("color: red;"),
                                     true);
    EXPECT_EQ(button->styleSheet(), QStringLiteral("color: red;"));
    // Pressing it in this state starts a check: the button goes grey and loses the announced
    // style, so that it cannot be pressed again meanwhile.
    page.on_btnDownload_clicked();
    EXPECT_EQ(button->text(), QStringLiteral("\nChecking...\n"));
    EXPECT_FALSE(button->isEnabled());
    EXPECT_TRUE(button->styleSheet().isEmpty());
    page.handleStateMessageChange(QStringLiteral("Already have 3 files (1 KB)"));
    EXPECT_EQ(page.findChild<QLabel *>(QStringLiteral("lblStatus"))->text(),
              QStringLiteral("Already have 3 files (1 KB)"));
    // The range is set before the value, because QProgressBar ignores a value outside its range;
    // 20 lies between 5 and 50.
    page.handleProgressRangeChange(true, 5, 50);
    page.handleProgressValueChange(20);
    auto *bar = page.findChild<QProgressBar *>(QStringLiteral("progress"));
    EXPECT_EQ(bar->minimum(), 5);
    EXPECT_EQ(bar->value(), 20);
    page.handleDownloadOptionsTextChanged(QStringLiteral("Gauge calculated data (1/2 files, 10/20 bytes)"));
    page.resize(760, 520);
    DesktopTest::saveGrab(&page, QStringLiteral("download-page"));
}

// ---- Options ----

TEST_F(DownloadPages, OptionsOkStoresTheBoxesKeepingUnknownBitsAndCancelStoresNothing)
{
    // The highest bit set here has no box in the dialog, so it shows whether bits the dialog does
    // not know survive. The bits 0x1 and 0x2 start out checked.
    connection->downloadSettingsMask() = 0x40000000 | 0x1 | 0x2;
    connection->downloadSettingsAutoDownloadLast3Days() = true;
    {
        dlgDownloadDataOptions dialog(connection.get(), nullptr);
        const QList<QCheckBox *> boxes = dialog.findChildren<QCheckBox *>();
        // The count includes the box for the automatic download besides those for the file types,
        // so a new box of either kind changes it.
        ASSERT_EQ(boxes.size(), 22);
        auto *calculated = dialog.findChild<QCheckBox *>(QStringLiteral("chkType1"));
        ASSERT_NE(calculated, nullptr);
        EXPECT_EQ(calculated->text(), QStringLiteral("Gauge calculated data (0 files, 0 bytes)"));
        EXPECT_TRUE(calculated->isChecked());
        EXPECT_FALSE(dialog.findChild<QCheckBox *>(QStringLiteral("chkType4"))->isChecked());
        // Cancel: nothing changes.
        dialog.findChild<QCheckBox *>(QStringLiteral("chkType4"))->setChecked(true);
        dialog.findChild<QCheckBox *>(QStringLiteral("chkAutoDownload3Days"))->setChecked(false);
        dialog.findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Cancel)->click();
    }
    EXPECT_EQ(connection->downloadSettingsMask(), 0x40000003);
    EXPECT_TRUE(connection->downloadSettingsAutoDownloadLast3Days());
    // The type states belong to the connection's data and live longer than the dialog. Their view
    // pointers must be null once it is gone, or later updates would go to a deleted widget.
    for (DownloadTypeStatus *status : connection->downloadData()->typeStatus())
        EXPECT_EQ(status->view, nullptr);
    {
        dlgDownloadDataOptions dialog(connection.get(), nullptr);
        // Ends up clearing 0x1 and setting 0x4, while 0x2 and the unknown bit stay: 0x40000003
        // becomes 0x40000006.
        dialog.findChild<QCheckBox *>(QStringLiteral("chkType1"))->setChecked(false);
        dialog.findChild<QCheckBox *>(QStringLiteral("chkType4"))->setChecked(true);
        dialog.findChild<QCheckBox *>(QStringLiteral("chkAutoDownload3Days"))->setChecked(false);
        DesktopTest::saveGrab(&dialog, QStringLiteral("download-options"));
        dialog.findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok)->click();
    }
    EXPECT_EQ(connection->downloadSettingsMask(), 0x40000000 | 0x2 | 0x4);
    EXPECT_FALSE(connection->downloadSettingsAutoDownloadLast3Days());
    QSettings settings;
    // Ok also writes both values to the settings store, not just to the open connection.
    EXPECT_EQ(settings.value(QStringLiteral("downloadSettingsMask")).toInt(), 0x40000006);
    EXPECT_FALSE(settings.value(QStringLiteral("downloadSettingsAutoDownloadLast3Days")).toBool());
}

// ---- Jobs ----

TEST_F(DownloadPages, JobListIsReversedAndTheActiveJobCannotBeDeleted)
{
    // The unit's list spells this job WELL7, so the delete check has to compare names without
    // regard to case.
    setJob("Well7");
    dlgSelectJob dialog(connection.get(), nullptr);
    ASSERT_TRUE(unit.waitFor(MESSAGE_GET_JOB_LIST));
    // The names arrive as one text parted by commas, and the table shows them last to first.
    unit.send(MESSAGE_GET_JOB_LIST, "S", QByteArray("job1,WELL7,job3"));
    ASSERT_TRUE(waitUntil([&] { return dialog.table()->rowCount() == 3; }));
    QStringList rows;
    for (int r = 0; r < 3; ++r)
        rows << dialog.table()->item(r, 0)->text();
    EXPECT_EQ(rows, QStringList({"job3", "WELL7", "job1"}));

    UserPrompt::Script script;
    // The question is answered with Yes in advance, so a refusal can only come from the dialog's
    // own check of the active job.
    script.answer(Kind::Question, QStringLiteral("Delete Job?"), int(QMessageBox::Yes));
    // Row 1 is WELL7 in the reversed table, the active job.
    dialog.table()->setCurrentCell(1, 0);
    dialog.on_btnDelete_clicked();
    ASSERT_EQ(script.asked(Kind::Critical).size(), 1);
    EXPECT_EQ(script.asked(Kind::Critical)[0].title, QStringLiteral("Cannot Delete Active Job"));

    dialog.table()->setCurrentCell(0, 0);
    dialog.on_btnDelete_clicked();
    ASSERT_TRUE(unit.waitFor(MESSAGE_DELETE_JOB));
    // The name goes out twice, and textsOf() lists each parameter. WELL7 is not among them, so the
    // refused job was never sent to the unit.
    EXPECT_EQ(textsOf(MESSAGE_DELETE_JOB), QStringList({"job3", "job3"}));
    EXPECT_EQ(script.asked(Kind::Question).last().text,
              QStringLiteral("Delete the job \"job3\"? THIS WILL ERASE ALL DATA FOR THIS JOB."));
    // Deleting a job must not switch to another one.
    EXPECT_EQ(unit.count(MESSAGE_SET_JOB), 0);
}

// Feeds the table directly through handleJobList(), then tries an empty row, a change answered
// with No and one answered with Yes.
TEST_F(DownloadPages, ChangingJobAsksFirstAndAnEmptyRowDoesNothing)
{
    dlgSelectJob dialog(connection.get(), nullptr);
    // A single empty name still makes a row, which can then be selected like any other.
    dialog.handleJobList({QString()});
    ASSERT_EQ(dialog.table()->rowCount(), 1);
    UserPrompt::Script script;
    script.answer(Kind::Question, QStringLiteral("Change Job?"), int(QMessageBox::No));
    dialog.table()->setCurrentCell(0, 0);
    // Neither accepting nor deleting may even ask when the selected row has no name.
    dialog.on_buttonBox_accepted();
    dialog.on_btnDelete_clicked();
    EXPECT_TRUE(script.asked().isEmpty());

    dialog.handleJobList({QStringLiteral("north"), QStringLiteral("south")});
    // The order is reversed here too: south is row 0 and north is row 1.
    dialog.on_table_doubleClicked(dialog.table()->model()->index(1, 0));
    ASSERT_EQ(script.asked(Kind::Question).size(), 1);
    EXPECT_EQ(script.asked(Kind::Question)[0].text, QStringLiteral("Change the active job to \"north\"?"));
    // After No the dialog has not been accepted, so its result is still 0.
    EXPECT_EQ(dialog.result(), 0);

    // A second script, set up while the first still exists, gives the answers from here on.
    UserPrompt::Script yes;
    yes.answer(Kind::Question, QStringLiteral("Change Job?"), int(QMessageBox::Yes));
    dialog.on_table_doubleClicked(dialog.table()->model()->index(0, 0));
    ASSERT_TRUE(unit.waitFor(MESSAGE_SET_JOB));
    // Just one job was sent, the confirmed one; north, answered with No, never reached the unit.
    EXPECT_EQ(textsOf(MESSAGE_SET_JOB), QStringList({"south"}));
    EXPECT_EQ(dialog.result(), int(QDialog::Accepted));
}

// Types a name key by key, then checks the length limit, a name refused on creation, and the two
// answers to the question.
TEST_F(DownloadPages, NewJobNameTakesOnlyTheAllowedCharactersAndNoKeepsTheDialog)
{
    dlgNewJob dialog(connection.get(), nullptr);
    auto *name = dialog.findChild<QLineEdit *>(QStringLiteral("txtName"));
    // The dialog is shown and the field has the focus, as the simulated keys are meant to arrive
    // as if typed.
    dialog.show();
    name->setFocus();
    // The space, the slash and the asterisk are dropped one by one, and the rest of the text is
    // kept, including the dollar sign and the brackets.
    QTest::keyClicks(name, QStringLiteral("Well 7/a$b*(c)"));
    EXPECT_EQ(name->text(), QStringLiteral("Well7a$b(c)"));
    // A longer text is cut to 128 characters, not refused.
    name->setText(QString(200, QLatin1Char('x')));
    EXPECT_EQ(name->text().size(), 128);

    // Two dots get into the field but must be turned down on creation, before the question is
    // asked, since the name would mean a parent folder in a path.
    name->setText(QStringLiteral(".."));
    UserPrompt::Script script;
    script.answer(Kind::Question, QStringLiteral("Change Job?"), int(QMessageBox::No));
    dialog.on_btnCreate_clicked();
    EXPECT_TRUE(script.asked().isEmpty());
    name->setText(QStringLiteral("Well8"));
    QTest::keyClick(name, Qt::Key_Return); // the default button
    ASSERT_EQ(script.asked(Kind::Question).size(), 1);
    // After No the dialog stays open with the name still in it, so the user can correct it without
    // typing it again.
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(name->text(), QStringLiteral("Well8"));

    UserPrompt::Script yes;
    yes.answer(Kind::Question, QStringLiteral("Change Job?"), int(QMessageBox::Yes));
    // The same name goes through with Yes: it is sent to the unit once, and only then is the
    // dialog accepted.
    dialog.on_btnCreate_clicked();
    ASSERT_TRUE(unit.waitFor(MESSAGE_SET_JOB));
    EXPECT_EQ(textsOf(MESSAGE_SET_JOB), QStringList({"Well8"}));
    EXPECT_EQ(dialog.result(), int(QDialog::Accepted));
}
} // namespace
