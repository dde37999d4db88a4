// The display card's commands to the display process and the bit-file reader's handling
// of whole and damaged files.
#include "ScadaTestSupport.h"

#include "CardTypeTable.h"
#include "cards/BitFileParser.h"
#include "cards/DisplayCard.h"
#include "cards/DriverInterface.h"

#include "Message.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

namespace
{

// Covers two separate subjects. The display card is judged by the records it publishes and by the
// XML it reads and writes. The bit-file parser gets files made by its own build function, either
// whole or damaged in one place; the test with a whole file shows that build output is accepted,
// which gives the refusals their meaning.
TEST(CardDisplay, StaticMessageIsSentAsMenuQueueItemsAndApply)
{
    SystemFixture f;
    DisplayCard card(5, CardType::DisplayGraphic, f.system.get());
    card.switchToMenu(QStringLiteral("STATIC_MESSAGE"));
    card.staticMessage_newQueue();
    card.staticMessage_addText(0, 2, QStringLiteral("REBOOTING SYSTEM..."), false);
    card.staticMessage_addText(3, 4, QStringLiteral("x"), true);
    card.staticMessage_applyQueue();
    const QList<PublishedRecord> sent = f.publishedOn(DriverInterface::displayProcessToken());
    // One record per call, in call order: menu switch, new queue, two texts, apply.
    ASSERT_EQ(sent.size(), 5);
    Message m[5];
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(m[i].construct(sent[i].payload));
    EXPECT_EQ(m[0].command(), 102);
    EXPECT_STREQ(m[0].parameterAsString(0), "STATIC_MESSAGE");
    EXPECT_EQ(m[1].command(), 103);
    EXPECT_STREQ(m[1].formatString(), "");
    // Two 16-bit numbers, the text and a one-byte flag. The first text was added with 0, 2 and
    // false, so parameter 1 is 2 and the flag is 0; the second gives 3 and 1.
    EXPECT_STREQ(m[2].formatString(), "ssSc");
    EXPECT_EQ(m[2].parameterAsInt16(1), 2);
    EXPECT_EQ(m[2].parameterAsInt8(3), 0);
    EXPECT_EQ(m[3].parameterAsInt16(0), 3);
    EXPECT_EQ(m[3].parameterAsInt8(3), 1);
    EXPECT_EQ(m[4].command(), 105);
    EXPECT_EQ(card.type(), CardType::DisplayGraphic);
}

TEST(CardDisplay, ChildElementsAreSkippedAndNotSavedBack)
{
    SystemFixture f;
    DisplayCard card(5, CardType::Display, f.system.get());
    QXmlStreamReader reader(
        QStringLiteral("<expansionCard slot=\"5\" type=\"display\"><contrast value=\"3\"/>"
                       "</expansionCard><next/>"));
    // load() is called with the reader standing on the card's start element.
    reader.readNextStartElement();
    EXPECT_TRUE(card.load(reader));
    // Reaching "next" proves that load() consumed the whole card element, including the child it
    // ignores; stopping earlier would leave the reader inside it.
    reader.readNextStartElement();
    EXPECT_EQ(reader.name(), QLatin1String("next"));
    QString text;
    QXmlStreamWriter writer(&text);
    EXPECT_TRUE(card.save(writer));
    // Adds the line break that ends the expected text.
    writer.writeEndDocument();
    EXPECT_EQ(text.toStdString(), "<expansionCard slot=\"5\" type=\"display\"/>\n");
}

// One way to damage a whole file, by cutting it short or by changing a byte; -1 switches that kind
// off.
struct DamageCase {
    const char *name;
    int cutAt;      // keep this many bytes (-1: all)
    int flipOffset; // byte to change (-1: none)
};

class CardBitFile : public ::testing::TestWithParam<DamageCase>
{
};

TEST_P(CardBitFile, DamagedFilesAreRefused)
{
    QTemporaryDir folder;
    const QByteArray whole =
        BitFileParser::build("top.ncd", "6slx9", "2024/01/02", "03:04:05", QByteArray(100, 'q'));
    QByteArray bytes = whole;
    if (GetParam().cutAt >= 0)
        bytes = bytes.left(GetParam().cutAt);
    // Flipping one bit always changes the byte and keeps the file's length, so only the content
    // can cause the refusal.
    if (GetParam().flipOffset >= 0)
        bytes[GetParam().flipOffset] = char(bytes[GetParam().flipOffset] ^ 0x40);
    const QString path = folder.filePath(QStringLiteral("x.bit"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    // Closing flushes the bytes before the parser opens the path. Without it the parser could see
    // an incomplete file, and the damage cases would pass for the wrong reason.
    file.close();
    BitFileParser parser(path);
    EXPECT_FALSE(parser.isValid());
    // A refused file must not leave a partial length behind.
    EXPECT_EQ(parser.length(), 0);
}

INSTANTIATE_TEST_SUITE_P(Damage, CardBitFile,
                         ::testing::Values(DamageCase{"short start", 10, -1}, DamageCase{"bad start", -1, 2},
                                           DamageCase{"bad name key", -1, 13},
                                           DamageCase{"cut in the part", 30, -1},
                                           DamageCase{"short bitstream", 150, -1}),
                         [](const auto &info) {
                             // Test names may not contain blanks, so "short start" becomes
                             // "short_start".
                             std::string name = info.param.name;
                             for (char &c : name)
                                 if (c == ' ')
                                     c = '_';
                             return name;
                         });

TEST(CardBitFileWhole, FieldsAndBitstreamAreRead)
{
    QTemporaryDir folder;
    const QByteArray bitstream = QByteArray::fromHex("ffffffffaa995566") + QByteArray(40, '\x11');
    QFile file(folder.filePath(QStringLiteral("y.bit")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The extra text after the image must not show up in contents(), which has to equal the 8 + 40
    // = 48 bitstream bytes exactly; reading to the end of the file would fail here.
    file.write(BitFileParser::build("top.ncd", "6slx9tqg144", "2024/01/02", "03:04:05", bitstream) +
               "trailing");
    file.close();
    BitFileParser parser(file.fileName());
    ASSERT_TRUE(parser.isValid());
    EXPECT_EQ(parser.name(), QStringLiteral("top.ncd"));
    EXPECT_EQ(parser.part(), QStringLiteral("6slx9tqg144"));
    EXPECT_EQ(parser.date(), QStringLiteral("2024/01/02"));
    EXPECT_EQ(parser.time(), QStringLiteral("03:04:05"));
    EXPECT_EQ(parser.contents(), bitstream);
}

} // namespace
