// gaugedesk under Xvfb against the unit with the gauge families (families.rack, the
// families-unit fixture): the gauge-driver line's page sets the line voltage, draws the line
// and writes the filter view; the simulator card's page lists its gauge and draws its line.
// A screenshot after each step.
#include "DesktopHarness.h"
#include "LinkGaugeUnit.h"

#include <gtest/gtest.h>

#include <cstring>

namespace
{
class CardPanelsLines : public LinkGaugeUnit
{
protected:
    void SetUp() override
    {
        LinkGaugeUnit::SetUp();
        if (HasFatalFailure())
            return;
        if (!desk.startDisplay())
            GTEST_SKIP() << desk.reason().toStdString();
    }
    // The families fixture in place of the HXR one.
    void beforeUnitStarts() override
    {
        QDir(root() + QStringLiteral("/root")).removeRecursively();
        ASSERT_TRUE(
            copyTree(QStringLiteral(FIXTURES_DIR "/families-unit/root"), root() + QStringLiteral("/root")));
    }
    // Clicks a button on the page the tabs open until `done` holds; a click that the moving
    // window sent elsewhere opens the page again.
    bool clickOn(const QStringList &tabs, const QString &button, const std::function<bool()> &done)
    {
        for (int attempt = 0; attempt < 3; ++attempt) {
            if (desk.openTabs(tabs, button) && desk.click(button) && done())
                return true;
        }
        return false;
    }
    // The same for an entry of a combo box.
    bool chooseOn(const QStringList &tabs, const QString &combo, const QString &entry)
    {
        for (int attempt = 0; attempt < 3; ++attempt) {
            if (desk.openTabs(tabs, combo) && desk.choose(combo, entry, 6000))
                return true;
        }
        return false;
    }
    void shot(const QString &step) { EXPECT_FALSE(desk.screenshot(step).isEmpty()) << step.toStdString(); }
    float lineVoltage()
    {
        Message reply;
        if (!link.request(&reply, 10000, 0x2101, "c", 2) || std::strcmp(reply.formatString(), "cffffff") != 0)
            return -1.0f;
        return reply.parameterAsFloat(1);
    }

    // The end user's run keeps its screenshots in a folder of its own.
    DesktopHarness desk{
        std::strstr(::testing::UnitTest::GetInstance()->current_test_info()->name(), "EndUser")
            ? QStringLiteral("gui_card_panels_lines_e2e/end-user")
            : QStringLiteral("gui_card_panels_lines_e2e")};
};
} // namespace

TEST_F(CardPanelsLines, LinePowerWaveformViewAndSimulator)
{
    startGaugeUnit(QStringLiteral(LINK_RACKS "/families.rack"));
    ASSERT_TRUE(desk.seedIdentity(
        QStringLiteral("Ada Field"), QStringLiteral("Kestrova"), QStringLiteral("Crew"),
        {QStringLiteral("fieldUser"), QStringLiteral("advancedFunctions"), QStringLiteral("diagnostics"),
         QStringLiteral("control"), QStringLiteral("viewData"), QStringLiteral("downloadData")}))
        << desk.reason().toStdString();
    ASSERT_TRUE(
        desk.startProgram({QStringLiteral("--autoconnect"), QStringLiteral("127.0.0.1")}, environment()));

    // The line card's page, its Settings tab: "24V" reaches the card.
    ASSERT_TRUE(desk.openTabs({QStringLiteral("tabs/Line 2")}, QStringLiteral("tabs/Settings")))
        << desk.program().output().constData();
    shot(QStringLiteral("line2-gauges"));
    const QStringList settings{QStringLiteral("tabs/Line 2"), QStringLiteral("tabs/Settings")};
    EXPECT_TRUE(clickOn(settings, QStringLiteral("btnSetVoltage24"), [&] {
        return desk.waitForText(QStringLiteral("txtSetVoltage"), QStringLiteral("24.0"), 5000);
    }));
    const long long deadline = testNowMs() + 15000;
    while (std::abs(lineVoltage() - 24.0f) > 0.01f && testNowMs() < deadline)
        ::usleep(100 * 1000);
    EXPECT_NEAR(lineVoltage(), 24.0f, 0.01f);
    shot(QStringLiteral("line2-settings-24V"));

    // Comms: the line is drawn and the meter counts samples.
    const QStringList comms{QStringLiteral("tabs/Line 2"), QStringLiteral("tabs/Comms")};
    const auto counting = [](const UiEntry &e) {
        bool ok = false;
        return e.text.toDouble(&ok) > 100.0 && ok;
    };
    EXPECT_TRUE(clickOn(comms, QStringLiteral("btnStart"), [&] {
        return desk.waitFor(QStringLiteral("btnStart"), 15000, counting).valid();
    })) << desk.program().output().constData();
    shot(QStringLiteral("line2-comms"));
    ASSERT_TRUE(chooseOn(comms, QStringLiteral("cbxView"), QStringLiteral("Filters 5 & 6")));
    const long long written = testNowMs() + 15000;
    std::string reply;
    while (testNowMs() < written) {
        reply = rackControl(root(), "read 2 0x510");
        if (reply.find("200") != std::string::npos)
            break;
        ::usleep(100 * 1000);
    }
    EXPECT_NE(reply.find("0x00000200"), std::string::npos) << reply;
    shot(QStringLiteral("line2-filters-5-6"));

    // The simulator card: its gauge listed, its line drawn.
    ASSERT_TRUE(desk.openTabs({QStringLiteral("tabs/Sim 3")}, QStringLiteral("btnConfigureGauges")));
    shot(QStringLiteral("sim-gauges"));
    ASSERT_TRUE(chooseOn({QStringLiteral("tabs/Sim 3"), QStringLiteral("tabs/Comms")},
                         QStringLiteral("cbxView"), QStringLiteral("Filters 3 & 4")));
    const long long simWritten = testNowMs() + 15000;
    while (testNowMs() < simWritten) {
        reply = rackControl(root(), "read 4 0x510");
        if (reply.find("100") != std::string::npos)
            break;
        ::usleep(100 * 1000);
    }
    EXPECT_NE(reply.find("0x00000100"), std::string::npos) << reply;
    shot(QStringLiteral("sim-comms"));
}

// An end user (the role brings viewData, downloadData, changeNetwork and viewSystemTab, not
// control): the line and simulator pages show their gauges and the line, and nothing that sends
// settings or needs the expert rights.
TEST_F(CardPanelsLines, EndUserSeesTheLineAndNoSettings)
{
    startGaugeUnit(QStringLiteral(LINK_RACKS "/families.rack"));
    ASSERT_TRUE(desk.seedIdentity(QStringLiteral("Bo Watch"), QStringLiteral("Kestrova"),
                                  QStringLiteral("Crew"), {QStringLiteral("endUser")}))
        << desk.reason().toStdString();
    ASSERT_TRUE(
        desk.startProgram({QStringLiteral("--autoconnect"), QStringLiteral("127.0.0.1")}, environment()));
    // The names of the list the map shows.
    const auto shownOf = [&](const QStringList &names) {
        QStringList shown;
        for (const UiEntry &e : desk.uiMap())
            if (names.contains(e.name))
                shown << e.name;
        return shown.join(QLatin1Char(' ')).toStdString();
    };
    const struct {
        QString card, step;
        QStringList commsShown, commsAbsent;
    } cards[] = {
        {QStringLiteral("tabs/Line 2"),
         QStringLiteral("line2"),
         {QStringLiteral("btnPause"), QStringLiteral("cbxSpeed"), QStringLiteral("btnCaptureDebug")},
         {QStringLiteral("cbxZoom"), QStringLiteral("cbxView"), QStringLiteral("btnStart"),
          QStringLiteral("btnSendCoefficients"), QStringLiteral("btnTestDecoder"),
          QStringLiteral("btnDiagnosticAnalysis"), QStringLiteral("btnAVTest")}},
        // The simulator's page keeps its zoom and view; the view writes to the card only with control.
        {QStringLiteral("tabs/Sim 3"),
         QStringLiteral("sim"),
         {QStringLiteral("cbxZoom"), QStringLiteral("cbxView")},
         {}},
    };
    for (const auto &c : cards) {
        SCOPED_TRACE(c.card.toStdString());
        ASSERT_TRUE(desk.openTabs({c.card}, QStringLiteral("wgtGaugesList")))
            << desk.program().output().constData();
        ASSERT_TRUE(desk.waitFor(QStringLiteral("tabs/Comms")).valid());
        EXPECT_EQ(shownOf({QStringLiteral("tabs/Settings"), QStringLiteral("btnConfigureGauges"),
                           QStringLiteral("btnClearErrorCounts")}),
                  std::string());
        shot(c.step + QStringLiteral("-gauges-end-user"));

        // A control of the Comms page itself: a click the moving window sent to another page retries.
        ASSERT_TRUE(desk.openTabs({c.card, QStringLiteral("tabs/Comms")}, c.commsShown.first()));
        for (const QString &name : c.commsShown)
            EXPECT_TRUE(desk.waitFor(name).valid()) << name.toStdString();
        EXPECT_EQ(shownOf(c.commsAbsent), std::string());
        shot(c.step + QStringLiteral("-comms-end-user"));
    }
}
