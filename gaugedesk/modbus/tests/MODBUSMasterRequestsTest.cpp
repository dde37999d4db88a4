// The MODBUS pages' requests as the unit receives them: the master card's commands with the
// card's slot first, the connection's MODBUS requests, and requests that cannot be built.
#include "ConnectedUnit.h"

#include "LinkConstants.h"
#include "MODBUSMasterCardController.h"
#include "MODBUSMasterRequests.h"

#include <gtest/gtest.h>

#include <functional>

namespace
{
// Slots count from 1 here: slot 5 is filled through index 4 of the card list, and 5 itself is the
// value expected as the first parameter.
constexpr int Slot = 5;

// Gives the string parameter as raw bytes, so the comparisons also pin down the encoding: a
// Latin-1 "ü" must arrive as the single byte FC.
QByteArray text(const Message *m, int i)
{
    return QByteArray(m->parameterAsString(i));
}

class MODBUSMasterRequestsTest : public ConnectedUnitTest
{
protected:
    // A fatal failure in here makes gtest skip the test body, so the tests can use the card
    // without checking it again.
    void SetUp() override
    {
        ConnectedUnitTest::SetUp();
        // A card's position in the list decides its slot. The first four entries stay 0 and only
        // the last one is the master card.
        std::vector<qint32> types(Slot, 0);
        types[Slot - 1] = qint32(CardType::MODBUSMaster);
        cardList(types);
        // The cast gives null when the slot's controller is of another class, which the assertion
        // below turns into a failure of the set-up.
        card = dynamic_cast<MODBUSMasterCardController *>(connection->controllerForSlot(Slot));
        ASSERT_NE(card, nullptr);
    }
    // What the unit received from index from on, once a request that does go out has come
    // after it (it is left off).
    std::vector<int> receivedUntilMarker(size_t from)
    {
        // Counted before the request goes out, so a marker from an earlier call cannot end the
        // wait: with two already received, it waits for the third.
        const int markers = unit.count(MESSAGE_GET_TEMPERATURE_STD_MAX);
        connection->requestTemperatureStdMax();
        EXPECT_TRUE(unit.waitFor(MESSAGE_GET_TEMPERATURE_STD_MAX, markers + 1));
        // The marker was requested last, so whatever the tested calls sent stands before it.
        // Taking the list only after the wait is what makes an empty result mean that nothing was
        // sent.
        std::vector<int> sent = unit.commands(from);
        sent.pop_back();
        return sent;
    }

    // Borrowed from the connection, so the fixture does not delete it.
    MODBUSMasterCardController *card = nullptr;
};

// Sends one request at a time and waits for one more message of its command, then checks the
// format, the slot and finally the values behind the slot.
TEST_F(MODBUSMasterRequestsTest, EachRequestGoesOutWithItsCommandFormatAndValues)
{
    using namespace MODBUSMasterRequests;
    // The explicit length keeps the zero byte in the middle. Built from the bare literal, the
    // array would end after its first byte.
    const QByteArray settings("\x01\x00\xFF", 3);
    struct Case {
        const char *name;
        // Gets both the card and the connection because reading registers goes through the
        // connection and the other requests through the card. The lambdas leave the one they do
        // not need unnamed.
        std::function<bool(MODBUSMasterCardController *, SCADAConnection *)> send;
        int command;
        // One letter for each parameter, the slot's "c" included. The checks read c as 8 bits, s
        // as 16 bits, f as a float, S as text and B as bytes.
        const char *format;
        std::function<void(const Message *)> check; // the values after the slot
    };
    // Addresses above 127 come back negative from a signed byte: 254 reads as -2, hence the cast
    // to quint8 in the removal case. A null check means that the slot is the only value sent.
    const Case cases[] = {
        {"slave list", [](auto *c, auto *) { return requestSlaveList(c); },
         MESSAGE_MODBUSMASTER_GET_SLAVE_LIST, "c", nullptr},
        {"gauge list", [](auto *c, auto *) { return requestGaugeList(c); }, MESSAGE_GET_GAUGE_LIST_FOR_CARD,
         "c", nullptr},
        {"add slave, type name Latin-1",
         [](auto *c, auto *) { return addSlave(c, 17, QStringLiteral("zirudü")); },
         MESSAGE_MODBUSMASTER_ADD_SLAVE, "ccS",
         [](const Message *m) {
             EXPECT_EQ(m->parameterAsInt8(1), 17);
             // One byte for the "ü"; UTF-8 would have sent the two bytes C3 BC.
             EXPECT_EQ(text(m, 2), "zirud\xFC");
         }},
        {"remove slave", [](auto *c, auto *) { return removeSlave(c, 254); },
         MESSAGE_MODBUSMASTER_REMOVE_SLAVE, "cc",
         [](const Message *m) { EXPECT_EQ(quint8(m->parameterAsInt8(1)), 254); }},
        {"slave settings of the address's low byte",
         [](auto *c, auto *) { return requestSlaveSettings(c, 0x311); },
         MESSAGE_MODBUSMASTER_GET_SLAVE_SETTINGS, "cc",
         [](const Message *m) { EXPECT_EQ(m->parameterAsInt8(1), 0x11); }},
        {"set slave settings",
         [settings](auto *c, auto *) { return setSlaveSettings(c, 0x211, 24.5f, settings); },
         MESSAGE_MODBUSMASTER_SET_SLAVE_SETTINGS, "ccfB",
         [settings](const Message *m) {
             // The slave's address is one byte on the wire, so 0x211 loses its high byte and
             // arrives as 0x11.
             EXPECT_EQ(m->parameterAsInt8(1), 0x11);
             EXPECT_FLOAT_EQ(m->parameterAsFloat(2), 24.5f);
             // Equality over three bytes shows that the zero byte did not cut the values short.
             EXPECT_EQ(m->parameterAsByteArray(3), settings);
         }},
        {"slave type config",
         [](auto *c, auto *) { return requestSlaveTypeConfig(c, QStringLiteral("bigfloats")); },
         MESSAGE_MODBUSMASTER_GET_SLAVE_TYPE_CONFIG, "cS",
         [](const Message *m) { EXPECT_EQ(text(m, 1), "bigfloats"); }},
        {"gauge info", [](auto *c, auto *) { return c->requestGaugeInfo(0x711); }, MESSAGE_GET_GAUGE_INFO,
         "cs", [](const Message *m) { EXPECT_EQ(m->parameterAsInt16(1), 0x711); }},
        {"delete gauge, confirmed", [](auto *c, auto *) { return c->deleteGauge(0x111); },
         MESSAGE_DELETE_GAUGE, "csS",
         [](const Message *m) {
             // Gauge addresses travel as 16 bits, so 0x111 arrives whole, unlike the slave
             // addresses above.
             EXPECT_EQ(m->parameterAsInt16(1), 0x111);
             // The caller passes only the address; deleteGauge adds the confirmation text itself.
             EXPECT_EQ(text(m, 2), LinkConstants::DeleteGaugeConfirmation);
         }},
        {"read calibration", [](auto *c, auto *) { return readCalibration(c, 0x11); },
         MESSAGE_MODBUSMASTER_READ_CAL, "cs",
         [](const Message *m) { EXPECT_EQ(m->parameterAsInt16(1), 0x11); }},
        {"write calibration",
         [](auto *c, auto *) {
             return writeCalibration(c, 0x11, QStringLiteral("P 1.5"), QStringLiteral("T °C"));
         },
         MESSAGE_MODBUSMASTER_WRITE_CAL, "csSS",
         [](const Message *m) {
             EXPECT_EQ(m->parameterAsInt16(1), 0x11);
             EXPECT_EQ(text(m, 2), "P 1.5");
             // The literal is split because a hex escape takes in as many hex digits as follow,
             // and "C" is one of them.
             EXPECT_EQ(text(m, 3), "T \xB0"
                                   "C");
         }},
        {"save configuration", [](auto *c, auto *) { return c->saveConfiguration(); },
         MESSAGE_SAVE_CONFIGURATION, "c", nullptr},
        {"clear error counts", [](auto *c, auto *) { return c->clearGaugeErrorCounts(); },
         MESSAGE_CLEAR_GAUGE_ERROR_COUNTS, "c", nullptr},
        {"read registers", [](auto *, auto *u) { return readRegisters(u, Slot, 17, 4, 0, 2); },
         MESSAGE_MODBUSMASTER_READ_REGISTERS, "cccss",
         [](const Message *m) {
             EXPECT_EQ(m->parameterAsInt8(1), 17);
             EXPECT_EQ(m->parameterAsInt8(2), 4);
             EXPECT_EQ(m->parameterAsInt16(3), 0);
             EXPECT_EQ(m->parameterAsInt16(4), 2);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The unit may already have received this command, so the wait is for one more than the
        // present count.
        const int before = unit.count(c.command);
        EXPECT_TRUE(c.send(card, connection.get()));
        ASSERT_TRUE(unit.waitFor(c.command, before + 1));
        const Message *m = unit.last(c.command);
        EXPECT_STREQ(m->formatString(), c.format);
        EXPECT_EQ(m->parameterAsInt8(0), Slot);
        // Calling an empty std::function throws, so cases without further values have to be
        // skipped.
        if (c.check)
            c.check(m);
    }
}

// Unlike the test above, this one compares the complete list of commands sent, so an extra or
// repeated message fails it too.
TEST_F(MODBUSMasterRequestsTest, TheConnectionsMODBUSRequestsGoOutWithTheirValues)
{
    struct Case {
        const char *name;
        std::function<bool(SCADAConnection *)> send;
        std::vector<int> commands;
        const char *format; // of the first command
        std::function<void(const Message *)> check;
    };
    const Case cases[] = {
        {"restart the TCP server",
         [](SCADAConnection *c) { return c->restartMODBUSProcess(-1); },
         {MESSAGE_RESTART_MODBUS_PROCESS},
         "i",
         [](const Message *m) { EXPECT_EQ(m->parameterAsInt32(0), -1); }},
        {"subscribe",
         [](SCADAConnection *c) { return c->subscribeSerialLog(3, true); },
         {MESSAGE_SERIAL_LOG_SUBSCRIBE},
         "cc",
         [](const Message *m) {
             EXPECT_EQ(m->parameterAsInt8(0), 3);
             EXPECT_EQ(m->parameterAsInt8(1), 1);
         }},
        {"unsubscribe",
         [](SCADAConnection *c) { return c->subscribeSerialLog(3, false); },
         {MESSAGE_SERIAL_LOG_SUBSCRIBE},
         "cc",
         [](const Message *m) { EXPECT_EQ(m->parameterAsInt8(1), 0); }},
        {"slave types",
         [](SCADAConnection *c) { return c->requestSlaveTypes(); },
         {MESSAGE_MODBUSMASTER_GET_SLAVE_TYPES},
         "",
         nullptr},
        {"reload slave types",
         [](SCADAConnection *c) { return c->reloadSlaveTypes(); },
         {MESSAGE_MODBUSMASTER_RELOAD_SLAVE_TYPES},
         "",
         nullptr},
        {"remove a slave type: its file, then the reload",
         [](SCADAConnection *c) {
             // The order matters: the types are to be read again only once the file is gone. The
             // list of commands fixes both the order and the number of messages.
             return c->removeSlaveType(QStringLiteral("/root/config/slavetypes/x.xml"));
         },
         {MESSAGE_FILE_DELETE, MESSAGE_MODBUSMASTER_RELOAD_SLAVE_TYPES},
         "S",
         [](const Message *m) { EXPECT_EQ(text(m, 0), "/root/config/slavetypes/x.xml"); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The index at which the next message will be stored, and so the place of this case's
        // first command.
        const size_t from = unit.received.size();
        EXPECT_TRUE(c.send(connection.get()));
        EXPECT_EQ(receivedUntilMarker(from), c.commands);
        // Stops before the index below could run past the end when nothing arrived.
        ASSERT_GT(unit.received.size(), from);
        const Message *m = unit.received[from].get();
        EXPECT_STREQ(m->formatString(), c.format);
        if (c.check)
            c.check(m);
    }
}

// Two kinds of failure are covered: data too long for a message, and numbers too large for their
// parameter, such as register 70000 in 16 bits or port 300 in a signed byte.
TEST_F(MODBUSMasterRequestsTest, ARequestThatCannotBeBuiltIsLoggedAndNothingGoesOut)
{
    using namespace MODBUSMasterRequests;
    const QString tooLong(70000, QLatin1Char('x')); // more than one message holds
    struct Case {
        const char *name;
        std::function<bool()> send;
        // Only a part of the logged line, so cases that stop at the opening bracket leave the
        // description open.
        const char *logged;
    };
    const Case cases[] = {
        {"a slave type name", [&] { return addSlave(card, 17, tooLong); }, "Command 0x2414 ("},
        {"calibration texts", [&] { return writeCalibration(card, 0x11, tooLong, QStringLiteral("T")); },
         "Command 0x2411 (a MODBUS slave's calibration) could not be built"},
        {"a slave type's configuration", [&] { return requestSlaveTypeConfig(card, tooLong); },
         "Command 0x241d ("},
        {"settings values", [&] { return setSlaveSettings(card, 17, 1.0f, QByteArray(70000, '\1')); },
         "Command 0x241a ("},
        {"a register past the 16-bit numbering",
         [&] { return readRegisters(connection.get(), Slot, 17, 3, 70000, 1); },
         "Command 0x241f (a MODBUS request to a slave) could not be built"},
        {"a slave type's file: neither the delete nor the reload",
         [&] { return connection->removeSlaveType(QStringLiteral("/root/config/slavetypes/") + tooLong); },
         "Command 0x1410 (the deletion of a unit file) could not be built"},
        {"a port past a signed byte", [&] { return connection->subscribeSerialLog(300, true); },
         "Command 0x1240 ("},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Made anew for each case, so that a line logged by an earlier one cannot satisfy the
        // check.
        DebugLines debug;
        const size_t from = unit.received.size();
        EXPECT_FALSE(c.send());
        EXPECT_TRUE(debug.contains(QLatin1String(c.logged)))
            << debug.lines.join(QLatin1Char('\n')).toStdString();
        // The marker still arrives, so the refused request has not blocked the connection for
        // those after it. For the slave type's file this also shows that a failed delete holds
        // back the reload.
        EXPECT_EQ(receivedUntilMarker(from), std::vector<int>{});
    }
}

TEST_F(MODBUSMasterRequestsTest, WithoutACardNothingIsSent)
{
    using namespace MODBUSMasterRequests;
    // One index serves the four calls, so the last line checks them together.
    const size_t from = unit.received.size();
    EXPECT_FALSE(requestSlaveList(nullptr));
    EXPECT_FALSE(addSlave(nullptr, 17, QStringLiteral("bigfloats")));
    EXPECT_FALSE(removeSlave(nullptr, 0x11));
    // Here the null pointer is the connection, not the card; the slot is passed as a plain number.
    EXPECT_FALSE(readRegisters(nullptr, Slot, 17, 3, 0, 1));
    EXPECT_EQ(receivedUntilMarker(from), std::vector<int>{});
}
} // namespace
