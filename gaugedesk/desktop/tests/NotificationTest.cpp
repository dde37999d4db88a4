/*
 * Drives the notification strip and reads back its rows, heights, label texts and progress bars.
 * Two tests emit from FakeSource, whose signals carry the pair of numbers that keys a row; the
 * third has no source and feeds the strip by direct calls, under a clock it moves by hand. No
 * event loop runs between an emit and its expectations, so the strip has to apply a change before
 * the signal returns.
 */
#include "DesktopTestEnvironment.h"
#include "wgtNotification.h"

#include <gtest/gtest.h>

#include <QtWidgets/QLabel>
#include <QtWidgets/QProgressBar>

namespace
{
// A source with the connection's three notification signals.
class FakeSource : public QObject
{
    Q_OBJECT
signals:
    void notificationAdded(Notification n);
    void notificationUpdated(Notification n);
    // Carries no Notification, just the key: the same two numbers that note() takes as pid and id.
    void notificationDeleted(int remoteID, int id);
};

// Puts the text in both string fields. With start and end left equal the range is empty, so the
// row gets no bar.
Notification note(int pid, int id, const QString &text, int start = 0, int end = 0, int current = 0)
{
    return Notification(pid, id, 1000, text, text, start, end, current, 0);
}

// Searches the whole strip by object name; the tests take first() as the label of the oldest row
// left.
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
    // Equal limits fix the strip's height, so a layout can neither stretch nor squeeze it.
    EXPECT_EQ(strip.maximumHeight(), 3 * h + 6);
    EXPECT_EQ(strip.minimumHeight(), 3 * h + 6);
    EXPECT_EQ(labels(strip).first()->text(), QStringLiteral("Updating     "));
    EXPECT_EQ(strip.findChildren<QProgressBar *>().size(), 1);

    // An update that opens a range adds a bar; one that closes it removes it.
    emit source.notificationUpdated(note(5, 1, QStringLiteral("Updating 2"), 0, 10, 5));
    EXPECT_EQ(strip.findChildren<QProgressBar *>().size(), 2);
    // The range 4 to 4 is empty though its numbers are not zero. The bar must leave the strip's
    // children at once, or the count would still find it.
    emit source.notificationUpdated(note(5, 1, QStringLiteral("Updating 3"), 4, 4, 4));
    EXPECT_EQ(strip.findChildren<QProgressBar *>().size(), 1);
    EXPECT_EQ(labels(strip).first()->text(), QStringLiteral("Updating 3     "));

    // An update of a key never shown adds it; a removal of an unknown key changes nothing.
    emit source.notificationUpdated(note(7, 7, QStringLiteral("New")));
    EXPECT_EQ(strip.rowCount(), 4);
    emit source.notificationDeleted(99, 99);
    EXPECT_EQ(strip.rowCount(), 4);
    // The keys 5/1 and 5/2 share the first number, 5/1 and 6/1 the second, so a row is found by
    // both together.
    for (auto key : {std::pair{5, 1}, std::pair{5, 2}, std::pair{6, 1}, std::pair{7, 7}})
        emit source.notificationDeleted(key.first, key.second);
    EXPECT_EQ(strip.rowCount(), 0);
    EXPECT_EQ(strip.maximumHeight(), 0);
    EXPECT_TRUE(strip.isHidden());
}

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
    wgtNotification strip(nullptr);
    qint64 now = 5000;
    // The lambda reads now at each call, so assigning to it moves the strip's time.
    strip.setClock([&now] { return now; });
    strip.enableLocalNotifications();
    EXPECT_TRUE(strip.styleSheet().contains(QStringLiteral("lightblue")));
    strip.addNotification(0, QStringLiteral("Save failed"), 8);
    now = 5002;
    strip.addNotification(0, QStringLiteral("Later"), 8);
    EXPECT_EQ(strip.rowCount(), 2);
    now = 5008;
    strip.timer();
    EXPECT_EQ(strip.rowCount(), 2); // 8 seconds is not more than 8
    now = 5009;
    // The first row is now 9 seconds old and goes; the second, added at 5002, is 7 and stays until
    // 5011.
    strip.timer();
    ASSERT_EQ(strip.rowCount(), 1);
    EXPECT_EQ(labels(strip).first()->text(), QStringLiteral("Later     "));
    now = 5011;
    strip.timer();
    EXPECT_EQ(strip.rowCount(), 0);
    EXPECT_TRUE(strip.isHidden());
}

#include "NotificationTest.moc"
