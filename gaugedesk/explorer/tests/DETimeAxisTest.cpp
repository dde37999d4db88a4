// Time axis levels and ticks, the hours checked against GNU date in a zone with daylight saving.
#include "DETimeAxis.h"
#include "ScopedZone.h"

#include <QtCore/QByteArray>
#include <QtCore/QDateTime>
#include <QtCore/QProcess>
#include <QtCore/QStringList>

#include <gtest/gtest.h>

#include <ctime>

namespace
{

// Checks the time axis: its level for a scale, the ticks and labels of a window, the fillers added
// when labels are scarce, and the placing of label boxes. Windows are given as UTC seconds with a
// scale in pixels per second, while hours and dates are judged in local time, so a ScopedZone must
// be in force before ticks are made. For the daylight saving weeks the expected hours come from
// GNU date, run as a separate process with the same zone, so the axis is not checked against its
// own arithmetic.
quint32 utc(const char *text)
{
    return quint32(QDateTime::fromString(QString::fromLatin1(text), Qt::ISODate).toSecsSinceEpoch());
}

// "date -d @T +FORMAT" for every time, in one run of GNU date.
QStringList gnuDate(const QVector<quint32> &times, const QString &format, const char *zone)
{
    QProcess date;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The zone is set for the child process only; the test process gets its own from ScopedZone,
    // and the two must agree.
    env.insert(QStringLiteral("TZ"), QString::fromLatin1(zone));
    date.setProcessEnvironment(env);
    date.start(QStringLiteral("date"),
               {QStringLiteral("-f"), QStringLiteral("-"), QStringLiteral("+") + format});
    QByteArray input;
    // GNU date takes a number after @ as seconds since the epoch, one time per line.
    for (quint32 t : times)
        input += '@' + QByteArray::number(t) + '\n';
    date.write(input);
    // date reads its input until the end, so without closing the channel it would keep waiting.
    date.closeWriteChannel();
    // A timeout gives an empty list, which the callers' size checks turn into a failure before
    // anything is indexed.
    if (!date.waitForFinished(30000))
        return {};
    // Skipping empty parts drops the piece after the last newline, leaving one entry per time.
    return QString::fromLatin1(date.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

} // namespace

TEST(DETimeAxis, LevelFollowsThePixelsPerDay)
{
    struct Case {
        const char *what;
        double seconds;
        int pixels;
        int level;
    } cases[] = {
        {"a month on 300 pixels", 30 * 86400.0, 300, -1},
        {"a week on 700 pixels", 7 * 86400.0, 700, 0},
        {"a week on 2000 pixels", 7 * 86400.0, 2000, 1},
        {"a day on 1200 pixels", 86400.0, 1200, 2},
        {"6 hours on 600 pixels", 6 * 3600.0, 600, 3},
        {"14.9 pixels a day", 86400.0, 14, -1},
        {"150 pixels a day", 86400.0, 150, 1},
        {"no width", 86400.0, 0, -1},
    };
    // The scale passed is pixels per second: 700 pixels over a week are 100 a day, level 0, and
    // 600 over six hours are 2400 a day, level 3.
    for (const Case &c : cases)
        EXPECT_EQ(DETimeAxis::level(c.pixels / c.seconds), c.level) << c.what;
}

TEST(DETimeAxis, TicksCarryLabelsAndLinesByLevel)
{
    ScopedZone zone("UTC");
    const quint32 day = utc("2026-03-02T00:00:00Z");
    // Level 0: a week on 700 pixels, midnights only unlabelled, thin solid lines.
    auto week = DETimeAxis::ticks(day, day + 7 * 86400, 700.0 / (7 * 86400), 40);
    int midnights = 0;
    for (const DETimeTick &t : week) {
        EXPECT_TRUE(t.label.isEmpty());
        if (t.kind == DETimeTick::Midnight) {
            ++midnights;
            EXPECT_EQ(t.lineWidth, 1);
            EXPECT_EQ(t.tickLength, 8);
        } else {
            EXPECT_EQ(t.lineWidth, 0);
        }
    }
    // The seventh midnight falls on the window's end, which gets no tick either.
    EXPECT_EQ(midnights, 6); // the window's own start is no tick: the walk begins at 01:00
    EXPECT_EQ(week.first().time, day + 3600);
    // An hour is 3600 × 700 / 604,800 = 4.17 pixels, cut to 4 and added to the left offset of 40.
    EXPECT_EQ(week.first().x, 40 + 4);

    // Level 2: a day on 1200 pixels: dates and every sixth hour.
    auto oneDay = DETimeAxis::ticks(day, day + 86400, 1200.0 / 86400, 0);
    QStringList labels;
    for (const DETimeTick &t : oneDay)
        if (!t.label.isEmpty())
            labels << t.label;
    EXPECT_EQ(labels, (QStringList{"06", "12", "18"}));
    // Level 3 over six hours: every hour labelled, the hour lines dash-dot-dot.
    auto six =
        DETimeAxis::ticks(day + 3 * 86400 + 1800, day + 3 * 86400 + 1800 + 6 * 3600, 600.0 / (6 * 3600), 0);
    // The window runs from 00:30 to 06:30, so its ticks are 01 to 06 and the last is a sixth hour.
    ASSERT_EQ(six.size(), 6);
    for (const DETimeTick &t : six)
        EXPECT_FALSE(t.label.isEmpty());
    EXPECT_EQ(six[0].lineStyle, Qt::DashDotDotLine);
    EXPECT_EQ(six[5].kind, DETimeTick::SixthHour);
    EXPECT_EQ(six[5].lineWidth, 2);
    // Level 1 labels the midnights with their dates.
    auto labelled = DETimeAxis::ticks(day, day + 7 * 86400, 2000.0 / (7 * 86400), 0);
    // Ticks are hourly and the first is 01:00, so index 23 is the next midnight.
    EXPECT_EQ(labelled[23].label, QStringLiteral("2026-03-03"));
}

TEST(DETimeAxis, HoursFollowLocalTimeAcrossDaylightSavingWeeks)
{
    const char *zone = "America/Chicago";
    ScopedZone scoped(zone);
    struct Week {
        const char *start;
        int expectedTicks;
    } weeks[] = {
        // Spring forward 2026-03-08 02:00 -> 03:00; fall back 2026-11-01 02:00 -> 01:00.
        {"2026-03-05T06:00:00Z", 7 * 24 - 1},
        {"2026-10-29T05:00:00Z", 7 * 24 + 1},
    };
    for (const Week &w : weeks) {
        const quint32 start = utc(w.start);
        // Ending one second short of 168 hours leaves room for 167 hourly ticks after the start;
        // the bounds below come to 165 in spring and 167 in autumn.
        const auto ticks = DETimeAxis::ticks(start, start + 7 * 86400 - 1, 1000.0 / (7 * 86400), 0);
        // 01:00 local of the first day, then one tick per real hour.
        EXPECT_GE(ticks.size(), w.expectedTicks - 2) << w.start;
        QVector<quint32> times;
        for (const DETimeTick &t : ticks)
            times << t.time;
        const QStringList hours = gnuDate(times, QStringLiteral("%H"), zone);
        const QStringList days = gnuDate(times, QStringLiteral("%F"), zone);
        // Must stop the test on a mismatch, since the loop indexes both lists by tick.
        ASSERT_EQ(hours.size(), ticks.size()) << "GNU date did not answer";
        for (int i = 0; i < ticks.size(); ++i) {
            const int hour = hours[i].toInt();
            // Midnight is tested first because 0 is also a multiple of 6.
            const DETimeTick::Kind kind =
                hour == 0 ? DETimeTick::Midnight : (hour % 6 == 0 ? DETimeTick::SixthHour : DETimeTick::Hour);
            EXPECT_EQ(ticks[i].kind, kind) << w.start << " tick " << i << " at " << ticks[i].time;
            if (i > 0) {
                // Real time between ticks stays at an hour even where the local clock skips an
                // hour or repeats one.
                EXPECT_EQ(ticks[i].time - ticks[i - 1].time, 3600u);
            }
        }
        // Labelled at every hour over a window of 24 hours around the change.
        const auto dense = DETimeAxis::ticks(start + 2 * 86400, start + 4 * 86400, 1200.0 / 86400, 0);
        QVector<quint32> denseTimes;
        for (const DETimeTick &t : dense)
            denseTimes << t.time;
        const QStringList denseHours = gnuDate(denseTimes, QStringLiteral("%H"), zone);
        const QStringList denseDays = gnuDate(denseTimes, QStringLiteral("%F"), zone);
        ASSERT_EQ(denseHours.size(), dense.size());
        for (int i = 0; i < dense.size(); ++i) {
            // 1200 pixels a day is level 2, where the hours between the sixth hours carry no
            // label.
            if (dense[i].label.isEmpty())
                continue;
            EXPECT_EQ(dense[i].label, dense[i].kind == DETimeTick::Midnight ? denseDays[i] : denseHours[i])
                << w.start << " at " << dense[i].time;
        }
        // The first tick is 01:00 local of the start's day.
        EXPECT_EQ(hours.first(), QStringLiteral("01"));
        // The date is taken in local time, so this relies on the scoped zone.
        EXPECT_EQ(days.first(), QDateTime::fromSecsSinceEpoch(start).date().toString(Qt::ISODate));
    }
}

// Windows whose own ticks label fewer than two times get labelled fillers at an even step.
TEST(DETimeAxis, FewLabelsAreFilledInAtAnEvenStep)
{
    ScopedZone zone("UTC");
    const quint32 day = utc("2026-03-02T00:00:00Z");
    // The count covers all fillers, while the label list may name only the first few. From
    // 00:10:10, fifty minutes in steps of five give 00:15 to 00:55, nine fillers; 01:00 is left to
    // the axis's own label.
    const struct {
        const char *name;
        quint32 start;
        quint32 span;
        int pixels;
        QStringList first; // the first filler labels
        int count;
    } cases[] = {
        {"eighteen seconds", day + 3600 + 1, 18, 727, {"01:00:05", "01:00:10", "01:00:15"}, 3},
        {"a minute", day + 3600 + 7, 60, 1000, {"01:00:10", "01:00:20", "01:00:30"}, 6},
        {"fifty minutes, 01 its own", day + 610, 3000, 740, {"00:15", "00:20", "00:25"}, 9},
        {"a week, midnights unlabelled", day + 1, 7 * 86400, 700, {"2026-03-03", "2026-03-04"}, 7},
        {"a month on 300 pixels", day, 30 * 86400, 300, {"2026-03-02", "2026-03-16", "2026-03-30"}, 3},
        {"a year", day, 365 * 86400, 1600, {"2026-04", "2026-05", "2026-06"}, 12},
        {"ten years", day, 3650 * 86400, 400, {"2030-01", "2035-01"}, 2},
        {"a day on 1200 pixels: its own labels", day, 86400, 1200, {}, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const double pps = double(c.pixels) / c.span;
        const auto own = DETimeAxis::ticks(c.start, c.start + c.span, pps, 50);
        const auto fillers = DETimeAxis::fillerTicks(own, c.start, c.start + c.span, pps, 50);
        ASSERT_EQ(fillers.size(), c.count);
        QStringList labels;
        // Far enough left that the first filler always passes the spacing check.
        int lastX = -1000;
        for (const DETimeTick &t : fillers) {
            EXPECT_EQ(t.kind, DETimeTick::Filler);
            EXPECT_GE(t.time, c.start);
            EXPECT_LE(t.time, c.start + c.span);
            EXPECT_EQ(t.x, int((double(t.time) - c.start) * pps + 50));
            EXPECT_GE(t.x - lastX, 60) << t.label.toStdString();
            lastX = t.x;
            // A filler may share its time with an unlabelled tick, as the week's midnights do, but
            // not with one that already has a label.
            for (const DETimeTick &o : own)
                EXPECT_FALSE(o.time == t.time && !o.label.isEmpty());
            labels << t.label;
        }
        EXPECT_EQ(labels.mid(0, c.first.size()), c.first);
    }
}

TEST(DETimeAxis, LabelBoxesStayInsideTheStrip)
{
    // The strip spans pixels 51 to 797, both included. A box is centred on its tick (400 - 40 =
    // 360), then pushed inside: at 790 it would start at 750 but moves to 798 - 80 = 718. A box
    // wider than the strip starts at 51. Ticks one pixel outside, at 50 and 798, still get a box;
    // those further out give -1.
    const struct {
        int x, width, expected;
    } cases[] = {{400, 80, 360}, {52, 80, 51}, {50, 80, 51}, {798, 80, 718}, {790, 80, 718}, {420, 500, 170},
                 {420, 800, 51}, {49, 80, -1}, {10, 80, -1}, {799, 80, -1},  {-1000, 20, -1}};
    for (const auto &c : cases)
        EXPECT_EQ(DETimeAxis::labelLeft(c.x, c.width, 51, 797), c.expected) << c.x;
}
