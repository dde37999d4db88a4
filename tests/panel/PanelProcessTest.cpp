// panelkeeper as a real process against topicsvcd and the simulated display card, with
// the test playing scada: start-up and main screens, keys, commands and the end.
#include "PanelUnit.h"

#include "LinkConstants.h"
#include "PanelProtocol.h"
#include "PubSubInterface.h"

#include <gtest/gtest.h>

namespace
{

// Checks how panelkeeper behaves as a process: its first screens, the commands it takes from the
// bus and its orderly end. Each test starts a fresh unit for one of the two displays, acts through
// keys or bus messages, and judges the result by the simulated card's screen or LEDs, or by what
// arrives at the test's scada client. Effects reach the card some time after the send, so the
// checks wait with a time limit instead of looking once.
class PanelProcess : public ::testing::TestWithParam<PanelUnit::Kind>
{
protected:
    std::string golden(const char *name) const { return std::string(kindName(GetParam())) + "-" + name; }
};

} // namespace

TEST_P(PanelProcess, StartupThenMainThenTheMenuList)
{
    PanelUnit unit(GetParam());
    ASSERT_TRUE(unit.start());
    EXPECT_TRUE(unit.matchesGolden(golden("startup")));
    // A key ends the start-up screen at once.
    ASSERT_TRUE(unit.keys("S"));
    EXPECT_TRUE(unit.matchesGolden(golden("main")));
    ASSERT_TRUE(unit.keys("S"));
    EXPECT_TRUE(unit.matchesGolden(golden("main-menu")));
    // Four Downs move the selection from the first entry to the fifth.
    ASSERT_TRUE(unit.keys("DDDD"));
    EXPECT_TRUE(unit.matchesGolden(golden("main-menu-down4")));
}

TEST_P(PanelProcess, StaticMessageReplacesTheOneBefore)
{
    PanelUnit unit(GetParam());
    ASSERT_TRUE(unit.start());
    // Sends one text with its column, row and an inversion flag; the goldens show whether it
    // arrived.
    auto add = [&](int x, int row, const char *text, bool invert) {
        Message m;
        m.construct(PanelCommand::AddStaticText, "ssSc", x, row, text, invert ? 1 : 0);
        return unit.sendToPanel(m);
    };
    Message show;
    show.construct(PanelCommand::SwitchMenu, "S", "STATIC_MESSAGE");
    ASSERT_TRUE(unit.sendToPanel(show));
    ASSERT_TRUE(unit.sendToPanel(makeMessage(103)));
    add(0, 0, "DO NOT TURN OFF", true);
    add(0, 2, "Updating slot 4", false);
    ASSERT_TRUE(unit.sendToPanel(makeMessage(105)));
    EXPECT_TRUE(unit.matchesGolden(golden("static-first")));
    // The second round puts a single text in a new place, so anything left over from the first
    // would make the golden differ.
    ASSERT_TRUE(unit.sendToPanel(makeMessage(103)));
    add(14, 1, "REBOOTING SYSTEM...", false);
    // Another format is ignored.
    Message wrong;
    // The flag is packed with 's' instead of 'c'. If the panel took the message anyway, "ignored"
    // would show up on the screen in row 3.
    wrong.construct(PanelCommand::AddStaticText, "ssSs", 0, 3, "ignored", 0);
    unit.sendToPanel(wrong);
    ASSERT_TRUE(unit.sendToPanel(makeMessage(105)));
    EXPECT_TRUE(unit.matchesGolden(golden("static-second")));
}

TEST_P(PanelProcess, LedCommandsReachTheCard)
{
    PanelUnit unit(GetParam());
    ASSERT_TRUE(unit.start());
    Message led;
    led.construct(PanelCommand::ConfigureLED, "cccii", 1, 2, 1, 2600001, 2600000);
    // This goes to the general panelkeeper.to token, while sendToPanel uses the one with the
    // process id. sendOn does not flush, so the next line does.
    ASSERT_TRUE(unit.sendOn(QStringLiteral("panelkeeper.to"), led));
    unit.scada().bus().flush();
    const long long deadline = testNowMs() + 10000;
    std::string leds;
    while (testNowMs() < deadline) {
        leds = unit.control("leds 5");
        if (leds.find("led 1 state 1 mode 2 value-a 2600001 value-b 2600000") != std::string::npos)
            break;
        unit.pump(20000);
    }
    // LED 0 got no command here; its line shows that the command for LED 1 left it alone.
    EXPECT_NE(leds.find("led 0 state 1 mode 0 value-a 0 value-b 0"), std::string::npos) << leds;
    EXPECT_NE(leds.find("led 1 state 1 mode 2 value-a 2600001 value-b 2600000"), std::string::npos) << leds;
}

TEST_P(PanelProcess, ShutdownMenuAsksScadaToRestartAndEnds)
{
    PanelUnit unit(GetParam());
    ASSERT_TRUE(unit.start());
    // Subscribed before the menu is opened, so that the request caused by S below cannot be
    // missed.
    ASSERT_TRUE(unit.scada().want(QStringLiteral("System.restartApplication")));
    Message menu;
    menu.construct(PanelCommand::SwitchMenu, "S", "SHUTDOWN");
    ASSERT_TRUE(unit.sendToPanel(menu));
    ASSERT_TRUE(unit.waitForText("Restart application"));
    ASSERT_TRUE(unit.keys("S"));
    ReceivedRecord request;
    ASSERT_TRUE(unit.scada().waitFor(
        [](const ReceivedRecord &r) { return r.token == QLatin1String("System.restartApplication"); }, 10000,
        &request));
    // The confirmation text must arrive with its terminating zero.
    EXPECT_EQ(request.payload, QByteArray(LinkConstants::RestartConfirmation) + '\0');
    // The process has to end by itself with code 0. The screen is read from the simulator, so the
    // golden can still be compared afterwards.
    EXPECT_EQ(unit.panel().wait(10000), 0);
    EXPECT_TRUE(unit.matchesGolden(golden("restarting")));
}

INSTANTIATE_TEST_SUITE_P(BothDisplays, PanelProcess,
                         ::testing::Values(PanelUnit::TextDisplay, PanelUnit::Oled),
                         [](const ::testing::TestParamInfo<PanelUnit::Kind> &info) {
                             return std::string(kindName(info.param));
                         });
