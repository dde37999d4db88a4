// Display sets: their files as written (checked by xmllint), read back, read from hostile
// files, saved onto a full disk, and the range a paint folds into a scale group.
#include "DEPlotSettings.h"
#include "TmpfsMount.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <QtCore/QXmlStreamWriter>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{
// A file that cannot be opened and an empty file both give an empty array, so compare against
// known content to tell them apart.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Truncates an existing file. The file closes when the function returns, so the content can be
// loaded straight afterwards.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// xmllint's verdict on a file: empty when well formed.
QString xmllintErrors(const QString &path)
{
    QProcess lint;
    // --noout stops xmllint from echoing the document, which leaves only its complaints.
    lint.start(QStringLiteral("xmllint"), {QStringLiteral("--noout"), path});
    // Also false when the program could not be started, so a machine without xmllint fails with
    // this text instead of passing as well formed.
    if (!lint.waitForFinished(30000))
        return QStringLiteral("xmllint did not finish");
    // The exit code means something only after a normal exit, so the status is asked first. Adding
    // the code to the text keeps the verdict non-empty even if xmllint printed nothing.
    if (lint.exitStatus() != QProcess::NormalExit || lint.exitCode() != 0)
        return QString::fromLocal8Bit(lint.readAllStandardError()) +
               QStringLiteral(" (exit %1)").arg(lint.exitCode());
    return QString();
}

// A display set with every field away from its default, and awkward texts and numbers.
DEPlotSettings busySet()
{
    DEPlotSettings set;
    // The reference points into the set's own list. Finish with it before asking for another
    // record, because a growing list may move its elements.
    DEMnemonicPlotSettings &pressure =
        set.mnemonicPlotSettingsFor(QStringLiteral("Gauge.slt3_adr7.Calc:Calc:Pressure"));
    pressure.setColor(QColor(140, 140, 255));
    // 0.1 + 0.2 is 0.30000000000000004 as a double, and a third needs just as many digits. A
    // writer that rounds to 15 digits or fewer would change both.
    pressure.setWidth(0.1 + 0.2);
    pressure.setPenStyle(3);
    // Quotes, angle bracket and ampersand have to be escaped in an attribute, and the two letters
    // beyond ASCII have to survive the encoding. This record keeps its default pen, so it is
    // written with its name alone.
    set.mnemonicPlotSettingsFor(QStringLiteral("Odd <\"&'> \u00e9\u4e2d:Calc:Temperature"));
    DEScaleGroup &group = set.scaleGroupNamed(QStringLiteral("Pressure"));
    group.setAutoScale(false);
    group.setMin(-999);
    group.setMax(1e300);
    group.setMinDelta(1.0 / 3.0);
    // The bottom of 140 % lies outside the plot on purpose, to show that storing does not clamp
    // it.
    group.setGraphPosition(2, 10, 140);
    group.setColor(false, QColor(1, 2, 3));
    group.setUnitsClass(QStringLiteral("Pressure"));
    group.setActive(true);
    group.addMnemonic(QStringLiteral("Gauge.slt3_adr7.Calc:Calc:Pressure"));
    group.addMnemonic(QStringLiteral("Odd <\"&'> \u00e9\u4e2d:Calc:Temperature"));
    set.scaleGroupForMnemonic(QStringLiteral("System.Raw:SyE3:CpuIdle"));
    set.setAntialias(true);
    // The two ends of the alpha range, both away from the defaults 51 and 150.
    set.setOtherAlphas(0, 255);
    set.setColor(DEColorRole::MouseTextAndLines, QColor(10, 20, 30));
    // An alpha of 17 differs from this role's default 200, so a lost alpha attribute would be
    // noticed.
    set.setColor(DEColorRole::GridLineTextBackground, QColor(1, 2, 3, 17));
    return set;
}

// The size checks are fatal because at() must not run past the shorter list. They end only this
// function; the calling test goes on after it.
void expectSameSet(const DEPlotSettings &a, const DEPlotSettings &b)
{
    ASSERT_EQ(a.mnemonicPlotSettings().size(), b.mnemonicPlotSettings().size());
    for (int i = 0; i < a.mnemonicPlotSettings().size(); ++i)
        EXPECT_TRUE(a.mnemonicPlotSettings().at(i) == b.mnemonicPlotSettings().at(i)) << i;
    ASSERT_EQ(a.scaleGroups().size(), b.scaleGroups().size());
    for (int i = 0; i < a.scaleGroups().size(); ++i)
        EXPECT_TRUE(a.scaleGroups().at(i).storedEquals(b.scaleGroups().at(i))) << i;
    // rgba() brings the alpha into the comparison as well.
    for (int role = 0; role < DEColorRole::Count; ++role)
        EXPECT_EQ(a.color(role).rgba(), b.color(role).rgba()) << role;
    EXPECT_EQ(a.antialias(), b.antialias());
    EXPECT_EQ(a.linesAlpha(), b.linesAlpha());
    EXPECT_EQ(a.colorSquaresAlpha(), b.colorSquaresAlpha());
}

// Each test gets a new fixture and with it an empty folder, removed at the end, so the same file
// names can be used again in other tests.
class PlotSettingsFiles : public ::testing::Test
{
protected:
    QTemporaryDir dir;
    QString path(const QString &name) const { return dir.filePath(name); }
};

TEST_F(PlotSettingsFiles, ADefaultSetIsTheTwelveColoursAndTheTwoTranslucentRolesKeepTheirAlpha)
{
    // An untouched set has no groups, no mnemonic records and no antialias or alphas elements in
    // its file: defaults are left out, the colours are not.
    const DEPlotSettings set;
    ASSERT_TRUE(set.save(path(QStringLiteral("default.deds")), false));
    EXPECT_EQ(xmllintErrors(path(QStringLiteral("default.deds"))), QString());
    // Compared byte for byte, so indentation, attribute order and the final line break are fixed
    // too. An opaque colour carries no alpha attribute; only roles 6 and 9 do.
    const QByteArray expected = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                "<plotSettings>\n"
                                "\t<color id=\"0\" value=\"#000000\"/>\n"
                                "\t<color id=\"1\" value=\"#191919\"/>\n"
                                "\t<color id=\"2\" value=\"#323232\"/>\n"
                                "\t<color id=\"3\" value=\"#191919\"/>\n"
                                "\t<color id=\"4\" value=\"#787878\"/>\n"
                                "\t<color id=\"5\" value=\"#787878\"/>\n"
                                "\t<color id=\"6\" value=\"#000000\" alpha=\"200\"/>\n"
                                "\t<color id=\"7\" value=\"#ffff00\"/>\n"
                                "\t<color id=\"8\" value=\"#808000\"/>\n"
                                "\t<color id=\"9\" value=\"#000000\" alpha=\"200\"/>\n"
                                "\t<color id=\"10\" value=\"#323232\"/>\n"
                                "\t<color id=\"11\" value=\"#ffffff\"/>\n"
                                "</plotSettings>\n";
    EXPECT_EQ(readFile(path(QStringLiteral("default.deds"))), expected);

    DEPlotSettings read;
    // Opaque red beforehand, so the alpha of 200 checked below can only come from the load.
    read.setColor(DEColorRole::GridLineTextBackground, Qt::red);
    ASSERT_TRUE(read.load(path(QStringLiteral("default.deds")), false));
    EXPECT_EQ(read.color(DEColorRole::GridLineTextBackground), QColor(0, 0, 0, 200));
    EXPECT_EQ(read.color(DEColorRole::MouseTextBackground), QColor(0, 0, 0, 200));
    // Roles run from 0 to 11. Beyond them the colour falls back to the background's and the name
    // is null.
    EXPECT_EQ(read.color(12), read.color(DEColorRole::Background));
    EXPECT_EQ(DEPlotSettings::colorRoleName(2), QStringLiteral("Scale group background (selected)"));
    EXPECT_TRUE(DEPlotSettings::colorRoleName(12).isNull());
}

TEST_F(PlotSettingsFiles, EveryFieldComesBackAsSavedIncludingDoublesTextsAndAlphas)
{
    const DEPlotSettings set = busySet();
    ASSERT_TRUE(set.save(path(QStringLiteral("Well A.deds")), false));
    EXPECT_EQ(xmllintErrors(path(QStringLiteral("Well A.deds"))), QString());
    DEPlotSettings read;
    ASSERT_TRUE(read.load(path(QStringLiteral("Well A.deds")), false)) << read.lastError().toStdString();
    expectSameSet(read, set);
    // Exact equality on purpose: the text in the file must give back the very same double.
    EXPECT_EQ(read.mnemonicPlotSettings().at(0).width(), 0.1 + 0.2);
    EXPECT_EQ(read.scaleGroups().at(0).minDelta(), 1.0 / 3.0);
    // Stored as typed, held to the plot when drawn.
    EXPECT_EQ(read.scaleGroups().at(0).graphBottomPercent(), 140);
    EXPECT_EQ(read.scaleGroups().at(0).drawnBottomPercent(), 100);

    // The colour file carries colours, antialias and alphas only.
    ASSERT_TRUE(set.save(path(QStringLiteral("colors.decolors")), true));
    // The second argument of save chooses the colour file. The set has groups and records, so
    // their absence here is the flag's doing.
    const QByteArray colors = readFile(path(QStringLiteral("colors.decolors")));
    EXPECT_FALSE(colors.contains("scaleGroup"));
    EXPECT_FALSE(colors.contains("mnemonicPlotSettings"));
    EXPECT_TRUE(colors.contains("<antialias value=\"true\"/>"));
    EXPECT_TRUE(colors.contains("<otherAlphas lines=\"0\" colorSquares=\"255\"/>"));
}

TEST_F(PlotSettingsFiles, DefaultRecordsWriteOnlyWhatDiffers)
{
    DEPlotSettings set;
    set.mnemonicPlotSettingsFor(QStringLiteral("A:B:C"));
    // Asking twice for one mnemonic returns the existing record and does not add another.
    set.mnemonicPlotSettingsFor(QStringLiteral("A:B:C"));
    EXPECT_EQ(set.mnemonicPlotSettings().size(), 1);
    DEScaleGroup &group = set.scaleGroupNamed(QStringLiteral("G"));
    // Column 0 and bottom 100 are the defaults, so of these three values only the top of 10
    // reaches the file.
    group.setGraphPosition(0, 10, 100);
    group.setActive(true);
    const QByteArray xml = set.toXml(false);
    EXPECT_TRUE(xml.contains("<mnemonicPlotSettings mnemonic=\"A:B:C\"/>")) << xml.constData();
    EXPECT_TRUE(xml.contains("<scaleGroup name=\"G\" graphTopPercent=\"10\" active=\"true\"/>"))
        << xml.constData();

    DEPlotSettings small;
    DEScaleGroup &cur = small.scaleGroupNamed(QStringLiteral("Current"));
    cur.setMinDelta(0.01);
    cur.setMax(528);
    // Numbers are written in their short form, 0.01 and not 0.0100000000000000002, while 0.1 + 0.2
    // still comes back exactly. The unset min is left out.
    EXPECT_TRUE(small.toXml(false).contains("max=\"528\" minDelta=\"0.01\""));
    // An update replaces a record of the same name and never adds one; an unknown name is refused.
    EXPECT_FALSE(set.updateScaleGroup(DEScaleGroup(QStringLiteral("Unknown"))));
    EXPECT_FALSE(set.updateMnemonicPlotSettings(DEMnemonicPlotSettings(QStringLiteral("Unknown"))));
}

TEST_F(PlotSettingsFiles, HostileAndOddFilesReadAsFarAsTheyAreSound)
{
    // Only the first and the last role, 0 and 11, in spite of the name.
    const QByteArray colours12 = "<color id=\"0\" value=\"#ff0000\"/><color id=\"11\" value=\"#00ff00\"/>";
    struct Case {
        const char *what;
        QByteArray content;
        bool loads;
        int groups;      // groups after the load (the target starts with one)
        QRgb background; // role 0 after the load
        int linesAlpha;
        int squaresAlpha;
        bool antialias;
    };
    const QRgb black = qRgb(0, 0, 0), red = qRgb(255, 0, 0);
    // An id of "x" reads as 0, so that row turns the background red although 12 and -1 are
    // ignored. In the nested row the inner group does not count and the repeated member is kept
    // once. The truncated row holds a valid red before the break, yet the background stays black:
    // nothing from a file that fails is taken over. Rows 4 and 9 are used again by index below, so
    // add new rows at the end.
    const Case cases[] = {
        {"antialias before the colours",
         "<plotSettings><antialias value=\"TRUE\"/>" + colours12 +
             "<otherAlphas lines=\"7\" colorSquares=\"8\"/></plotSettings>",
         true, 0, red, 7, 8, true},
        {"alphas out of range are clamped",
         "<plotSettings><otherAlphas lines=\"999\" colorSquares=\"-5\"/></plotSettings>", true, 0, black, 255,
         0, false},
        {"missing alpha attributes give 0", "<plotSettings><otherAlphas/></plotSettings>", true, 0, black, 0,
         0, false},
        {"colour ids outside the roles are ignored",
         "<plotSettings><color id=\"12\" value=\"#ff0000\"/><color id=\"-1\" value=\"#ff0000\"/>"
         "<color id=\"x\" value=\"#ff0000\"/></plotSettings>",
         true, 0, red, 51, 150, false},
        {"unknown and nested elements are passed over",
         "<plotSettings><future><scaleGroup name=\"inner\"/></future><scaleGroup name=\"G\"><junk><mnemonic "
         "id=\"no\"/></junk>"
         "<mnemonic id=\"a\"/><mnemonic id=\"a\"/></scaleGroup></plotSettings>",
         true, 1, black, 51, 150, false},
        {"another root", "<displaySet>" + colours12 + "</displaySet>", false, 1, black, 51, 150, false},
        {"truncated", "<plotSettings>" + colours12 + "<scaleGroup name=\"G\"><mnemonic id=\"a\"/>", false, 1,
         black, 51, 150, false},
        {"not XML", "\x01\x02 binary", false, 1, black, 51, 150, false},
        {"empty", "", false, 1, black, 51, 150, false},
        {"numbers that are none",
         "<plotSettings><scaleGroup name=\"N\" min=\"nan\" max=\"inf\" minDelta=\"abc\" "
         "graphColumn=\"1e9999\"/></plotSettings>",
         true, 1, black, 51, 150, false},
    };
    for (const Case &c : cases) {
        const QString file = path(QStringLiteral("case.deds"));
        ASSERT_TRUE(writeFile(file, c.content));
        DEPlotSettings set;
        // Values the load must deal with. A successful load replaces the group list, so "Kept" is
        // gone. A failed one leaves the list but still puts colours, alphas and antialias back to
        // their defaults: alphas 1 and 2 become 51 and 150.
        set.scaleGroupNamed(QStringLiteral("Kept"));
        set.setAntialias(true);
        set.setOtherAlphas(1, 2);
        EXPECT_EQ(set.load(file, false), c.loads) << c.what;
        EXPECT_EQ(set.scaleGroups().size(), c.groups) << c.what;
        if (!c.loads) {
            // value() returns an empty group for a missing index, so a lost list shows as a wrong
            // name and not as an access past the end.
            EXPECT_EQ(set.scaleGroups().value(0).name(), QStringLiteral("Kept")) << c.what;
            EXPECT_FALSE(set.lastError().isEmpty()) << c.what;
        }
        EXPECT_EQ(set.color(DEColorRole::Background).rgba(), c.background) << c.what;
        EXPECT_EQ(set.linesAlpha(), c.linesAlpha) << c.what;
        EXPECT_EQ(set.colorSquaresAlpha(), c.squaresAlpha) << c.what;
        EXPECT_EQ(set.antialias(), c.antialias) << c.what;
    }

    // The nested case: one group with one member; the number case: zeros.
    DEPlotSettings set;
    // Row 4, the nested elements: "no" sits inside an unknown element and must not become a
    // member.
    ASSERT_TRUE(writeFile(path(QStringLiteral("n.deds")), cases[4].content));
    ASSERT_TRUE(set.load(path(QStringLiteral("n.deds")), false));
    EXPECT_EQ(set.scaleGroups().at(0).mnemonics(), QStringList{QStringLiteral("a")});
    ASSERT_TRUE(writeFile(path(QStringLiteral("n.deds")), cases[9].content));
    ASSERT_TRUE(set.load(path(QStringLiteral("n.deds")), false));
    // "nan" and "inf" would parse as doubles, but an axis cannot be drawn with them, so they end
    // as 0 like the unreadable "abc".
    EXPECT_EQ(set.scaleGroups().at(0).min(), 0);
    EXPECT_EQ(set.scaleGroups().at(0).max(), 0);
    EXPECT_EQ(set.scaleGroups().at(0).minDelta(), 0);
    EXPECT_FALSE(set.load(path(QStringLiteral("missing.deds")), false));
}

TEST_F(PlotSettingsFiles, TheColourFileLeavesTheListsAndTakesTheColours)
{
    // Nothing has created this folder before, so saveDefaultColors has to make it, including
    // DisplaySets.
    ASSERT_TRUE(busySet().saveDefaultColors(path(QStringLiteral("appdata"))));
    EXPECT_TRUE(QFile::exists(path(QStringLiteral("appdata/DisplaySets/default.decolors"))));
    EXPECT_EQ(xmllintErrors(path(QStringLiteral("appdata/DisplaySets/default.decolors"))), QString());
    DEPlotSettings set;
    // One group and one record of the set's own. The sizes checked after the load show that they
    // stay and that none of the saved set's lists come in.
    set.scaleGroupNamed(QStringLiteral("Mine")).addMnemonic(QStringLiteral("x"));
    set.mnemonicPlotSettingsFor(QStringLiteral("x"));
    ASSERT_TRUE(set.loadDefaultColors(path(QStringLiteral("appdata"))));
    EXPECT_EQ(set.scaleGroups().size(), 1);
    EXPECT_EQ(set.mnemonicPlotSettings().size(), 1);
    EXPECT_EQ(set.color(DEColorRole::MouseTextAndLines), QColor(10, 20, 30));
    EXPECT_EQ(set.color(DEColorRole::GridLineTextBackground), QColor(1, 2, 3, 17));
    EXPECT_TRUE(set.antialias());
    EXPECT_EQ(set.linesAlpha(), 0);

    // Without a colour file the defaults stand.
    EXPECT_FALSE(set.loadDefaultColors(path(QStringLiteral("none"))));
    // The failed load does not leave the colours read a moment ago: the role is back at its
    // default yellow and antialias is off again.
    EXPECT_EQ(set.color(DEColorRole::MouseTextAndLines), QColor(255, 255, 0));
    EXPECT_FALSE(set.antialias());
}

TEST_F(PlotSettingsFiles, ASaveThatCannotCompleteFailsAndKeepsTheOldFile)
{
    // save does not create missing folders, unlike saveDefaultColors.
    EXPECT_FALSE(DEPlotSettings().save(path(QStringLiteral("no/such/folder/x.deds")), false));

    TmpfsMount disk;
    // Where the small disk cannot be mounted, the rest is skipped; the check above has already run
    // by then.
    if (!disk.mount(64 * 1024))
        GTEST_SKIP() << disk.reason().toStdString();
    const QString file = disk.path(QStringLiteral("/set.deds"));
    ASSERT_TRUE(DEPlotSettings().save(file, false));
    const QByteArray before = readFile(file);
    DEPlotSettings big = busySet();
    // A default record is about 70 bytes in the file, so 2000 of them make some 140 KB, more than
    // the whole 64 KB disk could hold.
    for (int i = 0; i < 2000; ++i)
        big.mnemonicPlotSettingsFor(QStringLiteral("Gauge.slt1_adr%1.Calc:Calc:Pressure").arg(i));
    // With 4096 bytes left the new file can be started but not finished, so the failure comes in
    // the middle of writing.
    ASSERT_TRUE(disk.fillLeaving(4096));
    EXPECT_FALSE(big.save(file, false));
    EXPECT_FALSE(big.lastError().isEmpty());
    // Writing straight over the old file would have truncated it before the disk ran full. It must
    // be unchanged to the byte.
    EXPECT_EQ(readFile(file), before);
}

// Declared only in this test, so addRange has to accept any sample type that has a time and a
// value.
struct Sample {
    quint32 time;
    float value;
};

TEST(ScaleGroupRange, APaintFoldsTheWindowsValuesAndWidensToTheMinimumDelta)
{
    // The extremes 500 and -500 lie one second outside the window of 100 to 200. The minimum of 2
    // sits exactly at 100, so the start is included, and the NaN in between must not spoil the
    // comparison.
    const QVector<Sample> samples = {{99, 500}, {100, 2},    {150, std::numeric_limits<float>::quiet_NaN()},
                                     {160, 3},  {200, 2.5f}, {201, -500}};
    DEScaleGroup group(QStringLiteral("G"), QString(), 4);
    // Starts a paint: the group is inactive until addRange finds something to fold in, and each
    // further call of the same paint widens the range.
    group.resetRange();
    EXPECT_FALSE(group.active());
    group.addRange(samples, 100, 200);
    EXPECT_TRUE(group.active());
    EXPECT_EQ(group.min(), 2);
    EXPECT_EQ(group.max(), 3);
    // Widened to the minimum delta [0.5, 4.5], then by 5 % of that span on either side.
    EXPECT_DOUBLE_EQ(group.displayMin(), 0.3);
    // The data 2 to 3 are centred on 2.5; a minimum delta of 4 gives 0.5 to 4.5, and 5 % of 4 adds
    // 0.2 at each end.
    EXPECT_DOUBLE_EQ(group.displayMax(), 4.7);

    // A second mnemonic of the group widens the same range; min and max stay the data's.
    group.addRange(QVector<Sample>{{120, 10}}, 100, 200);
    EXPECT_EQ(group.min(), 2);
    EXPECT_EQ(group.max(), 10);
    // The span of 8 already exceeds the minimum delta, so only the margin of 0.4 is added.
    EXPECT_DOUBLE_EQ(group.displayMin(), 1.6);
    EXPECT_DOUBLE_EQ(group.displayMax(), 10.4);

    // A fixed axis keeps its ends and is widened around its centre.
    DEScaleGroup fixed(QStringLiteral("F"), QString(), 10);
    fixed.setAutoScale(false);
    fixed.setMin(4);
    fixed.setMax(6);
    fixed.resetRange();
    // The samples reach from -500 to 500, but with autoscale off they leave the ends at 4 and 6.
    fixed.addRange(samples, 0, 1000);
    EXPECT_EQ(fixed.min(), 4);
    // Centre 5 and a minimum delta of 10 give 0 to 10. A fixed axis gets no 5 % margin on top.
    EXPECT_EQ(fixed.displayMin(), 0);
    EXPECT_EQ(fixed.displayMax(), 10);
}

TEST(ScaleGroupRange, AnAutoScaledAxisLeavesAMarginAndAConstantSeriesASpanOfItsOwn)
{
    struct Case {
        const char *what;
        QVector<Sample> samples;
        bool autoScale;
        double fixedMin, fixedMax;
        double min, max;               // the data range the group keeps (fixed: its own ends)
        double displayMin, displayMax; // as drawn
    };
    // Two gauges: 5 % of 1500 is 75, hence 925 to 2575. A constant series has no span, so the
    // margin is 5 % of its size: 9.25 for 185. For -8 it is 0.4, taken from the absolute value so
    // that the lower end stays below the upper. Zero has no size either and gets 1 on both sides.
    const Case cases[] = {
        {"two gauges", {{1, 1000}, {2, 2500}}, true, 0, 1, 1000, 2500, 925, 2575},
        {"negative span", {{1, -40}, {2, -20}}, true, 0, 1, -40, -20, -41, -19},
        {"constant", {{1, 185}, {2, 185}}, true, 0, 1, 185, 185, 175.75, 194.25},
        {"constant below zero", {{1, -8}}, true, 0, 1, -8, -8, -8.4, -7.6},
        {"constant zero", {{1, 0}, {2, 0}}, true, 0, 1, 0, 0, -1, 1},
        {"fixed axis as set", {{1, 1000}, {2, 2500}}, false, 0, 3000, 0, 3000, 0, 3000},
        {"fixed axis the data exceed", {{1, 1000}, {2, 2500}}, false, 1500, 2000, 1500, 2000, 1500, 2000},
    };
    for (const Case &c : cases) {
        DEScaleGroup group(QStringLiteral("G"));
        group.setAutoScale(c.autoScale);
        // The autoscaled rows start with the ends 0 and 1, which resetRange has to discard;
        // otherwise "two gauges" would keep a minimum of 0. Fixed rows must keep theirs.
        group.setMin(c.fixedMin);
        group.setMax(c.fixedMax);
        group.resetRange();
        group.addRange(c.samples, 0, 10);
        EXPECT_DOUBLE_EQ(group.min(), c.min) << c.what;
        EXPECT_DOUBLE_EQ(group.max(), c.max) << c.what;
        EXPECT_DOUBLE_EQ(group.displayMin(), c.displayMin) << c.what;
        EXPECT_DOUBLE_EQ(group.displayMax(), c.displayMax) << c.what;
    }

    // The display set stores the data range, not the drawn one.
    DEScaleGroup group(QStringLiteral("Pressure"));
    group.resetRange();
    group.addRange(QVector<Sample>{{1, 1000}, {2, 2500}}, 0, 10);
    QString xml;
    QXmlStreamWriter writer(&xml);
    ASSERT_TRUE(group.writeXml(writer, QStringLiteral("scaleGroup")));
    EXPECT_TRUE(xml.contains(QStringLiteral("min=\"1000\""))) << xml.toStdString();
    EXPECT_TRUE(xml.contains(QStringLiteral("max=\"2500\""))) << xml.toStdString();
}

TEST(ScaleGroupRange, ValuesOutsideARangeCheckedConversionAreLeftOut)
{
    // The class has to exist before findUnitsClass can return a reference to it. The conversion is
    // changed in the shared catalogue, so the test uses a class name of its own to leave other
    // units alone.
    ensureUnitsClass(QStringLiteral("PlotSettingsTestClass"));
    unitsClass &cls = findUnitsClass(QStringLiteral("PlotSettingsTestClass"));
    // The last three arguments switch the range check on and set it to 0 to 100.
    cls.currentConversion =
        unitsConversion(QStringLiteral("checked"), QStringLiteral("PlotSettingsTestClass"),
                        QStringLiteral("u"), QStringLiteral("units"), 1, 0, 1, 0, true, 0, 100);
    DEScaleGroup group(QStringLiteral("G"), QStringLiteral("PlotSettingsTestClass"), 0);
    group.resetRange();
    // The group was given only the name of the class; this shows that it finds the checked
    // conversion through it.
    EXPECT_TRUE(group.conversion().applyRangeCheck());
    // The limits themselves are allowed, so 100 counts and 100.5 does not. -1 and -999 fall below
    // 0, which leaves 5 and 100.
    group.addRange(QVector<Sample>{{1, -1}, {2, 5}, {3, 100}, {4, 100.5f}, {5, -999}}, 0, 10);
    EXPECT_EQ(group.min(), 5);
    EXPECT_EQ(group.max(), 100);
}
} // namespace
