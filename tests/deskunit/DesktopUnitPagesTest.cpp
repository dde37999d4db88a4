// The unit window's pages and commands against the simulated unit: the General, Display and
// Network pages' values come back from the unit (the network record through a second
// client), a fresh unit's Display page opens clean and its Save stores nothing, the SNMP page's masked
// passwords become the unit's SNMP user, Sync time reaches the unit's date command, No to Halt sends nothing
// and Restart services ends scada; a line's debug-data capture lands in the unit's capturedDebugData folder.
#include "LinkGaugeUnit.h"

#include "CardPanelFactory.h"
#include "DeskHooks.h"
#include "FakeUnit.h"
#include "GaugeControllers.h"
#include "SCADAConnection.h"
#include "SnmpUserAgent.h"
#include "UnitCommands.h"
#include "UnitDisplayPage.h"
#include "UnitGeneralPage.h"
#include "UnitNetworkPage.h"
#include "UnitSnmpPage.h"
#include "UserPrompt.h"
#include "wgtSCADAConnection.h"

#include <QtCore/QDir>
#include <QtCore/QTemporaryDir>
#include <QtTest/QSignalSpy>
#include <QtWidgets/QApplication>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>

using UserPrompt::Kind;

namespace
{
QApplication &pagesApplication()
{
    // An application left by an earlier test in the same executable is reused, because Qt allows
    // one per process. The environment below is then not touched.
    if (auto *app = qobject_cast<QApplication *>(QCoreApplication::instance()))
        return *app;
    // The directory and the arguments are static because the application goes on using them after
    // this function returns.
    static QTemporaryDir home;
    static int argc = 1;
    static char name[] = "desktop_unit_dialog_tests";
    static char *argv[] = {name, nullptr};
    // Set before the application is constructed, so configuration paths resolved afterwards lie in
    // the temporary home instead of the user's own.
    qputenv("HOME", QFile::encodeName(home.path()));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.path() + QStringLiteral("/.config")));
    if (qEnvironmentVariableIsSet("DESKTOP_TEST_DEBUG"))
        DeskLog::setHandler([](const QString &line) { fprintf(stderr, "desk: %s\n", qPrintable(line)); });
    return *new QApplication(argc, argv);
}

// Adds a desktop data folder to the simulated unit and prepares the unit's files. Connections are
// created by the tests themselves, since some need a page or window in place before the first
// answer arrives.
class DesktopUnitPages : public LinkGaugeUnit
{
protected:
    void SetUp() override
    {
        pagesApplication();
        LinkGaugeUnit::SetUp();
    }
    void beforeUnitStarts() override
    {
        // These files are written below the test's own root, not into the machine's /etc, and have
        // to be there before the unit program starts.
        ASSERT_TRUE(writeFile(path(QStringLiteral("/root/installed_packages.txt")), "snmp_core 1\n"));
        // The Ethernet configuration the unit edits.
        QDir().mkpath(path(QStringLiteral("/etc/rc.d")));
        ASSERT_TRUE(writeFile(path(QStringLiteral("/etc/rc.d/rc.conf")), "#!/bin/sh\n"));
    }
    // Plain concatenation, so the argument has to begin with a slash: "/etc/rc.d" becomes the root
    // folder followed by "/etc/rc.d".
    QString path(const QString &unitPath) const { return root() + unitPath; }
    // An ASSERT cannot be used in a function that returns a value, so timeouts are recorded with
    // EXPECT. The connection is returned even then, and the test is marked as failed.
    std::unique_ptr<SCADAConnection> loggedIn()
    {
        auto connection = std::make_unique<SCADAConnection>(data.path());
        QSignalSpy complete(connection.get(), &SCADAConnection::loginComplete);
        connection->connectToHost(QHostAddress::LocalHost, port);
        EXPECT_TRUE(waitUntil([&] { return complete.count() == 1; }, 30000)) << "the desktop did not log in";
        EXPECT_TRUE(waitUntil([&] { return !connection->job().isEmpty(); }, 10000));
        return connection;
    }
    // Looks a widget up by object name and type, at any depth below the page. A wrong name or type
    // records a failure that names the widget, and null is returned.
    template <typename T> static T *child(QWidget *page, const char *name)
    {
        T *found = page->findChild<T *>(QLatin1String(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }

    QTemporaryDir data;
};

TEST_F(DesktopUnitPages, PageValuesComeBackFromTheUnit)
{
    ASSERT_NO_FATAL_FAILURE(startGaugeUnit());
    auto connection = loggedIn();
    ASSERT_TRUE(connection);

    // General: the limit and the company (Latin-1) round-trip.
    UnitGeneralPage general(connection.get(), nullptr);
    // The spy starts after the login, but answers from the login may still arrive. The wait below
    // therefore looks at the latest report and its flag instead of counting signals.
    QSignalSpy limit(connection.get(), &SCADAConnection::temperatureStdMax);
    child<QCheckBox>(&general, "chkTemperatureSTD")->setChecked(true);
    child<QLineEdit>(&general, "txtTemperatureSTD")->setText(QStringLiteral("0.25"));
    // The Ø is one byte in Latin-1 (0xD8) and two in UTF-8 (0xC3 0x98), so a mismatch of encodings
    // in either direction would return a different text.
    child<QLineEdit>(&general, "txtCompany")->setText(QStringLiteral("Nordal Øst"));
    child<QPushButton>(&general, "btnGeneralSettingsSave")->click();
    ASSERT_TRUE(waitUntil([&] { return connection->company() == QStringLiteral("Nordal Øst"); }, 10000))
        << connection->company().toStdString();
    ASSERT_TRUE(waitUntil([&] { return !limit.isEmpty() && limit.last().at(0).toBool(); }, 10000));
    // The tolerance leaves room for number conversions between the text field, the unit and the
    // signal.
    EXPECT_NEAR(limit.last().at(1).toDouble(), 0.25, 1e-6);
    EXPECT_NE(child<QPushButton>(&general, "btnGeneralSettingsSave")->styleSheet(),
              QStringLiteral("background: red"));

    // Display: a changed unit property is written and read back.
    UnitDisplayPage display(connection.get(), nullptr);
    // On a list that is not editable, setCurrentText() changes nothing if no entry matches. A
    // renamed entry would thus show up as a timeout in the wait below.
    child<QComboBox>(&display, "cmbPressureUnits")->setCurrentText(QStringLiteral("KPA"));
    child<QPushButton>(&display, "btnDisplaySaveSettings")->click();
    ASSERT_TRUE(waitUntil(
        [&] { return connection->property(QStringLiteral("Display.pressureUnits")) == "KPA"; }, 10000));

    // Network: a second client reads the saved record back.
    UnitNetworkPage network(connection.get(), nullptr);
    child<QCheckBox>(&network, "chkUseDHCP")->setChecked(false);
    child<QCheckBox>(&network, "chkAutoNetmask")->setChecked(false);
    child<QCheckBox>(&network, "chkAutoBroadcast")->setChecked(true);
    child<QLineEdit>(&network, "txtIPAddress")->setText(QStringLiteral("10.20.30.40"));
    child<QLineEdit>(&network, "txtNetmask")->setText(QStringLiteral("255.255.0.0"));
    child<QLineEdit>(&network, "txtGateway")->setText(QStringLiteral("10.20.0.1"));
    child<QLineEdit>(&network, "txtNameserver")->setText(QStringLiteral("10.20.0.2"));
    {
        UserPrompt::Script script;
        child<QPushButton>(&network, "btnSaveNetworkSettings")->click();
        // The box follows the unit's answer.
        ASSERT_TRUE(waitUntil([&] { return !script.asked(Kind::Information).isEmpty(); }, 20000));
        ASSERT_EQ(script.asked(Kind::Information).size(), 1);
        EXPECT_EQ(script.asked(Kind::Information).first().title, QStringLiteral("Reboot Required"));
    }
    // The second client asks only once the unit has taken the record (the first connection's
    // message may still be on its way).
    EXPECT_TRUE(waitUntil(
        [&] {
            return messagesLog().contains("Network settings changed. (IP 10.20.30.40 MASK 255.255.0.0 "
                                          "GW 10.20.0.1 BCAST 10.20.255.255 NS 10.20.0.2)");
        },
        30000))
        << messagesLog().right(3000).constData();
    // A new connection starts with nothing from the page, so the record it reports has to come
    // from the unit and cannot be a value the first connection kept.
    auto second = std::make_unique<SCADAConnection>(data.path());
    QSignalSpy record(second.get(), &SCADAConnection::networkSettings);
    second->connectToHost(QHostAddress::LocalHost, port);
    ASSERT_TRUE(waitUntil([&] { return !record.isEmpty(); }, 30000));
    // The signal's order differs from the page's: DHCP flag, address, netmask, broadcast, gateway,
    // nameserver. The broadcast comes before the gateway.
    EXPECT_FALSE(record.last().at(0).toBool());
    EXPECT_EQ(record.last().at(1).toString(), QStringLiteral("10.20.30.40"));
    EXPECT_EQ(record.last().at(2).toString(), QStringLiteral("255.255.0.0"));
    EXPECT_EQ(record.last().at(3).toString(), QStringLiteral("10.20.255.255"));
    EXPECT_EQ(record.last().at(4).toString(), QStringLiteral("10.20.0.1"));
    EXPECT_EQ(record.last().at(5).toString(), QStringLiteral("10.20.0.2"));

    // SNMP: the unit unmasks the page's passwords into its SNMP user; a refused length sends nothing.
    UnitSnmpPage snmp(connection.get(), nullptr);
    QSignalSpy set(connection.get(), &SCADAConnection::snmpPasswordSet);
    const QString users = path(QStringLiteral("/var/net-snmp/snmpd.conf"));
    {
        UserPrompt::Script script;
        // The first password has five characters, and the page refuses it with an error box. The
        // spy above already watches, so the later count of exactly one also shows that this
        // attempt brought no answer.
        EXPECT_FALSE(snmp.sendPasswords(QStringLiteral("short"), QStringLiteral("privacy-pass-1")));
        EXPECT_EQ(script.asked(Kind::Critical).size(), 1);
    }
    const QString auth = QStringLiteral("auth-pass-0123456789-abcdefghi");
    const QString privacy = QStringLiteral("privacy-pass-1");
    UserPrompt::Script script;
    ASSERT_TRUE(snmp.sendPasswords(auth, privacy));
    ASSERT_TRUE(waitUntil([&] { return !set.isEmpty(); }, 20000));
    EXPECT_EQ(set.count(), 1);
    EXPECT_TRUE(set.last().at(0).toBool());
    // Read only after the unit has reported success. The whole file is compared, so the user's
    // line has to be the only one and has to hold the passwords in unmasked form.
    QFile file(users);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(),
              "createUser snmpbridge-ro SHA " + auth.toLatin1() + " AES " + privacy.toLatin1() + "\n");
    // The box is shown by the page and may come after the signal, so it has its own short wait.
    ASSERT_TRUE(waitUntil([&] { return script.asked(Kind::Information).size() == 1; }, 5000));
    EXPECT_EQ(script.asked(Kind::Information).first().title, QStringLiteral("Passwords Set"));

    // Debian's snmpget gets an answer with the page's passwords and none with wrong ones.
    if (!SnmpUserAgent::toolsPresent())
        return;
    // Reached only where the SNMP tools are installed. Elsewhere the test ends with the file
    // comparison above.
    SnmpUserAgent agent;
    // The agent runs on the very file the unit wrote, so its answers show that the stored user
    // works and not only that the text looks right.
    ASSERT_TRUE(agent.start(users, path(QStringLiteral("/run"))));
    QByteArray output;
    // This successful query comes first because it proves that the agent is up. The failures
    // expected below then mean refused passwords and not an agent that is still starting.
    ASSERT_EQ(agent.waitForAnswer(auth, privacy, &output), 0)
        << output.constData() << agent.log().constData();
    EXPECT_TRUE(output.contains(SnmpUserAgent::SystemName)) << output.constData();
    // Each of the two queries changes one password in its last character and keeps the other, so
    // both are shown to be checked.
    EXPECT_NE(agent.get(auth, QStringLiteral("privacy-pass-2"), &output), 0) << output.constData();
    EXPECT_NE(agent.get(QStringLiteral("auth-pass-0123456789-abcdefghX"), privacy, &output), 0)
        << output.constData();
}

TEST_F(DesktopUnitPages, AFreshUnitsDisplayPageOpensClean)
{
    ASSERT_NO_FATAL_FAILURE(startGaugeUnit());
    auto connection = std::make_unique<SCADAConnection>(data.path());
    // The page is created before the connection starts, so it receives the first property answers
    // just as it would in a new window. loggedIn() would have let them pass before the page
    // existed.
    UnitDisplayPage display(connection.get(), nullptr);
    QStringList names;
    QList<QByteArray> values;
    QObject::connect(connection.get(), &SCADAConnection::systemProperty,
                     [&](const QString &name, const QByteArray &value) {
                         // Names and values are appended together, so an index refers to the same
                         // property in both lists.
                         if (name.startsWith(QLatin1String("Display."))) {
                             names << name;
                             values << value;
                         }
                     });
    connection->connectToHost(QHostAddress::LocalHost, port);
    ASSERT_TRUE(waitUntil([&] { return names.size() >= 5; }, 30000))
        << names.join(QLatin1Char(' ')).toStdString();
    // An unset property is answered with a single zero byte, which is not the same as an empty
    // value. The page has to treat that byte as no value, as the checks below require.
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(values[i], QByteArray(1, '\0')) << names[i].toStdString() << " is not the unset answer";

    auto *save = child<QPushButton>(&display, "btnDisplaySaveSettings");
    EXPECT_NE(save->styleSheet(), QStringLiteral("background: red"));
    EXPECT_TRUE(child<QLineEdit>(&display, "txtTimeout")->text().isEmpty());
    // Index -1 means that nothing is selected. Falling back to the first entry would show a
    // setting the unit does not have.
    for (const char *name : {"cmbBrightness", "cmbStartupMenu", "cmbPressureUnits", "cmbTemperatureUnits"})
        EXPECT_EQ(child<QComboBox>(&display, name)->currentIndex(), -1) << name;

    // Save on the untouched page stores nothing: after a later read-back no property file exists.
    save->click();
    // This request goes out after anything Save might have sent on the same connection. Its
    // answer, the sixth, marks the point at which the folder is worth checking.
    ASSERT_TRUE(connection->requestSystemProperty(QStringLiteral("Display.timeout")));
    ASSERT_TRUE(waitUntil([&] { return names.size() >= 6; }, 10000));
    // entryList() also returns an empty list if the folder does not exist, so a unit that never
    // created it passes as well.
    const QStringList stored = QDir(path(QStringLiteral("/root/config/properties")))
                                   .entryList({QStringLiteral("Display.*")}, QDir::Files);
    EXPECT_TRUE(stored.isEmpty()) << stored.join(QLatin1Char(' ')).toStdString();
    EXPECT_NE(save->styleSheet(), QStringLiteral("background: red"));
}

TEST_F(DesktopUnitPages, SystemCommandsReachTheUnitOnlyWhenConfirmed)
{
    ASSERT_NO_FATAL_FAILURE(startGaugeUnit());
    // release() gives up the unique_ptr's ownership, so the connection is not deleted at the end
    // of this statement while the window uses it.
    QPointer<wgtSCADAConnection> window = new wgtSCADAConnection(loggedIn().release(), nullptr);
    auto button = [&](const char *name) { return child<QPushButton>(window.data(), name); };
    {
        UserPrompt::Script script; // every question answered No
        button("btnSyncTime")->click();
        button("btnHalt")->click();
        EXPECT_EQ(script.asked(Kind::Question).size(), 2);
    }
    {
        UserPrompt::Script script;
        // Only this question is answered with Yes. The title has to match the one the window asks
        // with, or the command would be declined as before.
        script.answer(Kind::Question, QStringLiteral("Sync Time?"), int(QMessageBox::Yes));
        button("btnSyncTime")->click();
        ASSERT_TRUE(waitUntil([&] { return !standInCalls(QStringLiteral("date")).isEmpty(); }, 10000));
    }
    // The calls are counted over the whole test, so exactly one also shows that the earlier No to
    // Sync time sent nothing.
    EXPECT_EQ(standInCalls(QStringLiteral("date")).size(), 1);
    EXPECT_TRUE(standInCalls(QStringLiteral("halt")).isEmpty());
    EXPECT_TRUE(scada.running());

    button("btnQuit")->click();
    // The request leaves through the event loop.
    EXPECT_TRUE(waitUntil([&] { return !scada.running(); }, 30000));
    // Ending the unit program must not halt the unit itself, so the halt command still has no call
    // after the program has gone.
    EXPECT_TRUE(standInCalls(QStringLiteral("halt")).isEmpty());
    delete window.data();
}

TEST_F(DesktopUnitPages, ALineCaptureLandsInTheCaptureFolder)
{
    ASSERT_NO_FATAL_FAILURE(startGaugeUnit());
    // The factory is global to the process. It is installed before the window exists, and removed
    // at the end so that later tests run without it.
    installCardPanelFactory();
    // As the start screen does: the window exists before the unit's card list arrives.
    auto *connection = new SCADAConnection(data.path());
    QSignalSpy complete(connection, &SCADAConnection::loginComplete);
    // This only starts the connection. Answers are delivered by the event loop, which first runs
    // in the wait below, so the window created next misses none of them.
    connection->connectToHost(QHostAddress::LocalHost, port);
    QPointer<wgtSCADAConnection> window = new wgtSCADAConnection(connection, nullptr);
    ASSERT_TRUE(waitUntil([&] { return complete.count() == 1 && !connection->job().isEmpty(); }, 30000));
    // The controller exists only once the card list has arrived, which can be later than the login
    // and the job.
    ASSERT_TRUE(waitUntil([&] { return connection->controllerForSlot(2) != nullptr; }, 20000));
    // Built only after the waits above, because the serial number and the job are both part of the
    // path and come from the unit.
    const QString folder =
        data.path() +
        QStringLiteral("/SN_%1/%2/capturedDebugData").arg(connection->serialNumber(), connection->job());
    UserPrompt::Script script;
    // The cast is not checked at run time, so slot 2 of the simulated rack has to hold a gauge
    // driver card.
    static_cast<GaugeDriverCardController *>(connection->controllerForSlot(2))->requestCapture();
    ASSERT_TRUE(waitUntil([&] { return script.asked(Kind::Information).size() == 1; }, 20000));
    EXPECT_EQ(script.asked(Kind::Information).first().title, QStringLiteral("Capture Download Location"));
    // The box announces the folder before the capture has been stored, so the file gets a longer
    // wait of its own.
    ASSERT_TRUE(waitUntil([&] { return !QDir(folder).entryList(QDir::Files).isEmpty(); }, 60000))
        << "no capture file in " << folder.toStdString();
    const QStringList files = QDir(folder).entryList(QDir::Files);
    // The file name carries the slot number, here 2, which ties the capture to the card it was
    // requested from.
    EXPECT_TRUE(files.first().startsWith(QLatin1String("slt2-"))) << files.first().toStdString();
    EXPECT_TRUE(script.asked(Kind::Critical).isEmpty());
    // The window goes before the factory is reset, so no window from this test is left when the
    // hook is cleared.
    delete window.data();
    DeskHooks::setPanelFactory(nullptr);
}
} // namespace
