// Templates: the ".gdft" layout against hand-computed bytes, round trips, lookups, the
// built-in templates and their registration.
#include "DataFileTemplate.h"
#include "BuiltInTemplates.h"
#include "DataFileBytes.h"
#include "DataFileRecordType.h"
#include "DataFileTestSupport.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace
{

using namespace DataFileBytes;

// Checks templates in memory and as files: adding entries, turning them into bytes, saving and
// loading, looking entries up, and the ready-made templates with their registration in a folder.
// Adding follows an order, since a field needs the record type whose id it names. The layout test
// pins the byte image piece by piece, and later tests use its sizes, 79 bytes of head, 70 for a
// record type and 329 for a field, to cut files at chosen places. Registration in turn relies on
// loading to decide whether an existing file may stay.
TEST(DataFileTemplate, FileMatchesTheHandComputedLayout)
{
    DataFileTemplate t(QStringLiteral("Gauge"), 7);
    ASSERT_TRUE(t.addRecordType(QStringLiteral("Calc"), 5));
    // The count passed is 0, yet the image below has a 1 after type byte 06 and a payload length
    // of 4: a count of 0 is stored as 1.
    ASSERT_TRUE(t.addRecordTypeMnemonic(5, QStringLiteral("Pressure"), QStringLiteral("Pressure"),
                                        QStringLiteral("Bottom pressure"), 1, 6, 0,
                                        QStringLiteral("Pressure")));
    ASSERT_TRUE(t.addScaleGroup(QStringLiteral("Pressure"), QStringLiteral("Pressure"), true, 0, 20000, 1,
                                true, 0x00DC00, 0xFFFFFFFF, 258, 10, 90));
    // The format text is empty here and comes out as "%1" in the last 33 bytes of the image.
    ASSERT_TRUE(t.addUnitConversion(QStringLiteral("psi"), QStringLiteral("Pressure"), QStringLiteral("psi"),
                                    QStringLiteral("pounds"), QString(), 1, 0.5, 2.0, -1.0, true, -10, 10,
                                    0.001, 2, 8, 10, 'f', 3, ' '));

    // The head takes 4 + 65 + 4 + 2 + 2 + 2 = 79 bytes. Its three counts are those of record
    // types, unit conversions and scale groups, in that order, although the groups themselves
    // stand before the conversions in the file.
    QByteArray expected = hex("01000000") + padded("Gauge", 65) + hex("07000000 0100 0100 0100");
    // Id, payload length and field count follow the name: 65 + 1 + 2 + 2 = 70 bytes.
    expected += padded("Calc", 65) + hex("05 0400 0100");
    // A field takes 65 + 127 + 1 + 2 + 65 + 65 + 4 = 329 bytes. The description comes second here,
    // although it is passed after the units class when adding.
    expected += padded("Pressure", 65) + padded("Bottom pressure", 127) + hex("06 0100") +
                padded("Pressure", 65) + padded("Pressure", 65) + hex("01000000");
    // Two names and a flag make 131 bytes, three doubles 24 and the rest 13, together 168. The
    // column 258 is 0x0102 and is stored as 02 01.
    expected += padded("Pressure", 65) + padded("Pressure", 65) + hex("01") +
                hex("0000000000000000 000000000088D340 000000000000F03F") // 0, 20000, 1
                + hex("0201 0A 5A 01 00DC0000 FFFFFFFF");
    // The names take 65 + 65 + 17 + 65 = 212 bytes, the numbers and flags 59 and the format 33,
    // together 304.
    expected += padded("psi", 65) + padded("Pressure", 65) + padded("psi", 17) + padded("pounds", 65) +
                hex("01 000000000000E03F 0000000000000040 000000000000F0BF 01") +
                hex("00000000000024C0 0000000000002440 FCA9F1D24D62503F") + hex("02 08000000 0A 66 03 20") +
                padded("%1", 33);
    // Catches a slip in the hand-made image itself before it is used for comparing.
    EXPECT_EQ(expected.size(), 79 + 70 + 329 + 168 + 304);
    const QByteArray actual = t.toBytes();
    // Stops at the first differing byte and reports its offset, which a comparison of the two
    // arrays would not give. The shorter size bounds the loop; a difference in length is left to
    // the check after it.
    for (int i = 0; i < qMin(expected.size(), actual.size()); ++i)
        ASSERT_EQ(int(quint8(expected[i])), int(quint8(actual[i]))) << "offset " << i;
    EXPECT_EQ(expected, actual);
}

TEST(DataFileTemplate, SavedTemplateLoadsBackTheSame)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("System.gdft"));
    auto built = BuiltInTemplates::build(QStringLiteral("System"));
    ASSERT_TRUE(built->addUnitConversion(
        QStringLiteral("bar"), QStringLiteral("Pressure"), QStringLiteral("bar"), QStringLiteral("bar"),
        QStringLiteral("%1 bar"), 1, 0, 0.0689, 0, false, 0, 0, 0, 0, 0, 10, 'g', 4, ' '));
    ASSERT_TRUE(built->save(path));
    // Also shows that saving leaves no second file behind in the folder.
    EXPECT_EQ(QStringList{QStringLiteral("System.gdft")}, QDir(dir.path()).entryList(QDir::Files));

    // Name and owner differ from the saved ones, to show which of the two loading replaces.
    DataFileTemplate loaded(QStringLiteral("other"), 3);
    ASSERT_TRUE(loaded.load(path));
    EXPECT_EQ(QStringLiteral("System"), loaded.name());
    EXPECT_EQ(3, loaded.owner()); // the owner member keeps its value
    // The loaded object writes its own owner, 3, at offset 69 (4 + 65), while the file has 0
    // there. With these four bytes set to 0 both images must agree.
    EXPECT_EQ(readAll(path), QByteArray(loaded.toBytes()).replace(69, 4, hex("00000000")));
    EXPECT_EQ(20, loaded.recordTypes().size());
    EXPECT_EQ(30, loaded.scaleGroups().size());
    EXPECT_EQ(QByteArray("bar"), loaded.findUnitConversion("bar").name);
    const QByteArray head = readAll(path).left(79);
    // The counts start at 4 + 65 + 4 = 73. The 1 at 75 is the conversion added above.
    EXPECT_EQ(20, getU16(head.constData() + 73));
    EXPECT_EQ(1, getU16(head.constData() + 75));
    EXPECT_EQ(30, getU16(head.constData() + 77));
}

TEST(DataFileTemplate, FileCutInsideAFieldFailsToLoad)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("HXR.gdft"));
    const QByteArray bytes = BuiltInTemplates::build(QStringLiteral("HXR"))->toBytes();
    // Keeps the head, the first record type and 100 of the 329 bytes of its first field, so the
    // cut falls inside the description.
    ASSERT_TRUE(writeAll(path, bytes.left(79 + 70 + 100)));
    DataFileTemplate t(QStringLiteral("HXR"));
    EXPECT_FALSE(t.load(path));
    // Here the cut falls inside the name in the head, which runs from 4 to 69.
    ASSERT_TRUE(writeAll(path, bytes.left(50)));
    EXPECT_FALSE(t.load(path));
    EXPECT_FALSE(t.load(dir.filePath(QStringLiteral("missing.gdft"))));
}

TEST(DataFileTemplate, AddingRefusesDuplicatesAndUnknownIds)
{
    DataFileTemplate t(QStringLiteral("T"));
    ASSERT_TRUE(t.addRecordType(QStringLiteral("A"), 1));
    // Name and id must each be unique: first the name is taken, then the id.
    EXPECT_FALSE(t.addRecordType(QStringLiteral("A"), 2));
    EXPECT_FALSE(t.addRecordType(QStringLiteral("B"), 1));
    // No type has id 9, so the field is refused, and no type is created for it, as the count of 1
    // below shows.
    EXPECT_FALSE(t.addRecordTypeMnemonic(9, QStringLiteral("x"), {}, {}, 0, 6, 1));
    EXPECT_EQ(1, t.recordTypes().size());
    ASSERT_TRUE(t.addScaleGroup(QStringLiteral("G"), {}, true, 0, 1, 1, true, 0, 0, 0, 0, 100));
    EXPECT_FALSE(t.addScaleGroup(QStringLiteral("G"), {}, false, 0, 1, 1, true, 0, 0, 0, 0, 100));
    // A failed lookup gives an entry that says it is null, not an error. The length of an unknown
    // id is 0, so callers cannot tell it from a type without fields.
    EXPECT_TRUE(t.findScaleGroup("absent").isNull());
    EXPECT_TRUE(t.findRecordType(quint8(7)).isNull());
    EXPECT_TRUE(t.findMnemonic(1, "x").isNull());
    EXPECT_EQ(0, t.recordTypeLength(7));
}

TEST(DataFileTemplate, PayloadLengthCountsElementsAndWidths)
{
    DataFileTemplate t(QStringLiteral("T"));
    ASSERT_TRUE(t.addRecordType(QStringLiteral("R"), 1));
    ASSERT_TRUE(t.addRecordTypeMnemonic(1, QStringLiteral("f"), {}, {}, 0, 6, 1));
    ASSERT_TRUE(t.addRecordTypeMnemonic(1, QStringLiteral("text"), {}, {}, 0, 5, 123));
    ASSERT_TRUE(t.addRecordTypeMnemonic(1, QStringLiteral("u"), {}, {}, 0, 3, 1));
    // One float, 123 bytes and one 16-bit value: 4 + 123 + 2 = 129. The id byte of a record is not
    // counted.
    EXPECT_EQ(129, t.recordTypeLength(1));
    // Steps over the head, the 65-byte name and the id to the stored payload length.
    EXPECT_EQ(129, getU16(t.toBytes().constData() + 79 + 66));
}

TEST(DataFileTemplate, DefaultFileLiesInTheTemplateFolder)
{
    DataFileTemplate t(QStringLiteral("HXR"));
    // Compares the path text alone; nothing is written there.
    EXPECT_EQ(QStringLiteral("/root/config/templates/HXR.gdft"), t.defaultFilename());
}

// ---- Built-in templates ----

TEST(BuiltInTemplates, PayloadLengthsMatchTheRecords)
{
    // The lengths leave out the id byte: id 5 has 4 + 4 + 1 = 9 here, while its record is 10 bytes
    // long.
    struct Case {
        const char *name;
        quint8 id;
        int length;
    } cases[] = {{"System", 5, 9},    {"System", 90, 12},  {"System", 100, 11}, {"System", 255, 17},
                 {"System", 254, 12}, {"System", 252, 15}, {"System", 251, 12}, {"System", 253, 127},
                 {"System", 10, 127}, {"System", 102, 48}, {"System", 101, 37}, {"System", 105, 32},
                 {"System", 4, 9},    {"System", 20, 8},   {"System", 240, 8},  {"System", 97, 8},
                 {"System", 103, 4},  {"System", 104, 4},  {"System", 106, 1},  {"System", 107, 28},
                 {"Zenith", 195, 32}, {"HXR", 210, 12},    {"HXRVib", 211, 12}};
    for (const Case &c : cases) {
        auto t = BuiltInTemplates::build(QString::fromLatin1(c.name));
        // The cast prints the id as a number; a quint8 would go out as a character.
        EXPECT_EQ(c.length, t->recordTypeLength(c.id)) << c.name << " " << int(c.id);
    }
}

TEST(BuiltInTemplates, SystemTemplateFieldsAreTranscribedInOrder)
{
    auto t = BuiltInTemplates::build(QStringLiteral("System"));
    QStringList types;
    for (const auto &entry : t->recordTypes())
        types << QString::fromLatin1(entry.name);
    // Joining the names checks their order and their number in one comparison.
    EXPECT_EQ(QStringLiteral("d5251 Calc Gaug frame Syst SyEx SyE2 SyE3 SyMg Erro RawF VKDRelay vkdr "
                             "MRD1 PPSW PPSI TVSEN TVFLK WR GEN"),
              types.join(' '));

    auto fieldNames = [&t](quint8 id) {
        QStringList names;
        for (const auto &field : t->findRecordType(id).fields)
            names << QString::fromLatin1(field.name);
        return names.join(' ');
    };
    EXPECT_EQ(QStringLiteral("R1ST R1GI R1OT R1OV R1FT R1FV R1MV R2ST R2GI R2OT R2OV R2FT R2FV R2MV"),
              fieldNames(107));
    // Pins the first sixteen names and the last one; the names between them are not compared here.
    EXPECT_TRUE(fieldNames(101).startsWith(
        QStringLiteral("LoggerSN ConfigID Address PortConfig SampleRate GSMID PresUnit PresAtmos "
                       "PresOffset TempUnit FlowUnit XBEEPreID XBEENetID XBEEPower SDFileNo STypeCH1 ")));
    EXPECT_TRUE(fieldNames(101).endsWith(QStringLiteral("STypeCH16")));
    EXPECT_EQ(QStringLiteral("Current1 Current2 Current3 Current4 Scaled1 Scaled2 Scaled3 Scaled4"),
              fieldNames(105));

    const DataFileTemplateMnemonic ppsi = t->findMnemonic(102, "STempCH16");
    EXPECT_EQ(QByteArray("DOD SenTemp CH16"), ppsi.description);
    EXPECT_EQ(4, ppsi.valueType);
    const DataFileTemplateMnemonic message = t->findMnemonic("SyMg", "Message");
    EXPECT_EQ(127, message.count);
    EXPECT_EQ(QByteArray(), message.unitsClass);
    EXPECT_EQ(QByteArray("Error codes"), message.scaleGroup);
    // These 123 one-byte elements leave 4 bytes for the rest of the type, whose payload is 127 in
    // the table above.
    const DataFileTemplateMnemonic errorString = t->findMnemonic(10, "ErrorString");
    EXPECT_EQ(123, errorString.count);
    EXPECT_EQ(4, errorString.valueType);

    // Category bits and the fields that carry them.
    QMap<qint32, QStringList> byBits;
    // Collects the fields by their bits and leaves out those with 0. The lists keep the order of
    // types and fields in the template, so the comparisons below depend on that order too.
    for (const auto &entry : t->recordTypes())
        for (const auto &field : entry.fields)
            if (field.categoryBits)
                byBits[field.categoryBits] << QString::fromLatin1(entry.name + "." + field.name);
    EXPECT_EQ(QStringList{"Calc.Pressure"}, byBits[1]);
    EXPECT_EQ(QStringList{"Calc.Temperature"}, byBits[2]);
    // The extra parentheses are for the macro, which would take the comma between the braces as
    // the end of an argument.
    EXPECT_EQ((QStringList{"Syst.TempAmbient", "Syst.TempCore"}), byBits[4]);
    EXPECT_EQ(QStringList{"Gaug.Current"}, byBits[8]);
    EXPECT_EQ(QStringList{"Syst.FreeMemory"}, byBits[16]);
    EXPECT_EQ((QStringList{"SyE3.CpuUser", "SyE3.CpuSystem", "SyE3.CpuIdle"}), byBits[32]);
    EXPECT_EQ(QStringList{"Syst.Connections"}, byBits[64]);
    EXPECT_EQ((QStringList{"SyEx.DiskFree", "SyEx.CardFree", "SyEx.CardSize"}), byBits[128]);
    EXPECT_EQ((QStringList{"Calc.Status", "SyMg.Message", "Erro.ErrorCode", "Erro.ErrorString"}),
              byBits[256]);
    EXPECT_EQ((QStringList{"SyE2.SysVoltage", "SyE2.SysCurrent"}), byBits[512]);
    EXPECT_EQ(QStringList{"Gaug.Voltage"}, byBits[1024]);
    EXPECT_EQ((QStringList{"WR.RSSI", "WR.STATUS"}), byBits[2048]);
    EXPECT_EQ(QStringList{"TVSEN.Reading"}, byBits[4096]);
    // Thirteen values, 1 to 4096, were looked up above. Looking up an absent key adds it to the
    // map, so this count is there for surplus: a fourteenth value would show.
    EXPECT_EQ(13, byBits.size());
}

TEST(BuiltInTemplates, SystemScaleGroupsAreTranscribedInOrder)
{
    auto t = BuiltInTemplates::build(QStringLiteral("System"));
    const auto groups = t->scaleGroups();
    ASSERT_EQ(30, groups.size());
    EXPECT_EQ(QByteArray("Pressure"), groups.first().name);
    EXPECT_EQ(QByteArray("ZARADIDA error"), groups.last().name);
    const DataFileTemplateScaleGroup errors = t->findScaleGroup("Error codes");
    EXPECT_EQ(528.0, errors.minimumDelta);
    EXPECT_EQ(0x646464u, errors.colourFc);
    const DataFileTemplateScaleGroup scientific = t->findScaleGroup("Scientific");
    EXPECT_EQ(-1e30, scientific.lowerBound);
    EXPECT_EQ(QByteArray(), scientific.unitsClass);
    // What the groups have in common: automatic scale and colour, and a graph area that spans 0 to
    // 100 in column 0.
    for (const auto &g : groups) {
        EXPECT_EQ(1, g.autoScale);
        EXPECT_EQ(1, g.autoColour);
        EXPECT_EQ(0xFFFFFFFFu, g.colourBc);
        EXPECT_EQ(0, g.graphColumn);
        EXPECT_EQ(0, g.graphTop);
        EXPECT_EQ(100, g.graphBottom);
    }
    // These templates have no scale groups, so their fields must not name one either.
    for (const QString &name : {QStringLiteral("Zenith"), QStringLiteral("HXR"), QStringLiteral("HXRVib")}) {
        auto other = BuiltInTemplates::build(name);
        EXPECT_TRUE(other->scaleGroups().isEmpty()) << name.toStdString();
        for (const auto &field : other->recordTypes().first().fields)
            EXPECT_TRUE(field.scaleGroup.isEmpty());
    }
    // An unknown name gives a null pointer, not an empty template.
    EXPECT_EQ(nullptr, BuiltInTemplates::build(QStringLiteral("Other")));
}

TEST(BuiltInTemplates, RegistrationWritesMissingAndUnreadableFilesOnly)
{
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("templates"));
    CollectingSink log;
    // The folder does not exist yet and is created on the way. The result is the number of files
    // written.
    EXPECT_EQ(4, BuiltInTemplates::registerAll(folder, &log));
    EXPECT_EQ((QStringList{"HXR.gdft", "HXRVib.gdft", "System.gdft", "Zenith.gdft"}),
              QDir(folder).entryList(QDir::Files, QDir::Name));
    EXPECT_EQ(BuiltInTemplates::build(QStringLiteral("Zenith"))->toBytes(), readAll(folder + "/Zenith.gdft"));

    // A file that loads stays as it is, even when its content differs.
    DataFileTemplate custom(QStringLiteral("HXR"));
    // A template without record types still loads, so registration must leave it byte for byte as
    // it is.
    ASSERT_TRUE(custom.save(folder + "/HXR.gdft"));
    const QByteArray customBytes = readAll(folder + "/HXR.gdft");
    // An empty or cut file does not load and is written again.
    ASSERT_TRUE(writeAll(folder + "/System.gdft", QByteArray()));
    // 200 bytes end 51 bytes into the first field, after 79 + 70.
    ASSERT_TRUE(writeAll(folder + "/Zenith.gdft", readAll(folder + "/Zenith.gdft").left(200)));
    EXPECT_EQ(2, BuiltInTemplates::registerAll(folder, &log));
    EXPECT_EQ(customBytes, readAll(folder + "/HXR.gdft"));
    EXPECT_EQ(BuiltInTemplates::build(QStringLiteral("System"))->toBytes(), readAll(folder + "/System.gdft"));
    EXPECT_TRUE(log.contains(QStringLiteral("System.gdft does not load")));
    // A repeated run finds four files that load and writes none.
    EXPECT_EQ(0, BuiltInTemplates::registerAll(folder, &log));

    // The parent folder a is absent as well, and that is not made up for: the result is -1, which
    // differs from 0, nothing to do.
    EXPECT_EQ(-1, BuiltInTemplates::registerAll(dir.filePath(QStringLiteral("a/b")), &log));
}

} // namespace
