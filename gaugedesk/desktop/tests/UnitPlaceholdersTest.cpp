// The unit window's stand-in pages and its live data: the live fragment's sample names and
// counts, the MODBUS port pages' files, the users dialog closing with the link, the plots page
// set up on its unit's job folder, and card panels joining the tabs.
#include "DesktopTestEnvironment.h"
#include "FakeUnit.h"
#include "RightsOnly.h"

#include "DEDataFragmentLive.h"
#include "DeskHooks.h"
#include "GaugeControllers.h"
#include "MainWindow.h"
#include "SCADAConnection.h"
#include "UnitCommands.h"
#include "WidgetDialog.h"
#include "dlgUserManager.h"
#include "wgtMODBUSMap.h"
#include "wgtMODBUSMasterSlaveTypes.h"
#include "wgtMODBUSPortConfig.h"
#include "wgtOnlineDataExplorer.h"
#include "wgtSCADAConnection.h"

#include <QtCore/QTimer>
#include <QtCore/QtEndian>
#include <QtWidgets/QApplication>
#include <QtWidgets/QDialog>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTabWidget>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

// The cases share one fragment, so a case must use slot, address and message pairs that no earlier
// case stored; otherwise its names would not show up as new. A system status report is added twice
// at the end to show that a known name gains a sample and is not listed again.
TEST(LiveFragment, SamplesAreNamedAsInTheDataFilesAndCounted)
{
    DEDataFragmentLive live(nullptr);
    const float currents[] = {4.0f, 8.0f};
    const float scaled[] = {10.0f, 20.0f};
    // Room for two sensor records of 12 bytes: the address sits in byte 0 and a little-endian
    // float four bytes in. The first record is address 3 reading 12.5, the second starts at byte
    // 12 with address 9 and a zero reading.
    QByteArray records(24, '\0');
    records[0] = 3;
    qToLittleEndian<float>(12.5f, records.data() + 4);
    records[12] = 9;
    // A row holds the call, the names it must append in storage order, and the value expected
    // under the first name. Rows with no names must store nothing, such as the card report for
    // slot 21.
    const struct {
        std::function<void()> add;
        QStringList names;
        double firstValue;
    } cases[] = {
        {[&] { live.addGaugeCalc(2, 33, 100, 2500.0f, 85.0f, 0); },
         {"Gauge.slt2_adr33.Calc:Calc:Pressure", "Gauge.slt2_adr33.Calc:Calc:Temperature",
          "Gauge.slt2_adr33.Calc:Calc:Status"},
         2500.0},
        {[&] { live.addGaugeCalcAVTemp(2, 34, 100, 70.0f, 3); },
         {"Gauge.slt2_adr34.Calc:CalcAVTemp:ErrorCode", "Gauge.slt2_adr34.Calc:CalcAVTemp:Temperature"},
         3.0},
        {[&] { live.addGaugeCardData(1, -1, 100, 0, 48.0f, 0.02f); },
         {"Gaugecard.slt1.Raw:Gaug:Voltage", "Gaugecard.slt1.Raw:Gaug:Current"},
         48.0},
        {[&] { live.addGaugeCardData(1, 33, 100, 0, 47.0f, 0.01f); },
         {"Gaugecard.slt1-adr33.Raw:GeoL:Voltage", "Gaugecard.slt1-adr33.Raw:GeoL:Current"},
         47.0},
        {[&] { live.addGaugeCardData(21, -1, 100, 0, 1.0f, 1.0f); }, {}, 0},
        {[&] {
             // The list starts with the time, here 100, then the error code 4, then one voltage
             // per phase. The two voltages become VoltagePhase1 and VoltagePhase2.
             live.addAvReport(MESSAGE_AV_RESPONSE_CALC_LS, 2, 35, {100, 4, 1.5, 2.5});
         },
         {"Gauge.slt2_adr35.Calc:CalcAVLS:ErrorCode", "Gauge.slt2_adr35.Calc:CalcAVLS:VoltagePhase1",
          "Gauge.slt2_adr35.Calc:CalcAVLS:VoltagePhase2"},
         4.0},
        {[&] {
             // The stored order differs from the list order: Num comes first and must be 1, the
             // last entry, not the 7 that follows the time.
             live.addAvReport(MESSAGE_AV_COMMAND, 2, 35, {100, 7, 1});
         },
         {"Gauge.slt2_adr35.Raw:RawAVCR:Num", "Gauge.slt2_adr35.Raw:RawAVCR:Command"},
         1.0},
        {[&] {
             // This message kind adds neither a name nor a sample.
             live.addAvReport(MESSAGE_AV_RESPONSE, 2, 35, {100, 1});
         },
         {},
         0},
        {[&] { live.addInputCardData(3, 100, currents, scaled, 2); },
         {"Input.slt3.Raw:d5251:Current1", "Input.slt3.Raw:d5251:Current2", "Input.slt3.Raw:d5251:Scaled1",
          "Input.slt3.Raw:d5251:Scaled2"},
         4.0},
        {[&] { live.addRD1Data(4, 100, 12.6f, 30.0f); },
         {"RD1.slt4.Raw:MRD1:BATV", "RD1.slt4.Raw:MRD1:TEMP"},
         12.6},
        {[&] { live.addTarvixSensorData(5, 100, records, 3); },
         {"TV.slt5-adr3.Raw:TVSEN:Reading", "TV.slt5-adr3.Raw:TVFLK:KFACTOR",
          "TV.slt5-adr9.Raw:TVSEN:Reading", "TV.slt5-adr9.Raw:TVFLK:KFACTOR"},
         12.5},
        {[&] { live.addWirelessData(100, -70, 1, 2, 3); },
         {"WI.Raw:WR:RSSI", "WI.Raw:WR:STATUS", "WI.Raw:WR:TAC", "WI.Raw:WR:CID"},
         -70},
    };
    for (const auto &c : cases) {
        // New names are appended in the order they are first stored, so everything from this index
        // on belongs to the current case.
        const int before = live.storedMnemonics().size();
        const qint64 samples = live.sampleCount();
        c.add();
        EXPECT_EQ(live.storedMnemonics().mid(before), c.names);
        // One sample per name is expected, which for a row without names means the total must not
        // move.
        EXPECT_EQ(live.sampleCount() - samples, c.names.size());
        // Calling first() on an empty list is not allowed, so rows that store nothing stop here.
        if (!c.names.isEmpty()) {
            EXPECT_EQ(live.latest(c.names.first()).time, 100u);
            // The tolerance is needed because a float widened to double is not the double literal:
            // 12.6f differs from 12.6 by less than a millionth.
            EXPECT_NEAR(live.latest(c.names.first()).value, c.firstValue, 1e-5)
                << c.names.first().toStdString();
        }
    }

    live.addSystemStatus(200, 41.5f, 24.0f, 1000, 0.5f, 2, 3, 4, 5, 24.0f, 0.1f, 30.0f, 3300, 1, 10, 20, 70);
    // Same report one tick later with the ambient temperature raised from 24 to 25, so the latest
    // value can be told from the first.
    live.addSystemStatus(201, 41.5f, 25.0f, 1000, 0.5f, 2, 3, 4, 5, 24.0f, 0.1f, 30.0f, 3300, 1, 10, 20, 70);
    const QStringList system = live.storedMnemonics().filter(QStringLiteral("System.Raw:"));
    // The leading argument is the time and the other 16 become one name each. Two reports still
    // give 16 names, not 32.
    EXPECT_EQ(system.size(), 16);
    EXPECT_EQ(system.first(), QStringLiteral("System.Raw:Syst:TempAmbient"));
    EXPECT_EQ(system.last(), QStringLiteral("System.Raw:SyE3:CpuIdle"));
    EXPECT_EQ(live.sampleCount(QStringLiteral("System.Raw:Syst:TempAmbient")), 2);
    EXPECT_EQ(live.latest(QStringLiteral("System.Raw:Syst:TempAmbient")).value, 25.0);
    EXPECT_EQ(live.latest(QStringLiteral("System.Raw:SyE2:SysAPVCC")).value, 3300.0);
}

TEST(UnitPlaceholders, PortPagesNameTheirFilesAndFetchNothing)
{
    // Port -1 is the TCP page, 0 to 4 are serial ports whose number goes into the file name, and 5
    // is the TCP master. The button reads "Serial monitor" for the serial ports tested and "Port
    // monitor" for both TCP pages.
    const struct {
        int port;
        const char *file;
        const char *title;
    } ports[] = {{-1, "modbus-port-tcp.xml", "Port monitor"},
                 {0, "modbus-port-serial0.xml", "Serial monitor"},
                 {4, "modbus-port-serial4.xml", "Serial monitor"},
                 {5, "modbus-port-master-tcp.xml", "Port monitor"}};
    FakeUnit unit;
    SCADAConnection connection(DesktopTest::freshFolder(QStringLiteral("port-pages")));
    connection.connectToHost(QHostAddress::LocalHost, unit.port());
    ASSERT_TRUE(waitUntil([&] { return unit.connected() && connection.isOpen; }));
    // The version message must have arrived before the count is taken, or it would be mistaken
    // later for traffic caused by the pages.
    ASSERT_TRUE(unit.waitFor(MESSAGE_VERSION));
    const size_t sent = unit.received.size();
    for (const auto &p : ports) {
        wgtMODBUSPortConfig page(nullptr, &connection, p.port);
        EXPECT_EQ(wgtMODBUSPortConfig::configFileName(p.port), QLatin1String(p.file));
        EXPECT_EQ(page.findChild<QPushButton *>(QStringLiteral("btnSerialMonitor"))->text(),
                  QLatin1String(p.title));
        EXPECT_FALSE(page.isLoaded());
        page.downloadPortConfig();
        // The request is counted on the page although the unit must receive nothing for it, as the
        // comparison at the end of the test checks.
        EXPECT_EQ(page.downloadRequests(), 1);
    }
    wgtMODBUSMasterSlaveTypes types(nullptr);
    types.setConnection(&connection);
    EXPECT_EQ(types.connection(), &connection);
    // Gives a late message time to reach the unit before the counts are compared.
    settle(50);
    EXPECT_EQ(unit.received.size(), sent);
}

TEST(UnitPlaceholders, TheUsersDialogClosesWithTheLinkAndThePlotsPageNamesItsUnit)
{
    SCADAConnection connection(DesktopTest::freshFolder(QStringLiteral("users-dialog")));
    dlgUserManager users(&connection, nullptr);
    EXPECT_EQ(users.windowTitle(), QStringLiteral("Users"));
    users.show();
    // The signal is emitted by hand, with no unit behind the connection. The dialog must react
    // within the emit, since its visibility is read on the next line.
    emit connection.connectionClosed();
    EXPECT_FALSE(users.isVisible());
    EXPECT_EQ(users.result(), int(QDialog::Rejected));

    wgtOnlineDataExplorer plots(nullptr);
    EXPECT_EQ(plots.objectName(), QStringLiteral("wgtOnlineDataExplorerView"));
    plots.setConnection(&connection);
    plots.systemInfo(QStringLiteral("unit"), 7, QStringLiteral("1234"), QStringLiteral("v3.32"), QString());
    plots.job(QStringLiteral("Pad 7"));
    EXPECT_EQ(plots.serialNumber(), QStringLiteral("1234"));
    EXPECT_EQ(plots.jobName(), QStringLiteral("Pad 7"));
}

namespace
{
// A panel that is also a QWidget, which is what a QTabWidget needs to hold it as a page.
class PagePanel : public QWidget, public CardPanel
{
};
// A panel with no widget behind it, so there is nothing to put in a tab.
class PlainPanel : public CardPanel
{
};
} // namespace

TEST(UnitPlaceholders, TheWindowHoldsTheLiveFragmentAndCardPanelsThatArePagesBecomeTabs)
{
    MainWindow main{StartOptions{}};
    auto *connection = new SCADAConnection(DesktopTest::freshFolder(QStringLiteral("card-pages")));
    QPointer<wgtSCADAConnection> window = new wgtSCADAConnection(connection, &main);
    EXPECT_EQ(window->liveData(), window->liveFragment());
    ASSERT_NE(window->liveFragment(), nullptr);
    EXPECT_EQ(connection->connectionWindow(), window.data());

    // The factory is set globally, so it has to be in place before the cards are announced and
    // taken out again afterwards, or later tests would get these panels too.
    DeskHooks::setPanelFactory([](CardController *c, QObject *) -> CardPanel * {
        if (c->slot() == 2)
            return new PagePanel;
        return new PlainPanel;
    });
    auto *line = new GaugeDriverCardController(connection, int(CardType::GaugeDriver), 2, connection);
    // Named before cardAdded is emitted, because the tab is expected to carry the card's name.
    line->setName(QStringLiteral("Line 2"));
    auto *other = new GaugeDriverCardController(connection, int(CardType::GaugeDriver), 3, connection);
    other->setName(QStringLiteral("Line 3"));
    auto *tabs = window->findChild<QTabWidget *>(QStringLiteral("tabs"));
    const int pages = tabs->count();
    emit connection->cardAdded(line);
    emit connection->cardAdded(other);
    DeskHooks::setPanelFactory(nullptr);
    // Two cards were announced but only slot 2 yields a page. The new tab goes to the end, so its
    // index equals the old count.
    ASSERT_EQ(tabs->count(), pages + 1);
    EXPECT_EQ(tabs->tabText(pages), QStringLiteral("Line 2"));
    EXPECT_EQ(tabs->tabText(0), QStringLiteral("Gauges"));
    delete window.data();
}

namespace
{
// The unit window on the in-process unit, logged in without a password.
class StandInPages : public ::testing::Test
{
protected:
    // Builds unit, main window, connection and unit window in that order. Rights, when given, are
    // restricted before the unit window is built; an empty list leaves them alone. A fatal
    // assertion leaves only this helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE.
    void open(const QStringList &rights = {})
    {
        unit = std::make_unique<FakeUnit>();
        main = std::make_unique<MainWindow>(StartOptions{});
        if (!rights.isEmpty())
            m_rights = std::make_unique<DesktopTest::RightsOnly>(rights);
        auto *connection = new SCADAConnection(DesktopTest::freshFolder(QStringLiteral("stand-in-pages")));
        connection->connectToHost(QHostAddress::LocalHost, unit->port());
        ASSERT_TRUE(waitUntil([&] { return unit->connected() && connection->isOpen; }));
        window = new wgtSCADAConnection(connection, main.get());
        main->addPage(window);
        main->setConnectionWindow(window);
        ASSERT_TRUE(unit->waitFor(MESSAGE_VERSION));
    }
    // Plays the unit's side of the login. The version reply must bring the login question; system
    // info and job are sent ahead of the answer 0, so the serial number and job are known by the
    // time login completes.
    void login(const char *version, const char *serial = "1234")
    {
        unit->send(MESSAGE_VERSION, "S", version);
        ASSERT_TRUE(unit->waitFor(MESSAGE_CHECK_LOGIN_REQUIRED));
        unit->send(MESSAGE_GET_SYSTEM_INFO, "iSSS", 7, serial, version, "Rig");
        unit->send(MESSAGE_GET_JOB, "S", "Pad 7");
        unit->send(MESSAGE_CHECK_LOGIN_REQUIRED, "c", 0);
        ASSERT_TRUE(waitUntil([&] { return window->connection()->job() == QLatin1String("Pad 7"); }));
    }
    // Destroys the unit window before the main window and the unit it uses. It may run twice, as
    // deleting a null pointer and resetting an empty one do nothing, which lets a test call it
    // between rounds.
    void TearDown() override
    {
        delete window.data();
        m_rights.reset();
        main.reset();
        unit.reset();
    }
    // Clicks the button and closes the dialog it opens as soon as it shows; the dialog's title.
    QString openAndClose(const char *button)
    {
        DialogCloser closer;
        // Installed on the application before the click, because a modal dialog would keep click()
        // from returning until something closes it.
        qApp->installEventFilter(&closer);
        window->findChild<QPushButton *>(QLatin1String(button))->click();
        qApp->removeEventFilter(&closer);
        return closer.title;
    }
    class DialogCloser : public QObject
    {
    public:
        QString title;
        bool eventFilter(QObject *watched, QEvent *event) override
        {
            auto *dialog = qobject_cast<QDialog *>(watched);
            // Only the first titled dialog is recorded and closed; later Show events are ignored
            // once the title is set.
            if (dialog && event->type() == QEvent::Show && title.isEmpty()) {
                title = dialog->windowTitle();
                // Queued because the filter runs before the dialog has handled its Show event.
                // Rejecting at once could come before a modal loop starts, leaving that loop with
                // nothing to end it.
                QMetaObject::invokeMethod(dialog, "reject", Qt::QueuedConnection);
            }
            return false;
        }
    };

    std::unique_ptr<FakeUnit> unit;
    std::unique_ptr<MainWindow> main;
    QPointer<wgtSCADAConnection> window;

private:
    std::unique_ptr<DesktopTest::RightsOnly> m_rights;
};
} // namespace

TEST_F(StandInPages, PlotsUsersAndSlaveTypesAreReachedAsAUserReachesThem)
{
    ASSERT_NO_FATAL_FAILURE(open());
    ASSERT_NO_FATAL_FAILURE(login("v3.32"));
    auto *plots = window->findChild<wgtOnlineDataExplorer *>(QStringLiteral("wgtOnlineDataExplorerView"));
    ASSERT_NE(plots, nullptr);
    // The plots widget sits inside a container, and indexOf finds only the page itself, hence the
    // parent.
    EXPECT_EQ(window->tabs()->tabText(window->tabs()->indexOf(plots->parentWidget())),
              QStringLiteral("Plots"));
    EXPECT_TRUE(plots->isInitialized());
    // The folder is built from the login data: serial 1234 gives SN_1234, followed by the job
    // name.
    EXPECT_TRUE(plots->jobFolder().endsWith(QStringLiteral("/SN_1234/Pad 7")))
        << plots->jobFolder().toStdString();

    EXPECT_EQ(openAndClose("btnUserManager"), QStringLiteral("Users"));
    EXPECT_EQ(openAndClose("btnMODBUSSlaveTypes"), QStringLiteral("MODBUS Slave Types"));
    EXPECT_EQ(openAndClose("btnMODBUSMap"), QStringLiteral("MODBUS Map"));
    // The map editor asked for the unit's map.
    EXPECT_TRUE(waitUntil([&] {
        // The parameter count and type are checked first, so the string is read only from messages
        // that start with one.
        for (const auto &message : unit->received)
            if (message->parameterCount() > 0 && message->parameterType(0) == Message::TypeString &&
                QByteArray(message->parameterAsString(0)) == "/root/config/modbus-map.xml")
                return true;
        return false;
    }));
    // Closing must also destroy the dialogs and the map editor, not just hide them.
    EXPECT_TRUE(window->findChildren<wgtMODBUSMap *>().isEmpty());
    EXPECT_TRUE(window->findChildren<dlgUserManager *>().isEmpty());
    EXPECT_TRUE(window->findChildren<WidgetDialog *>().isEmpty());
}

TEST_F(StandInPages, PortPagesOpenAtLoginAndEachAsksForItsFileOnce)
{
    const struct {
        const char *version;
        // The master page appears from v3.28 but not in v3.275, so the versions compare as
        // decimals: 3.275 is below 3.28, though 275 is above 28.
        bool masterPage;
    } cases[] = {{"v3.275", false}, {"v3.28", true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.version);
        ASSERT_NO_FATAL_FAILURE(open());
        ASSERT_NO_FATAL_FAILURE(login(c.version, "299"));
        QTabWidget *setup = window->setupTabs();
        for (int entry = 0; entry <= 5; ++entry) {
            wgtMODBUSPortConfig *page = window->portConfigPage(entry);
            ASSERT_NE(page, nullptr) << entry;
            // Entries are shifted by one from ports: entry 0 is port -1, entry 5 is port 4, and
            // entry 6 is the master on port 5.
            EXPECT_EQ(page->port(), entry - 1);
            EXPECT_TRUE(setup->isTabEnabled(setup->indexOf(page))) << entry;
            EXPECT_EQ(page->downloadRequests(), 1) << entry;
        }
        wgtMODBUSPortConfig *master = window->portConfigPage(6);
        EXPECT_EQ(master != nullptr, c.masterPage);
        if (master) {
            EXPECT_EQ(setup->tabText(setup->indexOf(master)), QStringLiteral("Modbus Master TCP"));
            EXPECT_EQ(master->port(), 5);
        }
        // The next round's open() replaces the members, so the old window has to go first. The
        // test framework calls this once more after the last round.
        TearDown();
    }
}

TEST_F(StandInPages, WithoutControlThePortPagesStayOutYetFetchAtLogin)
{
    ASSERT_NO_FATAL_FAILURE(open({QStringLiteral("viewSystemTab")}));
    ASSERT_NO_FATAL_FAILURE(login("v3.32"));
    for (int entry = 0; entry <= 5; ++entry) {
        // The page objects exist without the right but are not in the tab widget, so indexOf gives
        // -1; the download request is still made.
        EXPECT_EQ(window->setupTabs()->indexOf(window->portConfigPage(entry)), -1) << entry;
        EXPECT_EQ(window->portConfigPage(entry)->downloadRequests(), 1) << entry;
    }
    // isHidden is used because the window is never shown here, so a plain visibility check would
    // pass even for a button nobody hid.
    EXPECT_TRUE(window->findChild<QPushButton *>(QStringLiteral("btnUserManager"))->isHidden());
}

TEST_F(StandInPages, SystemStatusReportsBecomeLiveSamples)
{
    ASSERT_NO_FATAL_FAILURE(open());
    ASSERT_NO_FATAL_FAILURE(login("v3.32"));
    // A short report of nine fields, whose last one is the time; the later fields of the full
    // report are absent.
    unit->send(MESSAGE_GET_SYSTEM_STATUS, "ffifciiii", 41.5f, 24.0f, 1000, 0.5f, 2, 3, 4, 5, 1000);
    DEDataFragmentLive *live = window->liveFragment();
    ASSERT_TRUE(
        waitUntil([&] { return live->sampleCount(QStringLiteral("System.Raw:Syst:TempCore")) == 1; }));
    EXPECT_EQ(live->latest(QStringLiteral("System.Raw:Syst:TempCore")).value, 41.5);
    EXPECT_EQ(live->latest(QStringLiteral("System.Raw:Syst:TempCore")).time, 1000u);
    // The card size is sent as 5 and stored multiplied by 1024, giving 5120.
    EXPECT_EQ(live->latest(QStringLiteral("System.Raw:SyEx:CardSize")).value, 5 * 1024);
    // A field the short report does not carry is still stored, with -999 as its value.
    EXPECT_EQ(live->latest(QStringLiteral("System.Raw:SyE3:CpuIdle")).value, -999.0);
}
