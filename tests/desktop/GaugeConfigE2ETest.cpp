// gaugedesk under Xvfb against the HXR line with a spare gauge at 40 (hxr-spare.rack, the
// hxr-unit fixture): the gauge table of the line's page searches the line, runs the automatic
// line voltage, adds the HXR K240 at 40, saves its interval, moves it up, gives it address 104
// and deletes it, each checked on the unit. A screenshot after each step.
#include "DesktopHarness.h"
#include "LinkGaugeUnit.h"

#include <QtCore/QDir>
#include <QtCore/QRegularExpression>

#include <gtest/gtest.h>

namespace
{
class GaugeConfig : public LinkGaugeUnit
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
    void shot(const QString &step) { EXPECT_FALSE(desk.screenshot(step).isEmpty()) << step.toStdString(); }
    // Clicks a tab until what it shows appears (the window's strip can move the tabs as it grows).
    bool openTab(const QString &tab, const QString &shown)
    {
        for (int attempt = 0; attempt < 5; ++attempt) {
            if (desk.click(tab, 30000) && desk.waitFor(shown, 3000).valid())
                return true;
        }
        return false;
    }
    // The map name of the gauge table's row whose texts contain the text, waiting for it.
    QString row(const QString &contains, int timeoutMs = 20000) const
    {
        const long long deadline = testNowMs() + timeoutMs;
        do {
            for (const UiEntry &e : desk.uiMap())
                if (e.name.startsWith(QLatin1String("tableWidget/")) && e.text.contains(contains))
                    return e.name;
            ::usleep(100 * 1000);
        } while (testNowMs() < deadline);
        return QString();
    }
    bool rowGone(const QString &contains, int timeoutMs = 20000) const
    {
        const long long deadline = testNowMs() + timeoutMs;
        while (testNowMs() < deadline) {
            if (!row(contains, 0).isEmpty()) {
                ::usleep(100 * 1000);
                continue;
            }
            return true;
        }
        return false;
    }
    // Opens the row's context menu and picks the entry.
    bool menu(const QString &rowText, const QString &entry)
    {
        const QString name = row(rowText);
        if (name.isEmpty() || !desk.click(name))
            return false;
        for (int attempt = 0; attempt < 3; ++attempt) {
            if (desk.rightClick(name) && desk.waitFor(QStringLiteral("gaugeTableMenu/") + entry, 5000).valid()) {
                shot(QStringLiteral("menu-") + QString(entry).replace(QLatin1Char(' '), QLatin1Char('-')));
                return desk.click(QStringLiteral("gaugeTableMenu/") + entry);
            }
            desk.key(QStringLiteral("Escape"));
        }
        return false;
    }
    bool notified(const QString &text, int timeoutMs)
    {
        return desk.waitForText(QStringLiteral("notificationText"), text, timeoutMs);
    }
    // The seconds per sample the unit holds for the gauge, read with the link client.
    int unitInterval(int address)
    {
        const ClientRun run = client({QStringLiteral("call"), QStringLiteral("0x2110"), QStringLiteral("cs"),
                                      QStringLiteral("2"), QString::number(address)});
        // 0x2110 "cscSSSiiiiiciS" slot address enabled name desc coeff interval ...
        const QStringList words = QString::fromLatin1(run.output).split(QRegularExpression(QStringLiteral("\\s+")));
        const int at = words.indexOf(QStringLiteral("\"cscSSSiiiiiciS\""));
        return at >= 0 && words.size() > at + 7 ? words.at(at + 7).toInt() : -1;
    }

    // The unit's gauge list of the line, read with the link client.
    QList<int> unitGauges()
    {
        const ClientRun run = client({QStringLiteral("call"), QStringLiteral("0x2100"), QStringLiteral("c"),
                                      QStringLiteral("2")});
        // 0x2100 "cA" 2 [33,34,35]
        const QStringList words = QString::fromLatin1(run.output).split(QRegularExpression(QStringLiteral("\\s+")));
        const int at = words.indexOf(QStringLiteral("\"cA\""));
        QList<int> list;
        if (at >= 0 && words.size() > at + 2)
            for (const QString &address :
                 words.at(at + 2).mid(1).chopped(1).split(QLatin1Char(','), Qt::SkipEmptyParts))
                list << address.toInt();
        return list;
    }

    DesktopHarness desk{QStringLiteral("gui_gauge_config_e2e")};
};
} // namespace

TEST_F(GaugeConfig, SearchAddSaveReorderReaddressAndDelete)
{
    startGaugeUnit(QStringLiteral(LINK_RACKS "/hxr-spare.rack"));
    ASSERT_EQ(gaugeList(), QList<int>({33, 34, 35}));
    ASSERT_TRUE(desk.seedIdentity(QStringLiteral("Ada Field"), QStringLiteral("Kestrova"), QStringLiteral("Crew"),
                                  {QStringLiteral("fieldUser"), QStringLiteral("diagnostics"),
                                   QStringLiteral("advancedFunctions"), QStringLiteral("testFunctionality")}))
        << desk.reason().toStdString();
    ASSERT_TRUE(desk.startProgram({QStringLiteral("--autoconnect"), QStringLiteral("127.0.0.1")}, environment()));

    ASSERT_TRUE(openTab(QStringLiteral("tabs/Line 1"), QStringLiteral("btnConfigureGauges")))
        << desk.program().output().constData();
    ASSERT_TRUE(desk.click(QStringLiteral("btnConfigureGauges")));
    ASSERT_FALSE(row(QStringLiteral("| 35 |")).isEmpty()) << desk.program().output().constData();
    shot(QStringLiteral("gauge-table"));

    // The line search finds the spare gauge; the automatic voltage reports its result.
    ASSERT_TRUE(menu(QStringLiteral("| 33 |"), QStringLiteral("Run HXR gauge search")));
    ASSERT_TRUE(desk.click(QStringLiteral("promptButtonYes")));
    EXPECT_TRUE(notified(QStringLiteral("Gauge search complete. Found gauges at 33, 34, 35, 40."), 90000));
    shot(QStringLiteral("search-complete"));
    ASSERT_TRUE(menu(QStringLiteral("| 33 |"), QStringLiteral("Run HXR AutoVolt process")));
    ASSERT_TRUE(desk.click(QStringLiteral("promptButtonYes")));
    EXPECT_TRUE(notified(QStringLiteral("HXR auto-voltage result"), 120000));
    shot(QStringLiteral("auto-voltage"));

    // Add the HXR K240 at 40: the unit names it after its address.
    ASSERT_TRUE(desk.click(QStringLiteral("btnAddGaugeDialog")));
    ASSERT_TRUE(desk.choose(QStringLiteral("cmbGaugeType"), QStringLiteral("HXR K240")));
    ASSERT_TRUE(desk.typeInto(QStringLiteral("txtAddress"), QStringLiteral("40")));
    shot(QStringLiteral("add-gauge-form"));
    ASSERT_TRUE(desk.click(QStringLiteral("btnAdd")));
    ASSERT_FALSE(row(QStringLiteral("HXR_40"), 30000).isEmpty());
    EXPECT_EQ(unitGauges(), QList<int>({33, 34, 35, 40}));
    EXPECT_TRUE(QDir::temp().entryList({QStringLiteral("__HXR__*")}).isEmpty());
    shot(QStringLiteral("added-40"));
    ASSERT_TRUE(menu(QStringLiteral("HXR_40"), QStringLiteral("Get HXR gauge info")));
    EXPECT_TRUE(notified(QStringLiteral("SN:HXR00040"), 30000));
    shot(QStringLiteral("gauge-info-40"));

    // Its interval, typed into the table and saved, is what the unit holds.
    ASSERT_TRUE(desk.click(row(QStringLiteral("HXR_40"))));
    ASSERT_TRUE(desk.key(QStringLiteral("Home")));
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(desk.key(QStringLiteral("Right")));
    ASSERT_TRUE(desk.key(QStringLiteral("F2")));
    ASSERT_TRUE(desk.key(QStringLiteral("ctrl+a")));
    ASSERT_TRUE(desk.typeText(QStringLiteral("120")));
    ASSERT_TRUE(desk.key(QStringLiteral("Return")));
    EXPECT_FALSE(row(QStringLiteral("| 40 | 120 |")).isEmpty());
    shot(QStringLiteral("interval-edited"));
    ASSERT_TRUE(desk.click(QStringLiteral("btnSaveSettings")));
    const long long saved = testNowMs() + 20000;
    while (unitInterval(40) != 120 && testNowMs() < saved)
        ::usleep(200 * 1000);
    EXPECT_EQ(unitInterval(40), 120);
    shot(QStringLiteral("interval-saved"));

    // Up: the unit's order changes and the table follows it.
    ASSERT_TRUE(desk.click(row(QStringLiteral("HXR_40"))));
    ASSERT_TRUE(desk.click(QStringLiteral("btnUp")));
    const long long moved = testNowMs() + 20000;
    while (unitGauges() != QList<int>({33, 34, 40, 35}) && testNowMs() < moved)
        ::usleep(200 * 1000);
    EXPECT_EQ(unitGauges(), QList<int>({33, 34, 40, 35}));
    EXPECT_EQ(row(QStringLiteral("HXR_40")), QStringLiteral("tableWidget/2"));
    shot(QStringLiteral("moved-up"));

    // 40 becomes 104 on the line.
    ASSERT_TRUE(menu(QStringLiteral("HXR_40"), QStringLiteral("Change HXR gauge address")));
    ASSERT_TRUE(desk.typeInto(QStringLiteral("txtNewAddress"), QStringLiteral("104")));
    shot(QStringLiteral("change-address-form"));
    ASSERT_TRUE(desk.click(QStringLiteral("btnSetAddress")));
    ASSERT_TRUE(desk.waitForText(QStringLiteral("promptText"), QStringLiteral("change gauge address 40 to 104")));
    ASSERT_TRUE(desk.click(QStringLiteral("promptButtonYes")));
    EXPECT_TRUE(notified(QStringLiteral("Setting the HXR gauge address was successful!"), 60000));
    ASSERT_FALSE(row(QStringLiteral("| 104 |"), 30000).isEmpty());
    EXPECT_TRUE(unitGauges().contains(104));
    shot(QStringLiteral("readdressed-104"));

    // Delete 104: gone from the unit and the table.
    ASSERT_TRUE(menu(QStringLiteral("| 104 |"), QStringLiteral("Delete 1 gauge")));
    ASSERT_TRUE(desk.click(QStringLiteral("promptButtonYes")));
    EXPECT_TRUE(rowGone(QStringLiteral("| 104 |")));
    EXPECT_FALSE(unitGauges().contains(104));
    shot(QStringLiteral("deleted-104"));
}
