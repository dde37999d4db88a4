// The MODBUS master card and its slaves against a scripted port process: slave lists, bus
// order, time-outs, readings reaching the gauges, settings and register reads, removal.
#include "ScadaTestSupport.h"

#include "RecordingClientLink.h"

#include "cards/CardProcessLink.h"
#include "gauges/Gauge.h"
#include "gauges/GaugeManager.h"
#include "modbus/MODBUSManager.h"
#include "modbus/MODBUSMaster.h"
#include "modbus/MODBUSMasterSlave.h"
#include "modbus/MODBUSProcess.h"

#include "StorageManager.h"

#include "DayFileRecords.h"
#include "LinkCommandTable.h"
#include "MODBUSMasterSlaveType.h"
#include "Message.h"
#include "MnemonicManager.h"

#include <QDir>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <gtest/gtest.h>

namespace
{

// drained() expects each message on port Slot - 8, so slot 10 goes with port 2. A card in another
// slot would need another port in the port files below.
constexpr int Slot = 10; // the serial master of port 2

// Puts one enabled master card in a system that runs on a hand-driven clock. What the card sends
// to the port process is caught in toProcess, what goes through the desktop sender lands in
// fromDecoder, and its broadcasts collect in desktops. A test plays the process by passing replies
// to answer() and lets time pass with turn().
class MODBUSMasterTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The type file has to be on disk before updateSlaveTypes() runs, because slaves are added
        // by type name and a name that is not known is refused.
        const QString folder = fixture.root.path() + QStringLiteral("/root/config/slavetypes");
        QDir().mkpath(folder);
        MODBUSMasterSlaveType hub;
        hub.setName(QStringLiteral("hub"));
        hub.setScript(QStringLiteral("int takeReadings() { return 1; }"));
        hub.setFlag(MODBUSMasterSlaveType::CanSetLineVoltage, true);
        ASSERT_TRUE(hub.save(folder + QStringLiteral("/hub.xml")));
        // The job name given here becomes part of the day file path, which the line record test
        // reads back under /root/data/Job.
        fixture.system->adoptStorageManager(
            new StorageManager([] { return QStringLiteral("Job"); }, fixture.clock));
        fixture.system->updateSlaveTypes();
        // Repeats until no work is left, so that the hub type is known before a test adds its
        // first slave.
        while (fixture.system->checkSlaveTypes()) {
        }
        CardProcessLink::setPortSender([this](int port, const Message &message) {
            toProcess.append({port, message});
            return 1;
        });
        CardProcessLink::setDesktopSender([this](const Message &message) {
            fromDecoder.append(message);
            return 1;
        });
        // The client link is set before the card joins the system, so that desktops records
        // broadcasts from the first one on. The fixture keeps a plain pointer and does not delete
        // the card itself.
        card = new MODBUSMaster(Slot, fixture.system.get());
        card->setClientLink(&desktops);
        card->setEnabled(true);
        fixture.system->appendCard(card);
        fixture.system->enterCardInTable(card);
    }
    void TearDown() override
    {
        // The senders are static and their lambdas capture this fixture. Left in place, they would
        // point at a destroyed object once the test is over.
        CardProcessLink::setPortSender(nullptr);
        CardProcessLink::setDesktopSender(nullptr);
    }
    // The clock moves first and then exactly one slice runs, however long the step is. A time-out
    // that falls within the step is therefore seen by that single slice.
    void turn(qint64 milliseconds = 100)
    {
        fixture.clock.advance(milliseconds);
        fixture.system->runSlice();
    }
    // What went to the process since the last call, as "command:address" words.
    QStringList drained()
    {
        QStringList words;
        for (const auto &sent : toProcess) {
            // A message on another port would mean that the card reached a different process.
            EXPECT_EQ(sent.first, Slot - 8);
            // The address travels as a signed byte, so 200 would read as -56 without the cast.
            words << QStringLiteral("%1:%2")
                         .arg(sent.second.command())
                         .arg(quint8(sent.second.parameterAsInt8(0)));
        }
        // Emptying the list makes each call cover just the time since the one before. Tests that
        // look into toProcess must do so before they call this.
        toProcess.clear();
        return words;
    }
    // Builds the reply the process would send and hands it straight to the card. For "csff", a is
    // the gauge index and the two values are b and b + 1, so b = 1000 gives 1000 and 1001. The
    // last branch serves "cc", where a is sent as a small integer.
    void answer(int command, const char *format, int address, float a = 0, float b = 0)
    {
        Message reply;
        if (std::strcmp(format, "csff") == 0)
            ASSERT_TRUE(reply.construct(command, format, address, int(a), b, b + 1));
        else if (std::strcmp(format, "cff") == 0)
            ASSERT_TRUE(reply.construct(command, format, address, a, b));
        else if (std::strcmp(format, "cs") == 0)
            ASSERT_TRUE(reply.construct(command, format, address, int(a)));
        else
            ASSERT_TRUE(reply.construct(command, format, address, int(a)));
        card->handleModbusMessage(reply);
    }
    // Returns the addresses in the order they were broadcast. They are read as signed bytes on
    // purpose, because a refused request is announced with the negated address, such as -12.
    QList<int> broadcastAddresses(int command)
    {
        QList<int> found;
        for (const Message &m : desktops.withCommand(command))
            found << m.parameterAsInt8(1);
        return found;
    }

    SystemFixture fixture{100000}; // a unit up for a while: every request is due at first
    RecordingClientLink desktops;
    // Pairs of port number and message, in sending order.
    QList<QPair<int, Message>> toProcess;
    QList<Message> fromDecoder;
    MODBUSMaster *card = nullptr;
};

} // namespace

TEST_F(MODBUSMasterTest, SlavesAreKeptInAddressOrderAndTheProcessLearnsEachAtOnce)
{
    for (int address : {30, 5, 12})
        card->addSlave(address, QStringLiteral("hub"));
    // A second slave at an address in use and a slave of an unknown type are both refused. Each
    // shows up below as a negated address in the broadcasts, and the process hears nothing of
    // either.
    card->addSlave(12, QStringLiteral("hub"));
    card->addSlave(7, QStringLiteral("nothing"));
    QList<int> order;
    for (const MODBUSMasterSlave *slave : card->slaveList())
        order << slave->address();
    EXPECT_EQ(order, (QList<int>{5, 12, 30}));
    EXPECT_EQ(broadcastAddresses(MESSAGE_MODBUSMASTER_ADD_SLAVE), (QList<int>{30, 5, 12, -12, -7}));
    // The process is told in the order of adding, while the list above is sorted by address.
    EXPECT_EQ(drained(), (QStringList{"140:30", "140:5", "140:12"}));

    QList<int> indexes;
    for (int address : {5, 12, 30})
        indexes << card->gaugeManager()->gaugeAtAddress(address)->gaugeIndex();
    // Gauge indexes follow the slave addresses and not the order of adding: the slave at 30 came
    // first, yet its gauge ends up with index 2.
    EXPECT_EQ(indexes, (QList<int>{0, 1, 2}));
    EXPECT_EQ(card->gaugeManager()->gaugeAtAddress(12)->name(), QStringLiteral("MODBUS-12-1"));

    // A restarted process asks again and hears every slave in address order.
    Message ask;
    ASSERT_TRUE(ask.construct(150, ""));
    card->handleModbusMessage(ask);
    ASSERT_EQ(toProcess.size(), 3);
    MODBUSMasterSlaveType sent;
    // Parameter 1 carries the whole serialized type, script included, so the process needs no
    // access to the type file. This has to be checked before drained() empties the list.
    ASSERT_TRUE(sent.deserialize(toProcess[0].second.parameterAsByteArray(1)));
    EXPECT_EQ(sent.name(), QStringLiteral("hub"));
    EXPECT_EQ(sent.script(), QStringLiteral("int takeReadings() { return 1; }"));
    EXPECT_EQ(drained(), (QStringList{"140:5", "140:12", "140:30"}));
}

// The port process asks for its slaves once, before it answers a keepalive; when that request
// was lost (sent before scada listened), the first keepalive answer brings the list.
TEST_F(MODBUSMasterTest, TheProcessHearsItsSlavesOnceWhetherOrNotItsRequestArrived)
{
    for (int address : {12, 5})
        card->addSlave(address, QStringLiteral("hub"));
    // Throws away the messages that adding the slaves caused, so that what follows comes from the
    // process objects alone.
    drained();
    Message keepalive, ask;
    ASSERT_TRUE(keepalive.construct(0, "i", 4321));
    ASSERT_TRUE(ask.construct(150, ""));
    // Port 2 is what ties these process objects to the card in slot 10.
    const QString portFile = QStringLiteral("<process><type>linepoller</type><port>2</port></process>");
    MODBUSManager manager(nullptr);
    {
        // Each block uses a new process object, because the object remembers whether its slave
        // list has already gone out.
        MODBUSProcess lost(1, &manager);
        lost.prepare(portFile);
        lost.processMessage(keepalive);
        EXPECT_EQ(drained(), (QStringList{"140:5", "140:12"}));
        // The first keepalive has delivered the list, so a second one must not send it again.
        lost.processMessage(keepalive);
        EXPECT_EQ(drained(), QStringList());
        lost.processMessage(ask); // a request is still answered
        EXPECT_EQ(drained(), (QStringList{"140:5", "140:12"}));
    }
    {
        MODBUSProcess asked(2, &manager);
        asked.prepare(portFile);
        // Here the request comes first and counts as the delivery, which is why the keepalive
        // after it stays without effect.
        asked.processMessage(ask);
        EXPECT_EQ(drained(), (QStringList{"140:5", "140:12"}));
        asked.processMessage(keepalive);
        EXPECT_EQ(drained(), QStringList());
    }
    {
        // Other port programs have no slave list.
        MODBUSProcess server(3, &manager);
        // The port is the same, so the master card with its two slaves is still there. It is the
        // type that keeps the list from being sent.
        server.prepare(QStringLiteral("<process><type>RTU</type><port>2</port></process>"));
        server.processMessage(keepalive);
        EXPECT_EQ(drained(), QStringList());
    }
}

TEST_F(MODBUSMasterTest, OneSlaveTalksAtATimeAndReadingsReachTheGauges)
{
    card->addSlave(5, QStringLiteral("hub"));
    card->addSlave(12, QStringLiteral("hub"));
    MODBUSMasterSlave *five = card->findSlaveForSlaveAddress(5);
    // The address of a gauge holds its index in the high byte and the slave address in the low
    // byte: index 1 on slave 5 gives 0x105.
    ASSERT_TRUE(five->addGauge(1)); // a second gauge at index 1
    // Renumbering places the second gauge of slave 5 ahead of the one on slave 12, so its readings
    // appear under G2P further down.
    card->sortMODBUSMasterSlavesAndRenumberGauges();
    drained();

    turn();
    EXPECT_EQ(drained(), QStringList{"180:5"}); // line data first; 12 waits
    EXPECT_EQ(card->busOwner(), five);
    // Both slaves were due in the same slice. One got the bus and the other stays queued until the
    // bus is free.
    EXPECT_EQ(card->busQueue().size(), 1);
    // With a request still unanswered, a further slice must not send another one.
    turn();
    EXPECT_TRUE(drained().isEmpty());

    answer(180, "cff", 5, 24.5f, 0.012f);
    EXPECT_EQ(five->lineVoltageReading(), 24.5f);
    ASSERT_EQ(desktops.withCommand(0x2417).size(), 1);
    EXPECT_EQ(drained(), QStringList{"220:5"}); // the poll follows at once
    answer(220, "csff", 5, 0, 1000.0f);
    EXPECT_EQ(drained(), QStringList{"220:5"}); // its second gauge
    // The drained words show only the slave address, so both polls read 220:5. The active gauge
    // address is what tells the second poll from the first.
    EXPECT_EQ(five->activeGaugeAddress(), 0x105);
    answer(220, "csff", 5, 1, 2000.0f);
    // Index 1 was the last gauge of this slave, so its answer ends the round and frees the bus.
    EXPECT_EQ(five->state(), MODBUSMasterSlave::Idle);
    EXPECT_EQ(card->busOwner(), nullptr);

    MnemonicManager &mnemonics = *fixture.system->mnemonicManager();
    EXPECT_EQ(mnemonics.mnemonicValueAsFloat(QStringLiteral("G1P")), 1000.0f);
    // The second value of a reading goes to the T mnemonic. It is 1001 because answer() sends b +
    // 1.
    EXPECT_EQ(mnemonics.mnemonicValueAsFloat(QStringLiteral("G1T")), 1001.0f);
    EXPECT_EQ(mnemonics.mnemonicValueAsFloat(QStringLiteral("G2P")), 2000.0f);

    turn();
    EXPECT_EQ(drained(), QStringList{"180:12"}); // the waiting slave's turn
    // An answer without the two line values still completes the line data request, and the gauge
    // poll follows as usual.
    answer(180, "cc", 12, 0);
    EXPECT_EQ(drained(), QStringList{"220:12"});
    // A reading for another gauge is dropped; the poll goes on waiting.
    answer(220, "csff", 12, 3, 5.0f);
    EXPECT_EQ(card->findSlaveForSlaveAddress(12)->state(), MODBUSMasterSlave::PollGauge);
    // A failed reading is a time-out of the active gauge.
    answer(220, "cs", 12, 12);
    Gauge *gauge = card->gaugeManager()->gaugeAtAddress(12);
    EXPECT_EQ(gauge->errorCount(Gauge::NoResponse), 1);
    ASSERT_FALSE(fromDecoder.isEmpty());
    // The time-out is also reported through the desktop sender, with the gauge address as
    // parameter 1.
    EXPECT_EQ(fromDecoder.last().command(), 0x2202);
    EXPECT_EQ(quint16(fromDecoder.last().parameterAsInt16(1)), 12);
    EXPECT_EQ(card->busOwner(), nullptr);
}

TEST_F(MODBUSMasterTest, ASilentProcessEndsEachRequestAfterFiveSeconds)
{
    card->addSlave(5, QStringLiteral("hub"));
    drained();
    turn();
    EXPECT_EQ(drained(), QStringList{"180:5"});
    MODBUSMasterSlave *five = card->findSlaveForSlaveAddress(5);
    // 4.9 seconds after the request the slave is still waiting. The next step brings the total to
    // 5.1 seconds, just past the limit.
    turn(4900);
    EXPECT_EQ(five->state(), MODBUSMasterSlave::GetLineData);
    EXPECT_TRUE(drained().isEmpty());
    turn(200);
    // Timed out; line data is due again at once.
    EXPECT_EQ(drained(), QStringList{"180:5"});
    answer(180, "cff", 5, 11.0f, 0.5f);
    EXPECT_EQ(five->lineVoltageReading(), 11.0f);
    EXPECT_EQ(drained(), QStringList{"220:5"});
    // When a poll times out, the slave starts over with line data and does not repeat the poll.
    turn(5100);
    EXPECT_EQ(five->state(), MODBUSMasterSlave::GetLineData);
    EXPECT_EQ(drained(), QStringList{"180:5"});
    // A late reading is booked for its gauge but starts nothing while another request waits.
    answer(220, "csff", 5, 0, 321.0f);
    EXPECT_EQ(fixture.system->mnemonicManager()->mnemonicValueAsFloat(QStringLiteral("G1P")), 321.0f);
    EXPECT_EQ(five->state(), MODBUSMasterSlave::GetLineData);
    EXPECT_TRUE(drained().isEmpty());
}

TEST_F(MODBUSMasterTest, ASlaveWithoutGaugesReleasesTheBus)
{
    card->addSlave(5, QStringLiteral("hub"));
    MODBUSMasterSlave *five = card->findSlaveForSlaveAddress(5);
    // A new slave comes with one gauge, whose address equals the slave address because its index
    // is 0. That is why 5 is reported as removed.
    five->removeGauges();
    ASSERT_EQ(desktops.withCommand(0x210F).size(), 1); // (slot, gauge address)
    EXPECT_EQ(desktops.withCommand(0x210F)[0].parameterAsInt16(1), 5);
    drained();
    turn();
    EXPECT_EQ(drained(), QStringList{"180:5"});
    // With no gauge to poll after the line data, the slave has to go idle and give up the bus at
    // once, or the other slaves would be kept waiting.
    answer(180, "cff", 5, 1.0f, 1.0f);
    EXPECT_TRUE(drained().isEmpty());
    EXPECT_EQ(five->state(), MODBUSMasterSlave::Idle);
    EXPECT_EQ(card->busOwner(), nullptr);
}

TEST_F(MODBUSMasterTest, ASlaveRemovedWhilePollingGoesAfterItsAnswer)
{
    card->addSlave(5, QStringLiteral("hub"));
    MODBUSMasterSlave *five = card->findSlaveForSlaveAddress(5);
    ASSERT_TRUE(five->addGauge(1));
    card->sortMODBUSMasterSlavesAndRenumberGauges();
    drained();
    turn();
    EXPECT_EQ(drained(), QStringList{"180:5"});
    answer(180, "cff", 5, 1.0f, 1.0f);
    EXPECT_EQ(drained(), QStringList{"220:5"});
    // The poll is unanswered, so this removal is only noted and nothing is broadcast yet. Removing
    // the unknown address 9 is refused at once with -9.
    card->removeSlave(5);
    card->removeSlave(9);
    EXPECT_EQ(broadcastAddresses(MESSAGE_MODBUSMASTER_REMOVE_SLAVE), QList<int>{-9});
    turn();
    EXPECT_EQ(card->slaveList().size(), 1);
    // Without the pending removal, this answer for index 0 would start the poll of index 1.
    answer(220, "csff", 5, 0, 1.0f); // no next gauge for a slave on its way out
    EXPECT_TRUE(drained().isEmpty());
    // The slave leaves in the first slice after its answer. Its gauges go with it, the desktops
    // hear the plain address 5, and the process is told with command 145.
    turn();
    EXPECT_TRUE(card->slaveList().isEmpty());
    EXPECT_TRUE(card->gaugeManager()->gauges().isEmpty());
    EXPECT_EQ(broadcastAddresses(MESSAGE_MODBUSMASTER_REMOVE_SLAVE), (QList<int>{-9, 5}));
    EXPECT_EQ(drained(), QStringList{"145:5"});
}

TEST_F(MODBUSMasterTest, SettingsAndRegisterReadsPassBetweenProcessAndDesktop)
{
    card->addSlave(200, QStringLiteral("hub"));
    MODBUSMasterSlave *slave = card->findSlaveForSlaveAddress(200);
    drained();
    // The byte array is given its length because it contains a zero byte, at which a plain string
    // would end. The first argument, 2, is the desktop connection that asked.
    slave->writeSettings(2, 18.5f, QByteArray("\x01\x00\x02", 3));
    ASSERT_EQ(toProcess.size(), 2);
    EXPECT_EQ(toProcess[0].second.command(), 190);
    EXPECT_EQ(toProcess[0].second.parameterAsFloat(1), 18.5f);
    EXPECT_STREQ(toProcess[1].second.formatString(), "cBci");
    EXPECT_EQ(toProcess[1].second.parameterAsInt8(2), 1);
    // The connection number travels along with the settings, so that the process can hand it back
    // in its result.
    EXPECT_EQ(toProcess[1].second.parameterAsInt32(3), 2);
    drained();

    Message result;
    ASSERT_TRUE(result.construct(240, "cic", 200, 2, 1));
    card->handleModbusMessage(result);
    const QList<Message> applied = desktops.withCommand(0x241A);
    ASSERT_EQ(applied.size(), 1);
    EXPECT_EQ(quint8(applied[0].parameterAsInt8(1)), 200);
    // The connection number 2 came back in the result, and the card uses it to address its reply.
    EXPECT_EQ(desktops.sent.last().connectionID, 2);

    Message report;
    ASSERT_TRUE(report.construct(250, "cB", 200, QByteArray("\x07\x00", 2)));
    card->handleModbusMessage(report);
    // The reported bytes replace the settings data held for the slave, and the desktops then get
    // them together with the type name.
    EXPECT_EQ(slave->dynamicSettingsData(), QByteArray("\x07\x00", 2));
    ASSERT_EQ(desktops.withCommand(0x2419).size(), 1);
    EXPECT_STREQ(desktops.withCommand(0x2419)[0].parameterAsString(3), "hub");

    // 0x1C8 is 456, or 256 + 200, so a gauge address can be passed as it is and still finds slave
    // 200.
    card->readRegisters(1, 0x1C8, 3, 100, 2); // the low byte names the slave
    card->readRegisters(1, 7, 3, 100, 2);     // no such slave: nothing
    ASSERT_EQ(toProcess.size(), 1);
    EXPECT_STREQ(toProcess[0].second.formatString(), "ccssi");
    Message data;
    // Two registers of two bytes each make four data bytes. The last parameter is the connection
    // number given to readRegisters().
    ASSERT_TRUE(data.construct(110, "ccssBi", 200, 3, 100, 2, QByteArray("\x00\x01\x00\x02", 4), 1));
    card->handleModbusMessage(data);
    Message exception;
    // 0x83 is function 3 with its high bit set, which is how MODBUS marks an exception. The code
    // that follows takes the place of the data.
    ASSERT_TRUE(exception.construct(110, "ccscci", 200, 3, 100, 0x83, 2, 1));
    card->handleModbusMessage(exception);
    const QList<Message> reads = desktops.withCommand(0x241F);
    // Data and exceptions reach the desktop under the same command, so a receiver has to tell them
    // apart by their format.
    ASSERT_EQ(reads.size(), 2);
    EXPECT_STREQ(reads[0].formatString(), "cccssB");
    EXPECT_EQ(reads[0].parameterAsByteArray(5), QByteArray("\x00\x01\x00\x02", 4));
    EXPECT_STREQ(reads[1].formatString(), "cccscc");
    EXPECT_EQ(quint8(reads[1].parameterAsInt8(4)), 0x83);
}

TEST_F(MODBUSMasterTest, TheSectionKeepsSlavesAndWhatAMissingTypeSaid)
{
    const QByteArray section =
        "<expansionCard slot=\"10\" type=\"modbus-master-driver\">"
        "<slave address=\"9\" slave_type=\"hub\" line_voltage=\"18.5\" dynamic_data=\"0100ff\"/>"
        "<slave address=\"4\" slave_type=\"gone\" line_voltage=\"12\" dynamic_data=\"abcd\"/>"
        "<gauge><x/></gauge>"
        "<slave address=\"3\" slave_type=\"hub\"/>"
        "</expansionCard>";
    // This card is never handed to the system, so the test deletes it itself.
    auto *loaded = new MODBUSMaster(Slot, fixture.system.get());
    QXmlStreamReader reader(section);
    // load() expects the reader to stand on the start element of the card.
    reader.readNextStartElement();
    ASSERT_TRUE(loaded->load(reader));
    QList<int> order;
    for (const MODBUSMasterSlave *slave : loaded->slaveList())
        order << slave->address();
    EXPECT_EQ(order, (QList<int>{3, 4, 9}));
    // The dynamic_data attribute is hexadecimal text: 0100ff becomes three bytes.
    EXPECT_EQ(loaded->findSlaveForSlaveAddress(9)->dynamicSettingsData(), QByteArray("\x01\x00\xff", 3));
    EXPECT_EQ(loaded->findSlaveForSlaveAddress(9)->lineVoltage(), 18.5f);
    // The type named gone is not known, so the slave is loaded with an unnamed type. The saved
    // section below still has the old name, voltage and data, so nothing is lost while a type file
    // is absent.
    EXPECT_TRUE(loaded->findSlaveForSlaveAddress(4)->slaveType()->name().isEmpty());

    QByteArray written;
    {
        QXmlStreamWriter writer(&written);
        loaded->save(writer);
    }
    // Slaves are written in address order and the gauge element is dropped. Slave 3, loaded
    // without the optional attributes, gets a voltage of 0 and empty data.
    EXPECT_EQ(
        written,
        QByteArray("<expansionCard slot=\"10\" type=\"modbus-master-driver\">"
                   "<slave address=\"3\" slave_type=\"hub\" line_voltage=\"0\" dynamic_data=\"\"/>"
                   "<slave address=\"4\" slave_type=\"gone\" line_voltage=\"12\" dynamic_data=\"abcd\"/>"
                   "<slave address=\"9\" slave_type=\"hub\" line_voltage=\"18.5\" "
                   "dynamic_data=\"0100ff\"/></expansionCard>"));

    // Not every foreign element is stepped over as gauge was above: an unknown one makes the whole
    // load fail.
    QXmlStreamReader bad("<expansionCard><other/></expansionCard>");
    bad.readNextStartElement();
    MODBUSMaster refused(Slot, nullptr);
    EXPECT_FALSE(refused.load(bad));
    delete loaded;
}

TEST_F(MODBUSMasterTest, FreshLineValuesBecomeALineRecordEveryThirtySeconds)
{
    card->addSlave(5, QStringLiteral("hub"));
    MODBUSMasterSlave *five = card->findSlaveForSlaveAddress(5);
    turn(29000);
    EXPECT_TRUE(desktops.withCommand(0x2003).isEmpty());
    // The values are handed over directly, without the bus, 29 seconds in. They are still fresh
    // when the 30 seconds are complete.
    five->handleLineValues(24.5f, 0.012f);
    turn(1500);
    const QList<Message> records = desktops.withCommand(0x2003);
    ASSERT_EQ(records.size(), 1);
    EXPECT_STREQ(records[0].formatString(), "ciiffc");
    EXPECT_EQ(records[0].parameterAsInt32(2), -1);
    EXPECT_EQ(records[0].parameterAsFloat(3), 24.5f);
    MnemonicManager &mnemonics = *fixture.system->mnemonicManager();
    EXPECT_EQ(mnemonics.mnemonicValueAsFloat(QStringLiteral("L1V")), 24.5f);
    // The mnemonic holds the current times 1000, so 0.012 reads as 12. The product is rounded,
    // hence the comparison with a tolerance.
    EXPECT_FLOAT_EQ(mnemonics.mnemonicValueAsFloat(QStringLiteral("L1C")), 12.0f);

    // The day comes from the fixture's clock, which also dates the files, and not from the real
    // date.
    const QString day = fixture.clock.now().date().toString(QStringLiteral("yyyy-MM-dd"));
    EXPECT_EQ(five->currentDateString(), day);
    QList<QByteArray> found;
    for (const QByteArray &record : dayFileRecords(
             QStringLiteral("/root/data/Job/gaugecards/%1/slt%2-adr5/rawData.gdf").arg(day).arg(Slot)))
        if (quint8(record.at(0)) == MODBUSMasterSlave::LineRecordID)
            found << record;
    ASSERT_EQ(found.size(), 1);
    // One identifier byte, 0x63, is followed by two little-endian floats: 0000c441 is 24.5 and
    // a69b443c is 0.012. The file keeps the current unscaled, unlike the mnemonic.
    EXPECT_EQ(found[0].toHex(), QByteArray("630000c441a69b443c"));

    // Stale values make no record.
    turn(31000);
    EXPECT_EQ(desktops.withCommand(0x2003).size(), 1);
    EXPECT_TRUE(card->allFilesAreOnDate(day));
    EXPECT_TRUE(card->dateStringInUse(day));
}

TEST(MODBUSMasterSlaveStates, StateTextsIncludeUnknownNumbers)
{
    EXPECT_EQ(MODBUSMasterSlave::stateText(-1), QStringLiteral("Idle"));
    EXPECT_EQ(MODBUSMasterSlave::stateText(1), QStringLiteral("PollGauge"));
    EXPECT_EQ(MODBUSMasterSlave::stateText(2), QStringLiteral("GetLineData"));
    EXPECT_EQ(MODBUSMasterSlave::stateText(999), QStringLiteral("InvalidState"));
    // A number without a text of its own is shown as digits, so it can still be recognised,
    // whereas 999 has a fixed text.
    EXPECT_EQ(MODBUSMasterSlave::stateText(7), QStringLiteral("Unknown(7)"));
}
