// The shell session's order of messages against an in-process unit: nothing for a session
// before the unit names it, the grid at once after, refusals and other sessions' traffic.
#include "ConnectedUnit.h"
#include "LinkRequest.h"

#include "ShellSession.h"

#include <gtest/gtest.h>

#include <variant>

using namespace UnitCommand;

namespace
{
// Desktop side.
struct Press {
    // Handed to connectOrClose(), so the same step launches when no shell runs and asks for a
    // close when one does.
    const char *commandLine;
};
struct Grid {
    int columns, rows;
};
struct Type {
    const char *bytes;
};
// Unit side.
struct Launched {
    // A negative id stands for the unit's refusal; 0 is an ordinary session, as the last case
    // shows.
    int id;
};
struct Closed {
    int id;
};
struct Output {
    int id;
    const char *out, *err;
};
using Step = std::variant<Press, Grid, Type, Launched, Closed, Output>;

// One scripted session: the steps run in order, and the remaining fields are what must hold once
// they are done.
struct Case {
    const char *name;
    std::vector<Step> steps;
    // What the unit received, one line per shell message.
    std::vector<const char *> sent;
    const char *button;
    int session;
    // The console text since the latest start, because the test empties its copy whenever a shell
    // starts.
    const char *console;
    int starts, ends;
};

// Turns a shell message into a line to compare. Other commands give an empty string, which the
// caller drops, so the time requests used for syncing never show up in the expected lists.
QString describe(const Message &m)
{
    switch (m.command()) {
    case MESSAGE_INTERACTIVE_LAUNCH:
        return QStringLiteral("launch %1").arg(QString::fromLatin1(m.parameterAsString(0)));
    case MESSAGE_INTERACTIVE_CLOSE:
        return QStringLiteral("close %1").arg(m.parameterAsInt32(0));
    case MESSAGE_INTERACTIVE_INPUT:
        return QStringLiteral("input %1 %2")
            .arg(m.parameterAsInt32(0))
            .arg(QString::fromLatin1(m.parameterAsByteArray(1)));
    case MESSAGE_INTERACTIVE_RESIZE:
        return QStringLiteral("resize %1 %2x%3")
            .arg(m.parameterAsInt32(0))
            .arg(m.parameterAsInt32(1))
            .arg(m.parameterAsInt32(2));
    default:
        return QString();
    }
}

class ShellSessionTest : public ConnectedUnitTest
{
protected:
    // Lets the connection handle everything the unit sent so far.
    void syncFromUnit()
    {
        // Static, so the number keeps rising across cases and tests. A repeated marker could
        // already be the connection's job and end the wait before the new messages were handled.
        static int n = 0;
        const QString marker = QStringLiteral("shell-sync%1").arg(++n);
        // The job reply serves as a fence: it is sent last, so once the connection shows this job,
        // it has handled what the unit sent earlier.
        unit.send(MESSAGE_GET_JOB, "S", marker.toLatin1().constData());
        ASSERT_TRUE(waitUntil([&] { return connection->job() == marker; }));
    }
    // Lets the unit receive everything the desktop sent so far.
    void syncToUnit()
    {
        // The unit's count is cumulative, so the fence has arrived when the count passes this
        // earlier value, not when it is merely above zero.
        const int before = unit.count(MESSAGE_GET_SYSTEM_TIME);
        LinkRequest::sendCommand(connection.get(), MESSAGE_GET_SYSTEM_TIME);
        ASSERT_TRUE(waitUntil([&] { return unit.count(MESSAGE_GET_SYSTEM_TIME) > before; }));
    }
};

TEST_F(ShellSessionTest, OrderOfMessages)
{
    const QDateTime pinned(QDate(2026, 3, 4), QTime(5, 6, 7));
    // A case below keeps a bare pointer into this array, so it has to live as long as the table
    // does.
    const QByteArray closed = ShellSession::closedText(pinned);
    // In the case with two launch replies, the grid 80x24 is held until id 3 arrives and goes out
    // as "resize 3 80x24". Id 4 then brings "close 3" and "resize 4 80x24", and the typed "q" goes
    // to 4. That makes two starts but no end, since the unit never reports a close.
    const Case cases[] = {
        {"grid waits for the launch reply, then goes at once",
         {Grid{80, 24}, Press{"/bin/bash"}, Type{"early"}, Grid{100, 25}, Launched{7}},
         {"launch /bin/bash", "resize 7 100x25"},
         "Close",
         7,
         "",
         1,
         0},
        {"nothing for a session before its reply",
         {Press{"/bin/sh -l"}, Grid{90, 30}, Type{"ls\r"}},
         {"launch /bin/sh -l"},
         "Connect",
         -1,
         "",
         0,
         0},
        {"a refused launch keeps Connect and says so",
         {Grid{80, 24}, Press{"/bin/bash"}, Launched{-1}, Type{"x"}, Grid{81, 24}},
         {"launch /bin/bash"},
         "Connect",
         -1,
         "\n\n*** Shell not started.",
         0,
         0},
        {"input and sizes of a running shell",
         {Press{"/bin/bash"}, Launched{3}, Grid{100, 25}, Type{"ls\n"}, Grid{100, 25}},
         {"launch /bin/bash", "resize 3 100x25", "input 3 ls\n", "resize 3 100x25"},
         "Close",
         3,
         "",
         1,
         0},
        {"output and close of another session are ignored",
         {Press{"/bin/bash"}, Launched{3}, Output{4, "not", "mine"}, Output{3, "ab", "cd"}, Closed{4},
          Output{-1, "refused", ""}},
         {"launch /bin/bash"},
         "Close",
         3,
         "abcd",
         1,
         0},
        {"Close asks the unit and waits for its close",
         {Press{"/bin/bash"}, Launched{3}, Press{"/bin/bash"}},
         {"launch /bin/bash", "close 3"},
         "Close",
         3,
         "",
         1,
         0},
        {"the unit's close ends the session and stops input",
         {Grid{80, 24}, Press{"/bin/bash"}, Launched{3}, Closed{3}, Type{"late"}, Grid{70, 20},
          Output{3, "late", ""}},
         {"launch /bin/bash", "resize 3 80x24"},
         "Connect",
         -1,
         closed.constData(),
         1,
         1},
        {"a second launch reply closes the shell it replaces",
         {Grid{80, 24}, Press{"a"}, Press{"b"}, Launched{3}, Launched{4}, Type{"q"}},
         {"launch a", "launch b", "resize 3 80x24", "close 3", "resize 4 80x24", "input 4 q"},
         "Close",
         4,
         "",
         2,
         0},
        {"a refusal of a second request leaves the running shell alone",
         {Press{"a"}, Press{"b"}, Launched{5}, Launched{-1}, Type{"z"}},
         {"launch a", "launch b", "input 5 z"},
         "Close",
         5,
         "",
         1,
         0},
        {"after a close the next press launches again",
         {Press{"a"}, Launched{3}, Closed{3}, Press{"b"}, Launched{0}, Type{"0"}},
         {"launch a", "launch b", "input 0 0"},
         "Close",
         0,
         "",
         2,
         1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new session for each case, on the connection and unit that all cases share. That is
        // why the cleanup at the end of the loop matters.
        ShellSession session(connection.get());
        // With a fixed clock the dated closing text equals the one computed before the table.
        session.setClock([&] { return pinned; });
        QByteArray console;
        // Seeded from the getter, because a case that never launches may bring no change signal to
        // fill it.
        QString button = session.buttonText();
        int starts = 0, ends = 0;
        QObject::connect(&session, &ShellSession::consoleData, [&](const QByteArray &b) { console += b; });
        QObject::connect(&session, &ShellSession::buttonTextChanged, [&](const QString &t) { button = t; });
        // In the last case the close of 3 writes the dated text, then the start of 0 clears it, so
        // the expected console is empty although one session ended.
        QObject::connect(&session, &ShellSession::started, [&] {
            ++starts;
            console.clear();
        });
        QObject::connect(&session, &ShellSession::ended, [&] { ++ends; });
        // The unit's list keeps growing over the cases; this case's messages start at this index.
        const size_t from = unit.received.size();
        for (const Step &step : c.steps) {
            if (auto *p = std::get_if<Press>(&step))
                session.connectOrClose(QString::fromLatin1(p->commandLine));
            else if (auto *g = std::get_if<Grid>(&step))
                session.setGrid(QSize(g->columns, g->rows));
            else if (auto *t = std::get_if<Type>(&step))
                session.sendInput(QByteArray(t->bytes));
            else if (auto *l = std::get_if<Launched>(&step))
                unit.send(MESSAGE_INTERACTIVE_LAUNCH, "i", l->id);
            else if (auto *cl = std::get_if<Closed>(&step))
                unit.send(MESSAGE_INTERACTIVE_CLOSE, "i", cl->id);
            else if (auto *o = std::get_if<Output>(&step))
                unit.send(MESSAGE_INTERACTIVE_OUTPUT, "iBB", o->id, QByteArray(o->out), QByteArray(o->err));
            // Each step must be settled before the next one. In the Close case the second press
            // means "close" only if the reply with id 3 has already been handled.
            syncFromUnit();
        }
        // What the desktop sent may still be on its way; reading the unit's list without this wait
        // could miss the last messages.
        syncToUnit();
        std::vector<std::string> sent;
        for (size_t i = from; i < unit.received.size(); ++i) {
            const QString line = describe(*unit.received[i]);
            if (!line.isEmpty())
                sent.push_back(line.toStdString());
        }
        // Both sides are std::string, so the texts are compared and not the addresses of the
        // literals.
        EXPECT_EQ(sent, std::vector<std::string>(c.sent.begin(), c.sent.end()));
        EXPECT_EQ(button.toStdString(), c.button);
        // The signal and the getter are checked apart, since a listener and a later reader must
        // see the same text.
        EXPECT_EQ(session.buttonText().toStdString(), c.button);
        EXPECT_EQ(session.sessionId(), c.session);
        EXPECT_EQ(console.toStdString(), c.console);
        EXPECT_EQ(starts, c.starts);
        EXPECT_EQ(ends, c.ends);
        // Ends whatever the case left running.
        if (session.isRunning())
            unit.send(MESSAGE_INTERACTIVE_CLOSE, "i", session.sessionId());
        // Waits while the session still exists, so the close is handled here and does not reach
        // the next case's session.
        syncFromUnit();
    }
}

TEST_F(ShellSessionTest, ClosedTextIsDatedAndLatin1)
{
    // The date is written month first and the time on a 24-hour clock; a day of 31 and an hour of
    // 23 make a swapped or 12-hour form fail.
    EXPECT_EQ(ShellSession::closedText(QDateTime(QDate(2026, 12, 31), QTime(23, 59, 58))),
              QByteArray("\n\n*** Session closed at 12/31/2026 23:59:58."));
}

TEST_F(ShellSessionTest, LargeInputGoesInFramesThatFit)
{
    ShellSession session(connection.get());
    session.connectOrClose(QStringLiteral("/bin/bash"));
    unit.send(MESSAGE_INTERACTIVE_LAUNCH, "i", 2);
    syncFromUnit();
    QByteArray big(100000, 'x');
    // A differing last byte makes a lost tail or a last piece joined out of place visible, which
    // equal bytes alone would not show.
    big[99999] = 'y';
    session.sendInput(big);
    syncToUnit();
    QByteArray joined;
    for (const auto &m : unit.received)
        if (m->command() == MESSAGE_INTERACTIVE_INPUT) {
            // Every piece has to carry the session id, not just the first. How many pieces there
            // are is left open; only their joined bytes must equal the input.
            EXPECT_EQ(m->parameterAsInt32(0), 2);
            joined += m->parameterAsByteArray(1);
        }
    EXPECT_EQ(joined, big);
}
} // namespace
