// Generic gauges over the desktop link, in process: a generic COE text stored with 0x2113
// on a MODBUS master card makes a generic gauge; its family's reader guards a later store;
// custom commands start nothing; 0x2143 resends its last frame and 0x2142 empties its
// counts and marks its files.
#include "ScadaTestSupport.h"

#include "RecordingClientLink.h"
#include "StorageManager.h"
#include "gauges/GaugeManager.h"
#include "gauges/generic/GenericGauge.h"
#include "gauges/generic/GenericGaugeDecoder.h"
#include "link/ConnectionManager.h"
#include "modbus/MODBUSMaster.h"

#include "DataFileRecord.h"
#include "DayFileRecords.h"
#include "LinkConstants.h"
#include "LinkFrames.h"
#include "Message.h"
#include "MessageFrameReader.h"

#include <QDate>
#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

using namespace LinkConstants;

namespace
{

// Runs a MODBUS master card behind the desktop link, with the bus replaced by records the fixture
// collects. SetUp builds storage, then the card, then an open connection whose assigned number the
// helpers need. Requests enter through send as bus data, and written rebuilds the answers from the
// published chunks; request joins the two and returns the new answer. The test is one long
// sequence: the stored gauge, its reading and its timeout are what the later resend and clearing
// steps check, so their order matters.
constexpr int Slot = 10;
constexpr int Address = 0x0105; // gauge 2 of slave 5

class GenericGaugeLink : public ::testing::Test
{
protected:
    void SetUp() override
    {
        QDir().mkpath(fixture.root.path() + QStringLiteral("/root/data"));
        fixture.system->adoptStorageManager(
            new StorageManager([] { return QStringLiteral("Default"); }, fixture.clock));
        fixture.system->setStorageReadings(100000000, -1, -1);
        // Ticks come from the fixture's clock, so the time the connection manager sees is under
        // the test's control.
        manager()->setTickSource([this] { return quint32(fixture.clock.ticks()); });
        card = new MODBUSMaster(Slot, fixture.system.get());
        card->setClientLink(&desktops);
        card->setEnabled(true);
        fixture.system->appendCard(card);
        fixture.system->enterCardInTable(card);

        Message opened;
        // The connection is opened with -1 in place of a number. The manager assigns one and
        // publishes it in its status record, from which it is read below.
        ASSERT_TRUE(opened.construct(LinkOpened, "i", -1));
        manager()->handlePubSubMessage(opened);
        Message assigned;
        ASSERT_TRUE(assigned.construct(
            fixture.publishedOn(QStringLiteral("ConnectionManager.status")).last().payload));
        id = assigned.parameterAsInt32(0);
        // This has to come last, because send addresses the connection by the number just
        // assigned.
        send(frame(MESSAGE_CUSTOMER_TYPE, "S", CustomerWord));
    }

    ConnectionManager *manager() { return fixture.system->connectionManager(); }

    void send(const QByteArray &bytes)
    {
        Message data;
        ASSERT_TRUE(data.construct(LinkReadData, "iB", id, bytes));
        manager()->handlePubSubMessage(data);
        // Received bytes are worked off here, so the answers are already published when send
        // returns and the tests can read them at once.
        manager()->checkMessages();
    }

    std::vector<Message> written(int command)
    {
        // Each call starts a new reader and goes through all records published so far, so the
        // result covers the whole test and callers compare counts to find what is new.
        MessageFrameReader reader(0x100000);
        for (const PublishedRecord &record :
             fixture.publishedOn(QStringLiteral("ConnectionManager.commData"))) {
            Message chunk;
            EXPECT_TRUE(chunk.construct(record.payload));
            // Chunks for other connections are left out; mixed into this stream they would break
            // up its frames. Frames may span chunks, since the reader joins the bytes.
            if (chunk.parameterAsInt32(0) == id) {
                const QByteArray bytes = chunk.parameterAsByteArray(1);
                reader.append(bytes.constData(), int(bytes.size()));
            }
        }
        std::vector<Message> found;
        Message message;
        while (reader.next(message).status == MessageFrameReader::Frame)
            if (message.command() == command)
                found.push_back(message);
        return found;
    }

    // Sends a request and returns the one new answer of that command (an empty message
    // when none came).
    Message request(const QByteArray &bytes, int command)
    {
        // The answer is recognised by the count growing by exactly one. Two new answers give an
        // empty message just as none does, so callers check the format string before they read
        // parameters.
        const size_t before = written(command).size();
        send(bytes);
        const auto after = written(command);
        return after.size() == before + 1 ? after.back() : Message();
    }

    QString gaugeFolder() const
    {
        // The address appears in decimal: 0x0105 is 261, so the folder is slt10_adr261.
        return fixture.root.path() +
               QStringLiteral("/root/config/Default/gauges/slt%1_adr%2").arg(Slot).arg(Address);
    }
    QString dataFile(const char *name) const
    {
        // Data files lie in a folder per day, named after the fixture clock's date and not the
        // computer's.
        return fixture.root.path() +
               QStringLiteral("/root/data/Default/gauges/%1/slt%2_adr%3/%4")
                   .arg(fixture.clock.now().date().toString(QStringLiteral("yyyy-MM-dd")))
                   .arg(Slot)
                   .arg(Address)
                   .arg(QLatin1String(name));
    }
    QList<int> recordIds(const char *name) const
    {
        QList<int> ids;
        // The first byte of a record is its type. The cast keeps types above 127 from turning
        // negative.
        for (const QByteArray &record : dataRecordsAt(dataFile(name)))
            ids << quint8(record.at(0));
        return ids;
    }

    SystemFixture fixture;
    RecordingClientLink desktops;
    MODBUSMaster *card = nullptr;
    int id = -1;
};

TEST_F(GenericGaugeLink, AGenericCoeTextMakesAGenericGaugeThatAnswersItsCommands)
{
    // The second line names the gauge type; the first is free text. This text ends its lines with
    // CR LF and the later GG8 text with LF alone, and both are accepted.
    const QByteArray coe = "GG-7 pressure hub\r\nGenericGauge\r\n";
    Message reply = request(frame(0x2113, "csSB", Slot, qint16(Address), "GG7.coe", coe), 0x2113);
    ASSERT_STREQ(reply.formatString(), "csc");
    EXPECT_EQ(reply.parameterAsInt8(2), 1);
    auto *gauge = qobject_cast<GenericGauge *>(card->gaugeManager()->gaugeAtAddress(Address));
    ASSERT_NE(gauge, nullptr);
    // The name comes from the file name without its extension, not from the title line in the
    // text.
    EXPECT_EQ(gauge->name(), QStringLiteral("GG7"));
    EXPECT_EQ(gauge->coeffFile(), QStringLiteral("GG7.coe"));
    EXPECT_NE(qobject_cast<GenericGaugeDecoder *>(card->gaugeManager()->decoderForGauge(gauge)), nullptr);
    QFile stored(gaugeFolder() + QStringLiteral("/GG7.coe"));
    ASSERT_TRUE(stored.open(QIODevice::ReadOnly));
    EXPECT_EQ(stored.readAll(), coe);

    // The gauge's own reader guards its file: a Zenith text is refused, another generic
    // one is taken.
    reply = request(frame(0x2113, "csSB", Slot, qint16(Address), "GG7.coe", QByteArray("Zenith\nZ1\n1\n")),
                    0x2113);
    ASSERT_STREQ(reply.formatString(), "csc");
    EXPECT_EQ(reply.parameterAsInt8(2), 0);
    // The file is opened anew to see what is on disk after the refusal: the earlier text, byte for
    // byte.
    QFile kept(gaugeFolder() + QStringLiteral("/GG7.coe"));
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), coe);
    reply = request(
        frame(0x2113, "csSB", Slot, qint16(Address), "GG8.coe", QByteArray("hub 8\nGenericGauge\n")), 0x2113);
    EXPECT_EQ(reply.parameterAsInt8(2), 1);
    EXPECT_EQ(gauge->coeffFile(), QStringLiteral("GG8.coe"));

    // No extended information, and no custom command starts.
    reply = request(frame(0x2121, "cs", Slot, qint16(Address)), 0x2121);
    ASSERT_STREQ(reply.formatString(), "csS");
    EXPECT_STREQ(reply.parameterAsString(2), "");
    reply = request(frame(0x2126, "csS", Slot, qint16(Address), "CMD:3R NUM:12"), 0x2126);
    ASSERT_STREQ(reply.formatString(), "csc");
    EXPECT_EQ(reply.parameterAsInt8(2), 0);

    // A reading, then the frame resent to every desktop.
    auto *decoder = qobject_cast<GenericGaugeDecoder *>(card->gaugeManager()->decoderForGauge(gauge));
    // The decoder works on its current gauge, so this must be set before the reading and the
    // timeout are fed in.
    decoder->setCurrentGauge(gauge);
    decoder->handleGaugeRecord(5, 1234.5f, 67.25f);
    decoder->handleTimeout();
    // Counted after the reading, so that frames the reading itself caused are not taken for the
    // resent one.
    const size_t frames = written(0x2200).size();
    send(frame(0x2143, "cs", Slot, qint16(Address)));
    const auto resent = written(0x2200);
    ASSERT_EQ(resent.size(), frames + 1);
    EXPECT_STREQ(resent.back().formatString(), "csiffii");
    // The resent frame still carries the reading, although a timeout came after it. Both values
    // have exact binary forms, so comparing for equality is sound.
    EXPECT_EQ(resent.back().parameterAsFloat(3), 1234.5f);
    EXPECT_EQ(resent.back().parameterAsFloat(4), 67.25f);
    // A missing gauge: the empty reply.
    reply = request(frame(0x2143, "cs", Slot, qint16(0x0205)), 0x2143);
    EXPECT_STREQ(reply.formatString(), "");

    // Clearing the line's counts empties the gauge's and marks both of its files.
    EXPECT_EQ(gauge->errorCount(Gauge::NoResponse), 1);
    // The request names a slot and no gauge address. The one error it clears was counted by the
    // handleTimeout call above.
    send(frame(0x2142, "c", Slot));
    const auto counts = written(0x2140);
    ASSERT_FALSE(counts.empty());
    // Starting at -1 shows that the call really stored a length of 0 and did not leave the
    // variable untouched.
    int pairs = -1;
    counts.back().parameterAsInt32Array(2, &pairs);
    EXPECT_EQ(pairs, 0);
    EXPECT_EQ(gauge->errorCount(Gauge::NoResponse), 0);
    // The reset mark is added behind what is already there: the timeout's record in one file and
    // the reading's in the other. Earlier records are kept.
    EXPECT_EQ(recordIds("errData.gdf"), (QList<int>{DataFileRecord::Erro, DataFileRecord::CounterReset}));
    EXPECT_EQ(recordIds("calcData.gdf"), (QList<int>{DataFileRecord::Calc, DataFileRecord::CounterReset}));
}

} // namespace
