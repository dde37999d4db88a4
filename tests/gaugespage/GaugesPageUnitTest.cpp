// The Gauges page of the unit window against the simulated unit: its values are the ones
// gaugedesk-cli -liveonly reads from the same unit, they follow a change to kPa, and a gauge
// silenced on the rack turns its row red.
#include "LinkGaugeUnit.h"

#include "CardPanelFactory.h"
#include "CliHarness.h"
#include "DEDataFragmentLive.h"
#include "DeskHooks.h"
#include "DeskLog.h"
#include "FakeUnit.h"
#include "GaugeControllers.h"
#include "SCADAConnection.h"
#include "UnitCommands.h"
#include "UnitsCatalogue.h"
#include "wgtGaugeList.h"
#include "wgtGaugeListOverview.h"
#include "wgtSCADAConnection.h"

#include <QtCore/QTemporaryDir>
#include <QtTest/QSignalSpy>
#include <QtWidgets/QApplication>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QTableWidget>

#include <cmath>

namespace
{
// Drives the desktop's Gauges page against a simulated unit and compares what its table shows with
// the command-line client on the same unit. The fixture creates the Qt application first, then the
// unit; openWindow logs a window in and waits until the page has a list for the gauge card. The
// helpers read the table anew at each call, because live data keeps changing it. The test is one
// session in a fixed order, psi values, then kPa, then a silenced gauge, so later steps rely on
// earlier ones. With the factor here 2500 psi becomes about 17236.89 kPa.
constexpr double PsiToKpa = 6.89475728034;

// Builds the application on the first call and returns the same one afterwards. QApplication keeps
// using argc and argv after construction, so both are static, and the application is left alive
// until the process ends.
QApplication &widgetApplication()
{
    static QTemporaryDir home;
    static int argc = 1;
    static char name[] = "gauges_page_unit_tests";
    static char *argv[] = {name, nullptr};
    static QApplication *app = [] {
        // The environment has to be set before the constructor below runs, since Qt picks its
        // platform plugin there; "offscreen" needs no display. HOME and the XDG folders lead into
        // the temporary home, which keeps the user's own settings out of the test.
        qputenv("HOME", QFile::encodeName(home.path()));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.path() + QStringLiteral("/.config")));
        qputenv("XDG_DATA_HOME", QFile::encodeName(home.path() + QStringLiteral("/.local/share")));
        qputenv("QT_QPA_PLATFORM", "offscreen");
        if (qEnvironmentVariableIsSet("DESKTOP_TEST_DEBUG"))
            DeskLog::setHandler([](const QString &line) { fprintf(stderr, "desk: %s\n", qPrintable(line)); });
        auto *application = new QApplication(argc, argv);
        QApplication::setFont(QFont(QStringLiteral("DejaVu Sans"), 9));
        return application;
    }();
    return *app;
}

// Holds the window in a QPointer, which becomes null if the window is destroyed elsewhere, so
// line() and TearDown work whether or not it was ever opened.
class GaugesPageUnit : public LinkGaugeUnit
{
protected:
    void SetUp() override
    {
        widgetApplication();
        createDefaultUnitsConversions();
        LinkGaugeUnit::SetUp();
    }
    void TearDown() override
    {
        // The window goes before the unit it talks to; deleting null does nothing. The panel
        // factory and the pressure unit outlive the fixture, so both are put back, otherwise the
        // kPa choice would reach a later test that expects psi.
        delete window.data();
        DeskHooks::setPanelFactory(nullptr);
        findUnitsClass(QStringLiteral("Pressure")).setCurrentConversion(QStringLiteral("Pressure.PSI"));
        LinkGaugeUnit::TearDown();
    }
    // The unit on the constant rack and the desktop's window on it, logged in.
    void openWindow()
    {
        startConstantGaugeUnit();
        // A failed ASSERT returns only from the function it stands in, so a failed start has to be
        // noticed here.
        if (HasFatalFailure())
            return;
        // The program's own card panels: the controllers give live values to a card with one.
        installCardPanelFactory();
        auto *connection = new SCADAConnection(data.path());
        window = new wgtSCADAConnection(connection, nullptr);
        // The spy is attached before connecting, so that a quick login is not missed.
        QSignalSpy complete(connection, &SCADAConnection::loginComplete);
        connection->connectToHost(QHostAddress::LocalHost, port);
        ASSERT_TRUE(waitUntil([&] { return complete.count() == 1; }, 30000)) << "the desktop did not log in";
        // The login alone is not enough: rowOf and cell use line() without a null check, so the
        // list must exist before a test calls them.
        ASSERT_TRUE(waitUntil([&] { return line() != nullptr; }, 20000)) << "no gauge list for slot 2";
    }
    wgtGaugeList *line() const
    {
        if (!window)
            return nullptr;
        CardController *card = window->connection()->cardOfType(int(CardType::GaugeDriver));
        return card ? window->gaugesPage()->listFor(card) : nullptr;
    }
    // Matches the end of the name cell, so "HXR33 (33)" is found for 33 wherever the row stands.
    // Gives -1 when no row matches.
    int rowOf(int address) const
    {
        QTableWidget *table = line()->table();
        for (int row = 0; row < table->rowCount(); ++row)
            if (table->item(row, 0) &&
                table->item(row, 0)->text().endsWith(QStringLiteral("(%1)").arg(address)))
                return row;
        return -1;
    }
    QString cell(int address, int column) const
    {
        const int row = rowOf(address);
        const QTableWidgetItem *item = row < 0 ? nullptr : line()->table()->item(row, column);
        return item ? item->text() : QString();
    }
    // Text that is not a number leaves its flag false, so an empty cell still counts as waiting.
    bool hasValues(int address) const
    {
        bool pressure = false, temperature = false;
        cell(address, 1).toDouble(&pressure);
        cell(address, 2).toDouble(&temperature);
        return pressure && temperature;
    }

    QTemporaryDir data;
    QPointer<wgtSCADAConnection> window;
};
} // namespace

TEST_F(GaugesPageUnit, ValuesAgreeWithTheCommandLineFollowKilopascalsAndAFaultTurnsTheRowRed)
{
    ASSERT_NO_FATAL_FAILURE(openWindow());
    ASSERT_TRUE(waitUntil([&] { return hasValues(33) && hasValues(34); }, 90000))
        << cell(33, 1).toStdString() << " " << cell(34, 1).toStdString();
    EXPECT_EQ(cell(33, 0), QStringLiteral("HXR33 (33)"));
    EXPECT_EQ(cell(34, 0), QStringLiteral("HXR34 (34)"));
    EXPECT_EQ(line()->table()->horizontalHeaderItem(1)->text(), QStringLiteral("Pressure (psi)"));

    // The command-line companion on the same unit, in the same (built-in) units.
    CliWorkspace space;
    const CliResult r = space.run(
        {QStringLiteral("-liveonly"), QStringLiteral("-cto"), QStringLiteral("20"), QStringLiteral("-P"),
         QString::number(port), QStringLiteral("-D"), QStringLiteral("data"), QStringLiteral("-csv"),
         QStringLiteral("live.csv"), QStringLiteral("-sn"), window->connection()->serialNumber(),
         QStringLiteral("-job"), window->connection()->job(), QStringLiteral("127.0.0.1")},
        QStringLiteral("UTC"), 90000);
    ASSERT_TRUE(r.finished);
    ASSERT_EQ(r.status, 0) << r.err.constData() << r.out.constData();
    const QList<QByteArray> lines = space.read(QStringLiteral("live.csv")).split('\n');
    ASSERT_GE(lines.size(), 2);
    ASSERT_EQ(lines[0], "DATETIME,HXR33_PRESS,HXR33_TEMP,HXR34_PRESS,HXR34_TEMP");
    const QList<QByteArray> cli = lines[1].split(',');
    ASSERT_EQ(cli.size(), 5) << lines[1].constData();
    // The tolerances admit a difference of half a hundredth in pressure and half a tenth in
    // temperature, as rounding to two and one decimals leaves.
    const struct {
        int address, column;
        double cliValue, tolerance;
    } values[] = {{33, 1, cli[1].toDouble(), 0.006},
                  {33, 2, cli[2].toDouble(), 0.06},
                  {34, 1, cli[3].toDouble(), 0.006},
                  {34, 2, cli[4].toDouble(), 0.06}};
    for (const auto &v : values)
        EXPECT_NEAR(cell(v.address, v.column).toDouble(), v.cliValue, v.tolerance)
            << v.address << " column " << v.column;
    EXPECT_NEAR(cell(33, 1).toDouble(), 2500.0, 0.02);

    // The window's live data holds the same readings.
    const QString pressure = QStringLiteral("Gauge.slt2_adr33.Calc:Calc:Pressure");
    const DEDataPoint live = window->liveFragment()->latest(pressure);
    EXPECT_GT(window->liveFragment()->sampleCount(pressure), 0);
    EXPECT_NEAR(live.value, cell(33, 1).toDouble(), 0.006);

    // kPa, as the units window announces it.
    const double psi = cell(34, 1).toDouble();
    findUnitsClass(QStringLiteral("Pressure")).setCurrentConversion(QStringLiteral("Pressure.kPa"));
    line()->unitsChanged();
    EXPECT_EQ(line()->table()->horizontalHeaderItem(1)->text(), QStringLiteral("Pressure (kPa)"));
    EXPECT_NEAR(cell(34, 1).toDouble(), psi * PsiToKpa, 0.01 * PsiToKpa);
    ASSERT_TRUE(waitUntil([&] { return std::fabs(cell(33, 1).toDouble() - 2500.0 * PsiToKpa) < 0.2; }, 20000))
        << cell(33, 1).toStdString();

    // Gauge 33 stops answering: its row turns red, gauge 34's does not (the unit may show it
    // selected).
    ASSERT_EQ(rackControl(root(), "gauge 2 33 fault silence on").rfind("ok", 0), 0u);
    QTableWidget *table = line()->table();
    ASSERT_TRUE(waitUntil(
        [&] {
            const int row = rowOf(33);
            return row >= 0 && table->item(row, 0)->background().color() == QColor(Qt::red);
        },
        90000))
        << "gauge 33 never timed out";
    window->resize(900, 600);
    window->show();
    waitUntil([&] { return window->isVisible(); }, 2000);
    // The wait above looked at the item's brush; the grabbed image shows what is painted.
    // visualItemRect gives viewport coordinates, so the viewport is what must be grabbed.
    const QImage image = table->viewport()->grab().toImage();
    QDir().mkpath(QStringLiteral(GAUGES_PAGE_ARTIFACTS));
    window->grab().save(QStringLiteral(GAUGES_PAGE_ARTIFACTS "/gauges-page-fault.png"));
    const auto pixel = [&](int address, int column) {
        const QRect r = table->visualItemRect(table->item(rowOf(address), column));
        return image.pixelColor(r.left() + 3, r.center().y());
    };
    EXPECT_EQ(pixel(33, 0), QColor(Qt::red));
    EXPECT_EQ(pixel(33, 1), QColor(Qt::red));
    EXPECT_NE(pixel(34, 1), QColor(Qt::red));
    EXPECT_NE(pixel(34, 0), QColor(Qt::red));
}
