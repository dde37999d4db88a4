// The relay driver reads scada's relay commands by the link table's numbers.
#include "RelayDriver.h"

#include "LinkCommandTable.h"
#include "Message.h"

#include <gtest/gtest.h>

namespace
{

class OpenRelayDriver : public RelayDriver
{
public:
    using RelayDriver::processMessage;
};

// The settings scada sends for relay 1 (following gauge 3's pressure), under the table's name.
TEST(RelayDriver, TakesTheSettingsReplyByTheTablesName)
{
    EXPECT_EQ(int(MESSAGE_VKD_RELAY_GET_SETTINGS), 0x2351);
    OpenRelayDriver driver;
    Message reply;
    ASSERT_TRUE(
        reply.construct(MESSAGE_VKD_RELAY_GET_SETTINGS, "cccscfcfc", 4, 1, 1, 2, 1, 2500.0f, 2, 900.0f, 0));
    EXPECT_TRUE(driver.processMessage(reply));
    const RelaySettings &s = driver.settings(1);
    EXPECT_EQ(s.sourceType, 1);
    EXPECT_EQ(s.gaugeIndex, 2);
    EXPECT_EQ(s.onType, 1);
    EXPECT_FLOAT_EQ(s.onValue, 2500.0f);
    EXPECT_EQ(s.offType, 2);
    EXPECT_FLOAT_EQ(s.offValue, 900.0f);
    EXPECT_EQ(driver.settings(0).sourceType, 0); // the other relay is untouched
}

// A reply under the neighbouring numbers or with the wrong format is not taken as settings.
TEST(RelayDriver, RefusesOtherNumbersAndFormats)
{
    OpenRelayDriver driver;
    Message wrongFormat;
    ASSERT_TRUE(wrongFormat.construct(MESSAGE_VKD_RELAY_GET_SETTINGS, "cc", 4, 1));
    EXPECT_FALSE(driver.processMessage(wrongFormat));
    Message setSettings;
    ASSERT_TRUE(setSettings.construct(MESSAGE_VKD_RELAY_SET_SETTINGS, "cccscfcfc", 4, 1, 1, 2, 1, 2500.0f, 2,
                                      900.0f, 0));
    driver.processMessage(setSettings);
    EXPECT_EQ(driver.settings(1).sourceType, 0);
    Message badRelay;
    ASSERT_TRUE(badRelay.construct(MESSAGE_VKD_RELAY_GET_VALUE, "cc", 4, 2));
    EXPECT_FALSE(driver.processMessage(badRelay));
}

} // namespace
