// SCADAConnection against an in-process unit over a loopback socket: handshake and login,
// version gates, unit state and files, card factory and routing, gauge records, listings.
#include "ConnectedUnit.h"
#include "LinkRequest.h"

#include "CardController.h"
#include "DebugMessageText.h"
#include "GaugeControllers.h"
#include "SCADAConnection.h"
#include "UnitCommands.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <QtTest/QSignalSpy>

#include <gtest/gtest.h>

#include <functional>
#include <utime.h>

using namespace UnitCommand;

namespace
{
// Adds a scripted login to a link that is already open. The helpers use ASSERT_TRUE, which leaves
// only the helper when it fails: the test goes on, so later failures in the same test may just
// follow from the first one.
class ConnectionTest : public ConnectedUnitTest
{
protected:
    // Version reply, system information and the login check's "no login" answer.
    void logIn(const char *version, const char *serial = "SN7")
    {
        // The connection asks about the login only after it has a version, so that question is
        // waited for. The system information goes out before the login answer because its serial
        // number names the folder, such as SN_SN7, that the file tests look into.
        unit.send(MESSAGE_VERSION, "S", version);
        ASSERT_TRUE(unit.waitFor(MESSAGE_CHECK_LOGIN_REQUIRED));
        unit.send(MESSAGE_GET_SYSTEM_INFO, "iSSS", 7, serial, version, "comments");
        // Taken before the answer that completes the login. Taken after it, requests that had
        // already arrived would fall in front of the mark and be missing from commands(before).
        before = unit.received.size();
        // The spy has to exist before the answer is sent, since it counts only what is emitted
        // after its creation.
        QSignalSpy complete(connection.get(), &SCADAConnection::loginComplete);
        unit.send(MESSAGE_CHECK_LOGIN_REQUIRED, "c", 0);
        ASSERT_TRUE(waitUntil([&] { return complete.count() == 1; }));
    }

    // Sends a card list and waits until the connection has handled it.
    void cardList(const std::vector<qint32> &types)
    {
        // A new spy for each call starts again at 0, so a test can send several card lists and
        // wait for each one.
        QSignalSpy got(connection.get(), &SCADAConnection::gotCardList);
        unit.send(MESSAGE_GET_CARD_LIST, "A", types);
        ASSERT_TRUE(waitUntil([&] { return got.count() == 1; }));
    }

    // Position in unit.received where the requests that follow the login begin. It is 0 until
    // logIn() has run.
    size_t before = 0;
};
} // namespace

TEST_F(ConnectionTest, HandshakeNamesTheCustomerAndVersionThenAsksOnceForInformationAndLogin)
{
    const Message *customer = unit.last(MESSAGE_CUSTOMER_TYPE);
    ASSERT_NE(customer, nullptr);
    EXPECT_STREQ(customer->formatString(), "S");
    // The fixture has already waited for the version request, so both messages are there. The
    // exact list also proves that nothing else was sent before the unit answered.
    EXPECT_EQ(unit.commands(0), (std::vector<int>{MESSAGE_CUSTOMER_TYPE, MESSAGE_VERSION}));
    EXPECT_STREQ(unit.last(MESSAGE_VERSION)->parameterAsString(0), "p3.32");

    unit.send(MESSAGE_VERSION, "SS", "p3.32", "v3.32");
    ASSERT_TRUE(unit.waitFor(MESSAGE_CHECK_LOGIN_REQUIRED));
    // Starts behind the two handshake messages, so an extra or swapped request would show here.
    EXPECT_EQ(unit.commands(2), (std::vector<int>{MESSAGE_GET_SYSTEM_INFO, MESSAGE_CHECK_LOGIN_REQUIRED}));
    // A later version reply asks nothing more.
    unit.send(MESSAGE_VERSION, "S", "v3.32");
    // A job reply serves as a marker. Messages on one socket are handled in the order sent, so
    // once job() returns the text, the second version reply has been handled too.
    unit.send(MESSAGE_GET_JOB, "S", "marker");
    ASSERT_TRUE(waitUntil([&] { return connection->job() == "marker"; }));
    EXPECT_EQ(unit.count(MESSAGE_GET_SYSTEM_INFO), 1);
}

// Each unit version against the requests that follow the login.
struct VersionCase {
    const char *version;
    // Each flag is one expectation: the notification count is asked for, at least two properties
    // are asked for, exactly seven properties are asked for, card list and network settings are
    // asked for, an update is signalled. A case with display set needs company set too, since 7 is
    // also at least 2.
    bool notifications, company, display, cards, update;
};

// GoogleTest finds this function through the type's namespace and prints the version when a case
// fails. Without it the report would show the raw bytes of the struct.
void PrintTo(const VersionCase &c, std::ostream *os)
{
    *os << c.version;
}

class VersionGates : public ConnectionTest, public ::testing::WithParamInterface<VersionCase>
{
};

TEST_P(VersionGates, FirmwareVersionChoosesWhatIsRequestedAfterLogin)
{
    const VersionCase &c = GetParam();
    // Made before logIn(), because the signal may come while the login is still under way.
    QSignalSpy update(connection.get(), &SCADAConnection::requestVersionUpdate);
    logIn(c.version);
    unit.send(MESSAGE_GET_JOB, "S", "sync");
    ASSERT_TRUE(waitUntil([&] { return connection->job() == "sync"; }));
    std::vector<int> after;
    // Holds after by reference, so it looks into whatever list was stored there last. The two
    // assignments below therefore change its answers.
    auto has = [&](int command) { return std::find(after.begin(), after.end(), command) != after.end(); };
    // The requests this version should get are waited for; then a moment for any it should not.
    waitUntil([&] {
        // Fetched anew on every try, as requests keep arriving. The result of the wait is not
        // checked: if something stays away, the expectations below say which request it was.
        after = unit.commands(before);
        return has(MESSAGE_GET_JOB) && has(MESSAGE_GET_INSTALLED_PACKAGES) &&
               (!c.notifications || has(MESSAGE_GET_NOTIFICATIONS)) &&
               (!c.company || unit.count(MESSAGE_GET_SYSTEM_PROPERTY) >= 2) &&
               (!c.display || unit.count(MESSAGE_GET_SYSTEM_PROPERTY) >= 7) &&
               (!c.cards || (has(MESSAGE_GET_CARD_LIST) && has(MESSAGE_GET_NETWORK_SETTINGS))) &&
               (!c.update || update.count() == 1);
    });
    settle(200);
    // Read again after the pause, so that a late request this version should not get is in the
    // list as well.
    after = unit.commands(before);
    EXPECT_TRUE(has(MESSAGE_GET_JOB));
    EXPECT_TRUE(has(MESSAGE_GET_INSTALLED_PACKAGES));
    EXPECT_EQ(has(MESSAGE_GET_NOTIFICATIONS), c.notifications);
    EXPECT_EQ(unit.count(MESSAGE_GET_SYSTEM_PROPERTY) >= 2, c.company);
    // Exactly seven, where the wait above was content with at least seven: an eighth request would
    // fail here. The count covers the whole link, not just the part after the login.
    EXPECT_EQ(unit.count(MESSAGE_GET_SYSTEM_PROPERTY) == 7, c.display);
    EXPECT_EQ(has(MESSAGE_GET_CARD_LIST), c.cards);
    EXPECT_EQ(has(MESSAGE_GET_NETWORK_SETTINGS), c.cards);
    EXPECT_EQ(update.count() == 1, c.update);
}

INSTANTIATE_TEST_SUITE_P(Versions, VersionGates,
                         ::testing::Values(VersionCase{"v1.14", false, false, false, true, false},
                                           VersionCase{"v1.4", true, false, false, true, false},
                                           VersionCase{"v1.685", true, false, false, true, false},
                                           VersionCase{"v1.69", true, true, false, true, false},
                                           VersionCase{"v1.77", true, true, true, true, false},
                                           VersionCase{"v1.13", false, false, false, false, true},
                                           VersionCase{"1.69", false, false, false, false, true},
                                           VersionCase{"v", false, false, false, false, true}));

TEST_F(ConnectionTest, RefusedLoginAndAcceptedLogin)
{
    unit.send(MESSAGE_VERSION, "S", "v3.32");
    ASSERT_TRUE(unit.waitFor(MESSAGE_CHECK_LOGIN_REQUIRED));
    // All three spies are set before the first login message, so the zero count of complete
    // further down covers the whole exchange.
    QSignalSpy requested(connection.get(), &SCADAConnection::loginRequested);
    QSignalSpy failed(connection.get(), &SCADAConnection::loginFailed);
    QSignalSpy complete(connection.get(), &SCADAConnection::loginComplete);
    unit.send(MESSAGE_LOGIN_REQUEST, "B", QByteArray("challenge-bytes"));
    ASSERT_TRUE(waitUntil([&] { return requested.count() == 1; }));
    EXPECT_EQ(requested.at(0).at(0).toByteArray(), QByteArray("challenge-bytes"));
    unit.send(MESSAGE_LOGIN_RESPONSE, "c", 0);
    ASSERT_TRUE(waitUntil([&] { return failed.count() == 1; }));
    // A refusal must neither complete the login nor close the link. The next answer arrives on the
    // same connection and is accepted, which is what a second try with another password needs.
    EXPECT_EQ(complete.count(), 0);
    EXPECT_TRUE(connection->isOpen);
    unit.send(MESSAGE_LOGIN_RESPONSE, "c", 1);
    ASSERT_TRUE(waitUntil([&] { return complete.count() == 1; }));
    // The requests that follow a login start only now; the job's name is taken as the sign of
    // them.
    EXPECT_TRUE(unit.waitFor(MESSAGE_GET_JOB));
}

TEST(MESSAGE_LOGIN_RESPONSE, MatchesAnIndependentDigestForEveryLength)
{
    // Twenty bytes that begin with 00 and contain values above 7F, so code that treated the
    // challenge as a zero-terminated text would give another digest.
    const QByteArray challenge = QByteArray::fromHex("00ff10203040506070809aabbccddeeff0011223");
    // The edges of the padding. 0 hashes the challenge alone; 8 fills one block of eight exactly;
    // 9 is padded with seven zeros to 16; 600 is cut to 511 characters and one zero, which makes
    // the upper limit of 512.
    for (int length : {0, 8, 9, 600}) {
        QString password;
        for (int i = 0; i < length; ++i)
            password += QChar(QLatin1Char(char('a' + i % 26)));
        QProcess python;
        python.start(QStringLiteral("python3"),
                     {QStringLiteral("-c"),
                      QStringLiteral("import hashlib,sys\n"
                                     "p=sys.argv[1].encode('latin-1')[:511]\n"
                                     "n=min((len(sys.argv[1])+7)//8*8,512)\n"
                                     "b=(p+bytes(512))[:n]\n"
                                     "print(hashlib.sha1(b+bytes.fromhex(sys.argv[2])).hexdigest())"),
                      password, QString::fromLatin1(challenge.toHex())});
        ASSERT_TRUE(python.waitForFinished(30000));
        // Python's print ends the line, and toHex() has no line end, so it is trimmed off. Both
        // sides write lower-case digits.
        const QByteArray expected = python.readAllStandardOutput().trimmed();
        EXPECT_EQ(SCADAConnection::loginResponse(password, challenge).toHex(), expected) << length;
    }
}

TEST_F(ConnectionTest, SystemInformationIsWrittenOnceAndRewrittenOnlyWhenItChanges)
{
    logIn("v3.32");
    const QString file = dir.path() + "/SN_SN7/systemInfo.txt";
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), "SystemID:7\nSN:SN7\nVersion:v3.32\nComments:comments\n");
    f.close();
    // Sets the file's time far back. A rewrite within the same second could not be seen from the
    // time stamp otherwise, while now it would jump from 1000000000 to the present.
    struct utimbuf old = {1000000000, 1000000000};
    ASSERT_EQ(utime(QFile::encodeName(file).constData(), &old), 0);

    QSignalSpy info(connection.get(), &SCADAConnection::systemInfo);
    unit.send(MESSAGE_GET_SYSTEM_INFO, "iSSS", 7, "SN7", "v3.32", "comments");
    // The signal comes for the repeated information too; only the writing of the file is skipped,
    // as the unchanged time on the next line shows.
    ASSERT_TRUE(waitUntil([&] { return info.count() == 1; }));
    EXPECT_EQ(QFileInfo(file).lastModified().toSecsSinceEpoch(), 1000000000);
    unit.send(MESSAGE_GET_SYSTEM_INFO, "iSSS", 7, "SN7", "v3.32", "new comments");
    ASSERT_TRUE(waitUntil([&] { return info.count() == 2; }));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), "SystemID:7\nSN:SN7\nVersion:v3.32\nComments:new comments\n");
}

TEST_F(ConnectionTest, PropertiesKeepTheirBytesAndUnsafeNamesAreNeverPaths)
{
    logIn("v3.32");
    QSignalSpy property(connection.get(), &SCADAConnection::systemProperty);
    QSignalSpy unsafe(connection.get(), &SCADAConnection::unsafeUnitName);
    // The length is given because a QByteArray made from the text alone would stop at the zero: 4
    // + 1 + 4 = 9 bytes. company() ends at the zero, but the file has to keep all nine.
    unit.send(MESSAGE_GET_SYSTEM_PROPERTY, "SB", "Company", QByteArray("ACME\0junk", 9));
    unit.send(MESSAGE_GET_SYSTEM_PROPERTY, "SB", "Display.timeout", QByteArray());
    // Joined to the properties folder this name would lead one level up, to SN_SN7/escape.prop.
    // The property is still signalled, which is why three signals are awaited, but no file is
    // written and unsafeUnitName is emitted once.
    unit.send(MESSAGE_GET_SYSTEM_PROPERTY, "SB", "../escape", QByteArray("x"));
    ASSERT_TRUE(waitUntil([&] { return property.count() == 3; }));
    EXPECT_EQ(connection->company(), "ACME");
    QFile company(dir.path() + "/SN_SN7/properties/Company.prop");
    ASSERT_TRUE(company.open(QIODevice::ReadOnly));
    EXPECT_EQ(company.readAll(), QByteArray("ACME\0junk", 9));
    // An empty value is a value: it gets its file as well.
    EXPECT_TRUE(QFileInfo::exists(dir.path() + "/SN_SN7/properties/Display.timeout.prop"));
    EXPECT_FALSE(QFileInfo::exists(dir.path() + "/SN_SN7/escape.prop"));
    EXPECT_EQ(unsafe.count(), 1);
}

TEST_F(ConnectionTest, StatusRepliesOfOlderUnitsEmitOnlyWhatTheyCarry)
{
    QSignalSpy status(connection.get(), &SCADAConnection::systemStatus);
    QSignalSpy extended(connection.get(), &SCADAConnection::systemStatusExtended);
    DebugLines debug;
    unit.send(MESSAGE_GET_SYSTEM_STATUS, "ffifc", 1.0f, 2.0f, 3, 4.0f, 5);
    ASSERT_TRUE(waitUntil([&] { return status.count() == 1; }));
    // Five items hold no extended values, so that signal must stay away and not be sent with zeros
    // in their place.
    EXPECT_EQ(extended.count(), 0);
    unit.send(MESSAGE_GET_SYSTEM_STATUS, "ffifciii", 1.0f, 2.0f, 3, 4.0f, 5, 10, 20, 30);
    ASSERT_TRUE(waitUntil([&] { return status.count() == 2; }));
    ASSERT_EQ(extended.count(), 1);
    // The third extended value is multiplied by 1024 before it is emitted: 30 becomes 30720.
    EXPECT_EQ(extended.at(0).at(2).toInt(), 30 * 1024);
    // One item fewer than the shortest accepted form, so the reply is dropped with a debug line.
    unit.send(MESSAGE_GET_SYSTEM_STATUS, "ffif", 1.0f, 2.0f, 3, 4.0f);
    ASSERT_TRUE(waitUntil([&] { return debug.contains("MESSAGE_GET_SYSTEM_STATUS : BAD RETURN"); }));
}

TEST_F(ConnectionTest, NotificationCountIsCappedAndRecordsKeepTheirPlace)
{
    logIn("v3.32");
    // Counts are compared with this base instead of 0, so requests from the login do not disturb
    // them.
    const int already = unit.count(MESSAGE_NOTIFICATION);
    unit.send(MESSAGE_GET_NOTIFICATIONS, "i", 100);
    ASSERT_TRUE(unit.waitFor(MESSAGE_NOTIFICATION, already + 64));
    settle(100);
    // The wait above ends at the 64th request and would not notice a 65th. The exact count after
    // the pause shows that 100 was cut to 64.
    EXPECT_EQ(unit.count(MESSAGE_NOTIFICATION), already + 64);
    QSignalSpy added(connection.get(), &SCADAConnection::notificationAdded);
    QSignalSpy updated(connection.get(), &SCADAConnection::notificationUpdated);
    QSignalSpy deleted(connection.get(), &SCADAConnection::notificationDeleted);
    // The first two numbers together are the key. (1, 1) and (1, 2) are new and give two added
    // signals; the third message repeats (1, 1) and changes that record in its place.
    unit.send(MESSAGE_NOTIFICATION, "iiiSSiii", 1, 1, 100, "a", "A", 0, 10, 1);
    unit.send(MESSAGE_NOTIFICATION, "iiiSSiii", 1, 2, 100, "b", "B", 0, 10, 1);
    unit.send(MESSAGE_NOTIFICATION, "iiiSSiii", 1, 1, 101, "a2", "A2", 0, 10, 5);
    // No record has this key, so nothing is emitted for it. The single deleted signal awaited
    // below belongs to (1, 2), which leaves "a2" alone in the list.
    unit.send(MESSAGE_NOTIFICATION_DELETED, "ii", 9, 9);
    unit.send(MESSAGE_NOTIFICATION_DELETED, "ii", 1, 2);
    ASSERT_TRUE(waitUntil([&] { return deleted.count() == 1; }));
    EXPECT_EQ(added.count(), 2);
    EXPECT_EQ(updated.count(), 1);
    ASSERT_EQ(connection->notifications().size(), 1);
    EXPECT_EQ(connection->notifications().at(0).text(), "a2");
    EXPECT_EQ(connection->notifications().at(0).timeout(), -1);
}

TEST_F(ConnectionTest, CardListBuildsNamedControllersInListOrder)
{
    struct Case {
        std::vector<qint32> types;
        QStringList names;
        bool display;
        const char *debugLine; // expected among the debug lines, or none
    };
    const Case cases[] = {
        {{qint32(0xDFFF0002), 0x0B01, 0x0B01}, {"Peripherals", "Line 2", "Line 3"}, false, nullptr},
        {{0x0B01, qint32(0x00FFFB01), qint32(0xD0010B01)}, {"Line 1", "Sim 2", "Wireless"}, false, nullptr},
        {{qint32(0xD0D00B01), qint32(0xD0D10B01)}, {}, true, "slt2 unhandled CARDTYPE 0xD0D10B01"},
        {{qint32(0xD0D10B01)}, {}, false, nullptr},
        {{}, {}, false, nullptr},
        {{0x70000012, 0x74200001, 0x70000002, 0x70000003, 0, qint32(0xDFFF0101)},
         {"MODBUS Master", "DGH D5251", "Morningstar RD1", "DOD", "Relays"},
         false,
         nullptr},
    };
    for (const Case &c : cases) {
        DebugLines debug;
        QSignalSpy display(connection.get(), &SCADAConnection::hasDisplay);
        // Clears the cards of the case before, so that names holds this case's cards and no
        // others.
        connection->deleteCardControllers();
        cardList(c.types);
        QStringList names;
        for (CardController *card : connection->cards())
            names << card->name();
        EXPECT_EQ(names, c.names);
        // The signal is expected once per list even when its value is false, so a listener also
        // learns that there is no display.
        ASSERT_EQ(display.count(), 1);
        EXPECT_EQ(display.at(0).at(0).toBool(), c.display);
        if (c.debugLine) {
            EXPECT_TRUE(debug.contains(c.debugLine)) << debug.lines.join('\n').toStdString();
        }
    }
    // Still the state of the last case, whose slot 5 has type 0. Slot 9 has no card at all, so its
    // gauge gets a name built from slot and address.
    EXPECT_TRUE(connection->hasCardType(0));
    EXPECT_EQ(connection->gaugeName(9, 3), "slt9_adr3");
}

TEST_F(ConnectionTest, TheIntegratedLineIsAnnouncedBeforeItsCard)
{
    // Both signals write into one list. Two separate spies would count them but could not tell
    // which came first.
    QStringList order;
    QObject::connect(connection.get(), &SCADAConnection::systemIsVKD, [&] { order << "vkd"; });
    QObject::connect(connection.get(), &SCADAConnection::cardAdded,
                     [&](CardController *c) { order << c->name(); });
    cardList({qint32(0xDFFF0001)});
    EXPECT_EQ(order, (QStringList{"vkd", "TEC line"}));
    EXPECT_TRUE(connection->isVKD);
    // The card's requests went out in their order.
    ASSERT_TRUE(unit.waitFor(MESSAGE_GET_CARD_SERIAL_NUMBER, 2));
    // The request read here asks for 174 bytes at 0xF0000. The test of malformed card replies
    // answers with a block of the same offset and length.
    const Message *flash = unit.last(MESSAGE_CARD_READ_FLASH);
    ASSERT_NE(flash, nullptr);
    EXPECT_STREQ(flash->formatString(), "cis");
    EXPECT_EQ(flash->parameterAsInt32(1), 0xF0000);
    EXPECT_EQ(flash->parameterAsInt16(2), 174);
}

TEST_F(ConnectionTest, OnlyTheWirelessRangeSkipsTheSlotParameter)
{
    cardList({0x0B01});
    struct Case {
        int command;
        bool complains;
    };
    // Two numbers inside the wireless range and one on each side of it. 0x2905 and 0x2B05 are card
    // messages, so their first parameter has to be the slot as a "c"; the "i" sent below brings
    // the complaint. The two inside it may start with anything.
    for (Case c : {Case{0x2A05, false}, Case{0x2AFF, false}, Case{0x2B05, true}, Case{0x2905, true}}) {
        DebugLines debug;
        unit.send(c.command, "i", 1);
        unit.send(MESSAGE_GET_JOB, "S", "sync");
        ASSERT_TRUE(waitUntil([&] { return connection->job() == "sync"; }));
        EXPECT_EQ(debug.contains("MESSAGE_MASK_CARD : first parameter must be the slot"), c.complains)
            << std::hex << c.command;
        // Empties the job again. Otherwise job() would still read "sync" from this round, and the
        // next round's wait would end before its message was handled.
        unit.send(MESSAGE_GET_JOB, "S", "");
        ASSERT_TRUE(waitUntil([&] { return connection->job().isEmpty(); }));
    }
}

TEST_F(ConnectionTest, AGaugeCardIsCompleteOnceEveryGaugeHasItsInformation)
{
    connection->liveValuesMode = true;
    connection->consoleForms = true;
    cardList({0x0B01});
    // The cast is unchecked and holds because type 0x0B01 builds a gauge line. With another type
    // in the list above it would be undefined behaviour.
    auto *card = static_cast<GaugeDriverCardController *>(connection->controllerForSlot(1));
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(card->cardInfoComplete, 0);

    // With no gauges there is nothing left to wait for, so the empty list completes the card at
    // once.
    unit.send(MESSAGE_GET_GAUGE_LIST_FOR_CARD, "cA", 1, std::vector<qint32>{});
    ASSERT_TRUE(waitUntil([&] { return card->cardInfoComplete == 1; }));

    QSignalSpy all(connection.get(), &SCADAConnection::gotAllLiveValues);
    unit.send(MESSAGE_GET_GAUGE_LIST_FOR_CARD, "cA", 1, std::vector<qint32>{4, 5});
    ASSERT_TRUE(waitUntil([&] { return card->gauges.size() == 2; }));
    // The new list takes the completeness back until both gauges have answered.
    EXPECT_EQ(card->cardInfoComplete, 0);
    auto info = [&](int address, const char *name) {
        unit.send(MESSAGE_GET_GAUGE_INFO, "cscSSSiiiiiciS", 1, address, 1, name, "d", "c", 1, 1, 3, 3, 1800,
                  1, address, "S");
    };
    // The second gauge, address 5, answers first. This shows that the card counts the gauges that
    // still lack information and does not simply wait for the last one in the list.
    info(5, "second");
    ASSERT_TRUE(waitUntil([&] { return card->gauges[1]->name() == "second"; }));
    EXPECT_EQ(card->cardInfoComplete, 0);
    info(4, "first");
    ASSERT_TRUE(waitUntil([&] { return card->cardInfoComplete == 1; }));

    auto frame = [&](int address, int time) {
        unit.send(MESSAGE_GAUGE_FRAME, "csiffcisccciscc", 1, address, time, 100.5f, 20.0f, 1, 2, 3, 4, 0, 1,
                  2, 3, 4, 0);
    };
    frame(4, 1000);
    frame(9, 1000); // no such gauge: ignored
    unit.send(MESSAGE_GET_JOB, "S", "sync");
    ASSERT_TRUE(waitUntil([&] { return connection->job() == "sync"; }));
    // One gauge has a reading and the other has none. If the frame for address 9 had been counted,
    // the signal would have come here, one frame early.
    EXPECT_EQ(all.count(), 0);
    EXPECT_TRUE(card->gauges[0]->hasLastReading());
    frame(5, 1001);
    ASSERT_TRUE(waitUntil([&] { return all.count() == 1; }));
    // Only the heading line is compared. It names two columns for each gauge, in the order of the
    // card's list and not in the order the information arrived.
    EXPECT_EQ(connection->liveValuesCsv().section('\n', 0, 0),
              "DATETIME,first_PRESS,first_TEMP,second_PRESS,second_TEMP");

    // Outside live-values mode the console form drops frames.
    connection->liveValuesMode = false;
    frame(4, 2000);
    unit.send(MESSAGE_GET_JOB, "S", "sync2");
    ASSERT_TRUE(waitUntil([&] { return connection->job() == "sync2"; }));
    // The frame of time 2000 was dropped, so the reading of time 1000 is still the last one. The
    // marker before this line proves that the frame had been handled and was not just late.
    EXPECT_EQ(card->gauges[0]->lastTimestamp(), 1000);
    // The desktop form takes every frame.
    connection->consoleForms = false;
    frame(4, 3000);
    ASSERT_TRUE(waitUntil([&] { return card->gauges[0]->lastTimestamp() == 3000; }));
}

TEST_F(ConnectionTest, MalformedCardRepliesAreDroppedWithTheirLine)
{
    cardList({0x0B01});
    auto *card = static_cast<GaugeDriverCardController *>(connection->controllerForSlot(1));
    struct Case {
        int command;
        const char *line;
    };
    // Every command gets the same "ci" reply. Its first item is a valid slot, so the message
    // passes the slot check and reaches the card's own reader, where the format is found wrong.
    const Case cases[] = {
        {MESSAGE_GAUGE_FRAME, "MESSAGE_GAUGE_FRAME : BAD RETURN"},
        {MESSAGE_GET_GAUGE_INFO, "MESSAGE_GET_GAUGE_INFO : BAD RETURN"},
        {MESSAGE_GET_GAUGE_LIST_FOR_CARD, "MESSAGE_GET_GAUGE_LIST_FOR_CARD : BAD RETURN"},
        {MESSAGE_CARD_READ_FLASH, "MESSAGE_CARD_READ_FLASH : BAD RETURN"},
        {MESSAGE_GAUGEDRIVER_IDLE_LEVELS, "MESSAGE_GAUGEDRIVER_IDLE_LEVELS : BAD RETURN (format \"ci\")"},
    };
    for (const Case &c : cases) {
        DebugLines debug;
        unit.send(c.command, "ci", 1, 5);
        ASSERT_TRUE(waitUntil([&] { return debug.contains(c.line); })) << c.line;
    }
    // Five bad replies must not have left even a half-built gauge behind.
    EXPECT_TRUE(card->gauges.isEmpty());

    // A flash block whose length differs from its count emits nothing; the calibration
    // block is dumped with its magic.
    QSignalSpy flash(card, &GaugeDriverCardController::cardReadFlash);
    DebugLines debug;
    // One byte short of its own count, 173 against 174. The full block follows at once, and since
    // messages are handled in order, a flash count of exactly 1 shows that the short one emitted
    // nothing.
    unit.send(MESSAGE_CARD_READ_FLASH, "cisB", 1, 0xF0000, 174, QByteArray(173, '\0'));
    QByteArray block(174, '\0');
    // Stored with the lowest byte first: BA 34 AB 12 reads as 0x12AB34BA, the number in the debug
    // line.
    block[0] = char(0xBA), block[1] = char(0x34), block[2] = char(0xAB), block[3] = char(0x12);
    unit.send(MESSAGE_CARD_READ_FLASH, "cisB", 1, 0xF0000, 174, block);
    ASSERT_TRUE(waitUntil([&] { return flash.count() == 1; }));
    EXPECT_TRUE(debug.contains(" MAGIC 0x12AB34BA"));
    EXPECT_TRUE(debug.contains("SLOT 1 FLASH CONFIG : DONE"));
}

// A frame-data message short of its items is dropped with its line on the gauge line and on
// the MODBUS master alike: the gauge lists get no empty items in place of the gauge's own.
TEST_F(ConnectionTest, FrameDataItemsWithoutTheirBytesAreDroppedWithTheirLine)
{
    cardList({0x0B01, qint32(CardType::MODBUSMaster)});
    QSignalSpy items(connection.get(), &SCADAConnection::gaugeFrameDataItems);
    // The length has to be given, as the second of the three bytes is zero and would end a plain
    // text after one byte.
    const QByteArray serialized("\x01\x00\x02", 3);
    for (int slot : {1, 2}) {
        DebugLines debug;
        unit.send(MESSAGE_GAUGE_FRAME_DATA_ITEMS, "cs", slot, 33);
        ASSERT_TRUE(waitUntil([&] {
            return debug.contains(
                QStringLiteral("MESSAGE_GAUGE_FRAME_DATA_ITEMS : BAD RETURN (format \"cs\")"));
        })) << slot;
        // A good message follows the bad one in the same slot, so the count of 1 proves two
        // things: the bad one emitted nothing and did not stop the next.
        unit.send(MESSAGE_GAUGE_FRAME_DATA_ITEMS, "csB", slot, 33, serialized);
        ASSERT_TRUE(waitUntil([&] { return !items.isEmpty(); })) << slot;
        sync();
        ASSERT_EQ(items.count(), 1) << slot;
        EXPECT_EQ(items[0][0].toInt(), slot);
        EXPECT_EQ(items[0][2].toByteArray(), serialized);
        // Empties the spy for slot 2; without this its wait would end at once on slot 1's signal.
        items.clear();
    }
}

namespace
{
// Writes each callback into calls as a short text, so a test can compare the whole sequence at
// once. Q_OBJECT in a .cpp file needs the .moc include at the end of the file; without it the
// class does not link.
class ListingReceiver : public QObject
{
    Q_OBJECT
public:
    // Needed by listClose() when closeInClose is set, so a test that sets the flag has to set this
    // first.
    SCADAConnection *connection = nullptr;
    bool closeInClose = false;
    QStringList calls;
public slots:
    void listOpen(int id, int count) { calls << QStringLiteral("open %1 %2").arg(id).arg(count); }
    void listFile(int id, int index, QString file, int length, int, int)
    {
        calls << QStringLiteral("file %1 %2 %3 %4").arg(id).arg(index).arg(file).arg(length);
    }
    void listClose(int id)
    {
        calls << QStringLiteral("close %1").arg(id);
        // Closes the listing again from inside its own close callback. The connection must cope
        // with being called back while it is still delivering that very event.
        if (closeInClose)
            connection->closeDirectory(id);
    }
};

SCADAConnection::DirectoryListener listener(ListingReceiver &receiver)
{
    return SCADAConnection::directoryListener(&receiver, &ListingReceiver::listOpen,
                                              &ListingReceiver::listFile, &ListingReceiver::listClose);
}
} // namespace

TEST_F(ConnectionTest, ListingsWalkEveryEntryAndEndWithClose)
{
    ListingReceiver receiver;
    receiver.connection = connection.get();
    receiver.closeInClose = true;
    // Two listings are open at the same time and are answered in reverse order below. The path in
    // the reply, not the order, has to lead each answer to its request.
    const int full = connection->openDirectory(&receiver, listener(receiver), "/root/data/job1", "*");
    const int empty = connection->openDirectory(&receiver, listener(receiver), "/root/data/empty", "*");
    ASSERT_TRUE(unit.waitFor(MESSAGE_OPEN_DIRECTORY, 2));
    // The 9 is the unit's own number for the listing, which the later messages use; the receiver
    // sees only the id that openDirectory() returned. A count of 0 leads straight to the close,
    // without a request for an entry.
    unit.send(MESSAGE_OPEN_DIRECTORY, "Sii", "/root/data/empty", 9, 0);
    ASSERT_TRUE(unit.waitFor(MESSAGE_CLOSE_DIRECTORY));
    EXPECT_EQ(unit.last(MESSAGE_CLOSE_DIRECTORY)->parameterAsInt32(0), 9);
    unit.send(MESSAGE_CLOSE_DIRECTORY, "i", 9);
    unit.send(MESSAGE_OPEN_DIRECTORY, "Sii", "/root/data/job1", 5, 3);
    // Entries are fetched one at a time: request i + 1 is awaited before the reply to it is sent,
    // and its index has to be i. The lengths 0, 10 and 20 show in the recorded calls that no entry
    // was mixed up.
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(unit.waitFor(MESSAGE_GET_FILE_IN_DIR, i + 1));
        EXPECT_EQ(unit.last(MESSAGE_GET_FILE_IN_DIR)->parameterAsInt32(1), i);
        unit.send(MESSAGE_GET_FILE_IN_DIR, "iiSiii", 5, i, QByteArray("f") + QByteArray::number(i), 10 * i, 0,
                  0);
    }
    ASSERT_TRUE(unit.waitFor(MESSAGE_CLOSE_DIRECTORY, 2));
    unit.send(MESSAGE_CLOSE_DIRECTORY, "i", 5);
    // Two calls for the empty listing, five for the full one: an open, three files and a close.
    ASSERT_TRUE(waitUntil([&] { return receiver.calls.size() == 7; }));
    EXPECT_EQ(receiver.calls,
              (QStringList{QString("open %1 0").arg(empty), QString("close %1").arg(empty),
                           QString("open %1 3").arg(full), QString("file %1 0 f0 0").arg(full),
                           QString("file %1 1 f1 10").arg(full), QString("file %1 2 f2 20").arg(full),
                           QString("close %1").arg(full)}));
    EXPECT_TRUE(connection->directoryRequests().isEmpty());
    // The request is gone, so closing it again has nothing to do and returns false.
    EXPECT_FALSE(connection->closeDirectory(full));
}

TEST_F(ConnectionTest, TwoListingsOfOnePathTakeTheOpenRepliesInTurn)
{
    ListingReceiver receiver;
    receiver.connection = connection.get();
    const int first = connection->openDirectory(&receiver, listener(receiver), "/mmc", "*");
    const int second = connection->openDirectory(&receiver, listener(receiver), "/mmc", "*");
    ASSERT_TRUE(unit.waitFor(MESSAGE_OPEN_DIRECTORY, 2));
    // Equal paths cannot tell the two apart, so the older request gets the first reply. Only the
    // two opens are expected, because the unit does not answer the closes here.
    unit.send(MESSAGE_OPEN_DIRECTORY, "Sii", "/mmc", 1, 0);
    unit.send(MESSAGE_OPEN_DIRECTORY, "Sii", "/mmc", 2, 0);
    ASSERT_TRUE(waitUntil([&] { return receiver.calls.size() == 2; }));
    EXPECT_EQ(receiver.calls,
              (QStringList{QString("open %1 0").arg(first), QString("open %1 0").arg(second)}));
}

TEST_F(ConnectionTest, AClosedLinkDropsSendsAndDeletesTheCards)
{
    cardList({0x0B01});
    ASSERT_EQ(connection->cards().size(), 1);
    QSignalSpy closed(connection.get(), &SCADAConnection::connectionClosed);
    unit.close();
    ASSERT_TRUE(waitUntil([&] { return closed.count() == 1; }));
    EXPECT_FALSE(connection->isOpen);
    EXPECT_TRUE(connection->cards().isEmpty());
    DebugLines debug;
    // Sending on a closed link must be harmless for the caller: the message is dropped and a debug
    // line is written.
    LinkRequest::sendCommand(connection.get(), MESSAGE_GET_JOB);
    EXPECT_TRUE(debug.contains("ATTEMPTING TO SEND MESSAGE TO CLOSED CONNECTION"));
}

TEST_F(ConnectionTest, SlaveTypeTextsKeepEmptyPartsAndUndoEscapes)
{
    QSignalSpy types(connection.get(), &SCADAConnection::slaveTypeList);
    // In C++ spelling the first text is a||b\|c. The bars split it into "a", an empty part and
    // "b|c", where the backslash keeps the bar as a character. The second is x\\y||: the doubled
    // backslash becomes one, and two bars at the end give two empty parts. Dropping empty parts
    // would shift names against their neighbours.
    unit.send(MESSAGE_MODBUSMASTER_GET_SLAVE_TYPES, "SS", "a||b\\|c", "x\\\\y||");
    ASSERT_TRUE(waitUntil([&] { return types.count() == 1; }));
    EXPECT_EQ(types.at(0).at(0).toStringList(), (QStringList{"a", "", "b|c"}));
    EXPECT_EQ(types.at(0).at(1).toStringList(), (QStringList{"x\\y", "", ""}));
}

TEST_F(ConnectionTest, WhatTheUnitSendsInBulkIsCappedWithOneDebugLinePerKind)
{
    logIn("v3.32");
    // Lives through the whole test, so each filter below counts the lines of all messages of its
    // kind. 300 notifications are too many, yet one line is expected.
    DebugLines debug;
    QSignalSpy added(connection.get(), &SCADAConnection::notificationAdded);
    // New notifications past the cap, updates of kept ones still taken.
    for (int i = 0; i < SCADAConnection::MaxNotifications + 300; ++i)
        unit.send(MESSAGE_NOTIFICATION, "iiiSSiii", 7, i, 100, "note", "N", 0, 10, 1);
    // Number 3 is already in the full list, so this is an update and the cap does not apply to it.
    // The count of added signals must not grow.
    unit.send(MESSAGE_NOTIFICATION, "iiiSSiii", 7, 3, 100, "changed", "N", 0, 10, 1);
    sync();
    EXPECT_EQ(connection->notifications().size(), SCADAConnection::MaxNotifications);
    EXPECT_EQ(added.count(), SCADAConnection::MaxNotifications);
    EXPECT_EQ(connection->notifications().at(3).text(), "changed");
    EXPECT_EQ(debug.lines.filter(QStringLiteral("MESSAGE_NOTIFICATION : more than")).size(), 1);

    // Named properties: the first ones kept, the others dropped (and no file written for them).
    for (int i = 0; i < SCADAConnection::MaxProperties + 20; ++i)
        unit.send(MESSAGE_GET_SYSTEM_PROPERTY, "SB", QStringLiteral("p%1").arg(i).toLatin1().constData(),
                  QByteArray("v"));
    sync();
    EXPECT_EQ(connection->property(QStringLiteral("p0")), QByteArray("v"));
    EXPECT_TRUE(
        connection->property(QStringLiteral("p%1").arg(SCADAConnection::MaxProperties + 5)).isEmpty());
    EXPECT_EQ(debug.lines.filter(QStringLiteral("MESSAGE_GET_SYSTEM_PROPERTY : more than")).size(), 1);
    // An upper bound only: a file for a dropped property would push the number above it.
    EXPECT_LE(QDir(dir.path() + QStringLiteral("/SN_SN7/properties")).entryList(QDir::Files).size(),
              SCADAConnection::MaxProperties);

    // A gauge list longer than a card keeps.
    cardList({0x0B01});
    std::vector<qint32> addresses;
    for (int i = 0; i < 3000; ++i)
        addresses.push_back(i);
    unit.send(MESSAGE_GET_GAUGE_LIST_FOR_CARD, "cA", 1, addresses);
    sync();
    auto *line = static_cast<GenericGaugeCardController *>(connection->controllerForSlot(1));
    ASSERT_NE(line, nullptr);
    // The list is cut to the cap and not refused as a whole, so the first gauges stay usable.
    EXPECT_EQ(line->gauges.size(), GenericGaugeCardController::MaxGauges);
    EXPECT_EQ(
        debug.lines.filter(QStringLiteral("MESSAGE_GET_GAUGE_LIST_FOR_CARD : slot 1 lists more than")).size(),
        1);
}

// The unit sends a notification count only as the answer to the login's question: one more
// asks for nothing (64 requests each would pile up unsent before a peer that does not read).
TEST_F(ConnectionTest, ANotificationCountNobodyAskedForAsksForNothing)
{
    logIn("v3.32");
    ASSERT_TRUE(unit.waitFor(MESSAGE_GET_NETWORK_SETTINGS)); // the login's last question has arrived
    ASSERT_EQ(unit.count(MESSAGE_GET_NOTIFICATIONS), 1);
    // Hides the fixture's member of the same name. Here it is a number of notification requests,
    // not a position in the received messages.
    const int before = unit.count(MESSAGE_NOTIFICATION);
    unit.send(MESSAGE_GET_NOTIFICATIONS, "i", 2);
    // The first count answers the login's question and is used up by this: two records are asked
    // for.
    ASSERT_TRUE(unit.waitFor(MESSAGE_NOTIFICATION, before + 2));
    // If each of these counted, 50 * 64 = 3200 further requests would follow.
    for (int i = 0; i < 50; ++i)
        unit.send(MESSAGE_GET_NOTIFICATIONS, "i", 64);
    sync();
    settle(100);
    EXPECT_EQ(unit.count(MESSAGE_NOTIFICATION), before + 2);
}

TEST_F(ConnectionTest, RepliesOfTheWrongFormatAreDroppedWithTheirCommandName)
{
    logIn("v3.32");
    const QByteArray x("x");
    // Each pair is a function that sends one reply in a wrong format and the beginning of the
    // debug line expected for it. The line for the user's right is spelled MESSAGE_GET_AUTH,
    // unlike the constant, so a search for one does not find the other.
    const std::pair<std::function<void()>, const char *> cases[] = {
        {[&] { unit.send(MESSAGE_DEBUG_TEXT, "S", "x"); }, "MESSAGE_DEBUG_TEXT : BAD RETURN"},
        {[&] { unit.send(MESSAGE_DEBUG_MESSAGE, "SS", "x", "x"); }, "MESSAGE_DEBUG_MESSAGE : BAD RETURN"},
        {[&] { unit.sendBare(MESSAGE_LOGIN_RESPONSE); }, "MESSAGE_LOGIN_RESPONSE : BAD RETURN"},
        {[&] { unit.send(MESSAGE_CHECK_LOGIN_REQUIRED, "i", 0); },
         "MESSAGE_CHECK_LOGIN_REQUIRED : BAD RETURN"},
        {[&] { unit.send(MESSAGE_GET_JOB_LIST, "i", 0); }, "MESSAGE_GET_JOB_LIST : BAD RETURN"},
        {[&] { unit.send(MESSAGE_INTERACTIVE_LAUNCH, "S", "x"); }, "MESSAGE_INTERACTIVE_LAUNCH : BAD RETURN"},
        {[&] { unit.sendBare(MESSAGE_INTERACTIVE_CLOSE); }, "MESSAGE_INTERACTIVE_CLOSE : BAD RETURN"},
        {[&] { unit.send(MESSAGE_INTERACTIVE_OUTPUT, "iB", 1, x); },
         "MESSAGE_INTERACTIVE_OUTPUT : BAD RETURN"},
        {[&] { unit.send(MESASGE_GET_AUTH, "S", "x"); }, "MESSAGE_GET_AUTH : BAD RETURN"},
        {[&] { unit.send(MESSAGE_GET_NOTIFICATIONS, "c", 3); }, "MESSAGE_GET_NOTIFICATIONS : BAD RETURN"},
        {[&] { unit.send(MESSAGE_NOTIFICATION, "iiiSS", 1, 1, 1, "x", "x"); },
         "MESSAGE_NOTIFICATION : BAD RETURN"},
        {[&] { unit.send(MESSAGE_NOTIFICATION_DELETED, "i", 1); },
         "MESSAGE_NOTIFICATION_DELETED : BAD RETURN"},
    };
    QSignalSpy launch(connection.get(), &SCADAConnection::interactiveLaunch);
    QSignalSpy auth(connection.get(), &SCADAConnection::authResponse);
    QSignalSpy jobs(connection.get(), &SCADAConnection::jobList);
    QSignalSpy failed(connection.get(), &SCADAConnection::loginFailed);
    for (const auto &c : cases) {
        // New for each case, so a line from an earlier case cannot satisfy a later one.
        DebugLines debug;
        c.first();
        sync();
        EXPECT_TRUE(debug.contains(QLatin1String(c.second))) << c.second;
    }
    // The four counts are added up, as each has to be 0. A bare login reply in particular must not
    // be taken for a failed login.
    EXPECT_EQ(launch.count() + auth.count() + jobs.count() + failed.count(), 0);
    EXPECT_TRUE(connection->notifications().isEmpty());
}

TEST(DebugMessageText, TellsAWholeMessageAndRefusesEveryDamagedOne)
{
    Message inner;
    ASSERT_TRUE(inner.construct(MESSAGE_GAUGE_FRAME, "cs", 2, 33));
    const QByteArray whole = inner.frame();
    // Copied before the change, so whole stays intact for the other cases. Flipping the lowest bit
    // of the last byte keeps the length right and spoils only the sum.
    QByteArray badSum = whole;
    badSum[badSum.size() - 1] = char(badSum.at(badSum.size() - 1) ^ 0x01);
    struct Case {
        const char *name;
        QByteArray bytes;
        QString text;
    };
    // Damage of any kind gives the same sentence with the number of bytes at hand. The whole
    // message shows 8704, which is 0x2200 in decimal. In the last case the length says 0xFFFF =
    // 65535 while four bytes are there, so it has to be checked before anything is read by it.
    const Case cases[] = {
        {"whole", whole, QStringLiteral("message command 8704 length %1").arg(whole.size())},
        {"empty", QByteArray(), QStringLiteral("undecodable message of 0 bytes")},
        {"cut short", whole.left(whole.size() - 1),
         QStringLiteral("undecodable message of %1 bytes").arg(whole.size() - 1)},
        {"bad sum", badSum, QStringLiteral("undecodable message of %1 bytes").arg(whole.size())},
        {"length beyond the bytes", QByteArray("\xff\xff\x00\x22", 4),
         QStringLiteral("undecodable message of 4 bytes")},
    };
    for (const Case &c : cases)
        EXPECT_EQ(DebugMessageText::describe(c.bytes), c.text) << c.name;
}

TEST_F(ConnectionTest, TheLoginCompletesOncePerLink)
{
    logIn("v3.32");
    // The first login's card list request is on its way; count from its arrival.
    ASSERT_TRUE(unit.waitFor(MESSAGE_GET_CARD_LIST));
    // Made after the first login is complete, so any signal it counts would be a second one.
    QSignalSpy complete(connection.get(), &SCADAConnection::loginComplete);
    const int cardLists = unit.count(MESSAGE_GET_CARD_LIST);
    // Both ways to complete a login are tried again: the answer that none is needed, and an
    // accepted password. Either one would ask for the card list a second time if the link did not
    // remember that it is logged in.
    unit.send(MESSAGE_CHECK_LOGIN_REQUIRED, "c", 0);
    unit.send(MESSAGE_LOGIN_RESPONSE, "c", 1);
    sync();
    EXPECT_EQ(complete.count(), 0);
    EXPECT_EQ(unit.count(MESSAGE_GET_CARD_LIST), cardLists);
}

#include "ConnectionTest.moc"
