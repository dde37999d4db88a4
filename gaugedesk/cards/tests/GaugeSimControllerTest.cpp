// The gauge simulator card's controller and the coefficient uploads of the gauge-bearing
// cards, against an in-process unit.
#include "ConnectedUnit.h"

#include "DeskHooks.h"
#include "GaugeControllers.h"

#include <QtCore/QFile>
#include <QtCore/QPointer>
#include <QtTest/QSignalSpy>

#include <gtest/gtest.h>

using namespace UnitCommand;

namespace
{
// The preprocessor joins the path, so GAUGEDESK_FIXTURES_DIR must expand to a string literal. The
// upload test depends on what this file holds: a driver card must read address 33 from it, and a
// simulator card the name HXR33.
const QString Hxr33 =
    QStringLiteral(GAUGEDESK_FIXTURES_DIR "/hxr-unit/root/config/Default/gauges/slt2_adr33/HXR33.coe");

// Puts gauge cards on the connection of ConnectedUnitTest and writes the files they upload. Tests
// share one order: report a card list, fetch the controller by slot, then send messages and wait
// for their effect.
class GaugeCardTest : public ConnectedUnitTest
{
protected:
    // Positions in the card list become slots counted from 1, so the leading 0 takes slot 1 and
    // the simulator lands in slot 2. The cast gives null for a controller of another class, so
    // callers assert the result before using it.
    GaugeSimCardController *simCard()
    {
        cardList({0, qint32(CardType::GaugeSimulator)});
        return qobject_cast<GaugeSimCardController *>(connection->controllerForSlot(2));
    }
    // Each call overwrites the same upload.coe, so only the latest content exists. The file is
    // closed when the function returns, which flushes the bytes before the caller opens the path.
    QString writeFile(const QByteArray &bytes)
    {
        const QString path = dir.filePath(QStringLiteral("upload.coe"));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
        return path;
    }
};

TEST_F(GaugeCardTest, SimulatorKeepsItsGaugeListAndPassesLineDataOn)
{
    GaugeSimCardController *sim = simCard();
    ASSERT_NE(sim, nullptr);
    EXPECT_EQ(sim->cardInfoComplete, 1);
    // The controller asks for its list unprompted. Waiting for that request here keeps it out of
    // the commands counted from `before` further down.
    ASSERT_TRUE(unit.waitFor(MESSAGE_GET_GAUGE_LIST_FOR_CARD));
    EXPECT_EQ(unit.last(MESSAGE_GET_GAUGE_LIST_FOR_CARD)->parameterAsInt8(0), 2);

    QSignalSpy lists(sim, &GaugeSimCardController::newGaugeList);
    QSignalSpy added(sim, &GaugeSimCardController::eventAddGauge);
    QSignalSpy info(sim, &GaugeSimCardController::eventInfo);
    QSignalSpy changed(sim, &GaugeSimCardController::gaugeChanged);
    QSignalSpy removed(sim, &GaugeSimCardController::eventRemoveGauge);
    QSignalSpy errors(sim, &GaugeSimCardController::eventErrorMessage);
    QSignalSpy reorder(sim, &GaugeSimCardController::eventReorder);
    QSignalSpy rate(sim, &GaugeSimCardController::sampleRate);
    QList<int> samplesSeen;
    // The samples come as a raw pointer and a count. A spy would at best keep the pointer, so the
    // numbers are copied out while the signal is being emitted.
    QObject::connect(sim, &GaugeSimCardController::newData, sim,
                     [&](int bucket, int slot, int *samples, int count) {
                         EXPECT_EQ(bucket, 1);
                         EXPECT_EQ(slot, 2);
                         for (int i = 0; i < count; ++i)
                             samplesSeen << samples[i];
                     });

    const int before = int(unit.received.size());
    unit.send(MESSAGE_GET_GAUGE_LIST_FOR_CARD, "cA", 2, std::vector<qint32>{5, 7});
    ASSERT_TRUE(waitUntil([&] { return lists.count() == 1; }));
    ASSERT_EQ(sim->gauges.size(), 2);
    EXPECT_EQ(added.count(), 2);
    // The second frame request is the last of the four expected commands, so once it is in, the
    // order can be compared: information and then frame for gauge 5, then the same for gauge 7.
    ASSERT_TRUE(unit.waitFor(MESSAGE_RESEND_GAUGE_FRAME, 2));
    EXPECT_EQ(unit.commands(size_t(before)),
              (std::vector<int>{MESSAGE_GET_GAUGE_INFO, MESSAGE_RESEND_GAUGE_FRAME, MESSAGE_GET_GAUGE_INFO,
                                MESSAGE_RESEND_GAUGE_FRAME}));

    // The long form of the reply: its last two fields carry the gauge index 4 and the serial
    // number SN77.
    unit.send(MESSAGE_GET_GAUGE_INFO, "cscSSSiiiiiciS", 2, 7, 1, "SimGauge", "K210:14:25", "sim.coe", 10, 60,
              3, 3, 1800, 1, 4, "SN77");
    // The short form ends before index and serial number. Gauge 5 therefore keeps the serial
    // number "SN?", and its index 9 comes from the order message below.
    unit.send(MESSAGE_GET_GAUGE_INFO, "cscSSSiiiiic", 2, 5, 0, "Old", "", "", 1, 2, 3, 4, 5, 0);
    // All three words must arrive unchanged. 0xFFFF0003, which is -65533 as an int, would show any
    // masking to the low 16 bits.
    unit.send(MESSAGE_GAUGEDRIVER_LINE_DATA, "cA", 2, std::vector<qint32>{1, 2, int(0xFFFF0003)});
    unit.send(MESSAGE_GAUGEDRIVER_SAMPLE_RATE, "cf", 2, 250.0f);
    unit.send(MESSAGE_GAUGE_ORDER, "csi", 2, 5, 9);
    // No gauge has address 99, yet the report is still passed on as a signal.
    unit.send(MESSAGE_DELETE_GAUGE, "cs", 2, 99);
    unit.send(MESSAGE_GAUGE_ERROR_MESSAGE, "csiS", 2, 7, 12, "line short");
    {
        // The sync has to stay inside this scope, so that both messages are handled while the
        // debug lines are being collected.
        DebugLines debug;
        // A frame for a simulated gauge is dropped without a log line, and gauge 7 gets no last
        // reading from it.
        unit.send(MESSAGE_GAUGE_FRAME, "csiffcisccciscc", 2, 7, 100, 1.0f, 2.0f, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                  0);
        // Five fields fit neither form of the reply. The message is logged and gauge 7 keeps the
        // name SimGauge.
        unit.send(MESSAGE_GET_GAUGE_INFO, "cscSS", 2, 7, 1, "bad", "bad");
        sync();
        EXPECT_FALSE(debug.contains("GAUGE_FRAME"));
        EXPECT_TRUE(debug.contains("MESSAGE_GET_GAUGE_INFO : BAD RETURN"));
    }
    GaugeController *seven = sim->gaugeForAddress(7);
    GaugeController *five = sim->gaugeForAddress(5);
    ASSERT_TRUE(seven && five);
    EXPECT_TRUE(seven->enabled());
    EXPECT_EQ(seven->name(), QStringLiteral("SimGauge"));
    EXPECT_EQ(seven->gaugeIndex(), 4);
    EXPECT_EQ(seven->serialNumber(), QStringLiteral("SN77"));
    EXPECT_EQ(five->serialNumber(), QStringLiteral("SN?"));
    EXPECT_EQ(five->gaugeIndex(), 9);
    // On this card a well-formed reply fills the record without setting this flag, so it cannot be
    // used to tell whether the information has come.
    EXPECT_FALSE(seven->infoReceived());
    EXPECT_FALSE(seven->hasLastReading());
    EXPECT_EQ(sim->cardInfoComplete, 1);
    // One signal for each of the two well-formed replies; the malformed one adds none.
    EXPECT_EQ(info.count(), 2);
    EXPECT_EQ(changed.count(), 2);
    EXPECT_EQ(samplesSeen, (QList<int>{1, 2, int(0xFFFF0003)}));
    ASSERT_EQ(rate.count(), 1);
    EXPECT_FLOAT_EQ(rate.at(0).at(0).toFloat(), 250.0f);
    ASSERT_EQ(reorder.count(), 1);
    ASSERT_EQ(removed.count(), 1);
    EXPECT_EQ(removed.at(0).at(0).toInt(), 99);
    EXPECT_EQ(sim->gauges.size(), 2); // a deletion report leaves the list alone
    ASSERT_EQ(errors.count(), 1);
    EXPECT_EQ(errors.at(0).at(1).toInt(), 12);

    // removeGauge takes the record off the list and signals it but does not free it, so the test
    // deletes it. The count of 2 includes the earlier report for address 99.
    sim->removeGauge(five);
    EXPECT_EQ(sim->gauges.size(), 1);
    EXPECT_EQ(removed.count(), 2);
    delete five;
}

TEST_F(GaugeCardTest, SimulatorWaveformRequestFollowsTheFirmware)
{
    GaugeSimCardController *sim = simCard();
    ASSERT_NE(sim, nullptr);
    sim->setWaveformEnabled(true);
    ASSERT_TRUE(unit.waitFor(MESSAGE_GAUGEDRIVER_WAVEFORM_SUBSCRIBE));
    // The unit's version is not known here: the oldest forms.
    EXPECT_STREQ(unit.last(MESSAGE_GAUGEDRIVER_WAVEFORM_SUBSCRIBE)->formatString(), "cc");
    EXPECT_EQ(unit.last(MESSAGE_GAUGEDRIVER_WAVEFORM_SUBSCRIBE)->parameterAsInt8(1), 1);
    // Asking for the state already set must send nothing. Without the sync the count could be read
    // before a second request had arrived, and the check would pass for the wrong reason.
    sim->setWaveformEnabled(true);
    sync();
    EXPECT_EQ(unit.count(MESSAGE_GAUGEDRIVER_WAVEFORM_SUBSCRIBE), 1);
}

// Records its own destruction in a flag owned by the test, because a deleted panel can no longer
// be asked. The flag must outlive the panel, whose destructor writes to it.
class FakePanel : public CardPanel
{
public:
    explicit FakePanel(bool *alive) : m_alive(alive) { *m_alive = true; }
    ~FakePanel() override { *m_alive = false; }

private:
    bool *m_alive;
};

TEST_F(GaugeCardTest, DestroyingTheSimulatorLeavesItsPanel)
{
    bool alive = false;
    FakePanel *made = nullptr;
    // The lambda holds references to locals of this test, so it has to be uninstalled before they
    // go out of scope.
    DeskHooks::setPanelFactory(
        [&](CardController *, QObject *) -> CardPanel * { return made = new FakePanel(&alive); });
    GaugeSimCardController *sim = simCard();
    ASSERT_NE(sim, nullptr);
    EXPECT_EQ(sim->createPanel(nullptr), made);
    EXPECT_EQ(sim->panel, made);
    // This destroys the simulator's controller, so `sim` must not be used from here on; the checks
    // below rely on the flag and `made` alone.
    connection->deleteCardControllers();
    EXPECT_TRUE(alive);
    // The simulator's controller does not own its panel, so the test frees it. If the controller
    // began to delete it, this line would free it a second time.
    delete made;
    DeskHooks::setPanelFactory(nullptr);
}

TEST_F(GaugeCardTest, CoefficientUploadsSendOnlyParsableFiles)
{
    QFile fixture(Hxr33);
    ASSERT_TRUE(fixture.open(QIODevice::ReadOnly));
    const QByteArray hxr33 = fixture.readAll();
    struct Case {
        const char *name;
        int card;           // 0 driver, 1 simulator
        QByteArray content; // null: the fixture itself; "missing": no file
        bool sent;
        // Address expected in both the upload and the new record: a driver card uses the file's
        // 33, a simulator card sends -1. Refused cases do not read it.
        int address;
    };
    // The refusals cover a file that cannot be opened, text that is no coefficient file, address
    // 99999, which does not fit the message's 16-bit field, and a file with address 12 but 70,009
    // bytes long.
    const Case cases[] = {
        {"driver HXR33", 0, QByteArray(), true, 33},
        {"simulator HXR33", 1, QByteArray(), true, -1},
        {"driver missing", 0, "missing", false, 0},
        {"simulator missing", 1, "missing", false, 0},
        {"driver not COE", 0, "garbage\n33\n", false, 0},
        {"simulator not COE", 1, "", false, 0},
        {"driver address out of range", 0, "HXR\nHXR1\n99999\n", false, 0},
        {"driver huge", 0, QByteArray("HXR\nX\n12\n") + QByteArray(70000, 'x'), false, 0},
    };
    cardList({qint32(CardType::GaugeDriver), qint32(CardType::GaugeSimulator)});
    auto *driver = qobject_cast<GaugeDriverCardController *>(connection->controllerForSlot(1));
    auto *sim = qobject_cast<GaugeSimCardController *>(connection->controllerForSlot(2));
    ASSERT_TRUE(driver && sim);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The two controller classes have no implicit conversion to each other, so one branch is
        // cast to the shared base to give the expression a type.
        GenericGaugeCardController *card =
            c.card == 0 ? static_cast<GenericGaugeCardController *>(driver) : sim;
        QString path = Hxr33;
        // The directory "none" is not created, so opening this path fails.
        if (c.content == "missing")
            path = dir.filePath(QStringLiteral("none/missing.coe"));
        else if (!c.content.isNull())
            path = writeFile(c.content);
        // The cases run one after another on the same two cards, so uploads and records are
        // compared with the counts before each case.
        const int uploads = unit.count(MESSAGE_SET_GAUGE_COEFFICIENTS);
        const int records = int(card->gauges.size());
        DebugLines debug;
        EXPECT_EQ(card->sendCoefficients(path), c.sent);
        sync();
        // A refusal must leave no trace on the unit or the card, only at least one log line.
        if (!c.sent) {
            EXPECT_EQ(unit.count(MESSAGE_SET_GAUGE_COEFFICIENTS), uploads);
            EXPECT_EQ(card->gauges.size(), records);
            EXPECT_FALSE(debug.lines.isEmpty());
            continue;
        }
        ASSERT_TRUE(unit.waitFor(MESSAGE_SET_GAUGE_COEFFICIENTS, uploads + 1));
        const Message *m = unit.last(MESSAGE_SET_GAUGE_COEFFICIENTS);
        // Slot, address, file name without its directory, and the file's bytes exactly as read.
        EXPECT_STREQ(m->formatString(), "csSB");
        EXPECT_EQ(m->parameterAsInt8(0), card->slot());
        EXPECT_EQ(m->parameterAsInt16(1), c.address);
        EXPECT_STREQ(m->parameterAsString(2), "HXR33.coe");
        EXPECT_EQ(m->parameterAsByteArray(3), hxr33);
        // The record is there and enabled although the unit has answered nothing; for the
        // simulator it is filed under -1.
        GaugeController *gauge = card->gaugeForAddress(c.address);
        ASSERT_NE(gauge, nullptr);
        EXPECT_TRUE(gauge->enabled());
        ASSERT_TRUE(unit.waitFor(MESSAGE_GET_GAUGE_INFO));
        EXPECT_EQ(unit.last(MESSAGE_GET_GAUGE_INFO)->parameterAsInt16(1), c.address);
        // Only the simulator card fills in name and description itself and sends them to the unit
        // as gauge information.
        if (c.card == 1) {
            EXPECT_EQ(gauge->desc(), QStringLiteral("K210:14:25"));
            EXPECT_EQ(gauge->name(), QStringLiteral("HXR33"));
            ASSERT_TRUE(unit.waitFor(MESSAGE_SET_GAUGE_INFO));
            EXPECT_STREQ(unit.last(MESSAGE_SET_GAUGE_INFO)->parameterAsString(3), "HXR33");
            EXPECT_STREQ(unit.last(MESSAGE_SET_GAUGE_INFO)->parameterAsString(4), "K210:14:25");
        }
    }
}
} // namespace

// The unit's answer to a deletion takes the gauge's record off the card; a refusal (the bare
// command) or another address leaves the list alone.
TEST_F(GaugeCardTest, DeletionAnswerDropsTheRecordOfBothGaugeCards)
{
    // Each type sits in a different slot, so a controller that ignored its own slot number would
    // fail one of the rounds.
    const struct {
        qint32 type;
        int slot;
    } cards[] = {{qint32(CardType::GaugeDriver), 1}, {qint32(CardType::GaugeSimulator), 2}};
    for (const auto &c : cards) {
        // Removes the previous round's controller, so that the new list starts with a fresh card
        // and no records.
        connection->deleteCardControllers();
        cardList(c.slot == 1 ? std::vector<qint32>{c.type} : std::vector<qint32>{0, c.type});
        auto *card = qobject_cast<GenericGaugeCardController *>(connection->controllerForSlot(c.slot));
        ASSERT_NE(card, nullptr);
        unit.send(MESSAGE_GET_GAUGE_LIST_FOR_CARD, "cA", c.slot, std::vector<qint32>{33, 34, 35});
        ASSERT_TRUE(waitUntil([&] { return card->gauges.size() == 3; }));
        // The signal is given by name, so it is looked up at run time in the controller's actual
        // class while `card` stays a pointer to the shared base.
        QSignalSpy removed(card, SIGNAL(eventRemoveGauge(int)));

        unit.sendBare(MESSAGE_DELETE_GAUGE);
        unit.send(MESSAGE_DELETE_GAUGE, "cs", c.slot, 99);
        sync();
        EXPECT_EQ(card->gauges.size(), 3);

        // The pointer turns null when the record is destroyed. The last check waits for that,
        // since freeing may come later than the removal from the list.
        QPointer<GaugeController> record = card->gaugeForAddress(34);
        unit.send(MESSAGE_DELETE_GAUGE, "cs", c.slot, 34);
        ASSERT_TRUE(waitUntil([&] { return card->gauges.size() == 2; }));
        EXPECT_EQ(card->gaugeForAddress(34), nullptr);
        EXPECT_EQ(card->gauges.at(0)->address(), 33);
        EXPECT_EQ(card->gauges.at(1)->address(), 35);
        // The first signal belongs to address 99, which had no record; the second is for 34.
        ASSERT_EQ(removed.count(), 2);
        EXPECT_EQ(removed.at(1).at(0).toInt(), 34);
        EXPECT_TRUE(waitUntil([&] { return record.isNull(); })) << "the dropped record is freed";
    }
}
