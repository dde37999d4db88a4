/*
 * Drives a wgtNotification strip and checks its rows, its height and its progress bars. Rows come
 * in either through the signals of a fake source or, for local notifications, through direct calls
 * with a clock the test sets. A row is known by the pair of remote id and id, which updates and
 * removals have to repeat. Row counts and texts are read straight after an emit, so the strip has
 * to react within it; positions in the reserved strip are read after processEvents(), once the
 * layout has settled. Heights are given in multiples of the font's line height plus 6 pixels, so
 * they hold for whatever font the machine has.
 */
#include "DesktopTestEnvironment.h"
#include "GrabArtifact.h"
#include "wgtNotification.h"

#include <gtest/gtest.h>

#include <QtWidgets/QLabel>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QVBoxLayout>

namespace
{
// A source with the connection's three notification signals.
class FakeSource : public QObject
{
    Q_OBJECT
signals:
    void notificationAdded(Notification n);
    void notificationUpdated(Notification n);
    // Takes the ids in the same order as note() below: first the remote id, then the id within it.
    void notificationDeleted(int remoteID, int id);
};

// Builds a notification whose two texts are the same. With the default range 0 to 0 there is no
// progress to show, so the row gets no bar.
Notification note(int pid, int id, const QString &text, int start = 0, int end = 0, int current = 0)
{
    return Notification(pid, id, 1000, text, text, start, end, current, 0);
}

// Finds the text labels by object name, which leaves out other labels in the strip. The tests take
// the first one found to be the oldest row, so they rely on labels being created in row order.
QList<QLabel *> labels(wgtNotification &strip)
{
    return strip.findChildren<QLabel *>(QStringLiteral("notificationText"));
}
} // namespace

TEST(NotificationStripTest, RowsSizeTheStripAndProgressBarsFollowTheRange)
{
    FakeSource source;
    wgtNotification strip(&source);
    const int h = strip.fontMetrics().height();
    EXPECT_FALSE(strip.isVisibleTo(nullptr));
    emit source.notificationAdded(note(5, 1, QStringLiteral("Updating")));
    emit source.notificationAdded(note(5, 2, QStringLiteral("Copying"), 0, 100, 10));
    emit source.notificationAdded(note(6, 1, QStringLiteral("Third")));
    EXPECT_EQ(strip.rowCount(), 3);
    // Three rows of one line each plus 6 pixels for the whole strip. Minimum and maximum are
    // equal, so a layout can neither stretch nor squeeze it.
    EXPECT_EQ(strip.maximumHeight(), 3 * h + 6);
    EXPECT_EQ(strip.minimumHeight(), 3 * h + 6);
    // The strip adds five spaces after each text, which the other tests expect too.
    EXPECT_EQ(labels(strip).first()->text(), QStringLiteral("Updating     "));
    // Only the row with the range 0 to 100 has a bar.
    EXPECT_EQ(strip.findChildren<QProgressBar *>().size(), 1);

    // An update that opens a range adds a bar; one that closes it removes it.
    emit source.notificationUpdated(note(5, 1, QStringLiteral("Updating 2"), 0, 10, 5));
    EXPECT_EQ(strip.findChildren<QProgressBar *>().size(), 2);
    // Start and end are both 4: a range is closed when its ends are equal, not just when they are
    // 0.
    emit source.notificationUpdated(note(5, 1, QStringLiteral("Updating 3"), 4, 4, 4));
    EXPECT_EQ(strip.findChildren<QProgressBar *>().size(), 1);
    EXPECT_EQ(labels(strip).first()->text(), QStringLiteral("Updating 3     "));

    // An update of a key never shown adds it; a removal of an unknown key changes nothing.
    emit source.notificationUpdated(note(7, 7, QStringLiteral("New")));
    // The fourth row has a key of its own. Ids alone do not tell rows apart: (5, 1) and (6, 1) are
    // both shown.
    EXPECT_EQ(strip.rowCount(), 4);
    emit source.notificationDeleted(99, 99);
    EXPECT_EQ(strip.rowCount(), 4);
    for (auto key : {std::pair{5, 1}, std::pair{5, 2}, std::pair{6, 1}, std::pair{7, 7}})
        emit source.notificationDeleted(key.first, key.second);
    EXPECT_EQ(strip.rowCount(), 0);
    // With no rows the 6 extra pixels go as well, and the strip hides itself.
    EXPECT_EQ(strip.maximumHeight(), 0);
    EXPECT_TRUE(strip.isHidden());
}

// A repeated add must not leave two rows under one key, since a single removal has to clear it.
TEST(NotificationStripTest, SecondAddOfAShownKeyUpdatesThatRow)
{
    FakeSource source;
    wgtNotification strip(&source);
    emit source.notificationAdded(note(3, 4, QStringLiteral("First")));
    emit source.notificationAdded(note(3, 4, QStringLiteral("Again")));
    ASSERT_EQ(strip.rowCount(), 1);
    EXPECT_EQ(labels(strip).first()->text(), QStringLiteral("Again     "));
    emit source.notificationDeleted(3, 4);
    EXPECT_EQ(strip.rowCount(), 0);
}

TEST(NotificationStripTest, LocalNotificationsExpireAfterTheirTimeout)
{
    // There is no source here, so the rows come from addNotification() alone.
    wgtNotification strip(nullptr);
    // The clock counts in seconds, the unit of the timeout given to addNotification().
    qint64 now = 5000;
    strip.setClock([&now] { return now; });
    strip.enableLocalNotifications();
    EXPECT_TRUE(strip.styleSheet().contains(QStringLiteral("lightblue")));
    strip.addNotification(0, QStringLiteral("Save failed"), 8);
    now = 5002;
    strip.addNotification(0, QStringLiteral("Later"), 8);
    EXPECT_EQ(strip.rowCount(), 2);
    now = 5008;
    // Expiry is run by hand, so the test does not wait for real time to pass.
    strip.timer();
    EXPECT_EQ(strip.rowCount(), 2); // 8 seconds is not more than 8
    now = 5009;
    strip.timer();
    // At 5009 the first row is 9 seconds old and goes; the second, added at 5002, is 7 seconds old
    // and stays until 5011.
    ASSERT_EQ(strip.rowCount(), 1);
    EXPECT_EQ(labels(strip).first()->text(), QStringLiteral("Later     "));
    now = 5011;
    strip.timer();
    EXPECT_EQ(strip.rowCount(), 0);
    EXPECT_TRUE(strip.isHidden());
}

// Unit texts never widen the window: a long one wraps within the strip's width, one without
// spaces is cut at the edge, and many rows stop growing the strip after a few lines.
TEST(NotificationStripTest, LongTextsAndManyRowsStayWithinTheWindow)
{
    FakeSource source;
    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    auto *strip = new wgtNotification(&source, &window);
    layout->addWidget(strip);
    layout->addStretch(1);
    window.resize(600, 400);
    window.show();
    const int h = strip->fontMetrics().height();
    // Three rows that strain the width in different ways: a sentence that can wrap, a word of 5000
    // letters with no place to break, and a long word that shares its row with a progress bar.
    emit source.notificationAdded(
        note(1, 1,
             QStringLiteral("The unit refused the change sent as command 0x8012. "
                            "The unit user you logged in with may not change the "
                            "unit's settings, or the unit could not save the change.")));
    emit source.notificationAdded(note(1, 2, QString(5000, QLatin1Char('W'))));
    emit source.notificationAdded(note(1, 3, QString(300, QLatin1Char('D')), 0, 100, 40));
    // A layout passes the needs of its widgets on to the window, so a row that asked for more room
    // would show up in these hints.
    EXPECT_LE(window.minimumSizeHint().width(), 600);
    EXPECT_LE(window.sizeHint().width(), 600);
    // Three rows of one line would give exactly this height, so anything above it means that a
    // text took more than one line.
    EXPECT_GT(strip->minimumHeight(), 3 * h + 6) << "the long sentence wraps";
    EXPECT_LE(strip->minimumHeight(), 6 * h + 6);
    // The text itself has to be shortened, not just clipped when painted: none of the labels may
    // still hold the 5000 letters.
    for (QLabel *label : labels(*strip))
        EXPECT_LE(label->text().size(), 410);
    DesktopTest::saveGrab(&window, QStringLiteral("notification-long-texts"));

    for (int i = 0; i < 40; ++i)
        emit source.notificationAdded(note(2, i, QStringLiteral("note %1").arg(i)));
    // The 3 rows from before and the 40 new ones: rows for which the strip has no room are counted
    // too.
    EXPECT_EQ(strip->rowCount(), 43);
    EXPECT_LE(strip->maximumHeight(), 6 * h + 6);
    // The 40 pixels leave room for the margins and spacing of the window's layout.
    EXPECT_LE(window.minimumSizeHint().height(), 6 * h + 6 + 40);
    // The rows that wait come back as earlier ones go.
    for (int i = 0; i < 40; ++i)
        emit source.notificationDeleted(2, i);
    // After these two removals only the long sentence (1, 1) is left, and it must be visible.
    emit source.notificationDeleted(1, 2);
    emit source.notificationDeleted(1, 3);
    for (QLabel *label : labels(*strip))
        EXPECT_TRUE(label->isVisible());
    EXPECT_EQ(strip->rowCount(), 1);
}

// A row added while the strip is still hidden (the unit window before it shows) takes its
// height from the width it is shown at: its text stands inside the strip.
TEST(NotificationStripTest, ARowAddedBeforeTheStripShowsIsAsTallAsItsTextAtTheShownWidth)
{
    FakeSource source;
    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    auto *strip = new wgtNotification(&source, &window);
    layout->addWidget(strip);
    layout->addStretch(1);
    emit source.notificationAdded(
        note(1, 1, QStringLiteral("This unit has no users: anyone who reaches it can change it.")));
    // The window gets its width only after the row was added, so a height worked out at that
    // moment would rest on a width the strip never has on screen.
    window.resize(1200, 300);
    window.show();
    QCoreApplication::processEvents();
    const int h = strip->fontMetrics().height();
    ASSERT_EQ(labels(*strip).size(), 1);
    const QLabel *label = labels(*strip).first();
    // At a width of 1200 the sentence fits on one line. A height kept from a narrower guess would
    // be larger than this.
    EXPECT_EQ(strip->height(), h + 6);
    EXPECT_LE(label->height(), h + 2);
    // The lower edge of the label may not pass that of the strip, or the text would be cut off.
    EXPECT_LE(label->y() + label->height(), strip->height());
    DesktopTest::saveGrab(&window, QStringLiteral("notification-shown-later"));
}

// A strip with reserved lines keeps its height from the start, empty or full: its rows scroll.
TEST(NotificationStripTest, AReservedStripKeepsItsHeightAndScrollsItsRows)
{
    FakeSource source;
    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    auto *strip = new wgtNotification(&source, &window);
    strip->reserveLines(3);
    layout->addWidget(strip);
    auto *below = new QLabel(QStringLiteral("below"), &window);
    layout->addWidget(below);
    layout->addStretch(1);
    window.resize(600, 400);
    window.show();
    QCoreApplication::processEvents();
    const int h = strip->fontMetrics().height();
    EXPECT_TRUE(strip->isVisible());
    EXPECT_EQ(strip->height(), 3 * h + 6);
    // The label under the strip serves as a probe: if the strip grew or shrank, this position
    // would move.
    const int belowY = below->y();
    for (int i = 0; i < 12; ++i) {
        // Odd rows have a range of 0 to 10 and so a bar, even ones have none; neither kind may
        // change the height.
        emit source.notificationAdded(note(1, i, QStringLiteral("row %1").arg(i), 0, i % 2 ? 10 : 0, 5));
        // Events are handled after every single row, so a height that changes for a moment and
        // then recovers is caught as well.
        QCoreApplication::processEvents();
        EXPECT_EQ(strip->height(), 3 * h + 6) << i + 1 << " rows";
        EXPECT_EQ(below->y(), belowY) << i + 1 << " rows";
    }
    // Every row is laid out (none waits hidden); those past the room are scrolled to.
    for (QLabel *label : labels(*strip))
        EXPECT_FALSE(label->isHidden()) << label->text().toStdString();
    auto *scroll = strip->findChild<QScrollArea *>();
    ASSERT_NE(scroll, nullptr);
    EXPECT_TRUE(scroll->verticalScrollBar()->isVisible());
    // Twelve rows need at least 12 lines and the strip shows at most 3 lines plus 6 pixels, so at
    // least the difference must be open to scrolling. With lines of 20 pixels that is 240 - 66 =
    // 174.
    EXPECT_GE(scroll->verticalScrollBar()->maximum(), 12 * h - 3 * h - 6);
    DesktopTest::saveGrab(&window, QStringLiteral("notification-reserved-many"));
    for (int i = 0; i < 12; ++i)
        emit source.notificationDeleted(1, i);
    QCoreApplication::processEvents();
    EXPECT_EQ(strip->rowCount(), 0);
    // Unlike a strip without reserved lines, this one stays on screen when its last row goes.
    EXPECT_TRUE(strip->isVisible());
    EXPECT_EQ(strip->height(), 3 * h + 6);
    EXPECT_EQ(below->y(), belowY);
}

// A reserved strip of three lines with five rows (one with a bar, one of two lines) shows whole
// rows only: at the top, after scrolling by the bar, after a drag to the middle of a row and at
// the end, no row is cut by the strip's edge.
TEST(NotificationStripTest, AReservedStripShowsWholeRowsOnly)
{
    FakeSource source;
    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    auto *strip = new wgtNotification(&source, &window);
    strip->reserveLines(3);
    layout->addWidget(strip);
    layout->addStretch(1);
    // The window is narrow on purpose, so that the long text needs a second line.
    window.resize(400, 300);
    window.show();
    const QString longText =
        QStringLiteral("a notification long enough to take two lines of this narrow strip, and "
                       "then some more words to be sure of it");
    for (int i = 0; i < 5; ++i)
        emit source.notificationAdded(
            note(1, i, i == 3 ? longText : QStringLiteral("row %1").arg(i), 0, i == 1 ? 10 : 0, 5));
    QCoreApplication::processEvents();
    auto *scroll = strip->findChild<QScrollArea *>();
    ASSERT_NE(scroll, nullptr);
    QWidget *viewport = scroll->viewport();
    const int line = strip->fontMetrics().height();
    EXPECT_EQ(strip->height(), 3 * line + 6);
    // Lists each label and bar that an edge of the viewport cuts through, with its position; an
    // empty result means that whole rows are shown.
    const auto cutRows = [&] {
        QStringList cut;
        for (QLabel *label : labels(*strip)) {
            // Positions are taken relative to the viewport, so they follow the scrolling: a label
            // scrolled out above has a negative top.
            const int top = label->mapTo(viewport, QPoint(0, 0)).y();
            const int bottom = top + label->height();
            const bool inside = top >= 0 && bottom <= viewport->height();
            const bool outside = bottom <= 0 || top >= viewport->height();
            // A row is fine when it lies fully inside or fully outside. In a viewport 60 high, a
            // label from 40 to 60 is inside, one from 60 to 80 is outside, and one from 50 to 70
            // is cut.
            if (!inside && !outside)
                cut << QStringLiteral("%1 (%2..%3 of %4)")
                           .arg(label->text().trimmed().left(10))
                           .arg(top)
                           .arg(bottom)
                           .arg(viewport->height());
        }
        for (auto *bar : strip->findChildren<QProgressBar *>()) {
            const int top = bar->mapTo(viewport, QPoint(0, 0)).y();
            // The same test for bars, one edge at a time: a bar that starts above the top is cut
            // if it reaches below it, any other if it starts inside and ends past the bottom.
            if (top < 0 ? top + bar->height() > 0
                        : top + bar->height() > viewport->height() && top < viewport->height())
                cut << QStringLiteral("bar (%1..%2)").arg(top).arg(top + bar->height());
        }
        return cut.join(QStringLiteral(", ")).toStdString();
    };
    EXPECT_EQ(cutRows(), std::string()) << "at the top";
    DesktopTest::saveGrab(&window, QStringLiteral("notification-reserved-five"));
    QScrollBar *bar = scroll->verticalScrollBar();
    // Without anything to scroll, the checks that follow would pass without testing a thing.
    ASSERT_GT(bar->maximum(), 0);
    bar->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    QCoreApplication::processEvents();
    EXPECT_EQ(cutRows(), std::string()) << "one step down";
    // One and a half lines plus a pixel, 31 for lines of 20, lies inside the second row. The strip
    // has to move on to a row's edge by itself for the check to pass.
    bar->setValue(line + line / 2 + 1);
    QCoreApplication::processEvents();
    EXPECT_EQ(cutRows(), std::string()) << "dragged into the middle of a row";
    // The end is the hard case, because the last rows need not add up to the height of the
    // viewport.
    bar->setValue(bar->maximum());
    QCoreApplication::processEvents();
    EXPECT_EQ(cutRows(), std::string()) << "at the end";
    DesktopTest::saveGrab(&window, QStringLiteral("notification-reserved-five-end"));
}

#include "NotificationTest.moc"
