// The units catalogue: first-run files against goldens, scaling and formatting, reading
// conversions back with their repairs.
#include "UnitsCatalogue.h"
#include "FakeUnit.h"

#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <QtCore/QXmlStreamReader>

#include <gtest/gtest.h>

namespace
{
// A file that can't be opened reads as an empty array, just like an empty file.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The catalogue's tables are shared by the whole process, so the fixture empties them before and
// after each test; otherwise a conversion loaded by one test would still be found by the next.
class UnitsCatalogueTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        testApplication();
        clearUnitsCatalogue();
    }
    void TearDown() override { clearUnitsCatalogue(); }

    // The start-up sequence of the programs, in a fresh folder.
    void startUp(const QString &folder)
    {
        // In a fresh folder neither file exists, so the Pressure class stays unknown and its name
        // is empty. That empty name is the sign of a first run: the built-in set is created, then
        // saved.
        loadUnitsConversions(folder + "/unitsConversions.xml");
        loadUnitsClasses(folder + "/unitsClasses.xml");
        if (findUnitsClass("Pressure").name.isEmpty()) {
            createDefaultUnitsConversions();
            saveUnitsClasses(folder + "/unitsClasses.xml");
            saveUnitsConversions(folder + "/unitsConversions.xml");
        }
    }

    // Parses one conversion from a bare XML fragment. The reader is moved to the start element
    // before readXml gets it; the atEnd check ends the loop when the fragment holds no element.
    unitsConversion readOne(const QByteArray &element)
    {
        QXmlStreamReader reader(element);
        while (!reader.isStartElement() && !reader.atEnd())
            reader.readNext();
        unitsConversion conversion;
        EXPECT_TRUE(conversion.readXml(reader, "unitsConversion"));
        return conversion;
    }
};
} // namespace

TEST_F(UnitsCatalogueTest, FirstRunWritesTheBuiltInSetAsTheGoldensHoldIt)
{
    QTemporaryDir dir;
    startUp(dir.path());
    for (const char *name : {"unitsConversions.xml", "unitsClasses.xml"}) {
        const QString written = dir.path() + "/" + name;
        // Compared byte for byte, so a change in attribute order, spacing or number format fails
        // here as well as a changed value.
        EXPECT_EQ(readFile(written), readFile(QStringLiteral(GAUGEDESK_GOLDEN_DIR "/") + name)) << name;
        QProcess lint;
        lint.start("xmllint", {"--noout", written});
        // False when xmllint can't be started or needs more than 20 seconds. The assertion ends
        // the test then, because the exit code means something only after a finished run.
        ASSERT_TRUE(lint.waitForFinished(20000));
        EXPECT_EQ(lint.exitCode(), 0) << lint.readAllStandardError().constData();
    }
    // The order is part of the expectation: names sort as text, so Hex16 and Hex32 come before
    // Hex8.
    EXPECT_EQ(unitsClassNames(),
              (QStringList{"CPULoad", "Current", "DiskSpace", "Hex16", "Hex32", "Hex8", "Integer",
                           "MemoryFree", "Pressure", "Scientific", "Temperature", "Vibration", "Voltage"}));
    // A second start reads them back and writes nothing.
    clearUnitsCatalogue();
    startUp(dir.path());
    EXPECT_EQ(findUnitsClass("Pressure").currentConversion.name, "Pressure.PSI");
    // Shows that the value came from the file: the built-in factor is 6.89475728034, and the file
    // holds it rounded to six significant digits, 6.89476.
    EXPECT_EQ(findUnitsConversion("Pressure.kPa").factor, 6.89476);
}

TEST_F(UnitsCatalogueTest, ScalingAndFormattingFollowEachConversion)
{
    createDefaultUnitsConversions();
    struct Case {
        const char *conversion;
        double raw;
        int suffix;
        const char *text;
    };
    // The rows fix the edge cases. Hex values are cut to their width, so -1 in Hex8 gives 0xff and
    // -2 in Hex16 gives 0xfffe. Integer drops the fraction toward zero, so -12.7 gives -12 and not
    // -13. A raw -999 gives an empty text, without the units suffix even when one is asked for.
    const Case cases[] = {
        {"Pressure.kPa", 100, 1, "689.48 kPa"},
        {"Pressure.kPa", 100, 2, "689.48 kPa"},
        {"Pressure.kPa", 100, 0, "689.48"},
        {"Pressure.PSI", 12.345, 1, "12.35 psi"},
        {"Temperature.degF", 20, 1, "68.0 degF"},
        {"Temperature.degC", 20, 0, "20.0"},
        {"Hex8", 10, 0, "0x0a"},
        {"Hex8", 255, 0, "0xff"},
        {"Hex8", -1, 0, "0xff"},
        {"Hex16", 4660, 0, "0x1234"},
        {"Hex16", -2, 0, "0xfffe"},
        {"Integer", 12.7, 0, "12"},
        {"Integer", -12.7, 0, "-12"},
        {"MemoryFree.MB", 2048, 1, "2.0 MB"},
        {"Scientific", 1234567, 0, "1.23e+06"},
        {"Voltage.mV", 12.5, 0, "12500.0"},
        {"Pressure.kPa", -999, 1, ""},
        {"Hex8", -999, 0, ""},
    };
    for (const Case &c : cases) {
        const unitsConversion &conversion = findUnitsConversion(c.conversion);
        EXPECT_EQ(conversion.formatValue(c.raw, c.suffix), QString::fromLatin1(c.text))
            << c.conversion << " " << c.raw;
    }
    const unitsConversion &kpa = findUnitsConversion("Pressure.kPa");
    // 100 times the built-in factor 6.89475728034. The way back is compared with a tolerance,
    // since the round trip may lose the last bits.
    EXPECT_DOUBLE_EQ(kpa.toScaled(100), 689.475728034);
    EXPECT_NEAR(kpa.fromScaled(689.475728034), 100, 1e-9);
    EXPECT_EQ(kpa.toScaled(-999), -999);
    // The marker value -999 has to survive both directions unscaled, or a missing reading would
    // turn into a plausible pressure.
    EXPECT_EQ(kpa.fromScaled(-999), -999);
    EXPECT_EQ(findUnitsConversion("Pressure.PSI").toScaled(1234.5), 1234.5);
}

TEST_F(UnitsCatalogueTest, ReadingRepairsOldFactorsAndFillsDefaults)
{
    struct Case {
        const char *element;
        double factor;
        int displayMethod;
        QChar fill;
        const char *longText;
    };
    // The first rows cover factors stored the wrong way round: 0.145 is psi per kPa, and the
    // reader replaces it with 6.89475728034 kPa per psi. The match on the units text is
    // case-sensitive, so KPA keeps 0.145. An absent factor gives 1 but an empty one gives 0.
    // Display method names ignore case, and an unknown name gives 11. The fill character is a
    // decimal code that may be negative: -80 + 256 = 176, which is 0xB0. A missing long text takes
    // the short one.
    const Case cases[] = {
        {"<unitsConversion name=\"a\" unitsText=\"kPa\" factor=\"0.145\"/>", 6.89475728034, 0, ' ', "kPa"},
        {"<unitsConversion name=\"a\" unitsText=\"kPa\" factor=\"0.2\"/>", 6.89475728034, 0, ' ', "kPa"},
        {"<unitsConversion name=\"a\" unitsText=\"KPA\" factor=\"0.145\"/>", 0.145, 0, ' ', "KPA"},
        {"<unitsConversion name=\"a\" unitsText=\"bar\" factor=\"14.5\"/>", 0.0689475728034, 0, ' ', "bar"},
        {"<unitsConversion name=\"a\" unitsText=\"kPa\"/>", 1, 0, ' ', "kPa"},
        {"<unitsConversion name=\"a\" factor=\"\" displayMethod=\"INTEGER\"/>", 0, 1, ' ', ""},
        {"<unitsConversion name=\"a\" displayMethod=\"Locale-Double\" fillChar=\"48\"/>", 1, 10, '0', ""},
        {"<unitsConversion name=\"a\" displayMethod=\"other\" fillChar=\"-80\"/>", 1, 11, QChar(0xB0), ""},
        {"<unitsConversion name=\"a\" fillChar=\"176\" unitsText=\"x\" unitsLongText=\"long x\"/>", 1, 0,
         QChar(0xB0), "long x"},
    };
    for (const Case &c : cases) {
        const unitsConversion conversion = readOne(c.element);
        EXPECT_DOUBLE_EQ(conversion.factor, c.factor) << c.element;
        EXPECT_EQ(conversion.displayMethod, c.displayMethod) << c.element;
        EXPECT_EQ(conversion.fillChar, c.fill) << c.element;
        EXPECT_EQ(conversion.unitsLongText, QString::fromLatin1(c.longText)) << c.element;
    }
}

TEST_F(UnitsCatalogueTest, AFileConversionReplacesItsBuiltInAndMissingOnesComeBack)
{
    QTemporaryDir dir;
    QFile file(dir.path() + "/unitsConversions.xml");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The same name appears twice with different precisions, so the checks below can tell which
    // entry was kept.
    file.write("<?xml version=\"1.0\"?>\n<unitsConversionList>\n"
               "<unitsConversion name=\"Pressure.kPa\" class=\"Pressure\" scalingMethod=\"linear\" "
               "factor=\"6.89476\" "
               "precision=\"1\" unitsText=\"kPa\"/>\n"
               "<unitsConversion name=\"Pressure.kPa\" class=\"Pressure\" scalingMethod=\"linear\" "
               "factor=\"6.89476\" "
               "precision=\"4\" unitsText=\"kPa\"/>\n</unitsConversionList>\n");
    // Closing flushes the buffered text to disk; the loader opens the file by name and could
    // otherwise find it incomplete.
    file.close();
    ASSERT_TRUE(loadUnitsConversions(file.fileName()));
    // The later of two entries with the same name wins: precision 4, not 1.
    EXPECT_EQ(findUnitsConversion("Pressure.kPa").precision(), 4);
    // Hex8 is not in the file, so this entry can only come from the built-in set that loading
    // fills in.
    EXPECT_EQ(findUnitsConversion("Hex8").format, "0x%1");
    EXPECT_EQ(findUnitsClass("Pressure").currentConversion.name, "Pressure.PSI");
    EXPECT_TRUE(findUnitsClass("NoSuchClass").name.isEmpty());
    // An unknown conversion is refused with false, and the following call can still select a valid
    // one.
    EXPECT_FALSE(findUnitsClass("Pressure").setCurrentConversion("NoSuchConversion"));
    EXPECT_TRUE(findUnitsClass("Pressure").setCurrentConversion("Pressure.kPa"));
    // The class hands out the whole conversion, and it has to be the one from the file, with its
    // precision of 4.
    EXPECT_EQ(findUnitsClass("Pressure").currentConversion.precision(), 4);
}
