// The gauge tables and input dialogs offscreen against the simulated unit: a simulated gauge's
// pressure saved from its table is the description the unit then holds, and an input's
// scaling set from its dialog is the scaled value the unit then reports for it.
#include "LinkGaugeUnit.h"

#include "CardPanelFactory.h"
#include "DeskHooks.h"
#include "FakeUnit.h"
#include "GaugeControllers.h"
#include "SCADAConnection.h"
#include "UnitCommands.h"
#include "dlgInputScaling.h"
#include "wgtConfigureGaugeSims.h"

#include <QtCore/QTemporaryDir>
#include <QtTest/QSignalSpy>
#include <QtWidgets/QApplication>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTableWidget>

#include <cmath>
#include <memory>

namespace
{
// The first call sets up the environment and creates the application; later calls return the same
// one, which is never deleted.
QApplication &widgetApplication()
{
    static QTemporaryDir home;
    static int argc = 1;
    static char name[] = "gauge_config_unit_tests";
    static char *argv[] = {name, nullptr};
    static QApplication *app = [] {
        // Qt reads the platform when the application is constructed, so the environment is set
        // first. The home and XDG folders point into a temporary folder to keep the user's own
        // settings out of the test.
        qputenv("HOME", QFile::encodeName(home.path()));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.path() + QStringLiteral("/.config")));
        qputenv("XDG_DATA_HOME", QFile::encodeName(home.path() + QStringLiteral("/.local/share")));
        qputenv("QT_QPA_PLATFORM", "offscreen");
        return new QApplication(argc, argv);
    }();
    return *app;
}

// A test sets fixture, then calls startGaugeUnit(), which needs the choice made, and
// connectDesktop() last. The inherited link stays available as a second view of the unit,
// independent of the desktop's connection.
class GaugeConfigUnit : public LinkGaugeUnit
{
protected:
    void SetUp() override
    {
        widgetApplication();
        LinkGaugeUnit::SetUp();
    }
    void TearDown() override
    {
        // The desktop's connection ends while the unit is still there, and before the global panel
        // factory that connectDesktop() installed is cleared.
        connection.reset();
        DeskHooks::setPanelFactory(nullptr);
        LinkGaugeUnit::TearDown();
    }
    // Another fixture's unit root in place of the HXR one.
    void beforeUnitStarts() override
    {
        // With no fixture named, the root that the base class prepared is used unchanged.
        if (fixture.isEmpty())
            return;
        // The old tree is removed first, so that none of its files remain among those copied in.
        QDir(root() + QStringLiteral("/root")).removeRecursively();
        ASSERT_TRUE(copyTree(QStringLiteral(FIXTURES_DIR "/") + fixture + QStringLiteral("/root"),
                             root() + QStringLiteral("/root")));
    }
    // The desktop's connection with the program's card pages, logged in.
    void connectDesktop()
    {
        installCardPanelFactory();
        connection = std::make_unique<SCADAConnection>(data.path());
        // The spy exists before the connection is opened, so the login signal cannot be missed.
        QSignalSpy complete(connection.get(), &SCADAConnection::loginComplete);
        connection->connectToHost(QHostAddress::LocalHost, port);
        ASSERT_TRUE(waitUntil([&] { return complete.count() == 1; }, 30000)) << "the desktop did not log in";
    }

    QString fixture;
    QTemporaryDir data;
    // Declared after the data folder it was given, so it is destroyed first even without
    // TearDown().
    std::unique_ptr<SCADAConnection> connection;
};
} // namespace

TEST_F(GaugeConfigUnit, SimulatedPressureSavedFromTheTableIsTheUnitsDescription)
{
    fixture = QStringLiteral("families-unit");
    startGaugeUnit(QStringLiteral(LINK_RACKS "/families.rack"));
    // A fatal failure inside a helper returns only from that helper, so the test has to stop
    // itself here.
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_NO_FATAL_FAILURE(connectDesktop());
    GenericGaugeCardController *sim = nullptr;
    ASSERT_TRUE(waitUntil(
        [&] {
            // Looked up again on each pass, as the controller may appear late; the cast gives null
            // for a missing controller or one of another kind. The name is checked last, so the
            // wait lasts until the gauge's description is known.
            sim = qobject_cast<GenericGaugeCardController *>(connection->controllerForSlot(4));
            return sim && sim->gaugeForAddress(33) &&
                   sim->gaugeForAddress(33)->name() == QLatin1String("sim33");
        },
        30000));
    // The panel gets no parent, so the pointer here owns it and the table found inside it.
    std::unique_ptr<QWidget> panel(dynamic_cast<QWidget *>(sim->createPanel(nullptr)));
    ASSERT_NE(panel, nullptr);
    auto *table = panel->findChild<wgtConfigureGaugeSims *>();
    ASSERT_NE(table, nullptr);
    // The page came after the card's gauge list: the table takes the controller as a new list.
    table->newGaugeList(sim);
    // A row can exist before its cells do, so the wait asks for both before the cells are read.
    ASSERT_TRUE(
        waitUntil([&] { return table->table()->rowCount() == 1 && table->table()->item(0, 1); }, 20000));
    EXPECT_EQ(table->table()->item(0, 1)->text(), QStringLiteral("sim33"));
    EXPECT_EQ(table->table()->item(0, 4)->text(), QStringLiteral("1000.000"));

    table->table()->item(0, 4)->setText(QStringLiteral("1234.5"));
    table->findChild<QPushButton *>(QStringLiteral("btnSaveSettings"))->click();
    // The text typed was "1234.5". Seeing "1234.500" shows that the table was filled again after
    // the save, not merely left as edited.
    ASSERT_TRUE(
        waitUntil([&] { return table->table()->item(0, 4)->text() == QLatin1String("1234.500"); }, 20000));
    Message reply;
    ASSERT_TRUE(link.request(&reply, 10000, 0x2110, "cs", 4, qint16(33)));
    // The layout is checked first, because the next line relies on parameter 4, counted from 0,
    // being a string.
    ASSERT_STREQ(reply.formatString(), "cscSSSiiiiiciS");
    EXPECT_STREQ(reply.parameterAsString(4), "sim33:1234.500:80.000");
    table->onTimeout();
    EXPECT_TRUE(table->findChild<QPushButton *>(QStringLiteral("btnSaveSettings"))->styleSheet().isEmpty());

    // A type holding ":" leaves pressure and temperature where the unit and the table read them.
    table->table()->item(0, 2)->setText(QStringLiteral("sim:33"));
    table->table()->item(0, 4)->setText(QStringLiteral("1500"));
    table->findChild<QPushButton *>(QStringLiteral("btnSaveSettings"))->click();
    ASSERT_TRUE(
        waitUntil([&] { return table->table()->item(0, 4)->text() == QLatin1String("1500.000"); }, 20000));
    // The description joins type, pressure and temperature with colons. One inside the type would
    // make four parts and shift the numbers, so "sim:33" has to come back as "sim33" with 80.000
    // still in its own column.
    EXPECT_EQ(table->table()->item(0, 2)->text(), QStringLiteral("sim33"));
    EXPECT_EQ(table->table()->item(0, 5)->text(), QStringLiteral("80.000"));
    ASSERT_TRUE(link.request(&reply, 10000, 0x2110, "cs", 4, qint16(33)));
    EXPECT_STREQ(reply.parameterAsString(4), "sim33:1500.000:80.000");
}

TEST_F(GaugeConfigUnit, ScalingSetFromTheDialogIsWhatTheInputReports)
{
    fixture = QStringLiteral("cards-unit");
    startGaugeUnit(QStringLiteral(LINK_RACKS "/cards.rack"));
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_NO_FATAL_FAILURE(connectDesktop());
    // The dialog is built from the slot number, so the card must be known to the desktop first.
    ASSERT_TRUE(
        waitUntil([&] { return connection->slotOfCardType(int(CardType::Analog420Input)) == 4; }, 30000));

    dlgInputScaling dialog(connection.get(), connection->slotOfCardType(int(CardType::Analog420Input)),
                           int(CardType::Analog420Input), nullptr);
    // The entry is selected by its text; in a list that cannot be edited, a text not found would
    // leave the selection as it was.
    dialog.findChild<QComboBox *>(QStringLiteral("comboBox"))->setCurrentText(QStringLiteral("4"));
    dialog.findChild<QLineEdit *>(QStringLiteral("txtOutput4"))->setText(QStringLiteral("0"));
    dialog.findChild<QLineEdit *>(QStringLiteral("txtOutput20"))->setText(QStringLiteral("100"));
    // The click is handled before the call returns, so the result can be read at once without
    // running the dialog's own loop.
    dialog.findChild<QDialogButtonBox *>(QStringLiteral("buttonBox"))->button(QDialogButtonBox::Ok)->click();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);

    // Line 3 sits at 20 mA (20.0006 mA on the rack): its scaled value becomes the 20 mA value.
    Message values;
    bool seen = false;
    const long long deadline = testNowMs() + 30000;
    while (!seen && testNowMs() < deadline) {
        waitUntil([] { return false; }, 50); // lets the desktop's connection send and read
        // Reports sent before the new scaling took effect, or from another slot, do not match and
        // are passed over. A straight line through 4 mA = 0 and 20 mA = 100 puts 20.0006 mA at
        // 100.00375, inside the 0.01 allowed.
        if (link.receive(0x2300, &values, 200))
            seen = values.parameterAsInt8(0) == 4 && std::fabs(values.parameterAsFloat(12) - 100.0f) < 0.01f;
    }
    EXPECT_TRUE(seen) << values.parameterAsFloat(12);
}
