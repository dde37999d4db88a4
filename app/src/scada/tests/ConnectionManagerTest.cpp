// The desktop link inside scada, driven through the connection manager's bus commands with
// a recording bus and a manual clock: framing, gates, login, idle drop, write-count pacing,
// waveform thinning and compression.
#include "ScadaTestSupport.h"

#include "CardTypeTable.h"
#include "cards/CardClasses.h"
#include "link/Connection.h"
#include "link/ConnectionManager.h"
#include "link/UserKey.h"

#include "LinkConstants.h"
#include "LinkFrames.h"
#include "Message.h"
#include "MessageFrameReader.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QProcess>
#include <QtEndian>

#include <map>

using namespace LinkConstants;

namespace
{

// Builds a message from a command and a format alone. No parameter values are passed on, so the
// format has to be one that needs none, like the empty one its callers use. The check is EXPECT
// and not ASSERT because gtest's ASSERT macros only compile in functions that return void.
Message make(int command, const char *format = "")
{
    Message message;
    EXPECT_TRUE(message.construct(command, format));
    return message;
}

// Drives the connection manager as its bus peer would. open() and feed() hand it bus commands,
// slice() lets it work through the buffered bytes, and written() decodes what it published for a
// connection. Time moves only through advance(), and a timeout takes effect in the slice after it,
// so the tests can pin limits to one millisecond.
class LinkFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // messagesLog() reads messages.txt from this data directory, and the user tests compare
        // system.xml in the config directory below, so both have to exist before a test sends its
        // first command.
        QDir().mkpath(fixture.root.path() + QStringLiteral("/root/data"));
        QDir().mkpath(fixture.root.path() + QStringLiteral("/root/config"));
        // Puts the manual clock in place of real time. The lambda captures the fixture object, and
        // the manager it is given to belongs to the same object. The cast keeps the low 32 bits of
        // the tick count.
        manager()->setTickSource([this] { return quint32(fixture.clock.ticks()); });
    }

    ConnectionManager *manager() { return fixture.system->connectionManager(); }

    // netbridge accepted a socket: the id scada assigns (or -1 when refused).
    int open(int requestID = -1, const char *source = nullptr)
    {
        // The recording bus keeps earlier records, so the count taken here is what tells a status
        // published by this open from older ones.
        const int before = int(fixture.publishedOn(QStringLiteral("ConnectionManager.status")).size());
        Message opened;
        if (source)
            EXPECT_TRUE(opened.construct(LinkOpened, "iS", requestID, source));
        else
            EXPECT_TRUE(opened.construct(LinkOpened, "i", requestID));
        manager()->handlePubSubMessage(opened);
        const auto status = fixture.publishedOn(QStringLiteral("ConnectionManager.status"));
        // No new status at all also counts as refused, which keeps the last() below from reading a
        // record that belongs to an earlier connection.
        if (status.size() == before)
            return -1;
        Message reply;
        EXPECT_TRUE(reply.construct(status.last().payload));
        // Only the last record is read. When an older connection is closed to make room, its drop
        // is published too, so the assignment has to come last for the newcomer's id to be found.
        // A LinkDrop in this place means a refusal.
        if (reply.command() != LinkAssigned)
            return -1;
        // The assignment carries the new id first and repeats the request id second, which is how
        // the requester matches an answer to its request.
        EXPECT_EQ(reply.parameterAsInt32(1), requestID);
        return reply.parameterAsInt32(0);
    }

    // Delivers bytes as if read from the socket. They are only buffered here and frames are served
    // by the next slice, though a feed that would overflow the buffer closes the connection at
    // once. A failed ASSERT returns from this helper only; the calling test goes on.
    void feed(int id, const QByteArray &bytes)
    {
        Message data;
        ASSERT_TRUE(data.construct(LinkReadData, "iB", id, bytes));
        manager()->handlePubSubMessage(data);
    }

    // One pass over the connections. Serving frames, dropping damaged or stale bytes, timeouts,
    // held write counts and the minute reports all happen here, so a test that only advances the
    // clock sees none of them.
    void slice() { manager()->checkMessages(); }

    void advance(qint64 ms) { fixture.clock.advance(ms); }

    // Every message written to a connection so far, cut from its 11 "iB" chunks.
    std::vector<Message> written(int id)
    {
        // Decoding starts afresh from the first record on each call, so the result is everything
        // written to the connection since the bus records were last cleared, not just what is new.
        // Frames split over several chunks are joined because the reader gets the chunks in
        // publishing order.
        MessageFrameReader reader(0x100000);
        for (const PublishedRecord &record :
             fixture.publishedOn(QStringLiteral("ConnectionManager.commData"))) {
            Message chunk;
            EXPECT_TRUE(chunk.construct(record.payload));
            // Chunks of all connections share one topic; the id in the first parameter sorts them
            // apart. Without this filter the bytes of two streams would be mixed and the frames
            // broken.
            if (chunk.parameterAsInt32(0) == id) {
                const QByteArray bytes = chunk.parameterAsByteArray(1);
                reader.append(bytes.constData(), int(bytes.size()));
            }
        }
        std::vector<Message> messages;
        Message message;
        // Stops at the first status other than Frame, so an incomplete tail is left out of the
        // result and a damaged frame would hide whatever follows it.
        while (reader.next(message).status == MessageFrameReader::Frame)
            messages.push_back(message);
        return messages;
    }

    // The count is cumulative, so tests compare it with a count taken before the request or look
    // at back() for the latest reply. Records outlive the connection, which is why the last
    // verdict can still be read after a refusal has closed it.
    std::vector<Message> repliesTo(int id, int command)
    {
        std::vector<Message> found;
        for (const Message &message : written(id))
            if (message.command() == command)
                found.push_back(message);
        return found;
    }

    // Sends one frame and runs a slice.
    void send(int id, const QByteArray &bytes)
    {
        // One slice is enough for an intact frame at the front of an empty buffer. Bytes left over
        // from earlier feeds come first and can use the slice up.
        feed(id, bytes);
        slice();
    }

    int identified(const char *source = nullptr)
    {
        // Opens a connection and sends the customer word, which passes the first gate. While the
        // unit has no user that already admits the connection; once there is one, a login must
        // follow. The id is returned unchecked, so a refused open shows up as -1 in the caller.
        const int id = open(-1, source);
        send(id, frame(MESSAGE_CUSTOMER_TYPE, "S", CustomerWord));
        return id;
    }

    // A user configured directly (key made under the login key in force).
    void addUser(const QString &name, const QString &password, bool admin)
    {
        // Goes straight into the user list, past the create command. Nothing is written to
        // system.xml, no session is closed, no administrator is required and an existing name is
        // not replaced, so a test can set up states the commands would refuse.
        UserObject user;
        user.setName(name);
        // The key has to be made under the same login key the manager checks with, otherwise no
        // password would match it.
        user.setKey(UserKey::makeKey(password, UserKey::loginKey()));
        if (admin)
            user.setAuthorization(QStringLiteral("UserAdmin"), 1);
        fixture.system->users().append(user);
    }

    // Asks for a challenge and answers it with a password; the "c" of the reply.
    int login(int id, const QString &name, const QString &password)
    {
        // Both counts in this helper are taken just before their request, so earlier logins on the
        // same connection do not disturb it. Clearing the bus records between two calls is fine,
        // clearing them in between would not be.
        const size_t before = repliesTo(id, MESSAGE_LOGIN_REQUEST).size();
        send(id, frame(MESSAGE_LOGIN_REQUEST, ""));
        const auto challenges = repliesTo(id, MESSAGE_LOGIN_REQUEST);
        // Exactly one new challenge must arrive, also for an address that is held: a refusal is
        // given to the response, never to the request for a challenge.
        EXPECT_EQ(challenges.size(), before + 1);
        const QByteArray challenge = challenges.back().parameterAsByteArray(0);
        EXPECT_EQ(challenge.size(), 20);
        // The response is computed from the padded password and the fresh challenge, as a desktop
        // would do it, and the stored key is never used on this side.
        const QByteArray response = UserKey::loginResponse(UserKey::paddedPassword(password), challenge);
        const size_t answered = repliesTo(id, MESSAGE_LOGIN_RESPONSE).size();
        send(id, frame(MESSAGE_LOGIN_RESPONSE, "SB", name.toLatin1(), response));
        const auto replies = repliesTo(id, MESSAGE_LOGIN_RESPONSE);
        // No verdict gives -1, which keeps a connection that was not answered apart from a login
        // that was answered with 0. A good login gives 1.
        if (replies.size() != answered + 1)
            return -1;
        return replies.back().parameterAsInt8(0);
    }

    QByteArray messagesLog()
    {
        // Reads the whole log from the start of the test, so counts of a line add up over the
        // test. A log that was never written reads as empty, which makes a contains() check fail
        // instead of the helper.
        QFile file(fixture.root.path() + QStringLiteral("/root/data/messages.txt"));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // Owns the system, the recording bus, the manual clock and the temporary root directory. gtest
    // makes a new fixture object for each test, so ids start at 1 again, no user exists and the
    // log is empty.
    SystemFixture fixture;
};

// ---- Frames ----------------------------------------------------------------------------

TEST_F(LinkFixture, AFrameSplitAtEveryByteIsAnsweredOnce)
{
    const int id = identified();
    const QByteArray request = frame(MESSAGE_GET_SYSTEM_TIME, "");
    // Runs from 1 to size - 1, so both pieces hold at least one byte. The clock stands still
    // between them, which keeps the first piece from being treated as a stale fragment.
    for (int split = 1; split < request.size(); ++split) {
        const size_t before = repliesTo(id, MESSAGE_GET_SYSTEM_TIME).size();
        send(id, request.left(split));
        // The first piece must not be answered, not even when only the last check byte is absent.
        EXPECT_EQ(repliesTo(id, MESSAGE_GET_SYSTEM_TIME).size(), before) << "split " << split;
        send(id, request.mid(split));
        EXPECT_EQ(repliesTo(id, MESSAGE_GET_SYSTEM_TIME).size(), before + 1) << "split " << split;
    }
}

// A slice serves at most ten frames of one connection and leaves the rest buffered for the next.
// Eleven requests thus need two slices, 10 + 1, and 25 would need three, 10 + 10 + 5. A test that
// queues more than ten frames has to call slice() again before it counts.
TEST_F(LinkFixture, ElevenFramesInOneChunkAreServedTenThenOne)
{
    const int id = identified();
    QByteArray chunk;
    for (int i = 0; i < 11; ++i)
        chunk += frame(MESSAGE_GET_SYSTEM_TIME, "");
    send(id, chunk);
    EXPECT_EQ(repliesTo(id, MESSAGE_GET_SYSTEM_TIME).size(), 10u);
    slice();
    EXPECT_EQ(repliesTo(id, MESSAGE_GET_SYSTEM_TIME).size(), 11u);
}

TEST_F(LinkFixture, DamagedFramesAreDroppedAndTheStreamGoesOn)
{
    const QByteArray good = frame(MESSAGE_GET_SYSTEM_TIME, "");
    QByteArray badCheck = good;
    // Flips the lowest bit of the first of the two check bytes. The second one still belongs to
    // the old sum, so neither agrees with the damaged byte any longer.
    badCheck[badCheck.size() - 2] = char(badCheck.at(badCheck.size() - 2) ^ 0x01);
    // The size is given because the second byte is zero and would end a C string. Read as
    // little-endian the two bytes declare a length of 4.
    QByteArray shortLength("\x04\x00", 2); // declared length below 6
    QByteArray badBody = good;
    badBody[6] = 'z'; // not a format letter; fix the check bytes so only the body is wrong
    {
        // The sum covers all but the last two bytes and is followed by its bitwise complement, for
        // example 0x5A and 0xA5. It must be taken after the body was changed, or the frame would
        // fail at the check bytes and never get as far as the body.
        quint8 sum = Message::checksum(badBody.constData(), int(badBody.size()) - 2);
        badBody[badBody.size() - 2] = char(sum);
        badBody[badBody.size() - 1] = char(~sum);
    }
    // The damaged bytes are sent in front of one good request, and slicesUntilAnswer is the exact
    // number of slices until that request is answered. It is 2 in all three rows: one slice goes
    // to the damage and the next one serves the good frame.
    struct Case {
        const char *name;
        QByteArray damaged;
        int slicesUntilAnswer;
    } cases[] = {
        {"bad check byte", badCheck, 2},
        {"declared length below 6", shortLength, 2},
        {"body Message refuses", badBody, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const int id = identified();
        feed(id, c.damaged + good);
        int slices = 0;
        // The limit of 20 slices turns a stream that never recovers into a failed test instead of
        // an endless loop.
        while (repliesTo(id, MESSAGE_GET_SYSTEM_TIME).empty() && slices < 20) {
            slice();
            ++slices;
        }
        // Exactly one reply also shows that the damaged copy, which carries the same command in
        // two of the rows, was not answered.
        ASSERT_EQ(repliesTo(id, MESSAGE_GET_SYSTEM_TIME).size(), 1u);
        if (c.slicesUntilAnswer > 0) {
            EXPECT_EQ(slices, c.slicesUntilAnswer);
        }
        manager()->deleteConnection(id);
    }
}

TEST_F(LinkFixture, AStaleFragmentDrainsOneBytePerSlice)
{
    // The collector is static and keeps the lines of earlier tests in the same process, so it has
    // to be emptied before counting.
    DebugLineCollector::lines().clear();
    const int id = identified();
    // Five bytes are fewer than the smallest length a frame may declare, 6, so this fragment can
    // never be a frame of its own.
    feed(id, frame(MESSAGE_GET_SYSTEM_TIME, "").left(5));
    slice();
    // A fresh fragment is left alone, since the rest of the frame may still be on its way.
    EXPECT_EQ(DebugLineCollector::count(QStringLiteral("ConnectionManager|REMOVED BYTE")), 0);
    advance(251);
    // Once the fragment is stale the clock need not move again: each slice takes one byte, so five
    // slices empty the five bytes, with one debug line for each.
    for (int expected = 1; expected <= 5; ++expected) {
        slice();
        EXPECT_EQ(DebugLineCollector::count(QStringLiteral("ConnectionManager|REMOVED BYTE")), expected);
    }
    EXPECT_EQ(manager()->findConnection(id)->bufferedBytes(), 0);
    // A frame longer than what is buffered waits without expiring.
    const QByteArray big = frame(MESSAGE_GET_SYSTEM_TIME, "");
    // Two bytes more than the fragment above. The wait of 1000 ms is far longer than the 251 ms
    // that set off the draining there, but well short of the idle drop, so only the expiry of the
    // fragment is put to the test.
    feed(id, big.left(7));
    advance(1000);
    slice();
    EXPECT_EQ(manager()->findConnection(id)->bufferedBytes(), 7);
}

// The buffer takes 262,143 bytes. Four chunks of 60,000 make 240,000 and fit, the fifth would make
// 300,000. No slice runs between the feeds, so nothing is taken out and the sizes simply add up.
TEST_F(LinkFixture, AReceiveRingThatWouldOverflowClosesOnlyThatConnection)
{
    const int full = identified();
    const int other = identified();
    const QByteArray partial(60000, '\xFF'); // declares 65,535 bytes, never completes
    for (int i = 0; i < 4; ++i)
        feed(full, partial);
    ASSERT_TRUE(manager()->isValidConnectionID(full));
    feed(full, partial); // 300,000 > 262,143
    // The connection is closed while the chunk is being handled, without waiting for a slice.
    EXPECT_FALSE(manager()->isValidConnectionID(full));
    // The neighbour is still served, so the overflow neither stopped the manager nor touched
    // another connection's buffer.
    send(other, frame(MESSAGE_GET_SYSTEM_TIME, ""));
    EXPECT_EQ(repliesTo(other, MESSAGE_GET_SYSTEM_TIME).size(), 1u);
}

// ---- Pool, idle drop, eleventh connection --------------------------------------------------

TEST_F(LinkFixture, IdsAreNeverReusedAndTheTableKeepsItsOrder)
{
    EXPECT_EQ(open(), 1);
    EXPECT_EQ(open(), 2);
    EXPECT_EQ(open(), 3);
    // Frees the first place of the table. The next open must still get 4, not 1, so that late bus
    // messages for the old id cannot reach a new connection.
    EXPECT_TRUE(manager()->deleteConnection(1));
    EXPECT_EQ(open(), 4);
    QList<int> ids;
    for (Connection *connection : manager()->openConnections())
        ids << connection->connectionID();
    // Later entries move up when one is removed and a new one goes to the end, so the table stays
    // in opening order.
    EXPECT_EQ(ids, (QList<int>{2, 3, 4}));
    // An id that is no longer open gives false and changes nothing.
    EXPECT_FALSE(manager()->deleteConnection(1));
}

TEST_F(LinkFixture, EachConnectionsFileTrackerStartsEmptyAndIsEmptiedWhenItCloses)
{
    EXPECT_EQ(open(), 1);
    EXPECT_EQ(open(), 2);
    // Trackers are reached either by the index in the connection table or by the connection
    // itself, and both ways must lead to the same object. An index belongs to a connection only
    // until an earlier one closes.
    FileTrackerConnectionData *first = manager()->fileTrackerData(0);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first, manager()->fileTrackerData(manager()->findConnection(1)));
    EXPECT_NE(first, manager()->fileTrackerData(1));
    // With two connections the indexes 0 and 1 are in use. The next one, a negative one and a null
    // connection all give null instead of a tracker.
    EXPECT_EQ(manager()->fileTrackerData(2), nullptr);
    EXPECT_EQ(manager()->fileTrackerData(-1), nullptr);
    EXPECT_EQ(manager()->fileTrackerData(static_cast<const Connection *>(nullptr)), nullptr);
    EXPECT_TRUE(first->isEmpty());

    first->addFragment({QStringLiteral("/root/data/a.gdf"), 0, QByteArray(100, 'x')});
    first->addFileReference(QStringLiteral("/root/data/a.gdf"));
    first->addFileReference(QStringLiteral("/root/data/a.gdf"));
    // Adding the same path twice leaves one reference, so references are a set and not a count.
    EXPECT_EQ(first->fileReferences().size(), 1);
    EXPECT_TRUE(manager()->deleteConnection(1));
    // The pointer taken before the close is still valid, because the tracker belongs to the pool
    // and is emptied and not destroyed.
    EXPECT_TRUE(first->isEmpty());

    // The pooled object serves a later connection empty.
    manager()->fileTrackerData(0)->addFileReference(QStringLiteral("/root/data/b.gdf"));
    // After connection 1 closed, the table is just connection 2, so the reference added at index 0
    // is connection 2's. Connection 3 then lands at index 1 and must be the only one with an empty
    // tracker.
    EXPECT_EQ(open(), 3);
    for (int index = 0; index < manager()->connectionCount(); ++index) {
        const Connection *connection = manager()->openConnections().at(index);
        EXPECT_EQ(manager()->fileTrackerData(index)->isEmpty(), connection->connectionID() == 3)
            << connection->connectionID();
    }
}

// Ten connections that have passed the gates (a unit without users) keep their places.
TEST_F(LinkFixture, TheEleventhConnectionIsRefusedWithItsRequestID)
{
    for (int i = 1; i <= 10; ++i)
        EXPECT_EQ(identified(), i);
    // Counted before the refused open so that the check below can demand exactly one new status:
    // the refusal and nothing about the ten that stay.
    const int status = int(fixture.publishedOn(QStringLiteral("ConnectionManager.status")).size());
    EXPECT_EQ(open(-11), -1);
    const auto records = fixture.publishedOn(QStringLiteral("ConnectionManager.status"));
    ASSERT_EQ(records.size(), status + 1);
    Message refusal;
    ASSERT_TRUE(refusal.construct(records.last().payload));
    EXPECT_EQ(refusal.command(), LinkDrop);
    // A refused connection has no id yet, so the drop carries the request id. For a connection
    // that was open the same command carries the connection id. The requests here use negative
    // numbers and assigned ids are positive, so the two do not clash.
    EXPECT_EQ(refusal.parameterAsInt32(0), -11);
    EXPECT_EQ(manager()->connectionCount(), 10);
}

// With the pool full a newcomer takes the place of the oldest connection that has not
// logged in, never that of a logged-in desktop; an address with three connections that have
// not logged in gives up its oldest to its fourth.
TEST_F(LinkFixture, ANewcomerTakesThePlaceOfTheOldestConnectionThatHasNotLoggedIn)
{
    addUser(QStringLiteral("chief"), QStringLiteral("pw"), true);
    // The desktop is opened first and is therefore the oldest of all. If age alone decided, it
    // would be the first to go.
    const int desktop = identified("10.0.0.1");
    ASSERT_EQ(login(desktop, QStringLiteral("chief"), QStringLiteral("pw")), 1);
    QList<int> waiting; // in opening order
    for (int i = 0; i < 9; ++i) {
        // One address for each connection, so the limit of three per address plays no part in this
        // half of the test.
        const QByteArray source = "10.0.1." + QByteArray::number(i);
        // Even rounds stop before the handshake and odd ones pass it. Both kinds count as not
        // logged in, and their age alone decides which one goes.
        waiting << (i % 2 ? identified(source.constData()) : open(-100 - i, source.constData()));
    }
    ASSERT_EQ(manager()->connectionCount(), 10);
    for (int i = 0; i < 9; ++i) {
        SCOPED_TRACE(i);
        const QByteArray source = "10.0.2." + QByteArray::number(i);
        const int newcomer = open(-200 - i, source.constData());
        ASSERT_GT(newcomer, 0);
        // The front of the list is the oldest one waiting. As the newcomer is appended, the list
        // stays in opening order with nine entries, and the nine rounds replace each of the
        // original nine once.
        EXPECT_FALSE(manager()->isValidConnectionID(waiting.takeFirst())) << "the oldest kept its place";
        EXPECT_TRUE(manager()->isValidConnectionID(desktop));
        EXPECT_EQ(manager()->connectionCount(), 10);
        waiting << newcomer;
    }
    // An address with three connections that have not logged in gives up its oldest.
    QList<int> ofSource;
    // These three find the pool full and push out the oldest waiting connections of other
    // addresses, since their own address is still within its limit.
    for (int i = 0; i < 3; ++i)
        ofSource << open(-300 - i, "10.0.3.1");
    const int fourth = open(-310, "10.0.3.1");
    ASSERT_GT(fourth, 0);
    // The fourth takes the place of the first from its own address, although older connections
    // from 10.0.2.x are still waiting. Without the limit per address one of those would have gone
    // instead.
    EXPECT_FALSE(manager()->isValidConnectionID(ofSource.at(0)));
    EXPECT_TRUE(manager()->isValidConnectionID(ofSource.at(1)));
    EXPECT_TRUE(manager()->isValidConnectionID(ofSource.at(2)));
    EXPECT_TRUE(manager()->isValidConnectionID(desktop));
    EXPECT_EQ(manager()->connectionCount(), 10);
}

TEST_F(LinkFixture, IdleConnectionsAreDroppedAfterMoreThanThirtySeconds)
{
    const int id = identified();
    // The two steps enclose the limit: 30,999 ms without traffic is still allowed, 31,000 ms is
    // not. The unit has no user, so the connection is admitted and the time limits of the gates
    // cannot be what closes it.
    advance(30999);
    slice();
    EXPECT_TRUE(manager()->isValidConnectionID(id));
    advance(1);
    slice();
    EXPECT_FALSE(manager()->isValidConnectionID(id));
    // A desktop with a keepalive every 5 s stays.
    const int alive = identified();
    // Twenty rounds make 100 s, more than three times the idle limit. A NOP gets no attention
    // beyond counting as traffic, and that is enough to stay open.
    for (int i = 0; i < 20; ++i) {
        advance(5000);
        send(alive, frame(MESSAGE_NOP, ""));
    }
    EXPECT_TRUE(manager()->isValidConnectionID(alive));
}

// The handshake must be passed within 10 s of opening and the login within 30 s; bytes
// sent meanwhile do not extend either. An admitted connection is held to neither.
TEST_F(LinkFixture, ConnectionsThatDoNotPassTheGatesInTimeAreClosed)
{
    const int admitted = identified(); // no user yet: nothing more to pass
    addUser(QStringLiteral("u"), QStringLiteral("pw"), false);
    // This connection and the next two open at the same moment, so all limits below count from one
    // starting point. It never sends the customer word, the second never logs in and the third
    // does both.
    const int silent = open();
    const int unnamed = identified();
    const int named = identified();
    // Ten steps of 1000 ms end exactly at 10 s, which is still in time. The NOPs keep the idle
    // drop out of play.
    for (int i = 0; i < 10; ++i) {
        advance(1000);
        send(silent, frame(MESSAGE_NOP, ""));
        send(unnamed, frame(MESSAGE_NOP, ""));
    }
    EXPECT_TRUE(manager()->isValidConnectionID(silent));
    advance(1);
    slice();
    EXPECT_FALSE(manager()->isValidConnectionID(silent));
    // The login comes just after 10 s, well within its 30 s, and from then on the connection is
    // held to neither limit.
    ASSERT_EQ(login(named, QStringLiteral("u"), QStringLiteral("pw")), 1);
    for (int i = 0; i < 20; ++i) {
        // The clock is at 10,001 ms here. The first step of 999 brings it to 11,000 and the
        // nineteen that follow to 30,000, the last moment at which a login is in time.
        advance(i == 0 ? 999 : 1000); // up to 30 s after opening
        send(unnamed, frame(MESSAGE_NOP, ""));
        send(named, frame(MESSAGE_NOP, ""));
    }
    EXPECT_TRUE(manager()->isValidConnectionID(unnamed));
    advance(1);
    slice();
    EXPECT_FALSE(manager()->isValidConnectionID(unnamed));
    EXPECT_TRUE(manager()->isValidConnectionID(named));
    // The connection admitted before the first user was made has 30 s from then to log in.
    EXPECT_FALSE(manager()->isValidConnectionID(admitted));
}

// ---- Write counts -------------------------------------------------------------------------

TEST_F(LinkFixture, WriteCountReportsArePacedAndAHeldReportFollows)
{
    const int id = identified();
    // Each connection has a topic of its own for its write counts, so reports for other
    // connections cannot disturb the counting.
    const QString token = QStringLiteral("ConnectionManager.writeCount.%1").arg(id);
    // Moves past the pacing interval of any report that the handshake caused, so the next write is
    // free to report at once.
    advance(200);
    const int before = int(fixture.publishedOn(token).size());
    manager()->sendMessage(id, make(0x1234));
    EXPECT_EQ(fixture.publishedOn(token).size(), before + 1);
    advance(50);
    // Only 50 ms after the last report, so this one is held back and not lost.
    manager()->sendMessage(id, make(0x1234));
    EXPECT_EQ(fixture.publishedOn(token).size(), before + 1);
    // At 99 ms the held report still waits; one more millisecond completes the 100 ms between two
    // reports.
    advance(49);
    slice();
    EXPECT_EQ(fixture.publishedOn(token).size(), before + 1);
    advance(1);
    slice(); // the held report goes out on its own
    const auto reports = fixture.publishedOn(token);
    ASSERT_EQ(reports.size(), before + 2);
    Message report;
    ASSERT_TRUE(report.construct(reports.last().payload));
    // The held report gives the count at the time it goes out, not the one at the time it was
    // held, so it covers the writes made meanwhile.
    EXPECT_EQ(report.parameterAsInt32(1), manager()->pendingWriteCount(id));
    // Nothing is held any more, so a further slice must not repeat the report.
    slice();
    EXPECT_EQ(fixture.publishedOn(token).size(), before + 2);
}

TEST_F(LinkFixture, LargeWritesGoOutInOrderedChunksOfAtMostSixtyThousandBytes)
{
    const int id = identified();
    // The value alone is longer than one chunk may be, yet the whole frame still fits the two-byte
    // length field, which ends at 65,535.
    QByteArray value(62000, 'v');
    // The running alphabet makes the order visible. With one repeated letter, swapped chunks would
    // still give the same value.
    for (int i = 0; i < value.size(); ++i)
        value[i] = char('a' + i % 26);
    Message big;
    ASSERT_TRUE(big.construct(MESSAGE_GET_SYSTEM_PROPERTY, "SB", "p", value));
    const int chunksBefore = int(fixture.publishedOn(QStringLiteral("ConnectionManager.commData")).size());
    manager()->sendMessage(id, big);
    const auto chunks = fixture.publishedOn(QStringLiteral("ConnectionManager.commData"));
    // Something over 62,000 bytes at no more than 60,000 each makes exactly two chunks.
    ASSERT_EQ(chunks.size(), chunksBefore + 2);
    for (int i = chunksBefore; i < chunks.size(); ++i) {
        Message chunk;
        ASSERT_TRUE(chunk.construct(chunks[i].payload));
        EXPECT_LE(chunk.parameterSize(1), MaxChunk);
    }
    // Looks the message up by its number, which has to equal MESSAGE_GET_SYSTEM_PROPERTY for the
    // reply to be found. The reader joins the two chunks, so the comparison below checks content
    // and order together.
    const auto got = repliesTo(id, 0x1130);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].parameterAsByteArray(1), value);
}

// ---- Gates -------------------------------------------------------------------------------

TEST_F(LinkFixture, GatesServeCommandsByConnectionState)
{
    enum State { Opened, Identified, LoggedIn };
    // Before the handshake nothing is answered. After it, system info and version are served
    // whether or not a login is required, while time and temperature wait for the login as soon as
    // the unit has a user. Without users the handshake alone opens them.
    struct Case {
        int command;
        State state;
        bool usersAndLogin; // the unit has a user and requires login
        bool answered;
    } cases[] = {
        {MESSAGE_GET_SYSTEM_INFO, Opened, false, false},
        {MESSAGE_GET_SYSTEM_INFO, Identified, false, true},
        {MESSAGE_GET_SYSTEM_INFO, Identified, true, true},
        {MESSAGE_GET_SYSTEM_TIME, Identified, false, true},
        {MESSAGE_GET_SYSTEM_TIME, Identified, true, false},
        {MESSAGE_GET_SYSTEM_TIME, LoggedIn, true, true},
        {MESSAGE_GET_TEMPERATURE_STD_MAX, Identified, true, false},
        {MESSAGE_GET_TEMPERATURE_STD_MAX, LoggedIn, true, true},
        {MESSAGE_VERSION, Opened, true, false},
        {MESSAGE_VERSION, Identified, true, true},
        {MESSAGE_CHECK_LOGIN_REQUIRED, Identified, false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message()
                     << std::hex << c.command << " state " << c.state << " login " << c.usersAndLogin);
        // Each row starts from an empty user list, because a user left over from the row before
        // would bring the login requirement with it.
        fixture.system->users().clear();
        if (c.usersAndLogin)
            addUser(QStringLiteral("ann"), QStringLiteral("secret"), false);
        const int id = c.state == Opened ? open() : identified();
        if (c.state == LoggedIn) {
            ASSERT_EQ(login(id, QStringLiteral("ann"), QStringLiteral("secret")), 1);
        }
        // The version command carries a string, the other commands in the table are sent without
        // parameters.
        const QByteArray request =
            c.command == MESSAGE_VERSION ? frame(c.command, "S", "2.0") : frame(c.command, "");
        send(id, request);
        EXPECT_EQ(!repliesTo(id, c.command).empty(), c.answered);
        // There are eleven rows and a pool of ten, so each connection is closed before the next
        // row opens its own.
        manager()->deleteConnection(id);
    }
}

TEST_F(LinkFixture, AWrongCustomerWordClosesTheConnection)
{
    const int id = open();
    send(id, frame(MESSAGE_CUSTOMER_TYPE, "S", "nordal"));
    EXPECT_FALSE(manager()->isValidConnectionID(id));
    // The close is also reported on the bus, and here the drop names the connection by its
    // assigned id.
    const auto status = fixture.publishedOn(QStringLiteral("ConnectionManager.status"));
    Message closed;
    ASSERT_TRUE(closed.construct(status.last().payload));
    EXPECT_EQ(closed.command(), LinkDrop);
    EXPECT_EQ(closed.parameterAsInt32(0), id);
    // The short form is accepted and echoed.
    const int other = open();
    send(other, frame(MESSAGE_CUSTOMER_TYPE, "S", CustomerWordShort));
    const auto echo = repliesTo(other, MESSAGE_CUSTOMER_TYPE);
    ASSERT_EQ(echo.size(), 1u);
    EXPECT_STREQ(echo[0].parameterAsString(0), CustomerWordShort);
}

TEST_F(LinkFixture, FileCommandsAreRelayedUnchangedToStorage)
{
    const int id = identified();
    // Commands for files are not handled in this process. The complete frame goes on to the
    // storage topic, length and check bytes included.
    const QByteArray request = frame(0x1450, "SS", "/root/data", "*");
    send(id, request);
    const auto relayed = fixture.publishedOn(QStringLiteral("Message.storage"));
    ASSERT_EQ(relayed.size(), 1);
    // The relayed payload is the connection id as four little-endian bytes followed by the
    // untouched frame. For id 1 the prefix is 01 00 00 00. It lets the receiver tell which
    // connection asked.
    QByteArray expected(4, '\0');
    qToLittleEndian<qint32>(id, expected.data());
    EXPECT_EQ(relayed[0].payload, expected + request);
    // Emptied first so that the line found below can only come from the unknown command.
    DebugLineCollector::lines().clear();
    send(id, frame(0x7777, ""));
    EXPECT_TRUE(DebugLineCollector::lines().contains(
        QStringLiteral("ConnectionManager|UNRECOGNIZED command 0x7777!")));
}

TEST_F(LinkFixture, RegisterWritesAndClockNeedUserAdminWhileLoginIsEnforced)
{
    addUser(QStringLiteral("op"), QStringLiteral("pw"), false);
    const int id = identified();
    ASSERT_EQ(login(id, QStringLiteral("op"), QStringLiteral("pw")), 1);
    const quint32 t = 1750000000;
    // The second value is the guard computed for this very time, so the request itself is in order
    // and only the missing right can turn it down.
    send(id, frame(MESSAGE_SET_SYSTEM_TIME, "ii", t, clockGuard(t)));
    const auto replies = repliesTo(id, MESSAGE_SET_SYSTEM_TIME);
    ASSERT_EQ(replies.size(), 1u);
    // The refusal is an empty reply, not silence, so the desktop is not left waiting.
    EXPECT_EQ(replies[0].parameterCount(), 0);
    EXPECT_TRUE(messagesLog().contains("Unauthorized attempt to set the system time!"));
    // For the register write only the log line is checked.
    send(id, frame(MESSAGE_WRITE_REGISTER, "csA", 1, 0x10, QList<qint32>{1}));
    EXPECT_TRUE(messagesLog().contains("Unauthorized attempt to write card registers!"));
}

// ---- Login ---------------------------------------------------------------------------------

TEST_F(LinkFixture, TheFirstUserIsCreatedByAnyoneThenOnlyByAdministrators)
{
    const int id = identified();
    // A user needs a name: neither no parameters nor an empty name creates one.
    send(id, frame(MESSAGE_CREATE_USER, ""));
    send(id, frame(MESSAGE_CREATE_USER, "SSc", "", "pw", 1));
    const auto nameless = repliesTo(id, MESSAGE_CREATE_USER);
    // Each of the two requests is answered, and with 0, so a missing name is refused openly and
    // not dropped.
    ASSERT_EQ(nameless.size(), 2u);
    for (const Message &reply : nameless)
        EXPECT_EQ(reply.parameterAsInt8(0), 0);
    EXPECT_TRUE(fixture.system->users().isEmpty());

    // The unit has no user yet, so the connection needs no login to create one. From here on the
    // login gate is in force for everyone.
    send(id, frame(MESSAGE_CREATE_USER, "SSc", "admin", "first pass", 1));
    ASSERT_EQ(repliesTo(id, MESSAGE_CREATE_USER).back().parameterAsInt8(0), 1);
    EXPECT_TRUE(messagesLog().contains("Created user \"admin\" (isAdmin = yes)."));

    const int other = identified(); // not logged in: user commands are behind the login gate
    send(other, frame(MESSAGE_CREATE_USER, "SSc", "eve", "x", 1));
    // Nothing is written back at all. Without a login the command stops at the gate and never gets
    // to the check of rights that answers 0.
    EXPECT_TRUE(repliesTo(other, MESSAGE_CREATE_USER).empty());

    addUser(QStringLiteral("plain"), QStringLiteral("p"), false);
    const int plain = identified();
    ASSERT_EQ(login(plain, QStringLiteral("plain"), QStringLiteral("p")), 1);
    send(plain, frame(MESSAGE_CREATE_USER, "SSc", "eve", "x", 1));
    // This user has passed the gate, so it does get an answer: 0, because it lacks "UserAdmin".
    EXPECT_EQ(repliesTo(plain, MESSAGE_CREATE_USER).back().parameterAsInt8(0), 0);

    const int admin = identified();
    ASSERT_EQ(login(admin, QStringLiteral("admin"), QStringLiteral("first pass")), 1);
    send(admin, frame(MESSAGE_CREATE_USER, "SSc", "admin", "second", 1)); // replaces
    EXPECT_EQ(repliesTo(admin, MESSAGE_CREATE_USER).back().parameterAsInt8(0), 1);
    // Creating a user whose name exists replaces the entry. The loop counts the name to make sure
    // that no second entry was appended.
    int named = 0;
    for (const UserObject &user : fixture.system->users())
        named += user.name() == QLatin1String("admin");
    EXPECT_EQ(named, 1);
    send(admin, frame(MESSAGE_DELETE_USER, "S", "nobody"));
    // Deleting a name that does not exist answers 0.
    EXPECT_EQ(repliesTo(admin, MESSAGE_DELETE_USER).back().parameterAsInt8(0), 0);
}

TEST_F(LinkFixture, UserChangesThatWouldLeaveNoAdministratorAreRefusedAndChangedUsersLoseTheirSessions)
{
    // Each row gives the users before the command, the command itself, the expected verdict and
    // the names left afterwards. The rule behind the rows: a change is refused if users would
    // remain without an administrator among them, while deleting the very last user is allowed.
    // The remaining names are listed in sorted order, as the test sorts before comparing.
    struct Case {
        const char *name;
        QList<std::pair<const char *, bool>> users; // name, administrator
        int command;
        const char *user;
        int admin;
        int verdict;
        QStringList remaining;
    };
    const Case cases[] = {
        {"a first user who is no administrator", {}, MESSAGE_CREATE_USER, "op", 0, 0, {}},
        {"a first administrator", {}, MESSAGE_CREATE_USER, "chief", 1, 1, {"chief"}},
        {"the last administrator replaced by a plain user",
         {{"chief", true}, {"op", false}},
         MESSAGE_CREATE_USER,
         "chief",
         0,
         0,
         {"chief", "op"}},
        {"an administrator replaced by a plain user while another remains",
         {{"chief", true}, {"deputy", true}},
         MESSAGE_CREATE_USER,
         "deputy",
         0,
         1,
         {"chief", "deputy"}},
        {"the last administrator deleted while a plain user remains",
         {{"chief", true}, {"op", false}},
         MESSAGE_DELETE_USER,
         "chief",
         0,
         0,
         {"chief", "op"}},
        {"the last user deleted", {{"chief", true}}, MESSAGE_DELETE_USER, "chief", 0, 1, {}},
        {"an administrator deleted while another remains",
         {{"chief", true}, {"deputy", true}, {"op", false}},
         MESSAGE_DELETE_USER,
         "deputy",
         0,
         1,
         {"chief", "op"}},
    };
    QDir().mkpath(fixture.root.path() + QStringLiteral("/root/config"));
    const QString systemFile = fixture.root.path() + QStringLiteral("/root/config/system.xml");
    // A file that does not exist reads as empty. A first write therefore differs from the saved
    // copy, and a refused change leaves both empty.
    const auto readAll = [](const QString &path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fixture.system->users().clear();
        for (const auto &user : c.users)
            addUser(QString::fromLatin1(user.first), QStringLiteral("pw"), user.second);
        // Taken after the users were set up directly, which writes nothing, so any difference
        // later comes from the command under test.
        const QByteArray saved = readAll(systemFile);
        // Unrestricted while the unit has no user; otherwise a logged-in administrator asks.
        fixture.system->users().append(UserObject());
        fixture.system->users().last().setName(QStringLiteral("asker"));
        // The asker is a helper administrator who is there just long enough to log in. Logging in
        // as a user of the row would not do for rows where that user is the one to be changed.
        fixture.system->users().last().setKey(UserKey::makeKey(QStringLiteral("ask"), UserKey::loginKey()));
        fixture.system->users().last().setAuthorization(QStringLiteral("UserAdmin"), 1);
        advance(20000);
        const int id = identified();
        if (!c.users.isEmpty()) {
            ASSERT_EQ(login(id, QStringLiteral("asker"), QStringLiteral("ask")), 1);
        }
        // Takes the asker out of the list again, so it does not count as a remaining administrator
        // and does not show up among the names. Its open session can still give the command. In
        // the rows without users the list is now empty, and the connection is unrestricted again.
        fixture.system->users().removeLast();
        if (c.command == MESSAGE_CREATE_USER)
            send(id, frame(MESSAGE_CREATE_USER, "SSc", c.user, "new pass", c.admin));
        else
            send(id, frame(MESSAGE_DELETE_USER, "S", c.user));
        const auto replies = repliesTo(id, c.command);
        ASSERT_FALSE(replies.empty());
        EXPECT_EQ(replies.back().parameterAsInt8(0), c.verdict);
        QStringList names;
        for (const UserObject &user : fixture.system->users())
            names << user.name();
        names.sort();
        EXPECT_EQ(names, c.remaining);
        if (c.verdict == 0) {
            // A refused change must not touch the file, while an accepted one must be on disk by
            // the time the reply is there.
            EXPECT_EQ(readAll(systemFile), saved);
        } else {
            EXPECT_NE(readAll(systemFile), saved);
        }
        manager()->deleteConnection(id);
    }

    // Sessions under a replaced or deleted name end; the asker's and others' stay.
    fixture.system->users().clear();
    addUser(QStringLiteral("chief"), QStringLiteral("c"), true);
    addUser(QStringLiteral("op"), QStringLiteral("o"), false);
    addUser(QStringLiteral("tech"), QStringLiteral("t"), false);
    advance(20000);
    const int chief = identified();
    ASSERT_EQ(login(chief, QStringLiteral("chief"), QStringLiteral("c")), 1);
    const int op = identified();
    ASSERT_EQ(login(op, QStringLiteral("op"), QStringLiteral("o")), 1);
    const int tech = identified();
    ASSERT_EQ(login(tech, QStringLiteral("tech"), QStringLiteral("t")), 1);
    // A second session of the same user, to show later that deleting the user ends this one and
    // spares only the session that asked.
    const int chiefAgain = identified();
    ASSERT_EQ(login(chiefAgain, QStringLiteral("chief"), QStringLiteral("c")), 1);
    // Replacing a user gives it a new password, so the session opened with the old one ends, while
    // the session of another user stays.
    send(chief, frame(MESSAGE_CREATE_USER, "SSc", "op", "other", 0));
    EXPECT_EQ(repliesTo(chief, MESSAGE_CREATE_USER).back().parameterAsInt8(0), 1);
    EXPECT_FALSE(manager()->isValidConnectionID(op));
    EXPECT_TRUE(manager()->isValidConnectionID(tech));
    send(chief, frame(MESSAGE_DELETE_USER, "S", "tech"));
    EXPECT_EQ(repliesTo(chief, MESSAGE_DELETE_USER).back().parameterAsInt8(0), 1);
    EXPECT_FALSE(manager()->isValidConnectionID(tech));
    EXPECT_TRUE(manager()->isValidConnectionID(chiefAgain));
    // Without a second administrator the next command would be refused, because chief is the only
    // one left and op would remain.
    addUser(QStringLiteral("deputy"), QStringLiteral("d"), true);
    send(chief, frame(MESSAGE_DELETE_USER, "S", "chief"));
    EXPECT_EQ(repliesTo(chief, MESSAGE_DELETE_USER).back().parameterAsInt8(0), 1);
    // The session that gave the command stays, although its own user is gone, so it could still
    // receive the reply.
    EXPECT_TRUE(manager()->isValidConnectionID(chief));
    EXPECT_FALSE(manager()->isValidConnectionID(chiefAgain));
}

TEST_F(LinkFixture, PasswordsOfEveryPaddingLogIn)
{
    // Lengths 8, 9, 0 and 600: a full DES block of eight bytes, one byte over it, no password at
    // all and one longer than the key can hold.
    const QString passwords[] = {QStringLiteral("eightchr"), QStringLiteral("ninechars"), QString(),
                                 QString(600, QLatin1Char('p'))};
    for (const QString &password : passwords) {
        SCOPED_TRACE(password.size());
        advance(20000); // past the hold of the last round's refusal
        fixture.system->users().clear();
        addUser(QStringLiteral("u"), password, false);
        const int id = identified();
        EXPECT_EQ(login(id, QStringLiteral("u"), password), 1);
        const int other = identified();
        // The extra character goes in front, where it makes a difference for each length. At the
        // end of the 600 characters it would lie beyond the 512 bytes that are kept.
        EXPECT_EQ(login(other, QStringLiteral("u"), QLatin1Char('x') + password), 0);
    }
    EXPECT_EQ(UserKey::makeKey(QString(600, QLatin1Char('p')), UserKey::loginKey()).size(), 512);
}

// The hold after a refusal belongs to the source address: the first refusal holds nothing,
// each further one holds the address 1, 2, 4, 8, then 16 s, on every connection from it;
// other addresses log in meanwhile, and five refusals close a connection.
TEST_F(LinkFixture, RefusedLoginsHoldTheirAddressAndFiveCloseTheConnection)
{
    addUser(QStringLiteral("u"), QStringLiteral("right"), false);
    const int first = identified("10.0.0.9");
    EXPECT_EQ(login(first, QStringLiteral("u"), QStringLiteral("wrong")), 0);
    EXPECT_TRUE(messagesLog().contains("BAD LOGIN FOR USER \"u\""));
    // The second refusal starts the first hold, 1 s long.
    EXPECT_EQ(login(first, QStringLiteral("u"), QStringLiteral("wrong")), 0);
    const int again = identified("10.0.0.9"); // a new connection from the same address
    // The password is right and the connection is new, yet the login is refused, since the hold
    // belongs to the address.
    EXPECT_EQ(login(again, QStringLiteral("u"), QStringLiteral("right")), 0);
    EXPECT_EQ(login(identified("10.0.0.7"), QStringLiteral("u"), QStringLiteral("right")), 1);
    advance(1000);
    // The right password that was refused during the hold did not prolong it: exactly 1000 ms
    // after the second wrong guess the address is served again.
    EXPECT_EQ(login(again, QStringLiteral("u"), QStringLiteral("right")), 1);

    const char *guesser = "10.0.0.8";
    const int id = identified(guesser);
    EXPECT_EQ(login(id, QStringLiteral("u"), QStringLiteral("guess")), 0); // free
    // Guesses two, three and four start holds of 1, 2 and 4 s. Each round moves to one millisecond
    // before the end, sees that the right password is still refused, then takes the last
    // millisecond so that the next guess is checked again.
    const qint64 holds[] = {1000, 2000, 4000};
    for (qint64 hold : holds) {
        EXPECT_EQ(login(id, QStringLiteral("u"), QStringLiteral("guess")), 0);
        advance(hold - 1);
        // Each probe closes again: an address keeps at most three connections that have not logged in.
        const int probe = identified(guesser);
        EXPECT_EQ(login(probe, QStringLiteral("u"), QStringLiteral("right")), 0) << "held " << hold;
        manager()->deleteConnection(probe);
        advance(1);
    }
    // One free guess, three in the loop and this one make five refusals on the connection. The
    // probes do not count here because they used connections of their own.
    EXPECT_EQ(login(id, QStringLiteral("u"), QStringLiteral("guess")), 0); // the fifth refusal
    EXPECT_FALSE(manager()->isValidConnectionID(id));
    // 16 s is the longest hold there is, so the address is free again whatever its last hold was.
    advance(16000);
    EXPECT_EQ(login(identified(guesser), QStringLiteral("u"), QStringLiteral("right")), 1);
}

// Guesses from many addresses, each within its own hold, meet one bound for all: beyond it
// an address that guessed wrong is refused unchecked, even with the right password, until
// the minute has passed, while an address without a refusal still logs in; one line tells
// how many logins the minute refused.
TEST_F(LinkFixture, GuessesFromManyAddressesMeetOneBoundAndAMinuteReport)
{
    addUser(QStringLiteral("u"), QStringLiteral("right"), false);
    // One guess from each address, so no address is slowed by its own record and only the bound
    // over all addresses fills up. The connections stay open; when the pool is full each newcomer
    // pushes out the oldest.
    for (int i = 0; i < LoginGuard::ChecksPerMinute; ++i) {
        const QByteArray source = "10.1.0." + QByteArray::number(i);
        ASSERT_EQ(login(identified(source.constData()), QStringLiteral("u"), QStringLiteral("guess")), 0);
        advance(100);
    }
    advance(1000); // past the first address's hold: only the bound stands in its way
    // The password is right, but this address has a refusal against it and the checks of this
    // minute are used up.
    EXPECT_EQ(login(identified("10.1.0.0"), QStringLiteral("u"), QStringLiteral("right")), 0);
    const int fresh = identified("10.2.0.1");
    EXPECT_EQ(login(fresh, QStringLiteral("u"), QStringLiteral("right")), 1);
    manager()->deleteConnection(fresh);
    slice();
    // The report waits for the minute to end, so there is none yet although refusals have been
    // counted.
    EXPECT_FALSE(messagesLog().contains("Logins refused in the last minute"));
    advance(LoginGuard::MinuteMs);
    slice();
    const QByteArray report =
        "Logins refused in the last minute: " + QByteArray::number(LoginGuard::ChecksPerMinute + 1);
    EXPECT_EQ(messagesLog().count(report), 1) << messagesLog().right(400).constData();
    EXPECT_EQ(login(identified("10.1.0.0"), QStringLiteral("u"), QStringLiteral("right")), 1);
    slice();
    // A further slice in the new minute does not write the line again.
    EXPECT_EQ(messagesLog().count("Logins refused in the last minute"), 1);
}

// More addresses than the guard keeps records for guess once each, then one a second goes
// on: a fresh address with the right password always gets in, an address held after its
// refusals stays held, and the table never grows past its capacity.
TEST_F(LinkFixture, AFullAddressTableNeverRefusesTheRightPassword)
{
    addUser(QStringLiteral("u"), QStringLiteral("right"), false);
    auto address = [](int n) {
        return "10." + QByteArray::number(n / 65536) + "." + QByteArray::number(n / 256 % 256) + "." +
               QByteArray::number(n % 256);
    };
    // One address refused three times: held 2 s from its last refusal.
    const int held = identified("192.168.9.9");
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(login(held, QStringLiteral("u"), QStringLiteral("guess")), 0);
    manager()->deleteConnection(held);
    // More addresses than the guard can keep records for, so some records must give way during the
    // loop. The clock stands still meanwhile, so the hold of the first address is still running
    // afterwards.
    const int guessers = LoginGuard::Capacity + 204;
    for (int n = 0; n < guessers; ++n) {
        const int id = identified(address(n).constData());
        ASSERT_EQ(login(id, QStringLiteral("u"), QStringLiteral("guess")), 0);
        manager()->deleteConnection(id);
        // Besides saving memory this keeps the loop fast, as each login decodes all records on the
        // bus again. It is done between two logins, where no count is being compared.
        fixture.published.clear(); // the replies so far are read no more
    }
    EXPECT_LE(manager()->loginGuard().recordCount(), LoginGuard::Capacity);
    const int stillHeld = identified("192.168.9.9");
    // A running hold must survive the pressure on the table. If its record were dropped like the
    // others, the right password would get in here.
    EXPECT_EQ(login(stillHeld, QStringLiteral("u"), QStringLiteral("right")), 0)
        << "a held address slipped out";
    manager()->deleteConnection(stillHeld);
    // Addresses that have never been refused, so neither the full table nor the wrong guesses of
    // others may keep them out.
    for (int fresh = 0; fresh < 12; ++fresh) {
        const QByteArray source = "172.16.0." + QByteArray::number(fresh);
        const int id = identified(source.constData());
        EXPECT_EQ(login(id, QStringLiteral("u"), QStringLiteral("right")), 1) << source.constData();
        manager()->deleteConnection(id);
    }
    // A guess a second from yet more addresses; a fresh right login every 5 s gets in.
    for (int step = 0; step < 60; ++step) {
        // Numbers from guessers upwards continue where the fill ended, so no address is used
        // twice.
        const int id = identified(address(guessers + step).constData());
        EXPECT_EQ(login(id, QStringLiteral("u"), QStringLiteral("guess")), 0);
        manager()->deleteConnection(id);
        // True at steps 4, 9, 14 and so on up to 59, which makes twelve logins in the 60 s.
        if (step % 5 == 4) {
            const QByteArray source = "172.17.0." + QByteArray::number(step);
            const int right = identified(source.constData());
            EXPECT_EQ(login(right, QStringLiteral("u"), QStringLiteral("right")), 1) << "at " << step << " s";
            manager()->deleteConnection(right);
        }
        advance(1000);
    }
}

// An address guesses wrong four times, then more fresh addresses than the table holds guess
// once each in the same minute, spending its bound: the address's right password is still
// refused unchecked once its hold is over, and so is a fill address whose record the table
// dropped, while a fresh address logs in. Past the minute both are checked again.
TEST_F(LinkFixture, ARefusalOutlivesAFillOfTheAddressTable)
{
    addUser(QStringLiteral("u"), QStringLiteral("right"), false);
    auto address = [](int n) {
        return "10." + QByteArray::number(n / 65536) + "." + QByteArray::number(n / 256 % 256) + "." +
               QByteArray::number(n % 256);
    };
    const char *guesser = "192.168.7.7";
    const int id = identified(guesser);
    // Time to wait before each guess. The first refusal holds nothing, the second 1 s and the
    // third 2 s, so each guess falls at or after the end of the hold before it and is really
    // checked. The guesses come at 0, 1000 and 3000 ms, the fourth at 5000 ms.
    const qint64 holds[] = {0, 1000, 2000};
    for (qint64 hold : holds) {
        advance(hold);
        ASSERT_EQ(login(id, QStringLiteral("u"), QStringLiteral("guess")), 0);
    }
    advance(2000);
    ASSERT_EQ(login(id, QStringLiteral("u"), QStringLiteral("guess")), 0); // held 4 s from here
    // Closed after four refusals, since a fifth would have closed it anyway.
    manager()->deleteConnection(id);
    advance(4000); // the hold is over: only the bound stands in the way
    const int fill = 4200;
    for (int n = 0; n < fill; ++n) {
        const int one = identified(address(n).constData());
        ASSERT_EQ(login(one, QStringLiteral("u"), QStringLiteral("guess")), 0);
        manager()->deleteConnection(one);
        fixture.published.clear();
    }
    EXPECT_LE(manager()->loginGuard().recordCount(), LoginGuard::Capacity);
    // fill + 1 addresses have been refused and at most Capacity of them have a record of their
    // own. The rest must be counted in the summary, or their refusals would have been forgotten.
    EXPECT_GE(manager()->loginGuard().summarized(fixture.clock.ticks()), fill + 1 - LoginGuard::Capacity);
    advance(4000);
    // A right password from four addresses while the bound is spent: an address with any refusal
    // in this minute gets 0, whether its record is still in the table or not, and only the one
    // never refused gets 1.
    const struct {
        QByteArray source;
        int result;
    } rows[] = {
        {guesser, 0},           // guessed four times, its record long dropped
        {address(0), 0},        // the fill's first, dropped
        {address(fill - 1), 0}, // the fill's last, still in the table
        {"172.16.5.5", 1},      // never refused
    };
    for (const auto &row : rows) {
        const int one = identified(row.source.constData());
        EXPECT_EQ(login(one, QStringLiteral("u"), QStringLiteral("right")), row.result)
            << row.source.constData();
        manager()->deleteConnection(one);
    }
    advance(LoginGuard::MinuteMs);
    // With the minute over the bound is open again and the holds have ended, so both addresses are
    // checked and the right password counts.
    for (const QByteArray &source : {QByteArray(guesser), address(0)}) {
        const int one = identified(source.constData());
        EXPECT_EQ(login(one, QStringLiteral("u"), QStringLiteral("right")), 1) << source.constData();
        manager()->deleteConnection(one);
    }
}

// Fifty addresses guess for 40 s while the right password comes from a fresh address every
// 2 s: every right login succeeds, and an address that guessed wrong is slowed.
TEST_F(LinkFixture, FiftyGuessingAddressesNeverKeepTheRightPasswordOut)
{
    addUser(QStringLiteral("u"), QStringLiteral("right"), false);
    constexpr int Guessers = 50;
    int rightLogins = 0, guesses = 0;
    for (int step = 0; step < 400; ++step) { // 100 ms steps
        const QByteArray guesser = "127.0.0." + QByteArray::number(2 + step % Guessers);
        const int id = identified(guesser.constData());
        // Gives 0 both for a guess that was checked and for one refused during a hold; the loop
        // does not tell them apart.
        EXPECT_EQ(login(id, QStringLiteral("u"), QStringLiteral("guess")), 0);
        manager()->deleteConnection(id);
        ++guesses;
        // True at steps 19, 39 and so on up to 399, twenty times. step / 20 then runs from 0 to 19
        // and gives each right login an address never seen before.
        if (step % 20 == 19) {
            const QByteArray fresh = "127.0.1." + QByteArray::number(step / 20);
            const int right = identified(fresh.constData());
            EXPECT_EQ(login(right, QStringLiteral("u"), QStringLiteral("right")), 1)
                << "at " << step * 100 << " ms";
            manager()->deleteConnection(right);
            ++rightLogins;
        }
        advance(100);
    }
    EXPECT_EQ(rightLogins, 20);
    EXPECT_EQ(guesses, 400);
    // A guesser's right password is held back or left unchecked; past its hold and the
    // minute's bound it is checked again.
    const int slowed = identified("127.0.0.2");
    EXPECT_EQ(login(slowed, QStringLiteral("u"), QStringLiteral("right")), 0);
    manager()->deleteConnection(slowed);
    // A full minute frees the bound, and 16 s more outlast the longest hold, whatever number of
    // refusals the address has collected.
    advance(LoginGuard::MinuteMs + 16000);
    EXPECT_EQ(login(identified("127.0.0.2"), QStringLiteral("u"), QStringLiteral("right")), 1);
}

// A change of a user's items holds for the user's open sessions from their next command:
// a session whose "Control" was cleared changes nothing more, and an administrator whose
// "UserAdmin" was cleared can neither give it back to itself nor create users.
TEST_F(LinkFixture, AChangedItemHoldsForTheUsersOpenSessionsAtOnce)
{
    addUser(QStringLiteral("chief"), QStringLiteral("c"), true);
    addUser(QStringLiteral("deputy"), QStringLiteral("d"), true);
    addUser(QStringLiteral("op"), QStringLiteral("o"), false);
    // Applies to the user appended last, op, so it has to stay directly behind that addUser()
    // call.
    fixture.system->users().last().setAuthorization(QStringLiteral("Control"), 1);
    const int chief = identified("10.4.0.1");
    const int deputy = identified("10.4.0.2");
    const int op = identified("10.4.0.3");
    ASSERT_EQ(login(chief, QStringLiteral("chief"), QStringLiteral("c")), 1);
    ASSERT_EQ(login(deputy, QStringLiteral("deputy"), QStringLiteral("d")), 1);
    ASSERT_EQ(login(op, QStringLiteral("op"), QStringLiteral("o")), 1);
    // Shows that "Control" is what allows this command, so the refusal further down can only come
    // from its loss.
    send(op, frame(MESSAGE_SET_SYSTEM_DESCRIPTION, "S", "first"));
    EXPECT_EQ(repliesTo(op, MESSAGE_SET_SYSTEM_DESCRIPTION).back().parameterAsInt8(0), 1);

    // The parameters are the user, the item and its level. Level 0 clears the item.
    send(chief, frame(MESASGE_SET_USER_AUTH, "SSi", "op", "Control", 0));
    ASSERT_EQ(repliesTo(chief, MESASGE_SET_USER_AUTH).back().parameterAsInt8(0), 1);
    send(op, frame(MESSAGE_SET_SYSTEM_DESCRIPTION, "S", "second"));
    EXPECT_EQ(repliesTo(op, MESSAGE_SET_SYSTEM_DESCRIPTION).back().parameterAsInt8(0), 0);
    // The refused command must leave the description alone, so the text of the first one is still
    // there.
    EXPECT_EQ(fixture.system->comments(), QStringLiteral("first"));
    EXPECT_TRUE(manager()->isValidConnectionID(op)) << "a refreshed session stays open";

    // The deputy loses "UserAdmin" by the chief's hand, then by its own.
    send(chief, frame(MESASGE_SET_USER_AUTH, "SSi", "deputy", "UserAdmin", 0));
    ASSERT_EQ(repliesTo(chief, MESASGE_SET_USER_AUTH).back().parameterAsInt8(0), 1);
    send(deputy, frame(MESASGE_SET_USER_AUTH, "SSi", "deputy", "UserAdmin", 1));
    EXPECT_EQ(repliesTo(deputy, MESASGE_SET_USER_AUTH).back().parameterAsInt8(0), 0);
    send(deputy, frame(MESSAGE_CREATE_USER, "SSc", "intruder", "x", 1));
    EXPECT_EQ(repliesTo(deputy, MESSAGE_CREATE_USER).back().parameterAsInt8(0), 0);
    UserObject found;
    EXPECT_FALSE(fixture.system->findUser(QStringLiteral("intruder"), found));
    EXPECT_TRUE(fixture.system->findUser(QStringLiteral("deputy"), found));
    // Asks the stored user as well, to make sure that the refused request did not raise the level
    // in passing.
    EXPECT_EQ(found.authorizationLevel(QStringLiteral("UserAdmin")), 0);

    // An administrator who clears its own item is judged without it from its next command.
    send(chief, frame(MESASGE_SET_USER_AUTH, "SSi", "op", "UserAdmin", 1));
    ASSERT_EQ(repliesTo(chief, MESASGE_SET_USER_AUTH).back().parameterAsInt8(0), 1);
    send(chief, frame(MESASGE_SET_USER_AUTH, "SSi", "chief", "UserAdmin", 0));
    ASSERT_EQ(repliesTo(chief, MESASGE_SET_USER_AUTH).back().parameterAsInt8(0), 1);
    send(chief, frame(MESASGE_SET_USER_AUTH, "SSi", "chief", "UserAdmin", 1));
    // Clearing the item was still answered with 1, as chief held it at that time. The request
    // after it is judged without the item, so it cannot be taken back.
    EXPECT_EQ(repliesTo(chief, MESASGE_SET_USER_AUTH).back().parameterAsInt8(0), 0);
}

// At most three sessions of one user; the last place is kept for an administrator, whose
// login there closes the longest-idle session of a user without "UserAdmin" with one line.
TEST_F(LinkFixture, NoUserHoldsEveryPlaceAndAnAdministratorAlwaysFindsOne)
{
    addUser(QStringLiteral("chief"), QStringLiteral("c"), true);
    for (const char *viewer : {"v1", "v2", "v3", "v4"})
        addUser(QString::fromLatin1(viewer), QStringLiteral("pw"), false);
    // Ten logins with the right password from ten addresses, so no address limit interferes. Only
    // the limit of sessions per user can hold the number at three.
    int v1Sessions = 0;
    for (int i = 0; i < 10; ++i) {
        const QByteArray source = "10.5.0." + QByteArray::number(i);
        v1Sessions += login(identified(source.constData()), QStringLiteral("v1"), QStringLiteral("pw")) == 1;
    }
    EXPECT_EQ(v1Sessions, ConnectionManager::SessionsPerUser);
    EXPECT_TRUE(messagesLog().contains("LOGIN AS USER \"v1\" REFUSED: 3 sessions of the user are open"));
    // The pool is full of v1's connections, but those refused a session are not logged in, so the
    // newcomer takes the place of one of them.
    EXPECT_EQ(login(identified("10.5.1.1"), QStringLiteral("chief"), QStringLiteral("c")), 1);
    EXPECT_EQ(login(identified("10.5.1.2"), QStringLiteral("v1"), QStringLiteral("pw")), 0)
        << "a fourth session";

    // Three viewers with three sessions each hold nine places; the oldest one is the
    // longest idle.
    for (Connection *connection : QList<Connection *>(manager()->openConnections()))
        manager()->deleteConnection(connection->connectionID());
    // Filled in opening order, so the first entry is the session that will have been idle longest.
    QList<int> sessions;
    int place = 0;
    for (const char *viewer : {"v1", "v2", "v3"}) {
        for (int i = 0; i < 3; ++i) {
            const QByteArray source = "10.6.0." + QByteArray::number(place++);
            const int id = identified(source.constData());
            ASSERT_EQ(login(id, QString::fromLatin1(viewer), QStringLiteral("pw")), 1) << viewer;
            sessions.append(id);
            // Spaces the sessions one second apart, so no two of them have been idle for the same
            // time.
            advance(1000);
        }
    }
    for (int id : sessions.mid(1))
        send(id, frame(MESSAGE_NOP, "")); // all but the first are active again
    // Nine sessions are open and this connection is the tenth. The password is right, but the last
    // place is not given to a user without "UserAdmin".
    EXPECT_EQ(login(identified("10.6.1.1"), QStringLiteral("v4"), QStringLiteral("pw")), 0)
        << "the last place";
    EXPECT_TRUE(
        messagesLog().contains("LOGIN AS USER \"v4\" REFUSED: the last place is kept for an administrator"));
    // The pool is full with nine sessions and v4's connection. Opening this one pushes out v4's,
    // which is not logged in, and the login then closes the longest-idle session. That leaves
    // eight viewer sessions and the administrator.
    const int chief = identified("10.6.1.2");
    EXPECT_EQ(login(chief, QStringLiteral("chief"), QStringLiteral("c")), 1);
    EXPECT_FALSE(manager()->isValidConnectionID(sessions.first())) << "the longest-idle session made room";
    // One closed session makes one line; the count grows to 2 with the second administrator login
    // below.
    EXPECT_EQ(messagesLog().count("closed for the login of administrator \"chief\""), 1);
    for (int id : sessions.mid(1))
        EXPECT_TRUE(manager()->isValidConnectionID(id));
    // A second administrator session takes the freed place and closes the next longest idle.
    advance(1000);
    const int chiefAgain = identified("10.6.1.3");
    EXPECT_EQ(login(chiefAgain, QStringLiteral("chief"), QStringLiteral("c")), 1);
    EXPECT_TRUE(manager()->isValidConnectionID(chief));
    EXPECT_EQ(messagesLog().count("closed for the login of administrator \"chief\""), 2);
    // The second login again closed one viewer session: seven viewers and two administrators make
    // nine, so one place is free for the next administrator.
    EXPECT_EQ(manager()->connectionCount(), ConnectionManager::PoolSize - 1);
}

// A logged-in user without items floods the log with local-user details: its lines stop at
// its share, another user's login is still written, and one line a minute later counts the
// lines left out.
TEST_F(LinkFixture, ALoggedInUsersLogLinesAreCappedAndTheLeftOutCounted)
{
    addUser(QStringLiteral("viewer"), QStringLiteral("pw"), false);
    addUser(QStringLiteral("other"), QStringLiteral("pw2"), false);
    const int id = identified("10.0.0.5");
    ASSERT_EQ(login(id, QStringLiteral("viewer"), QStringLiteral("pw")), 1);
    constexpr int Frames = 200;
    for (int i = 0; i < Frames; ++i)
        send(id, frame(MESSAGE_SYSTEM_USER_INFO, "SSSSS", "acct", "pc", "", "", ""));
    // The cap concerns the log only; all 200 commands are still answered.
    EXPECT_EQ(repliesTo(id, MESSAGE_SYSTEM_USER_INFO).size(), size_t(Frames));
    ASSERT_EQ(login(identified("10.0.0.6"), QStringLiteral("other"), QStringLiteral("pw2")), 1);
    const QByteArray log = messagesLog();
    // The number of lines that got through is read from the log and not fixed here, so the test
    // holds for any size of the share.
    const int written = int(log.count("Connected PC \"pc\""));
    EXPECT_LT(written, LinkLogBudget::LinesPerUser);
    EXPECT_TRUE(log.contains("LOGIN AS USER \"viewer\" SUCCESSFUL"));
    EXPECT_TRUE(log.contains("LOGIN AS USER \"other\" SUCCESSFUL"));
    advance(LinkLogBudget::WindowMs);
    slice();
    // What was left out is what was sent minus what was written: with 40 lines in the log it would
    // be 160. The report must also name the user who caused most of it.
    const QByteArray report = "Log lines of desktop connections left out in the last minute: " +
                              QByteArray::number(Frames - written) + " (most from user \"viewer\")";
    EXPECT_EQ(messagesLog().count(report), 1) << messagesLog().right(300).constData();
}

TEST_F(LinkFixture, AChallengeServesOneResponseOnly)
{
    addUser(QStringLiteral("u"), QStringLiteral("pw"), false);
    const int id = identified();
    send(id, frame(MESSAGE_LOGIN_REQUEST, ""));
    // The response is built by hand here, without login(), so that the very same bytes can be sent
    // a second time.
    const QByteArray challenge = repliesTo(id, MESSAGE_LOGIN_REQUEST).back().parameterAsByteArray(0);
    const QByteArray response =
        UserKey::loginResponse(UserKey::paddedPassword(QStringLiteral("pw")), challenge);
    send(id, frame(MESSAGE_LOGIN_RESPONSE, "SB", "u", response));
    EXPECT_EQ(repliesTo(id, MESSAGE_LOGIN_RESPONSE).back().parameterAsInt8(0), 1);
    const int replay = identified();
    // This connection has not asked for a challenge, so there is nothing its response could
    // answer. The bytes that were good on the first connection are refused with 0.
    send(replay, frame(MESSAGE_LOGIN_RESPONSE, "SB", "u", response));
    EXPECT_EQ(repliesTo(replay, MESSAGE_LOGIN_RESPONSE).back().parameterAsInt8(0), 0);
}

TEST_F(LinkFixture, StoredKeysMatchOpensslDesEcb)
{
    const QString password = QStringLiteral("ninechars");
    const QByteArray key = UserKey::makeKey(password, UserKey::loginKey());
    // Encrypts the same padded password with the openssl command as an independent reference. In
    // OpenSSL 3 single DES belongs to the legacy provider, and naming a provider turns off the
    // automatic loading of the default one, so both are listed. -nopad is needed because
    // paddedPassword() already fills whole blocks.
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"),
                  {QStringLiteral("enc"), QStringLiteral("-des-ecb"), QStringLiteral("-nopad"),
                   QStringLiteral("-provider"), QStringLiteral("legacy"), QStringLiteral("-provider"),
                   QStringLiteral("default"), QStringLiteral("-K"),
                   QString::fromLatin1(UserKey::loginKey().toHex())});
    ASSERT_TRUE(openssl.waitForStarted(10000)) << "openssl is missing";
    openssl.write(UserKey::paddedPassword(password));
    // openssl reads until its input ends, so without closing the channel it would not finish and
    // the wait below would run into its limit.
    openssl.closeWriteChannel();
    ASSERT_TRUE(openssl.waitForFinished(10000));
    ASSERT_EQ(openssl.exitCode(), 0) << openssl.readAllStandardError().constData();
    EXPECT_EQ(openssl.readAllStandardOutput(), key);
    // Decrypting gives back the padded form and not the password as it was typed, so that is what
    // the comparison uses.
    EXPECT_EQ(UserKey::decryptKey(key, UserKey::loginKey()), UserKey::paddedPassword(password));
}

TEST_F(LinkFixture, DesktopTextsReachTheLogEscaped)
{
    const int id = identified();
    // The line feed inside the PC name would start a new line in the log if it were written as it
    // is. It must appear as the four characters \x0a, so one command makes one log line.
    send(id, frame(MESSAGE_SYSTEM_USER_INFO, "SSSSS", "acct", "pc\nforged : line", "", "ACME", ""));
    const QByteArray log = messagesLog();
    EXPECT_TRUE(log.contains("Connected PC \"pc\\x0aforged : line\", account \"acct\", company:\"ACME\""));
    EXPECT_FALSE(log.contains("\nforged"));
}

// ---- Broadcasts ---------------------------------------------------------------------------

TEST_F(LinkFixture, BroadcastsReachAdmittedConnectionsAndDebugTextOnlyWatchers)
{
    addUser(QStringLiteral("dev"), QStringLiteral("pw"), false);
    // The list was empty before this test, so the first entry is dev. The item has to be set
    // before the login below.
    fixture.system->users()[0].setAuthorization(QStringLiteral("DebugMessages"), 1);
    addUser(QStringLiteral("ops"), QStringLiteral("pw"), false);
    const int watcher = identified();
    ASSERT_EQ(login(watcher, QStringLiteral("dev"), QStringLiteral("pw")), 1);
    const int plain = identified();
    ASSERT_EQ(login(plain, QStringLiteral("ops"), QStringLiteral("pw")), 1);
    const int stranger = identified(); // not logged in

    // The return value is the number of connections reached: the two that are logged in. The
    // stranger is past the handshake only and is left out.
    EXPECT_EQ(manager()->broadcastMessage(make(0x1230, "")), 2);
    fixture.dispatch(QStringLiteral("DTT_iokeeper"), QByteArray("a line"));
    // Debug text arrives without a watch command; the login of a user with "DebugMessages" is
    // enough.
    EXPECT_EQ(repliesTo(watcher, MESSAGE_DEBUG_TEXT).size(), 1u);
    EXPECT_TRUE(repliesTo(plain, MESSAGE_DEBUG_TEXT).empty());
    EXPECT_TRUE(repliesTo(stranger, MESSAGE_DEBUG_TEXT).empty());

    send(plain, frame(MESSAGE_WATCH_DEBUG_TEXT, "S", "iokeeper"));
    const auto refused = repliesTo(plain, MESSAGE_WATCH_DEBUG_TEXT);
    ASSERT_EQ(refused.size(), 1u);
    // The request is answered with 0 and also logged, unlike a command that stops at the login
    // gate.
    EXPECT_EQ(refused[0].parameterAsInt8(0), 0);
    EXPECT_TRUE(messagesLog().contains("Unauthorized attempt to watch debug messages!"));
}

TEST_F(LinkFixture, WaveformsAreThinnedPerConnection)
{
    // Skip is the number of words left out after each one taken. With the gauge driver card words
    // go in pairs that are never split: skip 3 keeps every second pair and skip 1 keeps them all.
    // The two rows without a card have to come first, because a card entered by a later row stays
    // in the slot.
    struct Case {
        const char *name;
        quint32 cardType;
        int skip;
        std::vector<int> taken; // indexes of 12 words over two messages of 6
    } cases[] = {
        {"skip 0", CardType::None, 0, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
        {"skip 3", CardType::None, 3, {0, 4, 8}},
        {"pair mode skip 3", CardType::GaugeDriverVKD, 3, {0, 1, 4, 5, 8, 9}},
        {"pair mode skip 1", CardType::GaugeDriverVKD, 1, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
    };
    const int slot = 4;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.cardType != CardType::None) {
            auto *card = new GaugeDriverCard(slot, c.cardType, fixture.system.get());
            fixture.system->appendCard(card);
            fixture.system->enterCardInTable(card);
        }
        const int id = identified();
        manager()->findConnection(id)->setShowWaveform(slot, true, c.skip);
        qint32 words[12];
        // Each word carries its own index, 4 becoming 32676, so the loop below can work out which
        // words arrived from the values alone.
        for (int i = 0; i < 12; ++i)
            words[i] = 1000 + i * 7919; // not compressible, and no version sent anyway
        EXPECT_EQ(manager()->broadcastWaveform(slot, words, 6), 1);
        // The thinning goes on across messages. With skip 3 the first six words give 0 and 4 and
        // the second six give 8; starting over with each message would give 6 and 10 instead.
        EXPECT_EQ(manager()->broadcastWaveform(slot, words + 6, 6), 1);
        std::vector<int> got;
        for (const Message &message : repliesTo(id, MESSAGE_GAUGEDRIVER_LINE_DATA)) {
            int count = 0;
            const qint32 *values = message.parameterAsInt32Array(1, &count);
            for (int i = 0; i < count; ++i)
                got.push_back((values[i] - 1000) / 7919);
        }
        EXPECT_EQ(got, c.taken);
        manager()->deleteConnection(id);
    }
}

TEST_F(LinkFixture, CompressedWaveformsGoOnlyToConnectionsThatSentTheirVersion)
{
    const int modern = identified();
    send(modern, frame(MESSAGE_VERSION, "S", "v2.10"));
    const int silent = identified();
    for (int id : {modern, silent})
        manager()->findConnection(id)->setShowWaveform(2, true, 0);
    // 800 bytes of zeros shrink well, so the compressed form is worth sending.
    qint32 zeros[200] = {};
    // Both connections count as reached, whichever form they got.
    EXPECT_EQ(manager()->broadcastWaveform(2, zeros, 200), 2);
    ASSERT_EQ(repliesTo(modern, MESSAGE_GAUGEDRIVER_LINE_DATA_LZF).size(), 1u);
    EXPECT_TRUE(repliesTo(modern, MESSAGE_GAUGEDRIVER_LINE_DATA).empty());
    EXPECT_EQ(repliesTo(silent, MESSAGE_GAUGEDRIVER_LINE_DATA).size(), 1u);
    // Data that does not shrink goes plain.
    qint32 noise[3] = {0x12345678, -0x2468ACE, 0x0F1E2D3C};
    manager()->broadcastWaveform(2, noise, 3);
    // The connection that takes compressed data gets the plain message when compressing gains
    // nothing, so a receiver has to handle both.
    EXPECT_EQ(repliesTo(modern, MESSAGE_GAUGEDRIVER_LINE_DATA).size(), 1u);
    // The skip change announcement.
    manager()->findConnection(silent)->setShowWaveform(2, true, 3);
    // Exactly one announcement so far: switching the waveform on with skip 0 sent none, the change
    // from 0 to 3 did.
    EXPECT_EQ(repliesTo(silent, MESSAGE_GAUGEDRIVER_WAVEFORM_STATE).size(), 1u);
    manager()->findConnection(silent)->setShowWaveform(2, true, 3);
    // Setting the same skip again is no change and announces nothing.
    EXPECT_EQ(repliesTo(silent, MESSAGE_GAUGEDRIVER_WAVEFORM_STATE).size(), 1u);
    // Slot 20 is not accepted. The call has no effect and the slot still reads as not shown.
    manager()->findConnection(silent)->setShowWaveform(20, true, 5);
    EXPECT_FALSE(manager()->findConnection(silent)->showWaveform(20));
}

// ---- System commands ------------------------------------------------------------------------

TEST_F(LinkFixture, SystemCommandsAnswerInTheirShapes)
{
    const int id = identified();
    // Pairs a request with the format its reply must have. An empty format is a reply without
    // parameters, the answer to a request with wrong parameters or a wrong clock guard; a null
    // format means that no reply may come at all.
    struct Case {
        QByteArray request;
        int command;
        const char *format; // nullptr: no reply
    } cases[] = {
        {frame(MESSAGE_GET_SYSTEM_INFO, ""), MESSAGE_GET_SYSTEM_INFO, "iSSS"},
        {frame(MESSAGE_GET_SYSTEM_STATUS, ""), MESSAGE_GET_SYSTEM_STATUS, "ffifciiiifffscfff"},
        {frame(MESSAGE_GET_SYSTEM_TIME, ""), MESSAGE_GET_SYSTEM_TIME, "i"},
        {frame(MESSAGE_GET_CARD_LIST, ""), MESSAGE_GET_CARD_LIST, "A"},
        {frame(MESSAGE_GET_CARD_SERIAL_NUMBER, "c", -1), MESSAGE_GET_CARD_SERIAL_NUMBER, "cS"},
        {frame(MESSAGE_GET_CARD_SERIAL_NUMBER, "i", 3), MESSAGE_GET_CARD_SERIAL_NUMBER, ""},
        {frame(MESSAGE_GET_TEMPERATURE_STD_MAX, ""), MESSAGE_GET_TEMPERATURE_STD_MAX, "cf"},
        {frame(MESSAGE_GET_SYSTEM_PROPERTY, "S", "never"), MESSAGE_GET_SYSTEM_PROPERTY, "SB"},
        {frame(MESSAGE_GET_SYSTEM_PROPERTY, "i", 1), MESSAGE_GET_SYSTEM_PROPERTY, nullptr},
        {frame(MESSAGE_SET_SYSTEM_TIME, "iii", 1, 2, 3), MESSAGE_SET_SYSTEM_TIME, ""},
        {frame(MESSAGE_SET_SYSTEM_TIME, "ii", 100, 100), MESSAGE_SET_SYSTEM_TIME, ""},
        {frame(MESSAGE_GET_MNEMONIC_LIST, ""), MESSAGE_GET_MNEMONIC_LIST, "BBB"},
        {frame(MESSAGE_GET_MNEMONIC_VALUE, "S", "no such mnemonic"), MESSAGE_GET_MNEMONIC_VALUE, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.command);
        // Several rows share a command, so the replies are counted before each request and only
        // the increase is judged.
        const size_t before = repliesTo(id, c.command).size();
        send(id, c.request);
        const auto replies = repliesTo(id, c.command);
        if (!c.format) {
            EXPECT_EQ(replies.size(), before);
            continue;
        }
        ASSERT_EQ(replies.size(), before + 1);
        EXPECT_STREQ(replies.back().formatString(), c.format);
    }
    const auto cards = repliesTo(id, MESSAGE_GET_CARD_LIST);
    int count = 0;
    cards.back().parameterAsInt32Array(0, &count);
    // The list has an entry for each of the 20 slots, although no card was entered in this test.
    EXPECT_EQ(count, 20);
    const auto property = repliesTo(id, MESSAGE_GET_SYSTEM_PROPERTY);
    // The last reply is the one for the unknown property "never", as the request with the wrong
    // type got none. An unknown property reads as a single zero byte, not as empty.
    EXPECT_EQ(property.back().parameterAsByteArray(1), QByteArray(1, '\0'));
    const auto serial = repliesTo(id, MESSAGE_GET_CARD_SERIAL_NUMBER);
    // The first reply belongs to the request for slot -1, which still yields a serial number with
    // no card present. The second request, with the wrong parameter type, got an empty reply.
    EXPECT_TRUE(QByteArray(serial.front().parameterAsString(1)).startsWith("APB"));
}

TEST_F(LinkFixture, PropertiesRoundTripAndAFailedWriteAnswersZero)
{
    const int id = identified();
    send(id, frame(MESSAGE_SET_SYSTEM_PROPERTY, "SB", "Company", QByteArray("AB")));
    EXPECT_EQ(repliesTo(id, MESSAGE_SET_SYSTEM_PROPERTY).back().parameterAsInt8(0), 1);
    // Setting a property sends its new value to the connection without a request, in the form of a
    // get reply. It carries the two bytes as they were set.
    const auto broadcast = repliesTo(id, MESSAGE_GET_SYSTEM_PROPERTY);
    ASSERT_EQ(broadcast.size(), 1u);
    EXPECT_EQ(broadcast[0].parameterAsByteArray(1), QByteArray("AB"));
    send(id, frame(MESSAGE_GET_SYSTEM_PROPERTY, "S", "Company"));
    // A get adds a terminating zero byte to the value, so the two bytes come back as three.
    EXPECT_EQ(repliesTo(id, MESSAGE_GET_SYSTEM_PROPERTY).back().parameterAsByteArray(1),
              QByteArray("AB\0", 3));
    // A name that would lead out of the property directory is refused with 0.
    send(id, frame(MESSAGE_SET_SYSTEM_PROPERTY, "SB", "../escape", QByteArray("x")));
    EXPECT_EQ(repliesTo(id, MESSAGE_SET_SYSTEM_PROPERTY).back().parameterAsInt8(0), 0);
    // The broadcast of the first set and the reply to the get make two.
    EXPECT_EQ(repliesTo(id, MESSAGE_GET_SYSTEM_PROPERTY).size(), 2u); // no broadcast for it
    send(id, frame(MESSAGE_DELETE_SYSTEM_PROPERTY, "S", "Company"));
    EXPECT_EQ(repliesTo(id, MESSAGE_DELETE_SYSTEM_PROPERTY).back().parameterAsInt8(0), 1);
    send(id, frame(MESSAGE_GET_SYSTEM_PROPERTY, "S", "Company"));
    // A deleted property reads like one that was never set.
    EXPECT_EQ(repliesTo(id, MESSAGE_GET_SYSTEM_PROPERTY).back().parameterAsByteArray(1), QByteArray(1, '\0'));
}

} // namespace
