// Dynamic settings: parsing, packed blocks against a golden block and an independent
// reader and writer, and the editing operations.
#include "DynamicSettingsManager.h"

#include <gtest/gtest.h>

#include <ostream>

#include <QProcess>

namespace
{

// Fields are name, label, units, type, storage, get function, set function and value, with an
// optional ninth field, extra. This line has eight, so extra takes its default.
const QString kGain = QStringLiteral("Gain|Gain|%|0|0|||1.5");

// Runs the independent block reader/writer and answers its output lines.
QStringList runBlockTool(const QStringList &arguments)
{
    // The checks here are EXPECT because ASSERT needs a void function. After a failure the helper
    // still returns whatever was printed, so callers must assert the line count before indexing.
    QProcess tool;
    tool.start(QStringLiteral("python3"),
               QStringList{QStringLiteral(UNITDATA_TEST_DIR "/dynamic_settings_block.py")} + arguments);
    EXPECT_TRUE(tool.waitForFinished(30000));
    EXPECT_EQ(tool.exitCode(), 0) << tool.readAllStandardError().toStdString();
    return QString::fromUtf8(tool.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

TEST(DynamicSettings, DefaultsFromDefinitionPackIntoGoldenBlock)
{
    // An empty block means no stored values, so the setting keeps the 1.5 written in its
    // definition.
    DynamicSettingsManager manager(kGain, QByteArray());
    ASSERT_FALSE(manager.hasError());
    ASSERT_EQ(manager.settings().size(), 1);
    const auto &gain = manager.settings().first();
    EXPECT_EQ(gain.name, QStringLiteral("Gain"));
    EXPECT_EQ(gain.units, QStringLiteral("%"));
    EXPECT_EQ(gain.type, 0);
    EXPECT_EQ(gain.doubleValue, 1.5);
    // A line without the ninth field gets 256.
    EXPECT_EQ(gain.extra, 256);
    // 32-bit length 16, MD5 of the definition text, then 1.5 as a big-endian double.
    EXPECT_EQ(manager.values().toHex(),
              QByteArray("00000010082176bd0736045a0547a3aa80481cde3ff8000000000000"));
}

TEST(DynamicSettings, BlockValuesApplyOnlyToTheirOwnDefinition)
{
    // The digest in bytes 4 to 19 is that of kGain, which is what lets the 2.5 replace the default
    // 1.5.
    QByteArray block = QByteArray::fromHex("00000010082176bd0736045a0547a3aa80481cde4004000000000000"); // 2.5
    DynamicSettingsManager same(kGain, block);
    EXPECT_EQ(same.settings().first().doubleValue, 2.5);

    // Adding only the extra field changes the definition text and so its MD5. The block no longer
    // matches and the default stays.
    DynamicSettingsManager other(QStringLiteral("Gain|Gain|%|0|0|||1.5|7"), block);
    EXPECT_EQ(other.settings().first().doubleValue, 1.5);
    EXPECT_EQ(other.settings().first().extra, 7);

    // The whole block is 28 bytes: 4 of length, 16 of digest and 8 of value. Cutting at 23 leaves
    // 3 bytes of the double, which falls back to the default without raising an error.
    DynamicSettingsManager truncated(kGain, block.left(23));
    EXPECT_EQ(truncated.settings().first().doubleValue, 1.5);
    EXPECT_FALSE(truncated.hasError());
}

// One setting of each type (0 double, 1 integer, 2 string), plus a comment line, a blank line, a
// label with outer spaces and a non-ASCII value, so that parsing and packing meet each of these.
const QString kMixed = QStringLiteral("// slave settings\n"
                                      "Rate|Poll rate|s|0|0|||0.1\n"
                                      "\n"
                                      "Count|Count||1|1|getCount|setCount|-42|3\n"
                                      "Tag| Tag label ||2|0|||caf\u00e9 \u20ac");

TEST(DynamicSettings, IndependentReaderDecodesLibraryBlock)
{
    DynamicSettingsManager manager(kMixed, QByteArray());
    ASSERT_EQ(manager.settings().size(), 3);
    // The letters in "fis" give the value kinds in definition order; the block itself carries no
    // types.
    const QStringList lines = runBlockTool(
        {QStringLiteral("decode"), QString::fromLatin1(manager.values().toHex()), QStringLiteral("fis")});
    ASSERT_EQ(lines.size(), 4);
    EXPECT_EQ(lines[0], QString::fromLatin1(DynamicSettingsManager::definitionDigest(kMixed).toHex()));
    EXPECT_EQ(lines[1], QStringLiteral("0.10000000149011612")); // read in single precision
    EXPECT_EQ(lines[2], QStringLiteral("-42"));
    EXPECT_EQ(lines[3], QStringLiteral("caf\u00e9 \u20ac"));
}

TEST(DynamicSettings, LibraryReadsIndependentWriterBlock)
{
    const QStringList lines =
        runBlockTool({QStringLiteral("encode"), kMixed, QStringLiteral("fis"), QStringLiteral("12.25"),
                      QStringLiteral("2147483647"), QStringLiteral("\u00fcber")});
    ASSERT_EQ(lines.size(), 1);
    // The tool packed its block for kMixed, so the digest matches and the values replace the
    // defaults.
    DynamicSettingsManager manager(kMixed, QByteArray::fromHex(lines[0].toLatin1()));
    ASSERT_EQ(manager.settings().size(), 3);
    // 12.25 is exact in single precision, so it compares equal here and packs back unchanged,
    // unlike 0.1.
    EXPECT_EQ(manager.settings()[0].doubleValue, 12.25);
    EXPECT_EQ(manager.settings()[1].intValue, 2147483647);
    EXPECT_EQ(manager.settings()[2].stringValue, QStringLiteral("\u00fcber"));
    EXPECT_EQ(manager.values().toHex(), lines[0].toLatin1()); // and packs back to the same bytes
}

TEST(DynamicSettings, ParsesFieldsAndSkipsCommentsAndWrongFieldCounts)
{
    DynamicSettingsManager manager(kMixed + QStringLiteral("\nA|b|c|0|0|d|e"), QByteArray());
    EXPECT_FALSE(manager.hasError()); // seven fields: ignored without error
    EXPECT_EQ(manager.existingNames(),
              (QStringList{QStringLiteral("Rate"), QStringLiteral("Count"), QStringLiteral("Tag")}));
    const auto &count = manager.settings()[1];
    EXPECT_EQ(count.storage, 1);
    EXPECT_EQ(count.getFunction, QStringLiteral("getCount"));
    EXPECT_EQ(count.setFunction, QStringLiteral("setCount"));
    EXPECT_EQ(count.intValue, -42);
    EXPECT_EQ(count.extra, 3);
    EXPECT_EQ(manager.settings()[2].label, QStringLiteral("Tag label"));
    EXPECT_EQ(manager.settingAtIndex(0), QStringLiteral("// slave settings"));
    EXPECT_EQ(manager.settingAtIndex(2), QString());
    EXPECT_EQ(manager.settingAtIndex(99), QString());
}

// The name becomes the suffix of the generated test name, so it must be unique and hold only
// characters GoogleTest accepts there.
struct BadLineCase {
    const char *name;
    const char *line;
};

// Shows the case by name in test output.
void PrintTo(const BadLineCase &c, std::ostream *os)
{
    *os << c.name;
}

class DynamicSettingsBadLine : public ::testing::TestWithParam<BadLineCase>
{
};

TEST_P(DynamicSettingsBadLine, SetsErrorDropsLineAndKeepsTheRest)
{
    // The good line comes after the bad one, which shows that parsing goes on past an error.
    const QString definition = QString::fromLatin1(GetParam().line) + QStringLiteral("\nGood|Good||1|0|||5");
    DynamicSettingsManager manager(definition, QByteArray());
    EXPECT_TRUE(manager.hasError());
    EXPECT_EQ(manager.existingNames(), QStringList{QStringLiteral("Good")});
    EXPECT_EQ(manager.settings().first().intValue, 5);
    // construct() still succeeds with the error flag set.
    EXPECT_TRUE(manager.construct());
}

INSTANTIATE_TEST_SUITE_P(Lines, DynamicSettingsBadLine,
                         ::testing::Values(BadLineCase{"TypeThree", "X|X||3|0|||1"},
                                           BadLineCase{"TypeNegative", "X|X||-1|0|||1"},
                                           BadLineCase{"StorageTwo", "X|X||0|2|||1"},
                                           BadLineCase{"TypeNotANumber", "X|X||float|0|||1"}),
                         [](const ::testing::TestParamInfo<BadLineCase> &info) {
                             return std::string(info.param.name);
                         });

TEST(DynamicSettings, RebuiltDefinitionCarriesCurrentValues)
{
    // Rebuilding drops the comment and blank lines, trims the label and writes the default extra
    // of 256 out in full. Rate shows its single-precision value to 16 significant digits instead
    // of the original 0.1.
    DynamicSettingsManager manager(kMixed, QByteArray());
    EXPECT_EQ(manager.toDefinition(), QStringLiteral("Rate|Poll rate|s|0|0|||0.1000000014901161|256\n"
                                                     "Count|Count||1|1|getCount|setCount|-42|3\n"
                                                     "Tag|Tag label||2|0|||caf\u00e9 \u20ac|256"));
}

TEST(DynamicSettings, MoveSwapsNeighboursAndIgnoresEdges)
{
    DynamicSettingsManager manager(QStringLiteral("A|A||1|0|||1\nB|B||1|0|||2"), QByteArray());
    const QString before = manager.definition();
    // True moves a setting up and false moves it down. The first up, the last down and both
    // out-of-range indexes must leave the definition text untouched.
    manager.moveByIndex(0, true);
    manager.moveByIndex(1, false);
    manager.moveByIndex(-1, false);
    manager.moveByIndex(2, true);
    EXPECT_EQ(manager.definition(), before);
    // A move that does happen rewrites the lines, which is why each now ends in 256.
    manager.moveByIndex(0, false);
    EXPECT_EQ(manager.existingNames(), (QStringList{QStringLiteral("B"), QStringLiteral("A")}));
    EXPECT_EQ(manager.definition(), QStringLiteral("B|B||1|0|||2|256\nA|A||1|0|||1|256"));
}

TEST(DynamicSettings, EditsReparseAndValuesFollowTheNewDefinition)
{
    DynamicSettingsManager manager(kGain, QByteArray());
    manager.addSetting(QStringLiteral("Offset|Offset||1|0|||4"));
    EXPECT_EQ(manager.existingNames(), (QStringList{QStringLiteral("Gain"), QStringLiteral("Offset")}));
    manager.replaceSetting(1, QStringLiteral("Offset|Offset||1|0|||9"));
    EXPECT_EQ(manager.settings()[1].intValue, 9);
    // An index past the end is ignored; it does not append.
    manager.replaceSetting(7, QStringLiteral("ignored|x||1|0|||1"));
    EXPECT_EQ(manager.existingNames().size(), 2);

    // The block carries the digest of the current definition, so both must be taken with no edit
    // in between, or the reloading manager would discard the values.
    const QByteArray block = manager.values();
    DynamicSettingsManager reloaded(manager.definition(), block);
    EXPECT_EQ(reloaded.settings()[1].intValue, 9);

    manager.deleteByIndex(0);
    // Deleting also rewrites the remaining line, adding its extra field.
    EXPECT_EQ(manager.definition(), QStringLiteral("Offset|Offset||1|0|||9|256"));
    manager.deleteByIndex(5);
    EXPECT_EQ(manager.existingNames(), QStringList{QStringLiteral("Offset")});
}

// A leading newline would be part of the definition text and so would change the digest that ties
// blocks to it.
TEST(DynamicSettings, AddToEmptyDefinitionHasNoLeadingNewline)
{
    DynamicSettingsManager manager{QString(), QByteArray()};
    manager.addSetting(kGain);
    EXPECT_EQ(manager.definition(), kGain);
}

} // namespace
