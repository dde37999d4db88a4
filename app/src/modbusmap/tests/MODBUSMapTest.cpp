// The register map: XML form, indexes, conversions, units and historical data.
#include "MODBUSMap.h"
#include "RecordingMapOwner.h"

#include <QBuffer>
#include <QSet>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <gtest/gtest.h>

#include <cstring>

namespace
{

// Comparing bit patterns demands the exact float, with no tolerance, and tells 0 from -0.
quint32 bitsOf(float value)
{
    quint32 bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

// The map's load expects the reader to stand on the root element already, so the helper moves it
// there first. The root's name is left for load to check against the one passed in.
bool loadMap(MODBUSMap &map, const QByteArray &xml, const QString &root = QStringLiteral("map"))
{
    QXmlStreamReader reader(xml);
    reader.readNextStartElement();
    return map.load(reader, root);
}

// No document start is written and no formatting is switched on, so the bytes begin at the map
// element and tests can search for adjoining elements as one string.
QByteArray saveMap(const MODBUSMap &map)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QXmlStreamWriter writer(&buffer);
    map.save(writer, QStringLiteral("map"));
    return bytes;
}

// A type 1 register covers one number and the others two: start 40001 ends at 40001 for type 1 and
// at 40002 for type 3. Name, mnemonic and extra go in unescaped, so extra may hold further
// elements.
QByteArray reg(const QString &name, int start, int type, const QString &mnemonic,
               const QString &extra = QString())
{
    return QStringLiteral("<reg><name>%1</name><class>1</class><start>%2</start><end>%3</end><type>%4</type>"
                          "<mnemonic>%5</mnemonic>%6</reg>")
        .arg(name)
        .arg(start)
        .arg(start + (type == 1 ? 0 : 1))
        .arg(type)
        .arg(mnemonic, extra)
        .toUtf8();
}

// The map owns the register afterwards; the returned pointer serves to inspect or preset it while
// the map lives. The end is start + 1 for every type, and the class stays Input even at 40001,
// which addRegister accepts.
MODBUSRegister *makeRegister(MODBUSMap &map, const QString &name, int start, int type,
                             const QString &mnemonic, float scale = 1.0f, float offsetIn = 0.0f,
                             float offsetOut = 0.0f)
{
    auto *r = new MODBUSRegister;
    r->name = name;
    r->start = start;
    r->end = start + 1;
    r->type = type;
    r->mnemonic = mnemonic;
    r->scale = scale;
    r->offsetIn = offsetIn;
    r->offsetOut = offsetOut;
    // Name, start and mnemonic are the keys of the map's indexes, so they are set before the
    // register is added.
    map.addRegister(r);
    return r;
}

} // namespace

TEST(MODBUSMapXml, ReadsEveryFieldAndWritesItBackInAddressOrder)
{
    MODBUSMap map;
    // The registers stand out of address order, and both an unknown element inside a register and
    // one beside the registers must be passed over, nested content included.
    const QByteArray xml =
        "<map>"
        "<reg><name>P1</name><desc>pressure &amp; more</desc><class>1</class><start>40003</start>"
        "<end>40004</end><mnemonic>G1P</mnemonic><scale>6.895</scale><offsetIn>1.5</offsetIn>"
        "<offsetOut>-2</offsetOut><type>3</type><floatval>1.5</floatval></reg>"
        "<reg><name>N</name><class>0</class><start>30001</start><end>30002</end>"
        "<type>2</type><intval>-5</intval><unknown><deep>x</deep></unknown></reg>"
        "<reg><name>S</name><start>40010</start><end>40013</end><type>4</type>"
        "<stringWidth>8</stringWidth><stringValue>ab&lt;c</stringValue></reg>"
        "<other>ignored</other>"
        "</map>";
    ASSERT_TRUE(loadMap(map, xml));
    ASSERT_EQ(map.registers().size(), 3);
    const QList<qint32> order = map.registers().keys();
    // The index is keyed by start, so its keys come out ascending whatever the order in the XML.
    EXPECT_EQ(order, (QList<qint32>{30001, 40003, 40010}));

    const MODBUSRegister *p = map.registersByID().value(QStringLiteral("P1"));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->desc, QStringLiteral("pressure & more"));
    EXPECT_EQ(p->regClass, 1);
    EXPECT_EQ(p->end, 40004);
    EXPECT_EQ(bitsOf(p->scale), bitsOf(6.895f));
    EXPECT_EQ(p->offsetIn, 1.5f);
    EXPECT_EQ(p->offsetOut, -2.0f);
    EXPECT_EQ(p->floatval(), 1.5f);
    EXPECT_EQ(map.registersByID().value(QStringLiteral("N"))->intval(), -5);
    const MODBUSRegister *s = map.registersByID().value(QStringLiteral("S"));
    EXPECT_EQ(s->stringWidth(), 8);
    EXPECT_EQ(s->stringValue, QStringLiteral("ab<c"));

    const QByteArray written = saveMap(map);
    // The value word is written unsigned: -5 becomes 4294967296 - 5 = 4294967291.
    EXPECT_TRUE(written.contains("<intval>4294967291</intval>")) << written.constData();
    EXPECT_TRUE(written.contains("<floatval>1.5</floatval>"));
    // A type 4 register writes its width and text where the numeric types write their value.
    EXPECT_TRUE(written.contains("<stringWidth>8</stringWidth><stringValue>ab&lt;c</stringValue>"));
    EXPECT_FALSE(written.contains("unknown"));
    EXPECT_LT(written.indexOf("<name>N</name>"), written.indexOf("<name>P1</name>"));
    // Elements missing from the input are written with their defaults: empty description and
    // mnemonic, scale 1, offsets 0.
    EXPECT_TRUE(written.contains(
        "<reg><name>N</name><desc></desc><class>0</class><start>30001</start><end>30002</end>"
        "<type>2</type><mnemonic></mnemonic><scale>1</scale><offsetIn>0</offsetIn>"
        "<offsetOut>0</offsetOut><intval>4294967291</intval></reg>"))
        << written.constData();

    // A negative integer survives a save and a load.
    MODBUSMap again;
    // Reading must accept 4294967291, which is beyond the signed 32-bit range, and store the same
    // word, so that it is -5 again.
    ASSERT_TRUE(loadMap(again, written));
    EXPECT_EQ(again.registersByID().value(QStringLiteral("N"))->intval(), -5);
    // Saving what was loaded from a saved form gives the same bytes, so repeated transfers do not
    // drift.
    EXPECT_EQ(saveMap(again), written);
}

// Nine digits would also read back, but 1.8f must come out as "1.8". The last case starts from
// 16777217, which a float's 24-bit precision cannot hold, so the literal is already 16777216.
TEST(MODBUSMapXml, FloatsAreWrittenInTheShortestTextThatReadsBackTheSame)
{
    struct Case {
        quint32 bits;
        const char *text;
    } cases[] = {
        {bitsOf(1.8f), "1.8"},    {0x3BE1EF74, "0.006895"},
        {0x47C35173, "100002.9"}, {0x40DCA3D7, "6.895"},
        {bitsOf(1.0f), "1"},      {bitsOf(-0.1f), "-0.1"},
        {bitsOf(1e-7f), "1e-07"}, {bitsOf(16777217.0f), "16777216"},
    };
    for (const Case &c : cases) {
        float value;
        std::memcpy(&value, &c.bits, sizeof value);
        const QString text = MODBUSMap::floatText(value);
        EXPECT_EQ(text, QLatin1String(c.text)) << c.bits;
        // The short text must still give back the identical bits, or a scale would change with
        // each save.
        EXPECT_EQ(bitsOf(text.toFloat()), c.bits) << c.text;
    }
}

// A number must be valid as a whole: "1x" gives 0 rather than 1, and 99999999999 overflows 32 bits
// and gives 0. An unreadable scale also becomes 0, not the default 1. Widths 0 and 300 fall
// outside 1-256 and become 1, while 256 itself is kept.
TEST(MODBUSMapXml, BadNumbersReadAsZeroAndTextWidthsOutsideTheRangeBecomeOne)
{
    MODBUSMap map;
    ASSERT_TRUE(
        loadMap(map, "<map>"
                     "<reg><name>a</name><start>1x</start><type>4</type><stringWidth>0</stringWidth></reg>"
                     "<reg><name>b</name><start>2</start><type>4</type><stringWidth>300</stringWidth></reg>"
                     "<reg><name>c</name><start>3</start><type>4</type><stringWidth>256</stringWidth></reg>"
                     "<reg><name>d</name><start>4</start><type>2</type><intval>99999999999</intval>"
                     "<scale>much</scale></reg>"
                     "</map>"));
    EXPECT_EQ(map.registersByID().value(QStringLiteral("a"))->start, 0);
    EXPECT_EQ(map.registersByID().value(QStringLiteral("a"))->stringWidth(), 1);
    EXPECT_EQ(map.registersByID().value(QStringLiteral("b"))->stringWidth(), 1);
    EXPECT_EQ(map.registersByID().value(QStringLiteral("c"))->stringWidth(), 256);
    EXPECT_EQ(map.registersByID().value(QStringLiteral("d"))->intval(), 0);
    EXPECT_EQ(map.registersByID().value(QStringLiteral("d"))->scale, 0.0f);
}

// Two of the refused documents hold a complete register before the XML breaks. It must not reach
// the map either, so a load may add its registers only once the whole element has been read. The
// root name is case-sensitive, hence "Map" is refused.
TEST(MODBUSMapXml, AnotherRootOrBrokenXmlChangesNothing)
{
    MODBUSMap map;
    ASSERT_TRUE(
        loadMap(map, "<map>" + reg(QStringLiteral("kept"), 40001, 1, QStringLiteral("m")) + "</map>"));
    EXPECT_FALSE(loadMap(map, "<Map>" + reg(QStringLiteral("x"), 40002, 1, QString()) + "</Map>"));
    EXPECT_FALSE(loadMap(map, "<map>" + reg(QStringLiteral("y"), 40003, 1, QString()) + "<reg><name>z"));
    EXPECT_FALSE(loadMap(map, "<map>" + reg(QStringLiteral("w"), 40004, 1, QString()) + "<reg></map>"));
    EXPECT_EQ(map.registers().keys(), QList<qint32>{40001});
    // A load adds to what the map holds.
    EXPECT_TRUE(loadMap(map, "<map>" + reg(QStringLiteral("more"), 40005, 1, QString()) + "</map>"));
    EXPECT_EQ(map.registers().size(), 2);
}

// Only one register at a time stands for a start number, but a displaced one stays in the map and
// in the mnemonic index, so it still receives values.
TEST(MODBUSMapIndexes, ALaterRegisterTakesTheStartButBothFollowTheirMnemonic)
{
    RecordingMapOwner owner;
    MODBUSMap map(&owner, &owner);
    ASSERT_TRUE(loadMap(map, "<map>" + reg(QStringLiteral("first"), 40001, 1, QStringLiteral("M")) +
                                 reg(QStringLiteral("second"), 40001, 1, QStringLiteral("M")) + "</map>"));
    ASSERT_EQ(map.registers().size(), 1);
    EXPECT_EQ(map.registers().first()->name, QStringLiteral("second"));
    // The result counts the registers fed, here both under M, although registers() shows one.
    EXPECT_EQ(map.mnemonicChanged(QStringLiteral("M"), qint32(7)), 2);
    // Registers sharing a mnemonic are reported in the order they were added.
    EXPECT_EQ(owner.sent, (QStringList{QStringLiteral("first"), QStringLiteral("second")}));
    EXPECT_EQ(map.mnemonicChanged(QStringLiteral("unknown"), 1.0f), 0);

    // Removing the later one lets the one it displaced stand for the start again.
    MODBUSRegister *second = map.registers().first();
    // Removal takes the register out of every index and hands it back to the caller, who deletes
    // it afterwards. Deleting it first would leave the indexes pointing at freed memory.
    map.removeRegister(second);
    ASSERT_EQ(map.registers().size(), 1);
    EXPECT_EQ(map.registers().first()->name, QStringLiteral("first"));
    EXPECT_EQ(map.allRegisters().size(), 1);
    EXPECT_EQ(map.registersForMnemonic(QStringLiteral("M")).size(), 1);
    delete second; // ownership came back
    MODBUSRegister *first = map.registers().first();
    map.removeRegister(first);
    delete first;
    EXPECT_TRUE(map.registers().isEmpty());
    EXPECT_TRUE(map.registersByID().isEmpty());
}

// With 20000 registers under one mnemonic, searching the list for duplicates on each addition
// would take about 200 million comparisons. The starts run up to 60000, past the holding range,
// which a load does not refuse.
TEST(MODBUSMapIndexes, ARegisterAddedAgainIsListedOnceUnderItsMnemonic)
{
    MODBUSMap map;
    QByteArray xml = "<map>";
    for (int i = 0; i < 20000; ++i)
        xml += reg(QStringLiteral("r%1").arg(i), 40001 + i, 1, QStringLiteral("M"));
    ASSERT_TRUE(loadMap(map, xml + "</map>"));
    ASSERT_EQ(map.registers().size(), 20000);
    const QList<MODBUSRegister *> loaded = map.registersForMnemonic(QStringLiteral("M"));
    ASSERT_EQ(loaded.size(), 20000);
    // A set drops duplicates, so an equal size proves that each pointer is listed once.
    EXPECT_EQ(QSet<MODBUSRegister *>(loaded.begin(), loaded.end()).size(), 20000);

    MODBUSRegister *first = loaded.first();
    // Adding a register the map already holds leaves the list as it was, order included.
    map.addRegister(first);
    EXPECT_EQ(map.registersForMnemonic(QStringLiteral("M")), loaded);
    // After a real removal the register counts as new and goes to the end of the list.
    map.removeRegister(first);
    map.addRegister(first);
    const QList<MODBUSRegister *> again = map.registersForMnemonic(QStringLiteral("M"));
    ASSERT_EQ(again.size(), 20000);
    EXPECT_EQ(again.last(), first);
    EXPECT_EQ(again.count(first), 1);
}

TEST(MODBUSMapConversions, MnemonicValuesBecomeRegisterValuesByType)
{
    struct Case {
        int type;
        float scale, offsetIn, offsetOut, input;
        bool taken;
        quint32 word;
    } cases[] = {
        {1, 10, 0, 0, 12.34f, true, 123},
        {1, 1, 0, 0, 100000.0f, true, quint32(-31072)},
        {1, 1, 0, 0, -2.7f, true, quint32(-2)},
        {1, 1, 0, 0, 2.5f, true, 3},
        {1, 2, 1, 3, 5.0f, true, 11}, // (5 - 1) * 2 + 3
        {2, 1, 0, 0, -2.7f, true, quint32(-2)},
        {2, 1000, 0, 0, 123456.7f, true, 123456704},
        {2, 1, 0, 0, 1e20f, true, 0x7FFFFFFF},
        {2, 1, 0, 0, -1e20f, true, 0x80000000},
        {3, 1.8f, 0, 32, 100.0f, true, bitsOf(212.0f)},
        {4, 1, 0, 0, 1.0f, false, 5},
        {9, 1, 0, 0, 1.0f, false, 5},
    };
    for (const Case &c : cases) {
        MODBUSMap map;
        MODBUSRegister *r = makeRegister(map, QStringLiteral("r"), 40001, c.type, QStringLiteral("m"),
                                         c.scale, c.offsetIn, c.offsetOut);
        // The 5 is a marker: types 4 and 9 refuse a float and must leave the word untouched.
        r->valueWord = 5;
        EXPECT_EQ(map.setRegisterFromMnemonic(r, c.input), c.taken) << c.type << " " << c.input;
        EXPECT_EQ(r->valueWord, c.word) << c.type << " " << c.input;
    }
}

// Integer input is stored as it comes, so scale 10 and offsets 3 and 4 must not show in any
// result. Type 1 keeps the low 16 bits, 70000 - 65536 = 4464, and type 3 stores the integer as a
// float.
TEST(MODBUSMapConversions, IntegerAndTextValuesIgnoreScaling)
{
    struct Case {
        int type;
        qint32 input;
        bool taken;
        quint32 word;
    } cases[] = {
        {1, 70000, true, 4464},     {1, -1, true, quint32(-1)}, {2, -5, true, quint32(-5)},
        {3, 7, true, bitsOf(7.0f)}, {4, 7, false, 0},           {0, 7, false, 0},
    };
    for (const Case &c : cases) {
        MODBUSMap map;
        MODBUSRegister *r =
            makeRegister(map, QStringLiteral("r"), 40001, c.type, QStringLiteral("m"), 10, 3, 4);
        r->valueWord = 0;
        EXPECT_EQ(map.setRegisterFromMnemonic(r, c.input), c.taken) << c.type;
        EXPECT_EQ(r->valueWord, c.word) << c.type;
    }
    MODBUSMap map;
    MODBUSRegister *text = makeRegister(map, QStringLiteral("t"), 40001, 4, QStringLiteral("m"));
    MODBUSRegister *number = makeRegister(map, QStringLiteral("n"), 40003, 1, QStringLiteral("m"));
    // The count covers every register under the mnemonic, including the numeric one that does not
    // take the text.
    EXPECT_EQ(map.mnemonicChanged(QStringLiteral("m"), QStringLiteral("WELL-7"), 400), 2);
    EXPECT_EQ(text->stringValue, QStringLiteral("WELL-7"));
    EXPECT_EQ(text->stringWidth(), 400); // not clamped on a value change
    EXPECT_TRUE(number->stringValue.isEmpty());
}

// The first constructor argument is the owner told of changes, the second the log sink;
// RecordingMapOwner plays both parts.
TEST(MODBUSMapReporting, AnOwnedMapReportsAndLogsAnUnownedOneOnlyStores)
{
    RecordingMapOwner owner;
    MODBUSMap owned(&owner, &owner);
    makeRegister(owned, QStringLiteral("r"), 40001, 2, QStringLiteral("G1P"));
    owned.mnemonicChanged(QStringLiteral("G1P"), 12.5f);
    EXPECT_EQ(owner.sent, QStringList{QStringLiteral("r")});
    ASSERT_FALSE(owner.lines.isEmpty());
    // Just the beginning of the line is compared. With scale 1 and no offsets, the input and the
    // scaled value read the same.
    EXPECT_TRUE(
        owner.lines.last().startsWith(QLatin1String("MODBUSMap: Mnemonic G1P input 12.500000 scaled to "
                                                    "12.500000 for register r")))
        << owner.lines.last().toStdString();
    EXPECT_TRUE(owned.setRegister(QStringLiteral("r"), 9));
    EXPECT_TRUE(owner.lines.contains(QStringLiteral("MODBUSMap: setRegister r = 9")));
    // An unknown name returns false and, in an owned map, leaves a log line.
    EXPECT_FALSE(owned.setRegister(QStringLiteral("nothing"), 9));
    EXPECT_EQ(owner.lines.last(), QStringLiteral("MODBUSMap: REGISTER NOT FOUND!"));

    RecordingMapOwner sink;
    // Having a sink is not enough: without an owner the map stores the value but neither logs nor
    // reports it.
    MODBUSMap unowned(nullptr, &sink);
    MODBUSRegister *r = makeRegister(unowned, QStringLiteral("r"), 40001, 2, QStringLiteral("G1P"));
    unowned.mnemonicChanged(QStringLiteral("G1P"), 3.0f);
    EXPECT_EQ(r->intval(), 3);
    EXPECT_TRUE(sink.lines.isEmpty());
    EXPECT_TRUE(sink.sent.isEmpty());

    // Direct stores follow the type.
    EXPECT_FALSE(unowned.setRegister(r, 1.5f));
    EXPECT_TRUE(unowned.setRegister(r, qint32(-9)));
    EXPECT_EQ(r->intval(), -9);
    EXPECT_FALSE(unowned.setRegister(r, QStringLiteral("x"), 2));
}

// Data type 0 is pressure, where units 1, 2 and 3 choose a factor and any other code here gives 1.
// The remaining data types act as temperature: units 0 gives scale 1.8 and offset 32, so 100
// becomes 212, and other codes give 1 and 0.
TEST(MODBUSMapUnits, UnitsCodesSetScaleAndOffsets)
{
    struct Case {
        int dataType, units;
        quint32 scaleBits;
        float offsetOut;
    } cases[] = {
        {0, 0, bitsOf(1.0f), 0}, {0, 1, 0x40DCA3D7, 0},    {0, 2, 0x3BE1EF74, 0},  {0, 3, 0x47C35173, 0},
        {0, 7, bitsOf(1.0f), 0}, {0, -1, bitsOf(1.0f), 0}, {1, 0, 0x3FE66666, 32}, {1, 1, bitsOf(1.0f), 0},
        {5, 0, 0x3FE66666, 32},  {1, 2, bitsOf(1.0f), 0},
    };
    for (const Case &c : cases) {
        MODBUSRegister r;
        // The nines stand for earlier settings, which must be replaced in every case, also where
        // the units code is unknown.
        r.scale = 9;
        r.offsetIn = 9;
        r.offsetOut = 9;
        MODBUSMap::setUnitsForRegister(&r, c.dataType, c.units);
        EXPECT_EQ(bitsOf(r.scale), c.scaleBits) << c.dataType << "/" << c.units;
        EXPECT_EQ(r.offsetIn, 0.0f);
        EXPECT_EQ(r.offsetOut, c.offsetOut) << c.dataType << "/" << c.units;
    }
}

// Changing units does not convert the stored value. It sets the new scale and queues the
// mnemonic's current raw value, which applyPendingUpdate converts later. Neither the temperature
// register, the mnemonic with a trailing x nor the one with a small g is queued.
TEST(MODBUSMapUnits, SwitchingPressureUnitsRequeuesOnlyLivePressureRegisters)
{
    RecordingMapOwner owner;
    MODBUSMap map(&owner, &owner);
    MODBUSRegister *p1 = makeRegister(map, QStringLiteral("p1"), 40001, 3, QStringLiteral("G1PH000"));
    makeRegister(map, QStringLiteral("p12"), 40003, 3, QStringLiteral("G12PH029"));
    MODBUSRegister *t = makeRegister(map, QStringLiteral("t"), 40005, 2, QStringLiteral("G1TH000"));
    makeRegister(map, QStringLiteral("x"), 40007, 3, QStringLiteral("G1PH000x"));
    makeRegister(map, QStringLiteral("y"), 40009, 3, QStringLiteral("g1PH000"));
    owner.values.insert(QStringLiteral("G1PH000"), 100.0f);
    owner.values.insert(QStringLiteral("G12PH029"), 2.0f);

    map.setHistoricalDataUnits(&owner, MODBUSMap::Pressure, 1);
    ASSERT_EQ(owner.pending.size(), 2);
    EXPECT_EQ(owner.pending[0].first, QStringLiteral("p1"));
    // The queued value is the owner's unscaled 100, since scaling it here as well would apply the
    // factor twice.
    EXPECT_EQ(owner.pending[0].second, 100.0f);
    EXPECT_EQ(owner.pending[1].first, QStringLiteral("p12"));
    // Switching pressure units must not touch the temperature register's scale.
    EXPECT_EQ(bitsOf(t->scale), bitsOf(1.0f));

    // The update is looked up by register name and runs through the new scale: 100 * 6.895.
    map.applyPendingUpdate(QStringLiteral("p1"), 100.0f);
    EXPECT_EQ(p1->floatval(), 100.0f * 6.895f);
    map.applyPendingUpdate(QStringLiteral("nobody"), 1.0f); // nothing happens

    map.setHistoricalDataUnits(&owner, MODBUSMap::Temperature, 0);
    // The new temperature units apply to the next value: 100 * 1.8 + 32 = 212, stored as an
    // integer.
    map.mnemonicChanged(QStringLiteral("G1TH000"), 100.0f);
    EXPECT_EQ(t->intval(), 212);
}

// Gauge numbers count from 0 in the call and from 1 in the mnemonics, so gauge 0 feeds G1. The
// number after HD is the index counted from the second value: HD0 takes values[1]. An index beyond
// the data gets 0, which clears what an earlier, longer set left there.
TEST(MODBUSMapHistory, HistoricalValuesFeedTheGaugesRegistersFromTheSecondValueOn)
{
    RecordingMapOwner owner;
    MODBUSMap map(&owner, &owner);
    // The last mnemonic's number exceeds 64 bits, yet it still belongs to gauge 1 and is one of
    // the six queued.
    const char *mnemonics[] = {
        "G1HD0", "G1HD1", "G1HD2", "G1HD3", "G1HD10", "G2HD0", "G1HD99999999999999999999"};
    int start = 40001;
    for (const char *m : mnemonics) {
        makeRegister(map, QString::fromLatin1(m), start, 3, QString::fromLatin1(m));
        start += 2;
    }
    const float values[] = {9.0f, 1.0f, 2.0f, 3.0f};
    map.addHistoricalData(&owner, 0, MODBUSMap::Pressure, 2, 4, values);
    // A hash makes the checks independent of the order in which the updates were queued.
    QHash<QString, float> queued;
    for (const auto &p : owner.pending)
        queued.insert(p.first, p.second);
    EXPECT_EQ(queued.size(), 6);
    EXPECT_EQ(queued.value(QStringLiteral("G1HD0")), 1.0f);
    EXPECT_EQ(queued.value(QStringLiteral("G1HD1")), 2.0f);
    EXPECT_EQ(queued.value(QStringLiteral("G1HD2")), 3.0f);
    EXPECT_EQ(queued.value(QStringLiteral("G1HD3")), 0.0f);
    EXPECT_EQ(queued.value(QStringLiteral("G1HD10")), 0.0f);
    EXPECT_FALSE(queued.contains(QStringLiteral("G2HD0")));
    // Units 2 set the scale on the gauge's own registers, while gauge 2 keeps scale 1.
    EXPECT_EQ(bitsOf(map.registersByID().value(QStringLiteral("G1HD0"))->scale), 0x3BE1EF74u);
    EXPECT_EQ(bitsOf(map.registersByID().value(QStringLiteral("G2HD0"))->scale), bitsOf(1.0f));
    // The log gives the gauge from 1, the full count of 4 and the first value, 9, which feeds no
    // register.
    EXPECT_TRUE(owner.lines.contains(
        QStringLiteral("MODBUSManager: addHistoricalData() G1 DT0 U2 C4, V[0]=9.000000")));

    // Emptied so that the next size counts the second call alone.
    owner.pending.clear();
    // A null array is allowed with count 0; gauge 2's single register is still queued, with 0.
    map.addHistoricalData(&owner, 1, MODBUSMap::Pressure, 0, 0, nullptr);
    ASSERT_EQ(owner.pending.size(), 1);
    EXPECT_EQ(owner.pending[0].second, 0.0f);
}

TEST(MODBUSMapCopy, ACopyHoldsEqualRegistersOfItsOwn)
{
    MODBUSMap source;
    makeRegister(source, QStringLiteral("a"), 40001, 3, QStringLiteral("G1P"), 6.895f)->setFloatval(-1.25f);
    makeRegister(source, QStringLiteral("b"), 30001, 2, QString())->setIntval(-7);
    MODBUSMap copy;
    makeRegister(copy, QStringLiteral("gone"), 40100, 1, QString());
    // Unlike a load, which adds, a copy first drops what the target holds, so "gone" must
    // disappear.
    ASSERT_TRUE(copy.copyFrom(source));
    EXPECT_EQ(saveMap(copy), saveMap(source));
    EXPECT_FALSE(copy.registersByID().contains(QStringLiteral("gone")));
    // Each map owns its registers, so a shared pointer would be deleted twice when both maps go.
    EXPECT_NE(copy.registersByID().value(QStringLiteral("a")),
              source.registersByID().value(QStringLiteral("a")));
    EXPECT_EQ(copy.registersByID().value(QStringLiteral("b"))->intval(), -7);
}
