// The plot defaults after the start-up registrations: lookups by key and prefix, first
// registration wins, the scale groups and their fallbacks, and the order of the list.
#include "DEPlotDefaults.h"
#include "StartupRegistrations.h"

#include <gtest/gtest.h>

namespace
{
// All tests share the one DEPlotDefaults instance, and what a test registers stays there for the
// rest of the process. The last test adds prefixes of its own, so the prefix count checked earlier
// holds only while that test runs after it.
class PlotDefaults : public ::testing::Test
{
protected:
    // Runs once before the first test of the suite, not before each one.
    static void SetUpTestSuite() { runStartupRegistrations(); }
    DEPlotDefaults &defaults = DEPlotDefaults::instance();
};

TEST_F(PlotDefaults, TheStartupListHoldsTheTwentyFiveRegistrationsInOrder)
{
    // The order is part of the behaviour: the first registration of a key wins, so moving an entry
    // can change a lookup.
    const QList<StartupRegistration> &list = startupRegistrations();
    ASSERT_EQ(list.size(), 25);
    // Positions count from 1, hence the order - 1 below. Ten of the 25 entries are pinned, among
    // them the first and the last; inserting an entry shifts the anchors behind it.
    const struct {
        int order;
        const char *what;
    } anchors[] = {{1, "default mnemonic types"},
                   {2, "default scale groups"},
                   {3, "DGH D5251 mnemonic types"},
                   {4, "VKD relay mnemonic type"},
                   {5, "permission name advancedFunctions"},
                   {15, "permission name viewSystemTab"},
                   {16, "Morningstar RD-1 mnemonic types"},
                   {17, "Tarvix hub mnemonic types"},
                   {18, "units catalogue: units classes"},
                   {25, "wireless board mnemonic types"}};
    for (const auto &anchor : anchors)
        EXPECT_STREQ(list.at(anchor.order - 1).what, anchor.what) << anchor.order;
}

TEST_F(PlotDefaults, KeysFindTheirRegisteredTypeExactlyOrByTheFirstMatchingPrefix)
{
    struct Case {
        const char *key;
        const char *unitsClass;
        const char *scaleGroup;
        qint32 flags;
    };
    // Exact keys are case-sensitive and must match whole: "calc:pressure" and "Calc:Pressure2"
    // both get the empty answers. "d5251:Scaled1" takes flags -1 from its exact entry, while
    // "d5251:Scaled2" falls through to the prefix and gets 0.
    const Case cases[] = {
        {"Calc:Pressure", "Pressure", "Pressure", 1},
        {"Calc:Temperature", "Temperature", "Temperature", 2},
        {"calc:pressure", "", "", 0},
        {"Calc:Pressure2", "", "", 0},
        {"Syst:TempCore", "Temperature", "System temperature", 4},
        {"SyEx:CardSize", "DiskSpace", "Disk free", 128},
        {"Erro:ErrorCode", "", "Error codes", 256},
        {"RawF:anything", "", "", 0},
        {"fram:COUNTS", "Integer", "Counts", 0},
        {"frame:COUNTS", "Integer", "Counts", 0},
        {"frame:CURRENT", "Current", "Current inputs", 0},
        {"frame:OUTPUT", "Scientific", "Scaled inputs", 0},
        {"RawF:", "", "", 0},
        // The exact entry wins over the prefix it also starts with.
        {"d5251:Scaled1", "Scientific", "Scaled inputs", -1},
        {"d5251:Scaled2", "Scientific", "Scaled inputs", 0},
        {"d5251:Current4", "Current", "Current inputs", 0},
        {"VKDRelay:STATE", "Hex8", "Relay state", 0},
        {"MRD1:BATV", "Voltage", "Battery Health", 0},
        {"MRD1:TEMP", "Temperature", "Battery Health", 0},
        {"PPSW:LoggerSN", "", "DOD", 0},
        {"PPSI:SSigCH3", "Integer", "DOD Signal", 0},
        {"PPSI:STempCH1", "Integer", "DOD SenTemp", 0},
        {"TVSEN:Reading", "Scientific", "DOD Sensors", 0x1000},
        {"TVFLK:KFACTOR", "Scientific", "DOD K-Factors", 0},
        {"WR:RSSI", "Integer", "Wireless RSSI", 2048},
        {"WR:STATUS", "Integer", "Wireless STATUS", 2048},
        {"WR:CID", "Integer", "Wireless CID", 0},
        {"", "", "", 0},
    };
    for (const Case &c : cases) {
        const QString key = QString::fromLatin1(c.key);
        EXPECT_EQ(defaults.unitsClass(key), QString::fromLatin1(c.unitsClass)) << c.key;
        EXPECT_EQ(defaults.scaleGroup(key), QString::fromLatin1(c.scaleGroup)) << c.key;
        EXPECT_EQ(defaults.displayFlags(key), c.flags) << c.key;
    }
    // The three lookups above answer an unknown key with an empty text or 0; only this one tells
    // "not registered" apart, by returning null.
    EXPECT_EQ(defaults.findMnemonicType(QStringLiteral("Nothing:Here")), nullptr);
    // 36 exact types and 9 prefixes in total. A type added at start-up changes one of these sums.
    EXPECT_EQ(defaults.exactTypes().size(), 25 + 3 + 1 + 1 + 2 + 4);
    EXPECT_EQ(defaults.prefixTypes().size(), 1 + 2 + 2 + 4);
}

TEST_F(PlotDefaults, ScaleGroupsGiveTheirSpanAndColoursAndUnknownNamesTheFallbacks)
{
    EXPECT_EQ(defaults.scaleGroups().size(), 30);
    EXPECT_DOUBLE_EQ(defaults.minDelta(QStringLiteral("Current")), 0.01);
    EXPECT_DOUBLE_EQ(defaults.minDelta(QStringLiteral("Error codes")), 528);
    EXPECT_DOUBLE_EQ(defaults.minDelta(QStringLiteral("Battery Health")), 1.0);
    // Start is not always the paler end: Pressure runs from light to dark blue, System temperature
    // from dark to bright green.
    EXPECT_EQ(defaults.startColor(QStringLiteral("Pressure")), QColor(140, 140, 255));
    EXPECT_EQ(defaults.endColor(QStringLiteral("Pressure")), QColor(0, 0, 220));
    EXPECT_EQ(defaults.startColor(QStringLiteral("System temperature")), QColor(0, 128, 0));
    EXPECT_EQ(defaults.endColor(QStringLiteral("System temperature")), QColor(0, 255, 0));
    EXPECT_EQ(defaults.startColor(QStringLiteral("Relay state")), QColor(180, 180, 180));
    EXPECT_EQ(defaults.endColor(QStringLiteral("Relay state")), QColor(100, 100, 100));
}

TEST_F(PlotDefaults, ASecondRegistrationKeepsTheFirstAndAnEarlierPrefixWinsOverALongerOne)
{
    // Class, group and flags all differ from the registered ones, so a replacement would show in
    // the lookups below.
    defaults.addMnemonicType(QStringLiteral("Calc:Pressure"), QStringLiteral("Voltage"), QStringLiteral("X"),
                             99);
    // The start-up list registers this prefix with an empty units class. That empty entry counts
    // as the first registration, so "RawF:x" still has no class afterwards.
    defaults.addMnemonicTypePrefix(QStringLiteral("RawF:"), QStringLiteral("Voltage"), QStringLiteral("X"),
                                   99);
    // A minimum delta of 7 against the registered 1 shows which of the two was kept.
    defaults.addScaleGroup(QStringLiteral("Pressure"), 7, Qt::red, Qt::blue);
    EXPECT_EQ(defaults.unitsClass(QStringLiteral("Calc:Pressure")), QStringLiteral("Pressure"));
    EXPECT_EQ(defaults.unitsClass(QStringLiteral("RawF:x")), QString());
    EXPECT_DOUBLE_EQ(defaults.minDelta(QStringLiteral("Pressure")), 1);

    // Prefixes are tried in order of registration, not by length. "Test:LongKey" already starts
    // with "Test:", so the longer prefix is never reached; to take effect, a more specific prefix
    // has to be registered before the general one.
    defaults.addMnemonicTypePrefix(QStringLiteral("Test:"), QStringLiteral("Integer"),
                                   QStringLiteral("Short"), 0);
    defaults.addMnemonicTypePrefix(QStringLiteral("Test:Long"), QStringLiteral("Voltage"),
                                   QStringLiteral("Long"), 0);
    EXPECT_EQ(defaults.scaleGroup(QStringLiteral("Test:LongKey")), QStringLiteral("Short"));

    // Running the list again changes nothing.
    const int exact = int(defaults.exactTypes().size());
    // Since repeated keys are dropped, the start-up list can run again in the same process without
    // growing the exact types.
    runStartupRegistrations();
    EXPECT_EQ(defaults.exactTypes().size(), exact);
}
} // namespace
