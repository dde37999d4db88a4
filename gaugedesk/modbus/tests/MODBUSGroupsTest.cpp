// Register groups: register counts, copies, the group list reader and the built-in catalogue.
#include "MODBUSRegisterGroup.h"
#include "MODBUSRegisterGroupCatalogue.h"

#include <QBuffer>
#include <QSet>

#include "QtPrinters.h"

#include <gtest/gtest.h>

namespace
{

// The offset comes first in the constructor but last here, so that cases which do not depend on it
// can leave it out.
MODBUSGroupMnemonic entry(int type, int length, int offset = 0)
{
    return MODBUSGroupMnemonic(offset, QStringLiteral("G{i}X"), QStringLiteral("x"), type, length, QString(),
                               0.0, 1.0, 0.0);
}

// Each call reads from a new buffer, so every document starts at its first byte. The result is the
// loader's own, and the list shows separately whether it was emptied.
bool readGroups(const QByteArray &document, QList<MODBUSRegisterGroup *> &list, QObject *parent)
{
    QBuffer buffer;
    buffer.setData(document);
    buffer.open(QIODevice::ReadOnly);
    return loadRegisterGroups(list, &buffer, parent);
}

} // namespace

// The count is the number of repetitions times the registers of one repetition, where a 32-bit
// value takes two registers and a text takes half its length.
TEST(MODBUSRegisterGroup, RegistersUsedCountsRepetitionsTimesRegistersPerRepetition)
{
    using G = MODBUSRegisterGroup;
    // Text of length 7 counts 3 registers, the same as length 6, because the division drops the
    // odd character. A reversed range 50..1 still has 50 repetitions. In the 1..16 case one
    // repetition is 1 + 2 + 3 = 6 registers, giving 96; the gaps between the offsets add nothing.
    // Reserved entries and type 5 count zero, so 1..10 gives 10 * 4. The last row has 4294967295
    // repetitions and must stop at the largest int.
    struct Case {
        int rangeStart, rangeEnd;
        QList<MODBUSGroupMnemonic> entries;
        int expected;
    } cases[] = {
        {1, 50, {entry(G::Float32, 1)}, 100},
        {1, 50, {entry(G::Text, 20)}, 500},
        {1, 1, {entry(G::Text, 6)}, 3},
        {1, 1, {entry(G::Text, 7)}, 3},
        {50, 1, {entry(G::Float32, 1)}, 100},
        {1, 16, {entry(G::Int16, 1), entry(G::Float32, 1, 5), entry(G::Text, 7, 9)}, 96},
        {1, 10, {entry(G::Reserved, 4), entry(5, 4), entry(G::Int32, 2)}, 40},
        {1, 1, {}, 0},
        {-2147483647, 2147483647, {entry(G::Int32, 2147483647)}, 2147483647},
    };
    for (const Case &c : cases) {
        MODBUSRegisterGroup group(nullptr);
        group.rangeStart = c.rangeStart;
        group.rangeEnd = c.rangeEnd;
        group.mnemonics = c.entries;
        EXPECT_EQ(group.registersUsed(), c.expected) << c.rangeStart << ".." << c.rangeEnd;
    }
}

TEST(MODBUSRegisterGroup, DefaultsOwnerTextAndCopies)
{
    // The parent is declared before the group so that it is destroyed after it. In the other order
    // the parent would try to delete a child that lives on the stack.
    QObject parent;
    MODBUSRegisterGroup group(&parent);
    EXPECT_TRUE(group.enabled);
    EXPECT_EQ(group.owner, 0);
    EXPECT_EQ(group.rangeStart, 1);
    EXPECT_EQ(group.rangeEnd, 1);
    EXPECT_EQ(group.firstRegister, -1);
    EXPECT_EQ(entry(1, 1).endianOverride, -1);
    EXPECT_EQ(group.ownerText(), QStringLiteral("System"));
    group.owner = 1;
    EXPECT_EQ(group.ownerText(), QStringLiteral("User"));
    // An owner without a name is shown as its number between question marks.
    group.owner = 7;
    EXPECT_EQ(group.ownerText(), QStringLiteral("?7?"));

    // Every value set here differs from the default checked above, so a field the copy constructor
    // leaves out would show.
    group.owner = 1;
    group.enabled = false;
    group.description = QStringLiteral("mine");
    group.rangeStart = 3;
    group.rangeEnd = 9;
    group.firstRegister = 40101;
    group.mnemonics = {entry(1, 1), entry(3, 1, 2)};
    QObject other;
    // The copy takes the parent it is given, not that of its source, and is deleted together with
    // other.
    auto *copy = new MODBUSRegisterGroup(group, &other);
    EXPECT_EQ(copy->parent(), &other);
    EXPECT_EQ(copy->owner, 1);
    EXPECT_FALSE(copy->enabled);
    EXPECT_EQ(copy->description, group.description);
    EXPECT_EQ(copy->rangeStart, 3);
    EXPECT_EQ(copy->rangeEnd, 9);
    EXPECT_EQ(copy->firstRegister, 40101);
    EXPECT_EQ(copy->mnemonics, group.mnemonics);
    // Editing the copy's entries must leave the source with its two entries and their old texts.
    copy->mnemonics[0].mnemonic = QStringLiteral("changed");
    copy->mnemonics << entry(1, 1);
    EXPECT_EQ(group.mnemonics.size(), 2);
    EXPECT_EQ(group.mnemonics[0].mnemonic, QStringLiteral("G{i}X"));
}

// Two outcomes are checked apart. The list is emptied as soon as the root element is groups,
// whatever follows; the result is false when a group element turns up at any depth below it. With
// another root, or with no XML at all, the list stays as it was. An unclosed element after a valid
// root does not count as a failure.
TEST(MODBUSRegisterGroup, GroupListFileNeverYieldsGroups)
{
    QObject parent;
    MODBUSRegisterGroup kept(&parent);
    struct Case {
        const char *document;
        bool result;
        bool emptied;
    } cases[] = {
        {"<groups/>", true, true},
        {"<groups></groups>", true, true},
        {"<groups><other><x/></other></groups>", true, true},
        {"<groups><group name=\"a\"/></groups>", false, true},
        {"<groups><other><group/></other></groups>", false, true},
        {"<map><group/></map>", false, false},
        {"", false, false},
        {"not xml at all", false, false},
        {"<groups><unclosed>", true, true},
    };
    for (const Case &c : cases) {
        // The list holds a stack object, so the loader may drop the pointer but must not delete
        // what it points to.
        QList<MODBUSRegisterGroup *> list{&kept};
        EXPECT_EQ(readGroups(c.document, list, &parent), c.result) << c.document;
        EXPECT_EQ(list.isEmpty(), c.emptied) << c.document;
    }
    // Deeply nested input is walked without recursion.
    QByteArray deep = "<groups>" + QByteArray("<a>").repeated(100000) + "<group/>";
    QList<MODBUSRegisterGroup *> list{&kept};
    // False shows that the walk got through all 100000 open elements and met the group behind
    // them.
    EXPECT_FALSE(readGroups(deep, list, &parent));
    EXPECT_EQ(kept.parent(), &parent);
}

TEST(MODBUSRegisterGroupCatalogue, CountsOrderAndRegisterBlocks)
{
    QObject parent;
    // Two groups already in the list show that the catalogue is appended behind them: 2 + 83 = 85.
    MODBUSRegisterGroup first(&parent), second(&parent);
    QList<MODBUSRegisterGroup *> list{&first, &second};
    buildDefaultRegisterGroups(list, &parent);
    // ASSERT ends the test here, since the code below indexes the list and would run past the end
    // of a shorter one.
    ASSERT_EQ(list.size(), 85);
    EXPECT_EQ(list[0], &first);
    EXPECT_EQ(list[1], &second);
    // Without the two extra groups, catalogue number n sits at index n - 1.
    list.remove(0, 2);

    int entries = 0;
    for (const MODBUSRegisterGroup *group : list) {
        entries += int(group->mnemonics.size());
        EXPECT_EQ(group->parent(), &parent);
        EXPECT_EQ(group->ownerText(), QStringLiteral("System"));
        EXPECT_TRUE(group->enabled);
        for (const MODBUSGroupMnemonic &m : group->mnemonics) {
            EXPECT_EQ(m.offsetIn, 0.0);
            EXPECT_EQ(m.offsetOut, 0.0);
            EXPECT_EQ(m.endianOverride, -1);
        }
    }
    // The three history groups account for 48 of these, 16 entries each.
    EXPECT_EQ(entries, 130);

    // The register count ties range and entries together: the gauge names take 50 * 10 = 500
    // registers, a history group 50 * 16 * 2 = 1600. Number 32 starts at 33867 with 3 registers,
    // so number 33 follows directly at 33870.
    struct Case {
        int number;
        const char *description;
        int rangeEnd;
        int firstRegister;
        int registers;
    } cases[] = {
        {1, "Gauge pressures, 32-bit float, psi", 50, 30001, 100},
        {9, "Gauge names", 50, 31001, 500},
        {16, "Tarvix Logger SN", 1, 33851, 1},
        {32, "Tarvix Reserved", 1, 33867, 3},
        {33, "Tarvix CH Names ASCII", 16, 33870, 32},
        {34, "Tarvix LSD ID or User-defined ID", 1, 33901, 10},
        {38, "Tarvix CH Sensor Signals / Battery Remaining / Temperatures", 16, 33963, 48},
        {52, "System card size, KB", 1, 36118, 2},
        {53, "LTE modem signal strength (RSSI), dbm", 1, 36119, 1},
        {63, "Line voltages, 32-bit float", 5, 36201, 10},
        {66, "Battery Monitor Temperature", 1, 36303, 2},
        {67, "Gauge 1-50 pressure history, 32bit float", 50, 40001, 1600},
        {68, "Gauge 1-50 temperature history, 32bit float", 50, 42001, 1600},
        {69, "Gauge 1-50 historical data, 32bit float", 50, 47001, 1600},
        {70, "Historical data pressure units", 1, 49971, 1},
        {83, "MODBUS 32bit Float Byte Order", 1, 49999, 1},
    };
    for (const Case &c : cases) {
        const MODBUSRegisterGroup *group = list.at(c.number - 1);
        EXPECT_EQ(group->description, QString::fromUtf8(c.description)) << c.number;
        EXPECT_EQ(group->rangeStart, 1) << c.number;
        EXPECT_EQ(group->rangeEnd, c.rangeEnd) << c.number;
        EXPECT_EQ(group->firstRegister, c.firstRegister) << c.number;
        EXPECT_EQ(group->registersUsed(), c.registers) << c.number;
    }
    // Single groups describe their entry as the group.
    EXPECT_EQ(list[39]->mnemonics[0].description, QStringLiteral("System serial number"));
    // Index 37 is group 38, whose repetitions hold three one-register entries; with 16 channels
    // this makes the 48 registers in the table.
    EXPECT_EQ(list[37]->mnemonics[2].mnemonic, QStringLiteral("TRVXSTEMP{i}"));
    EXPECT_EQ(list[37]->mnemonics[2].offset, 2);
    // Input groups before the holding groups.
    for (int i = 0; i < 83; ++i)
        EXPECT_EQ(list[i]->firstRegister / 10000, i < 66 ? 3 : 4) << i + 1;
}

TEST(MODBUSRegisterGroupCatalogue, HistoryGroupsAndUnitOverrides)
{
    QObject parent;
    QList<MODBUSRegisterGroup *> list;
    buildDefaultRegisterGroups(list, &parent);
    ASSERT_EQ(list.size(), 83);
    const char *prefixes[] = {"G{i}PH", "G{i}TH", "G{i}HD"};
    // Groups 67 to 69 share one layout and differ in their mnemonic prefix and description.
    for (int g = 0; g < 3; ++g) {
        const MODBUSRegisterGroup *group = list[66 + g];
        ASSERT_EQ(group->mnemonics.size(), 16);
        // Collects the registers taken within one repetition, to show that no two entries overlap.
        QSet<int> used;
        for (int k = 0; k < 16; ++k) {
            const MODBUSGroupMnemonic &m = group->mnemonics[k];
            EXPECT_EQ(m.mnemonic, QString::fromLatin1(prefixes[g]) +
                                      QStringLiteral("%1").arg(k, 3, 10, QLatin1Char('0')));
            // A float fills two registers, so sample 14 starts at offset 28 and sample 15 ends at
            // 31. One gauge therefore takes 32 registers.
            EXPECT_EQ(m.offset, 2 * k);
            EXPECT_EQ(m.valueType, MODBUSRegisterGroup::Float32);
            EXPECT_EQ(m.length, 1);
            EXPECT_TRUE(m.description.endsWith(QStringLiteral(", %1 min ago").arg(k)))
                << m.description.toStdString();
            EXPECT_FALSE(used.contains(m.offset) || used.contains(m.offset + 1));
            used << m.offset << m.offset + 1;
        }
    }
    // Spelled-out values back up the loop, whose expectations are computed and could share a
    // mistake with the code under test.
    EXPECT_EQ(list[66]->mnemonics[14].mnemonic, QStringLiteral("G{i}PH014"));
    EXPECT_EQ(list[66]->mnemonics[14].offset, 28);
    EXPECT_EQ(list[66]->mnemonics[0].description,
              QStringLiteral("Gauge {i} Pressure, 32bit float, 0 min ago"));
    EXPECT_EQ(list[68]->mnemonics[15].description,
              QStringLiteral("Gauge {i} Historical Data, 32bit float, 15 min ago"));

    struct Units {
        int number;
        const char *units;
        double scale;
    } units[] = {
        {1, "Pressure.PSI", 1.0}, {2, "Pressure.kPa", 1.0},     {3, "", 0.006894757505506277},
        {4, "Pressure.bar", 1.0}, {5, "Temperature.degF", 1.0}, {6, "Temperature.degC", 1.0},
    };
    for (const Units &u : units) {
        const MODBUSGroupMnemonic &m = list[u.number - 1]->mnemonics.at(0);
        EXPECT_EQ(m.unitsOverride, QString::fromLatin1(u.units)) << u.number;
        // EXPECT_EQ compares doubles without tolerance, so the scale of group 3 must match exactly
        // and not just to a few digits.
        EXPECT_EQ(m.scale, u.scale) << u.number;
    }
}
