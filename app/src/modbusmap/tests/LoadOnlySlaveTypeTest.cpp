// The serial master's slave type: reads the transfer form without a map, saves no file.
#include "MODBUSMasterSlaveType.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

TEST(LoadOnlySlaveType, PassesOverTheMapAndKeepsEverythingElse)
{
    MODBUSMasterSlaveType type;
    // The script is escaped twice: the XML reader turns "&amp;lt;" into "&lt;", and loading must
    // undo the second level to reach "<". The second register lacks a start, which does not matter
    // as the map is passed over.
    ASSERT_TRUE(
        type.deserialize("<slave-type name=\"g6\" description=\"d\" max_gauge_count=\"4\" endian_mode=\"1\">"
                         "<map><reg><name>P</name><start>40001</start></reg><reg><name>Q</name></reg></map>"
                         "<script>x &amp;lt; 1</script><dyn_settings_def>a|b</dyn_settings_def>"
                         "<flags canSetAddress=\"1\" canReadLineData=\"1\"/></slave-type>"));
    EXPECT_EQ(type.name(), QStringLiteral("g6"));
    EXPECT_EQ(type.maxGaugeCount(), 4);
    EXPECT_EQ(type.endianMode(), 1);
    EXPECT_EQ(type.script(), QStringLiteral("x < 1"));
    EXPECT_EQ(type.dynamicSettingsDefinition(), QStringLiteral("a|b"));
    EXPECT_TRUE(type.canSetAddress());
    EXPECT_TRUE(type.canReadLineData());
    // A flag whose attribute is absent reads as false.
    EXPECT_FALSE(type.canSetLineVoltage());

    const QByteArray bytes = type.serialized();
    EXPECT_FALSE(bytes.contains("<map"));
    MODBUSMasterSlaveType copy;
    copy.copyFrom(&type);
    EXPECT_EQ(copy.script(), type.script());

    QTemporaryDir folder;
    // Saving to a path reports false, and no file may be left behind.
    EXPECT_FALSE(type.save(folder.path() + QStringLiteral("/g6.xml")));
    EXPECT_FALSE(QFile::exists(folder.path() + QStringLiteral("/g6.xml")));
    // Passing over the map still has to notice that the XML ends inside it.
    EXPECT_FALSE(type.deserialize("<slave-type name=\"broken\"><map><reg>"));
}
