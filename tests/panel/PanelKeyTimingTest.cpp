// panelkeeper's key debounce as a real process: the card-rack simulator and panelkeeper
// share one stopped clock (libfaketime reading a time file that the test moves), so a press
// held 49 ms or 51 ms is exactly that long for both; the simulator hands a key's words out
// only once the panel has taken the one before, and the test moves the clock only when it has.
#include "PanelUnit.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QFileInfo>
#include <QRegularExpression>

namespace
{

const QDateTime clockStart(QDate(2026, 12, 17), QTime(12, 0), Qt::UTC);

class PanelKeyTiming : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!QFileInfo::exists(QStringLiteral(FAKETIME_LIBRARY)))
            GTEST_SKIP() << "libfaketime is not installed";
        clockFile = QString::fromStdString(unit.rack().root()) + QStringLiteral("/panel-clock");
        ASSERT_TRUE(setClock(0));
        unit.setSharedEnvironment({QStringLiteral("LD_PRELOAD=" FAKETIME_LIBRARY),
                                   QStringLiteral("FAKETIME_TIMESTAMP_FILE=") + clockFile,
                                   QStringLiteral("FAKETIME_NO_CACHE=1")});
        ASSERT_TRUE(unit.start());
        ASSERT_TRUE(unit.scada().watchDebug(QStringLiteral("DisplayInterface")));
        // The start-up screen ends with a first key; the tests start from the main screen.
        ASSERT_TRUE(play("B:60ms", {{50, "08"}, {60}, {110, "00"}}));
    }

    // Both processes read this time from now on: clockStart plus ms.
    bool setClock(qint64 ms)
    {
        now = ms;
        // Half a millisecond more: the seconds are read as a floating-point number, and
        // 2.050 would come out as 2.049999.
        const QString text =
            clockStart.addMSecs(ms).toString(QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz")) + "5\n";
        const QString staged = clockFile + QStringLiteral(".new");
        return writeFile(staged, text.toLatin1()) &&
               ::rename(QFile::encodeName(staged).constData(), QFile::encodeName(clockFile).constData()) == 0;
    }

    // A number from the simulator's key queue report ("keys-queued", "key-next-ms", ...).
    int keyQueue(const char *name)
    {
        const QString reply = QString::fromStdString(unit.control("keys 5"));
        const QRegularExpression pattern(QStringLiteral("%1 (-?\\d+)").arg(QLatin1String(name)));
        const QRegularExpressionMatch match = pattern.match(reply);
        return match.hasMatch() ? match.captured(1).toInt() : -1000;
    }

    // The simulator has handed out every key word due by now and the panel has read it.
    bool settled()
    {
        return keyQueue("key-awaiting-reader") == 0 &&
               (keyQueue("keys-queued") == 0 || keyQueue("key-next-ms") > 0);
    }

    bool stepTo(qint64 ms)
    {
        if (!setClock(ms))
            return false;
        const long long deadline = testNowMs() + 10000;
        while (!settled()) {
            if (testNowMs() > deadline) {
                ADD_FAILURE() << "the key words due at " << ms
                              << " ms were not taken: " << unit.control("keys 5");
                return false;
            }
            unit.pump(2000);
        }
        return true;
    }

    // One edge of a key sequence: the time from its start, and the key state the panel must
    // report there before the clock moves on (none when nothing is due).
    struct Edge {
        int at;
        const char *reported = nullptr;
    };

    // Queues keys at the present time and moves the clock through their edges.
    bool play(const char *spec, const QList<Edge> &edges)
    {
        // The first press goes out once the release before it has stood its time.
        const int wait = keyQueue("key-next-ms");
        if (wait > 0 && !stepTo(now + wait))
            return false;
        const std::string reply = unit.control(std::string("key 5 ") + spec);
        if (reply.compare(0, 2, "ok") != 0) {
            ADD_FAILURE() << reply;
            return false;
        }
        const qint64 start = now;
        if (!stepTo(start))
            return false;
        for (const Edge &edge : edges) {
            if (!stepTo(start + edge.at))
                return false;
            if (edge.reported && !waitForKeyChange(edge.reported)) {
                QByteArray seen;
                for (const ReceivedRecord &r : unit.scada().records())
                    if (r.token == QLatin1String("DTT_DisplayInterface"))
                        seen += r.payload.left(r.payload.indexOf('\0')) + '\n';
                ADD_FAILURE() << spec << ": no key change " << edge.reported << " at " << edge.at
                              << " ms; the panel said\n"
                              << seen.right(2000).constData() << unit.control("keys 5");
                return false;
            }
        }
        return true;
    }

    // Takes the "Handle key change" lines of a state received so far.
    int keyChanges(const char *state)
    {
        unit.pump(2000);
        const QByteArray text = QByteArray("Handle key change ") + state;
        int n = 0;
        auto &records = unit.scada().records();
        for (auto it = records.begin(); it != records.end();) {
            if (it->token == QLatin1String("DTT_DisplayInterface") && it->payload.contains(text)) {
                ++n;
                it = records.erase(it);
            } else {
                ++it;
            }
        }
        return n;
    }

    bool waitForKeyChange(const char *state)
    {
        return unit.scada().waitForDebugLine(QStringLiteral("DisplayInterface"),
                                             QByteArray("Handle key change ") + state, 10000);
    }

    PanelUnit unit{PanelUnit::TextDisplay};
    QString clockFile;
    qint64 now = 0;
};

} // namespace

// A press that stands 50 ms reaches the menu; one released after 49 ms never does. A Down
// press afterwards shows the panel went on past the released one.
TEST_F(PanelKeyTiming, DebounceEdge)
{
    struct Case {
        const char *spec;
        int hold;
        bool taken;
    } cases[] = {{"S:49ms", 49, false}, {"S:50ms", 50, true}, {"S:51ms", 51, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.spec);
        if (c.taken) {
            ASSERT_TRUE(play(c.spec, {{50, "04"}, {c.hold}, {c.hold + 50, "00"}}));
        } else {
            ASSERT_TRUE(play(c.spec, {{c.hold}, {c.hold + 200}}));
        }
        // A Down press after it reaches the panel, so the panel has gone past the first.
        ASSERT_TRUE(play("D:60ms", {{50, "01"}, {60}, {110, "00"}}));
        EXPECT_EQ(keyChanges("04"), 0);
        EXPECT_EQ(unit.screen().find("Main Menu") != std::string::npos, c.taken);
        // Back to the main screen for the next case.
        if (c.taken) {
            ASSERT_TRUE(play("B:60ms", {{50, "08"}, {60}, {110, "00"}}));
        }
    }
}

// A key held for 2 s is delivered once, at 50 ms, and never repeats; its release ends it.
TEST_F(PanelKeyTiming, HeldKeyIsDeliveredOnce)
{
    ASSERT_TRUE(play("S:2s", {{50, "04"}, {51}, {500}, {1000}, {1999}, {2000}, {2050, "00"}}));
    EXPECT_EQ(keyChanges("04"), 0);
    // One Select: the menu list, not the entry a second one would have opened.
    EXPECT_TRUE(unit.waitForText("Main Menu"));
}

// Bursts: presses that come back within 50 ms of their release merge into the first (the
// release never stood long enough); 60 ms apart, each is a key of its own.
TEST_F(PanelKeyTiming, BurstGaps)
{
    // Three Down presses held 60 ms each; the panel's reports at their edges.
    struct Case {
        const char *spec;
        QList<Edge> edges;
    } cases[] = {
        {"DDD:60ms:30ms", {{50, "01"}, {60}, {90}, {150}, {180}, {240}, {290, "00"}}},
        {"DDD:60ms:60ms",
         {{50, "01"},
          {60},
          {110, "00"},
          {120},
          {170, "01"},
          {180},
          {230, "00"},
          {240},
          {290, "01"},
          {300},
          {350, "00"}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.spec);
        ASSERT_TRUE(play(c.spec, c.edges));
        ASSERT_TRUE(stepTo(now + 200));
        EXPECT_EQ(keyChanges("01"), 0);
        EXPECT_EQ(keyChanges("00"), 0);
    }
}

// The simulator's queue holds 64 presses: more are dropped, and the reply says how many.
TEST_F(PanelKeyTiming, FullKeyQueueDropsAndSaysSo)
{
    const std::string many(70, 'D');
    const std::string reply = unit.control("key 5 " + many + ":10s");
    EXPECT_EQ(reply.rfind("error: key queue full (64 presses): 6 of 70 presses dropped", 0), 0u) << reply;
    EXPECT_NE(unit.control("keys 5").find("keys-dropped 6"), std::string::npos);
    EXPECT_EQ(unit.control("key 5 D:20ms").rfind("error: key queue full", 0), 0u);
    EXPECT_EQ(unit.control("key 5 D:61s").rfind("error: key times", 0), 0u);
    EXPECT_EQ(unit.control("key 5 D:5min").rfind("error: key times", 0), 0u);
}
