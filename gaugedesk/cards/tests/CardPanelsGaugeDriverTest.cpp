// The gauge-driver card's page against an in-process unit: what it sends when built and on
// each control, what the unit's answers do to it, and its pages per right.
#include "CardPanelsTestSupport.h"

#include "GaugeControllers.h"
#include "UserPrompt.h"
#include "wgtGaugeDriverCard.h"
#include "widgetGraph.h"

#include <QtGui/QTextBlock>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QDial>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTabWidget>
#include <QtWidgets/QTableWidget>
#include <QtWidgets/QTextEdit>

using namespace UnitCommand;

namespace
{
// Fixture for one gauge-driver page in slot 1. A test calls build() first: page and controller are
// null until then. The helpers below dereference what findChild returns, so a wrong object name
// crashes the run instead of failing one check.
class GaugeDriverPage : public CardPageTest
{
protected:
    // Announces the version before the cards, takes the controller of slot 1 and has it create the
    // page. The static_cast is unchecked, so the first entry of cards must be the gauge driver.
    // The last sync lets the messages sent while building reach the unit before a test looks at
    // them.
    wgtGaugeDriverCard *build(const char *unitVersion = "V2.1",
                              std::vector<qint32> cards = {qint32(CardType::GaugeDriver)})
    {
        version(unitVersion);
        cardList(cards);
        controller = static_cast<GaugeDriverCardController *>(connection->controllerForSlot(1));
        sync();
        // Taken once the controller's own start-up traffic has arrived and before the page exists,
        // so cardCommands(mark) holds what building the page sent.
        mark = unit.received.size();
        page = dynamic_cast<wgtGaugeDriverCard *>(controller->createPanel(nullptr));
        sync();
        return page;
    }
    QStringList tabTitles() const
    {
        auto *tabs = page->findChild<QTabWidget *>(QStringLiteral("tabs"));
        QStringList titles;
        for (int i = 0; i < tabs->count(); ++i)
            titles << tabs->tabText(i);
        return titles;
    }
    // QPushButton::click() does nothing on a disabled button, so a step that expects a command
    // also shows that the button is enabled.
    void click(const char *name) { page->findChild<QPushButton *>(QLatin1String(name))->click(); }
    QDial *dial(const char *name) const { return page->findChild<QDial *>(QLatin1String(name)); }
    QString text(const char *name) const { return page->findChild<QLineEdit *>(QLatin1String(name))->text(); }

    GaugeDriverCardController *controller = nullptr;
    // Dangles after deleteCardControllers() until the next build() sets it again.
    wgtGaugeDriverCard *page = nullptr; // the controller deletes it
    size_t mark = 0;
};
} // namespace

TEST_F(GaugeDriverPage, BuildingSendsOnlyTheSpansSubscriptionByUnitVersion)
{
    // 1.775 still gets no subscription and 1.8 does; 2.1 is asked for the sample rate as well. A
    // null subscription marks the versions for which no message is looked up.
    const struct {
        const char *version;
        std::vector<int> commands;
        const char *subscription;
    } cases[] = {
        {"V1.7", {}, nullptr},
        {"V1.775", {}, nullptr},
        {"V1.8", {MESSAGE_GAUGEDRIVER_WAVEFORM_SUBSCRIBE}, "cci"},
        {"V2.1", {MESSAGE_GAUGEDRIVER_WAVEFORM_SUBSCRIBE, MESSAGE_GAUGEDRIVER_SAMPLE_RATE}, "cci"},
    };
    for (const auto &c : cases) {
        connection->deleteCardControllers();
        ASSERT_NE(build(c.version), nullptr);
        sync();
        // The whole list is compared, so an extra command or another order fails too.
        EXPECT_EQ(cardCommands(mark), c.commands) << c.version;
        if (c.subscription) {
            const Message *subscribe = unit.last(MESSAGE_GAUGEDRIVER_WAVEFORM_SUBSCRIBE);
            EXPECT_STREQ(subscribe->formatString(), c.subscription);
            // Parameter 1 is the on flag. It is 0 here because the Comms tab, which sets it to 1
            // while shown, is not the open one.
            EXPECT_EQ(subscribe->parameterAsInt8(1), 0);
            EXPECT_EQ(subscribe->parameterAsInt32(2), 4) << "5 second view: the unit's skip count 4";
        }
        EXPECT_EQ(text("txtSetVoltage"), QStringLiteral("30.0"));
        EXPECT_EQ(text("txtSetCurrentLimit"), QStringLiteral("100"));
    }
}

TEST_F(GaugeDriverPage, PresetsAndStepsSendTheDialsValuesOnlyWhenTheyMove)
{
    build();
    // The steps run on one page, each from where the one before left the dial, so their order
    // matters: 48.0 + 2.5 = 50.5, and the second press on 30 finds the dial there already. An
    // empty sent means the click must send nothing, as with "V+" at the top of 60.0 and "V-" at
    // 0.0. The limit goes out as 0.75 and is shown in thousandths as 750.
    struct Step {
        const char *button;
        std::vector<int> sent;
        float value;
        const char *shown;
    } steps[] = {
        {"btnSetVoltage48", {MESSAGE_SET_GAUGEDRIVER_LINE_VOLTAGE}, 48.0f, "48.0"},
        {"btnVoltageUp", {MESSAGE_SET_GAUGEDRIVER_LINE_VOLTAGE}, 50.5f, "50.5"},
        {"btnSetVoltage30", {MESSAGE_SET_GAUGEDRIVER_LINE_VOLTAGE}, 30.0f, "30.0"},
        {"btnSetVoltage30", {}, 30.0f, "30.0"},
        {"btnSetVoltage60", {MESSAGE_SET_GAUGEDRIVER_LINE_VOLTAGE}, 60.0f, "60.0"},
        {"btnVoltageUp", {}, 60.0f, "60.0"},
        {"btnSetVoltage0", {MESSAGE_SET_GAUGEDRIVER_LINE_VOLTAGE}, 0.0f, "0.0"},
        {"btnVoltageDown", {}, 0.0f, "0.0"},
        {"btnCurrent_8", {MESSAGE_SET_GAUGEDRIVER_CURRENT_LIMIT}, 0.75f, "750"},
        {"btnCurrent_1_3", {MESSAGE_SET_GAUGEDRIVER_CURRENT_LIMIT}, 0.13f, "130"},
    };
    for (const Step &s : steps) {
        const size_t from = unit.received.size();
        click(s.button);
        sync();
        EXPECT_EQ(cardCommands(from), s.sent) << s.button;
        // Steps that send nothing have no message to look at; for them the text in the box is the
        // check.
        if (!s.sent.empty()) {
            const Message *m = unit.last(s.sent.front());
            EXPECT_STREQ(m->formatString(), "cf");
            // Parameter 0 is the card's slot, parameter 1 the new value.
            EXPECT_EQ(m->parameterAsInt8(0), 1);
            EXPECT_FLOAT_EQ(m->parameterAsFloat(1), s.value) << s.button;
        }
        // The button's name picks the box: those with "Current" in it change the limit, the rest
        // the voltage.
        const char *box = std::string(s.button).find("Current") != std::string::npos ? "txtSetCurrentLimit"
                                                                                     : "txtSetVoltage";
        EXPECT_EQ(text(box), QLatin1String(s.shown)) << s.button;
    }
    // "V+" from 58.0 gives 60.0, "V-" from 2.8 gives 0.3: exact tenths.
    dial("dialSetVoltage")->setValue(580);
    // The dial counts tenths of a volt and a step is 25 of them: 580 + 25 = 605 is past the top,
    // so it stops at 600.
    click("btnVoltageUp");
    EXPECT_EQ(dial("dialSetVoltage")->value(), 600);
    dial("dialSetVoltage")->setValue(28);
    click("btnVoltageDown");
    // 28 - 25 = 3. The same step taken in floating-point volts gives slightly less than 0.3, which
    // would become 2 if cut to whole tenths.
    EXPECT_EQ(dial("dialSetVoltage")->value(), 3);
    EXPECT_EQ(text("txtSetVoltage"), QStringLiteral("0.3"));
}

TEST_F(GaugeDriverPage, StatusReplyMovesTheDialsAndSendsNothingBack)
{
    build();
    sync();
    const size_t from = unit.received.size();
    // After the slot come the voltage and the current limit, which the dials follow; the other
    // four values are not checked here.
    unit.send(MESSAGE_GET_GAUGEDRIVER_STATUS, "cffffff", 1, 24.96f, 0.1234f, 0.5f, 2.0f, 0.01f, 3.0f);
    sync();
    // 24.96 is 249.6 tenths and rounds up to 250; cutting it off would give 249. The limit 0.1234
    // is 123.4 thousandths and rounds to 123.
    EXPECT_EQ(dial("dialSetVoltage")->value(), 250);
    EXPECT_EQ(dial("dialSetCurrentLimit")->value(), 123);
    // The box shows the dial's rounded value, 25.0, not the 24.96 the unit sent.
    EXPECT_EQ(text("txtSetVoltage"), QStringLiteral("25.0"));
    EXPECT_EQ(text("txtSetCurrentLimit"), QStringLiteral("123"));
    // A dial that moves normally sends its value. A move caused by the unit's own reply must not,
    // or each status would come back to the unit as a set command.
    EXPECT_EQ(cardCommands(from), std::vector<int>{});
    // Beyond the dial's range it stops at the top.
    unit.send(MESSAGE_GET_GAUGEDRIVER_STATUS, "cffffff", 1, 99.0f, 5.0f, 0.0f, 1.0f, 0.0f, 1.0f);
    sync();
    EXPECT_EQ(dial("dialSetVoltage")->value(), 600);
    EXPECT_EQ(dial("dialSetCurrentLimit")->value(), 750);
    // Still counted from before the first reply, so this covers both replies.
    EXPECT_EQ(cardCommands(from), std::vector<int>{});
}

TEST_F(GaugeDriverPage, SendCoefficientsWritesSevenRegistersInOrder)
{
    build();
    sync();
    const size_t from = unit.received.size();
    click("btnSendCoefficients");
    sync();
    // Must stop the test when the number differs: the loop below indexes two arrays of seven by
    // the count of writes.
    ASSERT_EQ(cardCommands(from), std::vector<int>(7, MESSAGE_WRITE_REGISTER));
    // Both arrays are read in step, one entry per write. Register 0x210 gets 0 first and 1 last,
    // and 0x500 gets 7 both before and after 0x501 to 0x503, so the order is part of what is
    // checked.
    const int registers[7] = {0x210, 0x500, 0x502, 0x503, 0x501, 0x500, 0x210};
    const int values[7] = {0, 7, 13, 1, 1, 7, 1};
    size_t write = 0;
    for (size_t i = from; i < unit.received.size(); ++i) {
        const Message &m = *unit.received[i];
        // unit.received holds other messages too, such as the one sync() sends. Skipping them
        // without raising write keeps the arrays in step.
        if (m.command() != MESSAGE_WRITE_REGISTER)
            continue;
        EXPECT_EQ(m.parameterAsInt16(1), registers[write]) << write;
        int count = 0;
        const qint32 *array = m.parameterAsInt32Array(2, &count);
        // The fifth write, to 0x501, carries 13 elements that are all 1; the others carry a single
        // value.
        EXPECT_EQ(count, write == 4 ? 13 : 1) << write;
        for (int k = 0; k < count; ++k)
            EXPECT_EQ(array[k], values[write]);
        ++write;
    }
}

TEST_F(GaugeDriverPage, CommsTabSubscribesWhileShownAndTheViewGoesToTheCard)
{
    build();
    auto *tabs = page->findChild<QTabWidget *>(QStringLiteral("tabs"));
    QWidget *comms = page->findChild<QWidget *>(QStringLiteral("comms"));
    // Reads the on flag of the newest subscription, so a sync must come before each use. Building
    // for V2.1 has already sent one, so there is a message to read from the start.
    auto subscribed = [&] { return unit.last(MESSAGE_GAUGEDRIVER_WAVEFORM_SUBSCRIBE)->parameterAsInt8(1); };
    tabs->setCurrentWidget(comms);
    sync();
    EXPECT_EQ(subscribed(), 1);
    // The Comms tab stays the current one while the page is told it is out of sight, so
    // activated() below has to switch the subscription on again by itself.
    page->inactivated();
    sync();
    EXPECT_EQ(subscribed(), 0);
    page->activated();
    sync();
    EXPECT_EQ(subscribed(), 1);
    tabs->setCurrentIndex(0);
    sync();
    EXPECT_EQ(subscribed(), 0);

    const size_t from = unit.received.size();
    page->findChild<QComboBox *>(QStringLiteral("cbxView"))->setCurrentIndex(9);
    sync();
    ASSERT_EQ(cardCommands(from), std::vector<int>{MESSAGE_WRITE_REGISTER});
    const Message *write = unit.last(MESSAGE_WRITE_REGISTER);
    EXPECT_EQ(write->parameterAsInt16(1), 0x510);
    // Entry 9 gives 512, which is 1 << 9; the simulator page's entry 8 gives 256 in the same way.
    // The graph must take the mode that went to the card.
    EXPECT_EQ(write->parameterAsInt32Array(2)[0], 512);
    EXPECT_EQ(page->graph()->viewMode(), 512);

    // "3 hour view" hands the unit its skip count above 1.775.
    page->findChild<QComboBox *>(QStringLiteral("cbxSpeed"))->setCurrentIndex(11);
    sync();
    // The skip count is the span in seconds less one: 3 * 3600 - 1 = 10799, just as the 5 second
    // view gives 4.
    EXPECT_EQ(unit.last(MESSAGE_GAUGEDRIVER_WAVEFORM_SUBSCRIBE)->parameterAsInt32(2), 10799);
}

TEST_F(GaugeDriverPage, OldUnitsSpanTheGraphThemselves)
{
    build("V1.7");
    page->findChild<QComboBox *>(QStringLiteral("cbxSpeed"))->setCurrentIndex(11);
    sync();
    // The same choice that newer units receive as a skip count is set on the graph here, and no
    // subscription goes out in the whole test.
    EXPECT_EQ(page->graph()->speed(), 10799);
    EXPECT_EQ(unit.count(MESSAGE_GAUGEDRIVER_WAVEFORM_SUBSCRIBE), 0);
}

TEST_F(GaugeDriverPage, PagesAndButtonsFollowTheRights)
{
    using namespace PermissionNames;
    // Each row gives the rights, the exact tabs in order and widgets that must be hidden. Without
    // control the Settings tab goes, without viewData the Comms tab; the other rights hide single
    // widgets. The first row's two buttons stay hidden even with all rights.
    const struct {
        QStringList rights;
        QStringList tabs;
        QStringList hidden;
    } cases[] = {
        {allRights(), {"Gauges", "Comms", "Settings"}, {"btnAVTest", "btnTestDecoder"}},
        {rightsWithout(control),
         {"Gauges", "Comms"},
         {"btnClearErrorCounts", "btnConfigureGauges", "btnInputPower", "btnInputSave"}},
        {rightsWithout(viewData), {"Gauges", "Settings"}, {}},
        {rightsWithout(advancedFunctions),
         {"Gauges", "Comms", "Settings"},
         {"cbxZoom", "cbxView", "btnStart", "btnSendCoefficients", "btnTestDecoder"}},
        {rightsWithout(downloadData), {"Gauges", "Comms", "Settings"}, {"btnCaptureDebug"}},
        {rightsWithout(diagnostics), {"Gauges", "Comms", "Settings"}, {"btnDiagnosticAnalysis"}},
    };
    for (const auto &c : cases) {
        // Set before the page is built and kept to the end of the pass, so the send check below
        // still runs under these rights.
        RightsScope scope(c.rights);
        connection->deleteCardControllers();
        build();
        EXPECT_EQ(tabTitles(), c.tabs) << c.rights.join(QLatin1Char(',')).toStdString();
        for (const QString &name : c.hidden) {
            auto *w = page->findChild<QWidget *>(name);
            ASSERT_NE(w, nullptr) << name.toStdString();
            // isHidden() tells a widget hidden on purpose from one that is merely not on screen;
            // the page is not shown here, so isVisible() would be false for every child.
            EXPECT_TRUE(w->isHidden()) << name.toStdString();
        }
        if (!c.rights.contains(QString(control))) {
            // The dial slots refuse to send when reached all the same.
            const size_t from = unit.received.size();
            // 240 differs from the starting 300, so the dial really moves and its slot runs. The
            // save handler is called directly because the Settings tab is missing without control.
            dial("dialSetVoltage")->setValue(240);
            page->on_btnSaveSettings_clicked();
            sync();
            EXPECT_EQ(cardCommands(from), std::vector<int>{});
        }
    }
}

TEST_F(GaugeDriverPage, InputsTabOnlyBesideOneLineCardWithTheInputCard)
{
    // An entry's place gives its slot, so the 0 in the middle puts the input card in slot 3. A
    // second line card takes the tab away although the input card is there.
    const struct {
        std::vector<qint32> cards;
        bool inputs;
    } cases[] = {
        {{qint32(CardType::GaugeDriver), 0, qint32(CardType::Analog420Input)}, true},
        {{qint32(CardType::GaugeDriver), qint32(CardType::GaugeDriver), qint32(CardType::Analog420Input)},
         false},
        {{qint32(CardType::GaugeDriver)}, false},
    };
    for (const auto &c : cases) {
        connection->deleteCardControllers();
        build("V2.1", c.cards);
        EXPECT_EQ(tabTitles().contains(QStringLiteral("Inputs")), c.inputs);
        // The table and its waiting row exist on the page in every case, with or without the tab.
        auto *table = page->findChild<QTableWidget *>(QStringLiteral("tableInputs"));
        EXPECT_EQ(table->item(0, 1)->text(), QStringLiteral("Waiting for data"));
    }
    // The input card's readings in slot 3 fill the table of the line card in slot 1.
    unit.send(MESSAGE_A420IN_LINE_VALUES, "cccccffffffff", 3, 1, 0, 1, 1, 4.0f, 12.0f, 20.0f, 8.0f, 12.5f,
              50.0f, 100.0f, 25.0f);
    // This reading arrives with just the line card of the last case announced, and nothing is
    // checked on it; the page is rebuilt with the input card before the reading that counts.
    sync();
    connection->deleteCardControllers();
    build("V2.1", {qint32(CardType::GaugeDriver), 0, qint32(CardType::Analog420Input)});
    // After slot 3 come four on flags, four raw values and four converted ones. Row 0 takes the
    // first of each: 1, 4.0 and 12.5 become "Yes", "4.00" and "12.500".
    unit.send(MESSAGE_A420IN_LINE_VALUES, "cccccffffffff", 3, 1, 0, 1, 1, 4.0f, 12.0f, 20.0f, 8.0f, 12.5f,
              50.0f, 100.0f, 25.0f);
    sync();
    auto *table = page->findChild<QTableWidget *>(QStringLiteral("tableInputs"));
    // The single waiting row gives way to one row per input.
    ASSERT_EQ(table->rowCount(), 4);
    EXPECT_EQ(table->item(0, 0)->text(), QStringLiteral("Yes"));
    EXPECT_EQ(table->item(0, 1)->text(), QStringLiteral("4.00"));
    EXPECT_EQ(table->item(0, 2)->text(), QStringLiteral("12.500"));
    EXPECT_EQ(table->item(1, 0)->text(), QStringLiteral("No"));
}

TEST_F(GaugeDriverPage, AutoVoltageGaugesBringTheAvaPageAndItsLog)
{
    build();
    unit.send(MESSAGE_GET_GAUGE_LIST_FOR_CARD, "cA", 1, std::vector<qint32>{5, 6});
    // The gauges must be listed before their details. Gauge 5 has no extended text yet, and the
    // "av" of gauge 6 is lower case, so neither counts as an AV gauge at the first look.
    unit.send(MESSAGE_GET_GAUGE_INFO, "cscSSSiiiiic", 1, 5, 1, "AVA five", "", "", 1, 1, 3, 3, 1800, 1);
    unit.send(MESSAGE_GET_GAUGE_INFO, "cscSSSiiiiic", 1, 6, 1, "plain six", "", "", 1, 1, 3, 3, 1800, 1);
    unit.send(MESSAGE_GET_GAUGE_EXTENDED_INFO, "csS", 1, 6, "av lower case");
    sync();
    // The tab comes and goes in the page's timer handler, which is called by hand so the test need
    // not wait for it.
    page->onTimer();
    EXPECT_FALSE(tabTitles().contains(QStringLiteral("AVAs")));
    unit.send(MESSAGE_GET_GAUGE_EXTENDED_INFO, "csS", 1, 5, "AV2 gauge");
    sync();
    page->onTimer();
    EXPECT_EQ(tabTitles(), (QStringList{"Gauges", "Comms", "AVAs", "Settings"}));

    auto *log = page->findChild<QTextEdit *>(QStringLiteral("textAVDebug"));
    // Each of these three breaks one condition for the log: the gauge is not AV, the slot is
    // another card's, the address is unknown.
    unit.send(MESSAGE_AV_MESSAGE, "csS", 1, 6, "not an AV gauge");
    unit.send(MESSAGE_AV_MESSAGE, "csS", 2, 5, "another slot");
    unit.send(MESSAGE_AV_MESSAGE, "csS", 1, 9, "no such gauge");
    sync();
    EXPECT_EQ(log->document()->blockCount(), 1);
    EXPECT_EQ(log->toPlainText(), QStringLiteral("Ready."));
    // Calls the controller directly, so no sync is needed. "Ready." and m0 to m1000 make 1002
    // lines; the log keeps 1000, so "Ready." and m0 drop out and m1 is first.
    for (int i = 0; i < 1001; ++i)
        controller->avMessage(1, 5, QStringLiteral("m%1").arg(i));
    EXPECT_EQ(log->document()->blockCount(), 1000);
    EXPECT_TRUE(log->document()->firstBlock().text().endsWith(QStringLiteral("AVA five : m1")));
    EXPECT_TRUE(log->document()->lastBlock().text().endsWith(QStringLiteral("AVA five : m1000")));

    // The extended text can change while the page is open: without "AV" in it, the tab goes at the
    // next timer call.
    unit.send(MESSAGE_GET_GAUGE_EXTENDED_INFO, "csS", 1, 5, "HXR now");
    sync();
    page->onTimer();
    EXPECT_FALSE(tabTitles().contains(QStringLiteral("AVAs")));
}

TEST_F(GaugeDriverPage, ClearCountersAsksFirstAndNoSendsNothing)
{
    build();
    sync();
    for (auto answer : {QMessageBox::No, QMessageBox::Yes}) {
        UserPrompt::Script script;
        // The answer has to be scripted before the click, because the click itself asks the
        // question. A new script per pass keeps the No from serving the second one.
        script.answer(UserPrompt::Kind::Question, QStringLiteral("Clear Counters?"), int(answer));
        const size_t from = unit.received.size();
        click("btnClearErrorCounts");
        sync();
        EXPECT_EQ(cardCommands(from), answer == QMessageBox::Yes
                                          ? std::vector<int>{MESSAGE_CLEAR_GAUGE_ERROR_COUNTS}
                                          : std::vector<int>{});
    }
}
