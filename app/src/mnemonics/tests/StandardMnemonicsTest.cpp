// The standard set every table starts with: its size, names, types, descriptions and order.
#include "CollectingLog.h"
#include "MnemonicManager.h"

#include <gtest/gtest.h>

#include <ostream>

namespace
{

TEST(MnemonicStandardSet, HoldsExactly329SystemMnemonics)
{
    const MnemonicManager manager;
    // Fifty gauges with 6 mnemonics each, four lines with 2 each and 21 for the unit: 300 + 8 + 21
    // = 329.
    EXPECT_EQ(manager.mnemonics().size(), 329);
    for (const Mnemonic *mnemonic : manager.mnemonics()) {
        EXPECT_EQ(mnemonic->owner(), Mnemonic::System) << mnemonic->name().toStdString();
        EXPECT_FALSE(mnemonic->description().isEmpty()) << mnemonic->name().toStdString();
    }
    // These include the last gauge and the last line, so a loop that stops one short is noticed.
    for (const char *name : {"G50err", "L4C", "G1name", "ScpuIdle", "Sjobname"})
        EXPECT_NE(manager.findMnemonic(QString::fromLatin1(name)), nullptr) << name;
    // Names just outside the ranges, on both sides, and one with a padded number: gauges run from
    // 1 to 50, lines from 1 to 4, and numbers carry no leading zero.
    for (const char *name : {"G51P", "L5V", "G0P", "G01P", "L0V"})
        EXPECT_EQ(manager.findMnemonic(QString::fromLatin1(name)), nullptr) << name;
}

struct SpotCase {
    const char *name;
    Mnemonic::Type type;
    const char *description;
};

// Failures are reported by mnemonic name instead of as a dump of the structure's bytes.
void PrintTo(const SpotCase &c, std::ostream *out)
{
    *out << c.name;
}

class MnemonicStandardSpot : public ::testing::TestWithParam<SpotCase>
{
};

TEST_P(MnemonicStandardSpot, HasTypeAndDescription)
{
    const SpotCase c = GetParam();
    // Each case builds its own table, so the values seen are those left by construction.
    const MnemonicManager manager;
    const Mnemonic *mnemonic = manager.findMnemonic(QString::fromLatin1(c.name));
    // An assertion rather than an expectation, because the lines below dereference the pointer.
    ASSERT_NE(mnemonic, nullptr);
    EXPECT_EQ(mnemonic->type(), c.type);
    EXPECT_EQ(mnemonic->description(), QString::fromLatin1(c.description));
    // The raw word is read whatever the type, so this covers a zero float, a zero integer and a
    // zero text width alike.
    EXPECT_EQ(mnemonic->intValue(), 0);
}

INSTANTIATE_TEST_SUITE_P(MnemonicTable, MnemonicStandardSpot,
                         ::testing::Values(SpotCase{"G7P", Mnemonic::Float, "Gauge 7 pressure"},
                                           SpotCase{"G1name", Mnemonic::Text, "Gauge 1 name"},
                                           SpotCase{"G12sn", Mnemonic::Text, "Gauge 12 serial number"},
                                           SpotCase{"G50T", Mnemonic::Float, "Gauge 50 temperature"},
                                           SpotCase{"G33time", Mnemonic::Int, "Gauge 33 reading timestamp"},
                                           SpotCase{"G9err", Mnemonic::Int, "Gauge 9 error count"},
                                           SpotCase{"L1V", Mnemonic::Float, "Line 1 voltage"},
                                           SpotCase{"L4C", Mnemonic::Float, "Line 4 current"},
                                           SpotCase{"Ssn", Mnemonic::Text, "Unit serial number"},
                                           SpotCase{"Sappver", Mnemonic::Text, "Unit firmware version"},
                                           SpotCase{"Sconnections", Mnemonic::Int,
                                                    "Active network connections"},
                                           SpotCase{"Stime", Mnemonic::Int, "System timestamp (unix style)"},
                                           SpotCase{"Sdie", Mnemonic::Float, "CPU temperature"},
                                           SpotCase{"Smemfreecard", Mnemonic::Int, "SD card free"},
                                           SpotCase{"Scardsize", Mnemonic::Int, "SD card size"},
                                           SpotCase{"ScpuUser", Mnemonic::Float, "CPU usage (application)"},
                                           SpotCase{"ScpuSystem", Mnemonic::Float, "CPU usage (system)"}));

TEST(MnemonicStandardSet, CountsByKind)
{
    const MnemonicManager manager;
    int gauge = 0, line = 0, unit = 0;
    int floats = 0, ints = 0, texts = 0;
    for (const Mnemonic *mnemonic : manager.mnemonics()) {
        // The first letter alone tells the groups apart: G for gauges, L for lines, S for the
        // unit.
        const QChar first = mnemonic->name().at(0);
        // A comparison adds 0 or 1, so each mnemonic raises one group counter and one type
        // counter.
        gauge += first == QLatin1Char('G');
        line += first == QLatin1Char('L');
        unit += first == QLatin1Char('S');
        floats += mnemonic->type() == Mnemonic::Float;
        ints += mnemonic->type() == Mnemonic::Int;
        texts += mnemonic->type() == Mnemonic::Text;
    }
    // The three groups add up to 329, so no mnemonic has a name starting with another letter.
    EXPECT_EQ(gauge, 300);
    EXPECT_EQ(line, 8);
    EXPECT_EQ(unit, 21);
    // Per gauge 2 of each type; lines are Float; the unit has 8 Float, 9 Int, 4 Text.
    EXPECT_EQ(floats, 100 + 8 + 8);
    EXPECT_EQ(ints, 100 + 9);
    EXPECT_EQ(texts, 100 + 4);
}

TEST(MnemonicStandardSet, IsDefinedGaugesFirstThenLinesThenUnit)
{
    CollectingLog log;
    const MnemonicManager manager(nullptr, &log);
    // The table is sorted by name and cannot show the order of definition; the log can, because
    // each new mnemonic writes a line when it is defined.
    const QStringList defined = log.matching(QStringLiteral("NEW MNEMONIC "));
    // Must stop the test on a mismatch, since the fixed indexes below reach up to 328.
    ASSERT_EQ(defined.size(), 329);
    EXPECT_EQ(defined.at(0), QStringLiteral("MnemonicManager: NEW MNEMONIC G1name : Gauge 1 name"));
    // Each gauge fills six consecutive places, so gauge n starts at (n - 1) * 6. Gauge 1 ends at
    // 5, gauge 2 starts at 6, and gauge 50 ends at 49 * 6 + 5 = 299.
    EXPECT_EQ(defined.at(5), QStringLiteral("MnemonicManager: NEW MNEMONIC G1err : Gauge 1 error count"));
    EXPECT_EQ(defined.at(6), QStringLiteral("MnemonicManager: NEW MNEMONIC G2name : Gauge 2 name"));
    EXPECT_EQ(defined.at(299), QStringLiteral("MnemonicManager: NEW MNEMONIC G50err : Gauge 50 error count"));
    EXPECT_EQ(defined.at(300), QStringLiteral("MnemonicManager: NEW MNEMONIC L1V : Line 1 voltage"));
    EXPECT_EQ(defined.at(307), QStringLiteral("MnemonicManager: NEW MNEMONIC L4C : Line 4 current"));
    EXPECT_EQ(defined.at(308), QStringLiteral("MnemonicManager: NEW MNEMONIC Sjobname : Job name"));
    EXPECT_EQ(defined.at(328), QStringLiteral("MnemonicManager: NEW MNEMONIC ScpuIdle : CPU usage (idle)"));
}

TEST(MnemonicStandardSet, RedefiningKeepsValuesAndRestoresDescriptions)
{
    MnemonicManager manager;
    // Value and description are both altered first, to show that redefining treats them
    // differently: the value is kept as live data, while the description returns to the standard
    // text.
    manager.setMnemonicValue(QStringLiteral("G4T"), 88.5f);
    manager.findMnemonic(QStringLiteral("G4T"))->setDescription(QStringLiteral("changed"));
    manager.defineStandardMnemonics();
    EXPECT_EQ(manager.mnemonicValueAsFloat(QStringLiteral("G4T")), 88.5f);
    EXPECT_EQ(manager.findMnemonic(QStringLiteral("G4T"))->description(),
              QStringLiteral("Gauge 4 temperature"));
    // Names already present are updated in place, so a second run adds no entries.
    EXPECT_EQ(manager.mnemonics().size(), 329);
}

} // namespace
