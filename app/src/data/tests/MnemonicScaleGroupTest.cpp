// Scale groups: XML round trip, sparse elements, list edits and the build from a template.
#include "MnemonicScaleGroup.h"

#include "DataFileTemplate.h"

#include <gtest/gtest.h>

#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <memory>

namespace
{

// Checks that scale groups survive a trip through XML, that sparse or odd elements still give a
// usable group, and that a group can be built from a data file template. One helper writes a group
// to bytes with save() and another parses bytes with fromStream(), so most tests compare a group
// with its text or with its copy. The rest edit the mnemonic list, where order and duplicates
// matter.
std::unique_ptr<MnemonicScaleGroup> readBack(const QByteArray &xml)
{
    QXmlStreamReader reader(xml);
    // fromStream() is called with the reader already on the start element.
    reader.readNextStartElement();
    std::unique_ptr<MnemonicScaleGroup> group(MnemonicScaleGroup::fromStream(reader));
    if (group) {
        // A parsed group must leave the reader on its own closing tag, or a caller reading several
        // groups in a row would lose its place.
        EXPECT_TRUE(reader.isEndElement() && reader.name() == QLatin1String("sg"));
    }
    return group;
}

// No document start is written, so the text begins directly with the sg element and can be
// compared from its first byte.
QByteArray written(const MnemonicScaleGroup &group)
{
    QByteArray xml;
    QXmlStreamWriter writer(&xml);
    EXPECT_TRUE(group.save(writer));
    return xml;
}

// The values are picked to be lost by careless formatting: 20000.125 needs eight significant
// digits, 1e-7 needs an exponent, and 0xFFFFFFFF must be written as 4294967295 and not as -1. The
// bounds are compared exactly, so the text has to carry the full double. The repeated G2P must
// come back twice and in place.
TEST(MnemonicScaleGroup, SavedGroupReadsBackEqualInEveryField)
{
    MnemonicScaleGroup group(QStringLiteral("Pressures"), QStringLiteral("all <gauges> & lines"),
                             QStringLiteral("Pressure"), QStringLiteral("HXR"), Mnemonic::System, false,
                             -14.7, 20000.125, 1e-7, false, 0xFFFFFFFFu, 0xFFFFFFFFu, -3, 5, 95);
    group.addMnemonic(QStringLiteral("G2P"));
    group.addMnemonic(QStringLiteral("G10P"));
    group.addMnemonic(QStringLiteral("G2P"));
    const QByteArray xml = written(group);
    EXPECT_TRUE(
        xml.startsWith("<sg n=\"Pressures\" d=\"all &lt;gauges&gt; &amp; lines\" u=\"Pressure\" o=\"System\" "
                       "st=\"HXR\" as=\"0\" ls=\"-14.7\" ms=\"20000.125\" ds=\"1e-07\" ac=\"0\" "
                       "fc=\"4294967295\" bc=\"4294967295\" gc=\"-3\" gt=\"5\" gb=\"95\">"))
        << xml.toStdString();

    const auto back = readBack(xml);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->name(), group.name());
    EXPECT_EQ(back->description(), group.description());
    EXPECT_EQ(back->unitsClass(), group.unitsClass());
    EXPECT_EQ(back->sourceTemplate(), group.sourceTemplate());
    EXPECT_EQ(back->owner(), Mnemonic::System);
    EXPECT_EQ(back->autoScale(), false);
    EXPECT_EQ(back->lowerBound(), -14.7);
    EXPECT_EQ(back->upperBound(), 20000.125);
    EXPECT_EQ(back->minimumDelta(), 1e-7);
    EXPECT_EQ(back->autoColour(), false);
    EXPECT_EQ(back->colourFc(), 0xFFFFFFFFu);
    EXPECT_EQ(back->colourBc(), 0xFFFFFFFFu);
    EXPECT_EQ(back->graphColumn(), -3);
    EXPECT_EQ(back->graphTop(), 5);
    EXPECT_EQ(back->graphBottom(), 95);
    EXPECT_EQ(back->mnemonics(), group.mnemonics());
}

// Missing attributes read as empty text, 0 or false, and a missing owner reads as User.
TEST(MnemonicScaleGroup, ElementWithOnlyNameGivesEmptyValues)
{
    const auto group = readBack("<sg n=\"X\"/>");
    ASSERT_TRUE(group);
    EXPECT_EQ(group->name(), QStringLiteral("X"));
    EXPECT_TRUE(group->description().isEmpty());
    EXPECT_TRUE(group->unitsClass().isEmpty());
    EXPECT_EQ(group->owner(), Mnemonic::User);
    EXPECT_FALSE(group->autoScale());
    EXPECT_FALSE(group->autoColour());
    EXPECT_EQ(group->lowerBound(), 0.0);
    EXPECT_EQ(group->upperBound(), 0.0);
    EXPECT_EQ(group->minimumDelta(), 0.0);
    EXPECT_EQ(group->colourBc(), 0u);
    EXPECT_EQ(group->graphBottom(), 0);
    EXPECT_TRUE(group->mnemonics().isEmpty());
}

// The list takes the text of each child element whatever its tag is. The owner is recognised in
// lower case here, while save() writes it as "System".
TEST(MnemonicScaleGroup, ChildTextsJoinWhateverTheirElementName)
{
    const auto group = readBack("<sg n=\"X\" o=\"system\"><m>A</m><other>B</other></sg>");
    ASSERT_TRUE(group);
    EXPECT_EQ(group->owner(), Mnemonic::System);
    EXPECT_EQ(group->mnemonics(), (QStringList{QStringLiteral("A"), QStringLiteral("B")}));
}

// Recursion would need a stack frame for each of the 200000 levels. Getting B as the second entry
// shows that the reader found the end of the first mnemonic's element again after the nesting.
TEST(MnemonicScaleGroup, DeeplyNestedMnemonicElementIsReadWithoutRecursion)
{
    // A file from a PC may nest elements without bound inside a mnemonic's element.
    const int depth = 200000;
    QByteArray xml = "<sg n=\"X\"><m>A";
    for (int i = 0; i < depth; ++i)
        xml += "<n>";
    for (int i = 0; i < depth; ++i)
        xml += "</n>";
    xml += "</m><m>B</m></sg>";
    const auto group = readBack(xml);
    ASSERT_TRUE(group);
    EXPECT_EQ(group->mnemonics(), (QStringList{QStringLiteral("A"), QStringLiteral("B")}));
}

// A start element other than sg gives a null group, which readBack() passes on without checking
// the reader's position.
TEST(MnemonicScaleGroup, OtherElementGivesNoGroup)
{
    EXPECT_FALSE(readBack("<m n=\"X\"/>"));
}

// Names are matched by case, so "a" does not remove "A", and taking an unknown name returns a null
// string and leaves the list as it was. Of A, B, A the first A goes, which leaves B, A.
TEST(MnemonicScaleGroup, RemoveTakesFirstOfDuplicatesAndRefusesUnknown)
{
    MnemonicScaleGroup group(QStringLiteral("g"));
    group.addMnemonic(QStringLiteral("A"));
    group.addMnemonic(QStringLiteral("B"));
    group.addMnemonic(QStringLiteral("A"));
    EXPECT_FALSE(group.removeMnemonic(QStringLiteral("a")));
    EXPECT_TRUE(group.takeMnemonic(QStringLiteral("Z")).isNull());
    EXPECT_EQ(group.mnemonics().size(), 3);
    EXPECT_TRUE(group.removeMnemonic(QStringLiteral("A")));
    EXPECT_EQ(group.mnemonics(), (QStringList{QStringLiteral("B"), QStringLiteral("A")}));
    group.insertMnemonic(0, QStringLiteral("C"));
    // The list has three entries at this point, so index 3 is one past the last and appends.
    group.insertMnemonic(3, QStringLiteral("D"));
    EXPECT_EQ(group.mnemonics(), (QStringList{QStringLiteral("C"), QStringLiteral("B"), QStringLiteral("A"),
                                              QStringLiteral("D")}));
}

// Fields are gathered from the template's record types when their scale group name matches
// exactly. "Load" names "cpu usage" in lower case and is left out; CpuUser occurs in types 250 and
// 249 but is listed once. The other settings come from the template's scale group, the source is
// the template's name and the owner is System.
TEST(MnemonicScaleGroup, FromTemplateCollectsFieldsNamingTheGroupOnce)
{
    DataFileTemplate dataTemplate(QStringLiteral("System"), 0);
    ASSERT_TRUE(dataTemplate.addScaleGroup(QStringLiteral("CPU usage"), QStringLiteral("Percent"), false, 0.0,
                                           100.0, 5.0, false, 0x00FF00, 0xFFFFFFFF, 2, 10, 60));
    ASSERT_TRUE(dataTemplate.addRecordType(QStringLiteral("Cpu"), 250));
    ASSERT_TRUE(dataTemplate.addRecordType(QStringLiteral("Cpu2"), 249));
    for (const char *field : {"CpuUser", "CpuSystem", "CpuIdle"})
        dataTemplate.addRecordTypeMnemonic(250, QString::fromLatin1(field), QStringLiteral("Percent"),
                                           QString(), 0, 6, 1, QStringLiteral("CPU usage"));
    dataTemplate.addRecordTypeMnemonic(250, QStringLiteral("Load"), QString(), QString(), 0, 6, 1,
                                       QStringLiteral("cpu usage"));
    dataTemplate.addRecordTypeMnemonic(249, QStringLiteral("CpuUser"), QString(), QString(), 0, 6, 1,
                                       QStringLiteral("CPU usage"));

    std::unique_ptr<MnemonicScaleGroup> group(
        MnemonicScaleGroup::fromTemplate(QStringLiteral("CPU usage"), dataTemplate));
    ASSERT_TRUE(group);
    EXPECT_EQ(group->mnemonics(), (QStringList{QStringLiteral("CpuUser"), QStringLiteral("CpuSystem"),
                                               QStringLiteral("CpuIdle")}));
    EXPECT_EQ(group->unitsClass(), QStringLiteral("Percent"));
    EXPECT_EQ(group->sourceTemplate(), QStringLiteral("System"));
    EXPECT_EQ(group->owner(), Mnemonic::System);
    EXPECT_FALSE(group->autoScale());
    EXPECT_EQ(group->upperBound(), 100.0);
    EXPECT_EQ(group->minimumDelta(), 5.0);
    EXPECT_EQ(group->colourFc(), 0x00FF00u);
    EXPECT_EQ(group->graphColumn(), 2);
    EXPECT_EQ(group->graphTop(), 10);
    EXPECT_EQ(group->graphBottom(), 60);
    EXPECT_TRUE(group->description().isEmpty());

    // A name that the template has no scale group for gives null, not an empty group.
    EXPECT_EQ(MnemonicScaleGroup::fromTemplate(QStringLiteral("Nope"), dataTemplate), nullptr);
}

} // namespace
