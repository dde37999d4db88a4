// Slave types: XML form, transfer form, copies and files.
#include "MODBUSMasterSlaveType.h"
#include "MODBUSMap.h"
#include "RecordingMapOwner.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QXmlStreamReader>

#include <gtest/gtest.h>

#include <cstdlib>

namespace
{

// Checks MODBUSMasterSlaveType from its XML form through to its files. FullType is the sample that
// the parsing, writing, copying and saving tests start from, so a change to it shifts the expected
// values in several tests. Parsing is compared field by field, writing is compared as bytes, and a
// second object reads those bytes back to close the round trip. The refusal test uses a
// RecordingMapOwner as log sink, and the file test points SCADA_ROOT at a temporary folder before
// it saves.
const QByteArray FullType =
    "<slave-type name=\"Hub &amp; Co\" description=\"two gauges\" max_gauge_count=\"2\" endian_mode=\"5\">\n"
    " <map>\n"
    "  <reg><name>P</name><class>1</class><start>40001</start><end>40002</end><type>3</type>"
    "<mnemonic>G1P</mnemonic><floatval>2.5</floatval></reg>\n"
    " </map>\n"
    " <dyn_settings_def>volts|double|0&amp;lt;x</dyn_settings_def>\n"
    " <script>int main() { if (a &amp;lt; b &amp;amp;&amp;amp; c &amp;gt; d) return &amp;quot;x&amp;quot;; "
    "}</script>\n"
    " <extra><inner/></extra>\n"
    " <flags canSetAddress=\"1\" canReadAddress=\"0\" canSetCalibration=\"2\" canReadCalibration=\"0\""
    " slaveDoesCalibration=\"1\" canSetLineVoltage=\"1\" canReadLineData=\"1\" hasGlobalAddress=\"0\""
    " hasNewGaugeNameFunction=\"1\" canReadSerialNumber=\"1\"/>\n"
    "</slave-type>\n";

} // namespace

// Loads the full sample and checks each kind of content. The unknown <extra> element with its
// nested child sits before <flags>, so the flag checks also show that the reader steps over it
// without losing its place.
TEST(SlaveTypeXml, ReadsAttributesMapTextsAndFlags)
{
    MODBUSMasterSlaveType type;
    ASSERT_TRUE(type.deserialize(FullType));
    EXPECT_EQ(type.name(), QStringLiteral("Hub & Co"));
    EXPECT_EQ(type.description(), QStringLiteral("two gauges"));
    EXPECT_EQ(type.maxGaugeCount(), 2);
    EXPECT_EQ(type.endianMode(), 5);
    ASSERT_EQ(type.map().registers().size(), 1);
    // 2.5 has an exact binary form, so comparing floats for equality is sound here.
    EXPECT_EQ(type.map().registers().first()->floatval(), 2.5f);
    // The text is escaped twice in the sample: the XML reader turns &amp;lt; into &lt;, and a
    // second unescaping must turn that into <. With one pass only, this would read 0&lt;x.
    EXPECT_EQ(type.dynamicSettingsDefinition(), QStringLiteral("volts|double|0<x"));
    EXPECT_EQ(type.script(), QStringLiteral("int main() { if (a < b && c > d) return \"x\"; }"));
    // Listed in the order of the sample's attributes, which the Flag values must follow. The third
    // entry is canSetCalibration="2", so a value other than 1 also has to read as true.
    const bool expected[MODBUSMasterSlaveType::FlagCount] = {true, false, true,  false, true,
                                                             true, true,  false, true,  true};
    for (int i = 0; i < MODBUSMasterSlaveType::FlagCount; ++i)
        EXPECT_EQ(type.flag(MODBUSMasterSlaveType::Flag(i)), expected[i])
            << MODBUSMasterSlaveType::flagName(MODBUSMasterSlaveType::Flag(i));
    EXPECT_TRUE(type.canSetLineVoltage());
    EXPECT_TRUE(type.canSetAddress());
    EXPECT_FALSE(type.map().reporting());
}

// Pins the written layout: element order, indentation and flag order.
TEST(SlaveTypeXml, WritesTheFormInOrderAndReadsItBack)
{
    MODBUSMasterSlaveType type;
    ASSERT_TRUE(type.deserialize(FullType));
    const QByteArray bytes = type.serialized();
    // The form is written as a bare element without an XML declaration.
    EXPECT_FALSE(bytes.startsWith("<?xml"));
    EXPECT_TRUE(bytes.trimmed().startsWith(
        "<slave-type name=\"Hub &amp; Co\" description=\"two gauges\" max_gauge_count=\"2\" "
        "endian_mode=\"5\">\n <map>\n  <reg>\n   <name>P</name>"))
        << bytes.constData();
    // canSetCalibration was read from "2" and is written as "1", because a flag keeps only true or
    // false.
    EXPECT_TRUE(bytes.contains(" <flags canSetAddress=\"1\" canReadAddress=\"0\" canSetCalibration=\"1\" "
                               "canReadCalibration=\"0\" slaveDoesCalibration=\"1\" canSetLineVoltage=\"1\" "
                               "canReadLineData=\"1\" hasGlobalAddress=\"0\" hasNewGaugeNameFunction=\"1\" "
                               "canReadSerialNumber=\"1\"/>\n"))
        << bytes.constData();
    EXPECT_LT(bytes.indexOf("<map>"), bytes.indexOf("<dyn_settings_def>"));
    EXPECT_LT(bytes.indexOf("<dyn_settings_def>"), bytes.indexOf("<script>"));
    EXPECT_LT(bytes.indexOf("<script>"), bytes.indexOf("<flags"));

    MODBUSMasterSlaveType back;
    ASSERT_TRUE(back.deserialize(bytes));
    // Compared with the first output and not with FullType, whose register layout and "2" flag
    // differ from what is written.
    EXPECT_EQ(back.serialized(), bytes);
    EXPECT_EQ(back.script(), type.script());
}

TEST(SlaveTypeXml, MissingAttributesAndFlagsReadAsZero)
{
    MODBUSMasterSlaveType type;
    // The value of a fresh object is checked first, so that the 0 below proves that loading
    // overwrote it: a missing endian_mode gives 0 and does not keep the default of 3.
    EXPECT_EQ(type.endianMode(), 3);
    ASSERT_TRUE(type.deserialize("<slave-type name=\"plain\"><flags canSetAddress=\"1\"/></slave-type>"));
    EXPECT_EQ(type.endianMode(), 0);
    EXPECT_EQ(type.maxGaugeCount(), 0);
    EXPECT_TRUE(type.canSetAddress());
    // These flags are absent although a <flags> element is present, so each missing attribute
    // counts as off by itself.
    EXPECT_FALSE(type.canReadSerialNumber());
    EXPECT_FALSE(type.hasNewGaugeNameFunction());
}

TEST(SlaveTypeXml, RefusesOtherRootsBrokenXmlAndBadMaps)
{
    // Declared before the loop so that it outlives each type that is given its address.
    RecordingMapOwner sink;
    // In order: empty input, a wrong root name, input that ends inside the map, a mismatched end
    // tag, a fault inside a register, and plain text.
    const QByteArray bad[] = {
        "",
        "<slavetype name=\"x\"/>",
        "<slave-type name=\"x\"><map>",
        "<slave-type name=\"x\"><script>a</scrip></slave-type>",
        "<slave-type name=\"x\"><map><reg><name>q</reg></map></slave-type>",
        "not xml at all",
    };
    for (const QByteArray &bytes : bad) {
        MODBUSMasterSlaveType type;
        type.setLogSink(&sink);
        // Emptied for each case, otherwise the line from an earlier failure would satisfy the
        // check for this one.
        sink.lines.clear();
        EXPECT_FALSE(type.deserialize(bytes)) << bytes.constData();
        // RecordingMapOwner joins label and text with ": ", so the expected line holds both parts.
        EXPECT_TRUE(sink.lines.contains(
            QStringLiteral("MODBUSMasterSlaveType: deserialize() slave type load failed!")))
            << bytes.constData();
    }
}

TEST(SlaveTypeXml, ACopyIsIndependentOfItsSource)
{
    MODBUSMasterSlaveType source;
    ASSERT_TRUE(source.deserialize(FullType));
    MODBUSMasterSlaveType copy;
    copy.copyFrom(&source);
    EXPECT_EQ(copy.serialized(), source.serialized());
    // The source is changed only after the copy was compared. If the two shared registers,
    // clearing the source's map would empty the copy's too.
    source.map().clear();
    source.setName(QStringLiteral("changed"));
    EXPECT_EQ(copy.map().registers().size(), 1);
    EXPECT_EQ(copy.name(), QStringLiteral("Hub & Co"));
}

TEST(SlaveTypeFiles, SavesUnderItsNameThroughAReplacedFileAndRefusesPathNames)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    // save() takes no path, so the root has to be in the environment before the call. The files
    // are expected in root/config/slavetypes below it.
    qputenv("SCADA_ROOT", root.path().toLocal8Bit());
    const QString folder = root.path() + QStringLiteral("/root/config/slavetypes");
    ASSERT_TRUE(QDir().mkpath(folder));

    MODBUSMasterSlaveType type;
    ASSERT_TRUE(type.deserialize(FullType));
    // The sample's own name is "Hub & Co"; a plain name makes the expected file hub.xml.
    type.setName(QStringLiteral("hub"));
    ASSERT_TRUE(type.save());
    MODBUSMasterSlaveType read;
    ASSERT_TRUE(read.load(folder + QStringLiteral("/hub.xml")));
    EXPECT_EQ(read.serialized(), type.serialized());
    // The exact listing also fails if saving leaves a second file, such as a temporary one, beside
    // the result.
    EXPECT_EQ(QDir(folder).entryList(QDir::Files), QStringList{QStringLiteral("hub.xml")});

    // The empty name, the two dot names, both kinds of path separator and a control character must
    // each be refused.
    const char *refused[] = {"", ".", "..", "../escape", "a/b", "a\\b", "line\nbreak"};
    for (const char *name : refused) {
        type.setName(QString::fromLatin1(name));
        EXPECT_FALSE(type.save()) << name;
    }
    EXPECT_EQ(QDir(folder).entryList(QDir::Files), QStringList{QStringLiteral("hub.xml")});
    // "../escape" taken as a path from the slavetypes folder would land here, one level up.
    EXPECT_FALSE(QFile::exists(root.path() + QStringLiteral("/root/config/escape.xml")));
    EXPECT_FALSE(read.load(folder + QStringLiteral("/missing.xml")));
    qunsetenv("SCADA_ROOT");
}
