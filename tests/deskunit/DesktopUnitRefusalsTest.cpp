// What the unit refuses is shown in words: a unit user without items (the desktop identity
// holding every right) saves the network settings, picks a filter view and sends the gauge
// coefficients, sends an update; each refusal comes back from the real unit and is shown,
// and no page claims a success. A unit without users says so in the window's strip.
#include "LinkGaugeUnit.h"
#include "LinkRequest.h"

#include "DownloadManager.h"
#include "DownloadPlan.h"
#include "FakeUnit.h"
#include "GaugeControllers.h"
#include "GrabArtifact.h"
#include "RightsOnly.h"
#include "SCADAConnection.h"
#include "SystemActions.h"
#include "UnitCommands.h"
#include "UnitNetworkPage.h"
#include "UnitRefusals.h"
#include "UserPrompt.h"
#include "dlgUpdateSoftware.h"
#include "wgtConfigureGauges.h"
#include "wgtGaugeDriverCard.h"
#include "wgtHXRChangeAddress.h"
#include "wgtNotification.h"
#include "wgtSCADAConnection.h"

#include <QtCore/QTemporaryDir>
#include <QtTest/QSignalSpy>
#include <QtWidgets/QApplication>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTableWidget>

#include <functional>

using UserPrompt::Kind;

namespace
{

class DesktopUnitRefusals : public LinkGaugeUnit
{
protected:
    void beforeUnitStarts() override
    {
        QDir().mkpath(root() + QStringLiteral("/etc/rc.d"));
        ASSERT_TRUE(writeFile(root() + QStringLiteral("/etc/rc.d/rc.conf"), "#!/bin/sh\n"));
    }
    // The administrator "chief" and the viewer, a unit user without items.
    void makeChiefAndViewer()
    {
        ASSERT_EQ(client({QStringLiteral("create-user"), QStringLiteral("chief"),
                          QStringLiteral("Chief-4711"), QStringLiteral("--admin")})
                      .status,
                  0);
        const ClientRun viewerMade =
            client({QStringLiteral("--user"), QStringLiteral("chief"), QStringLiteral("--password"),
                    QStringLiteral("Chief-4711"), QStringLiteral("create-user"), QStringLiteral("viewer"),
                    QStringLiteral("View-0815")});
        ASSERT_EQ(viewerMade.status, 0) << viewerMade.output.constData();
    }
    std::unique_ptr<SCADAConnection> loggedIn(const QString &user, const QString &password)
    {
        auto connection = std::make_unique<SCADAConnection>(data.path());
        SCADAConnection *raw = connection.get();
        QObject::connect(raw, &SCADAConnection::loginRequested, raw,
                         [raw, user, password](const QByteArray &challenge) {
                             raw->sendLoginResponse(user, password, challenge);
                         });
        QSignalSpy complete(raw, &SCADAConnection::loginComplete);
        connection->connectToHost(QHostAddress::LocalHost, port);
        if (!waitUntil([&] { return complete.count() == 1 && !raw->job().isEmpty(); }, 30000))
            return nullptr;
        return connection;
    }
    // The administrator's own link, logged in.
    void logInChief(RawLink &chief)
    {
        ASSERT_TRUE(chief.connect(port) && chief.identify());
        ASSERT_EQ(loginOn(chief, "chief", "Chief-4711"), 1);
    }
    // The administrator sets the viewer's level of the item.
    static void setViewerItem(RawLink &chief, const char *item, int level)
    {
        Message reply;
        ASSERT_TRUE(chief.request(&reply, 10000, MESASGE_SET_USER_AUTH, "SSi", "viewer", item, level));
        ASSERT_EQ(reply.parameterAsInt8(0), 1);
    }
    static QStringList titles(const UserPrompt::Script &script, Kind kind)
    {
        QStringList shown;
        for (const UserPrompt::Asked &asked : script.asked(kind))
            shown << asked.title;
        return shown;
    }

    QTemporaryDir data;
};

TEST_F(DesktopUnitRefusals, AUserWithoutItemsSeesEachRefusalInWords)
{
    ASSERT_NO_FATAL_FAILURE(startGaugeUnit());
    ASSERT_NO_FATAL_FAILURE(makeChiefAndViewer());
    DesktopTest::RightsOnly rights(
        {QStringLiteral("control"), QStringLiteral("advancedFunctions"), QStringLiteral("changeNetwork")});
    auto viewer = loggedIn(QStringLiteral("viewer"), QStringLiteral("View-0815"));
    ASSERT_TRUE(viewer);
    EXPECT_FALSE(viewer->openWithoutLogin());

    // Network: an all-zero address is refused before sending; a good record is refused by the unit.
    UnitNetworkPage network(viewer.get(), nullptr);
    network.findChild<QCheckBox *>(QStringLiteral("chkUseDHCP"))->setChecked(false);
    network.findChild<QLineEdit *>(QStringLiteral("txtGateway"))->setText(QStringLiteral("10.20.0.1"));
    network.findChild<QLineEdit *>(QStringLiteral("txtNameserver"))->setText(QStringLiteral("10.20.0.2"));
    network.findChild<QLineEdit *>(QStringLiteral("txtIPAddress"))->setText(QStringLiteral("0.0.0.0"));
    {
        UserPrompt::Script script;
        network.findChild<QPushButton *>(QStringLiteral("btnSaveNetworkSettings"))->click();
        ASSERT_EQ(script.asked(Kind::Warning).size(), 1);
        EXPECT_EQ(script.asked(Kind::Warning).first().text,
                  QStringLiteral("IP address must not be 0.0.0.0. Nothing was sent."));
    }
    network.findChild<QLineEdit *>(QStringLiteral("txtIPAddress"))->setText(QStringLiteral("10.20.30.40"));
    {
        UserPrompt::Script script;
        network.findChild<QPushButton *>(QStringLiteral("btnSaveNetworkSettings"))->click();
        ASSERT_TRUE(waitUntil([&] { return !script.asked(Kind::Warning).isEmpty(); }, 20000));
        EXPECT_EQ(titles(script, Kind::Warning), QStringList{QStringLiteral("Network Settings Refused")});
        EXPECT_TRUE(script.asked(Kind::Warning)
                        .first()
                        .text.startsWith(QStringLiteral("The unit refused the network settings.")));
        EXPECT_TRUE(script.asked(Kind::Information).isEmpty()) << "a refused record asked for a reboot";
    }
    EXPECT_FALSE(messagesLog().contains("Network settings changed."));

    // The gauge-driver panel: the filter view and the coefficients are register writes.
    ASSERT_TRUE(waitUntil([&] { return viewer->controllerForSlot(2) != nullptr; }, 20000));
    auto *controller = qobject_cast<GaugeDriverCardController *>(viewer->controllerForSlot(2));
    ASSERT_NE(controller, nullptr);
    wgtGaugeDriverCard panel(controller, false, nullptr);
    {
        UserPrompt::Script script;
        panel.findChild<QComboBox *>(QStringLiteral("cbxView"))->setCurrentIndex(3);
        ASSERT_TRUE(waitUntil([&] { return !script.asked(Kind::Warning).isEmpty(); }, 20000));
        EXPECT_EQ(titles(script, Kind::Warning), QStringList{QStringLiteral("Filters Refused")});
        EXPECT_TRUE(
            script.asked(Kind::Warning).first().text.contains(QStringLiteral("a card register write")));
    }
    {
        UserPrompt::Script script;
        panel.findChild<QPushButton *>(QStringLiteral("btnSendCoefficients"))->click();
        ASSERT_TRUE(waitUntil([&] { return !script.asked(Kind::Warning).isEmpty(); }, 20000));
        // Seven writes, one box.
        Message time;
        time.construct(MESSAGE_GET_SYSTEM_TIME, "");
        QSignalSpy answered(viewer.get(), &SCADAConnection::systemTime);
        LinkRequest::sendBuilt(viewer.get(), time);
        ASSERT_TRUE(waitUntil([&] { return !answered.isEmpty(); }, 10000));
        EXPECT_EQ(titles(script, Kind::Warning), QStringList{QStringLiteral("Send Coefficients Refused")});
    }

    // An update: the viewer may not place a package, and nothing says it was sent.
    const QString package = data.path() + QStringLiteral("/SystemUpdate_v3.40");
    ASSERT_TRUE(writeFile(package, QByteArray(4096, 'u')));
    {
        UserPrompt::Script script;
        dlgUpdateSoftware dialog(nullptr, viewer.get());
        dialog.findChild<QLineEdit *>(QStringLiteral("txtFilename"))->setText(package);
        dialog.on_txtFilename_editingFinished();
        dialog.findChild<QPushButton *>(QStringLiteral("btnApply"))->click();
        ASSERT_TRUE(waitUntil([&] { return !script.asked(Kind::Critical).isEmpty(); }, 30000));
        EXPECT_TRUE(script.asked(Kind::Information).isEmpty()) << "a refused update was reported as sent";
    }
    EXPECT_TRUE(scada.running());
}

// The gauge table of a viewer: Up, Delete and the HXR address change reach the unit, which
// refuses each; the refusal is told, and the table and the unit's gauges stay as they were.
TEST_F(DesktopUnitRefusals, AViewersGaugeTableChangesAreRefusedAndChangeNothing)
{
    ASSERT_NO_FATAL_FAILURE(startGaugeUnit());
    ASSERT_NO_FATAL_FAILURE(makeChiefAndViewer());
    DesktopTest::RightsOnly rights({QStringLiteral("control"), QStringLiteral("advancedFunctions")});
    auto viewer = loggedIn(QStringLiteral("viewer"), QStringLiteral("View-0815"));
    ASSERT_TRUE(viewer);
    ASSERT_TRUE(waitUntil([&] { return viewer->controllerForSlot(2) != nullptr; }, 20000));
    auto *controller = qobject_cast<GaugeDriverCardController *>(viewer->controllerForSlot(2));
    ASSERT_NE(controller, nullptr);
    wgtGaugeDriverCard panel(controller, false, nullptr);
    auto *table = panel.findChild<wgtConfigureGauges *>();
    ASSERT_NE(table, nullptr);
    QTableWidget *grid = table->table();
    // The rows by address (the unit renames gauges as it reads them).
    const auto addresses = [&] {
        QList<int> list;
        for (int row = 0; row < grid->rowCount(); ++row)
            list << (grid->item(row, 3) ? grid->item(row, 3)->text().toInt() : -1);
        return list;
    };
    ASSERT_TRUE(waitUntil([&] { return addresses() == fixtureGauges; }, 20000));
    // The test's own link reads the unit's gauges as the administrator.
    ASSERT_EQ(loginOn(link, "chief", "Chief-4711"), 1);
    ASSERT_EQ(gaugeList(), fixtureGauges);
    const auto selectSecond = [&] {
        grid->clearSelection();
        grid->selectionModel()->select(grid->model()->index(1, 0),
                                       QItemSelectionModel::Select | QItemSelectionModel::Rows);
        grid->setCurrentCell(1, 1, QItemSelectionModel::NoUpdate);
    };
    struct Row {
        const char *name;
        int command;
        const char *subject; // the words of the refusal
        std::function<void()> act;
    };
    const Row rows[] = {
        {"Up", MESSAGE_REORDER_GAUGE, "the new order of the gauges",
         [&] { table->findChild<QPushButton *>(QStringLiteral("btnUp"))->click(); }},
        {"Delete", MESSAGE_DELETE_GAUGE, "the deletion of a gauge", [&] { table->deleteGauge(); }},
        {"HXR address", MESSAGE_HXR_CHANGE_ADDRESS, "the change of a gauge's address",
         [&] {
             wgtHXRChangeAddress *form = table->createChangeAddressForm();
             ASSERT_NE(form, nullptr);
             form->findChild<QLineEdit *>(QStringLiteral("txtNewAddress"))->setText(QStringLiteral("106"));
             form->findChild<QPushButton *>(QStringLiteral("btnSetAddress"))->click();
         }},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        selectSecond();
        UserPrompt::Script script;
        script.answer(Kind::Question, QString(), int(QMessageBox::Yes));
        QSignalSpy refused(viewer.get(), &SCADAConnection::unitRefused);
        row.act();
        EXPECT_TRUE(script.asked(Kind::Critical).isEmpty()) << "the link is open";
        QString shown;
        ASSERT_TRUE(waitUntil(
            [&] {
                for (const QList<QVariant> &signal : refused)
                    if (signal.at(0).toInt() == row.command)
                        shown = signal.at(1).toString();
                return !shown.isEmpty();
            },
            20000));
        EXPECT_TRUE(shown.startsWith(QStringLiteral("The unit refused %1.").arg(QLatin1String(row.subject))))
            << shown.toStdString();
        EXPECT_EQ(addresses(), fixtureGauges);
        EXPECT_EQ(gaugeList(), fixtureGauges);
    }
    EXPECT_TRUE(scada.running());
}

// The clock and the SNMP switch answer their success with "c" 0 and a refusal with the bare
// reply: the administrator's changes are never shown as refused, the viewer's always are.
TEST_F(DesktopUnitRefusals, ChangesWhoseZeroIsTheirSuccessAreRefusedOnlyWhenTheUnitRefusesThem)
{
    ASSERT_NO_FATAL_FAILURE(startGaugeUnit());
    ASSERT_NO_FATAL_FAILURE(makeChiefAndViewer());
    DesktopTest::RightsOnly rights(
        {QStringLiteral("control"), QStringLiteral("advancedFunctions"), QStringLiteral("changeNetwork")});
    struct Row {
        const char *name;
        int command;
        std::function<bool(SCADAConnection *)> send;
    };
    const Row rows[] = {
        {"clock", MESSAGE_SET_SYSTEM_TIME, [](SCADAConnection *c) { return c->setSystemTime(); }},
        {"SNMP switch", MESSAGE_SNMP_SET_STATUS,
         [](SCADAConnection *c) { return c->setSnmpStatus(true, false); }},
    };
    for (const bool administrator : {true, false}) {
        auto connection = administrator ? loggedIn(QStringLiteral("chief"), QStringLiteral("Chief-4711"))
                                        : loggedIn(QStringLiteral("viewer"), QStringLiteral("View-0815"));
        ASSERT_TRUE(connection);
        for (const Row &row : rows) {
            SCOPED_TRACE(std::string(row.name) +
                         (administrator ? " by the administrator" : " by the viewer"));
            QSignalSpy refused(connection.get(), &SCADAConnection::unitRefused);
            ASSERT_TRUE(row.send(connection.get()));
            // The answer has come once a property asked for after it is answered (the unit
            // answers a connection in order; the desktop asks for the time on its own), and a
            // refusal is told once a second one, asked after the items the desktop asks again
            // on a refusal, is answered.
            for (const char *step : {"answer", "told"}) {
                const QString sentinel = QStringLiteral("sentinel-%1-%2-%3")
                                             .arg(row.command)
                                             .arg(administrator)
                                             .arg(QLatin1String(step));
                QSignalSpy answered(connection.get(), &SCADAConnection::systemProperty);
                ASSERT_TRUE(connection->requestSystemProperty(sentinel));
                ASSERT_TRUE(waitUntil(
                    [&] {
                        for (const QList<QVariant> &signal : answered)
                            if (signal.at(0).toString() == sentinel)
                                return true;
                        return false;
                    },
                    10000));
            }
            QList<int> commands;
            for (const QList<QVariant> &signal : refused)
                commands << signal.at(0).toInt();
            EXPECT_EQ(commands.contains(row.command), !administrator);
        }
    }
    EXPECT_TRUE(scada.running());
}

// A "Control" user whose "Control" an administrator clears from another connection: the
// refusal of its next change names "Control" as the right it lacks, not as one it holds.
TEST_F(DesktopUnitRefusals, ARefusalAfterADemotionFromAnotherConnectionNamesTheRightAsLacking)
{
    startUnit();
    ASSERT_NO_FATAL_FAILURE(makeChiefAndViewer());
    RawLink chief;
    ASSERT_NO_FATAL_FAILURE(logInChief(chief));
    ASSERT_NO_FATAL_FAILURE(setViewerItem(chief, "Control", 1));
    auto operatorLink = loggedIn(QStringLiteral("viewer"), QStringLiteral("View-0815"));
    ASSERT_TRUE(operatorLink);
    // The desktop has its items' answers once a property asked for after them is answered.
    const auto answered = [&](const QString &name) {
        QSignalSpy got(operatorLink.get(), &SCADAConnection::systemProperty);
        EXPECT_TRUE(operatorLink->requestSystemProperty(name));
        return waitUntil(
            [&] {
                for (const QList<QVariant> &signal : got)
                    if (signal.at(0).toString() == name)
                        return true;
                return false;
            },
            10000);
    };
    ASSERT_TRUE(answered(QStringLiteral("sentinel-login")));
    const auto refusalOf = [&](const QString &description) {
        QSignalSpy refused(operatorLink.get(), &SCADAConnection::unitRefused);
        EXPECT_TRUE(operatorLink->setSystemDescription(description));
        EXPECT_TRUE(waitUntil([&] { return !refused.isEmpty(); }, 20000)) << "no refusal was told";
        return refused.isEmpty() ? QString() : refused.first().at(1).toString();
    };

    ASSERT_NO_FATAL_FAILURE(setViewerItem(chief, "Control", 0));
    const QString text = refusalOf(QStringLiteral("Rig 7 north"));
    EXPECT_TRUE(text.contains(QStringLiteral("It needs \"May change the unit's settings\" (the unit right "
                                             "\"Control\"), which the unit user you logged in with does not "
                                             "hold")))
        << text.toStdString();
    EXPECT_FALSE(text.contains(QStringLiteral("which it needs"))) << text.toStdString();
    EXPECT_TRUE(scada.running());
}

// A desktop's batch download of a backup, which needs "UserAdmin" to read, is running when an
// administrator takes that right away on another connection: the desktop is told at once
// (well before its stall rule of 60 s) that it may no longer read the file, and keeps no part
// of it, under its own name or its working name.
TEST_F(DesktopUnitRefusals, ADownloadWhoseRightGoesIsToldAndLeavesNoCopy)
{
    startUnit();
    ASSERT_NO_FATAL_FAILURE(makeChiefAndViewer());
    QByteArray backup(48 * 1024 * 1024, Qt::Uninitialized);
    quint32 seed = 4711;
    for (char &byte : backup) {
        seed = seed * 1103515245u + 12345u;
        byte = char(seed >> 24);
    }
    ASSERT_TRUE(writeFile(root() + QStringLiteral("/root/config/kept.configBackup"), backup));
    RawLink chief;
    ASSERT_NO_FATAL_FAILURE(logInChief(chief));
    ASSERT_NO_FATAL_FAILURE(setViewerItem(chief, "UserAdmin", 1));
    auto deputy = loggedIn(QStringLiteral("viewer"), QStringLiteral("View-0815"));
    ASSERT_TRUE(deputy);
    DownloadManager *downloads = deputy->downloadManager();
    // The job's own reports (the connection runs batches of its own too).
    int id = -1;
    bool begun = false, ended = false;
    QStringList failures, successes;
    int good = -1, bad = -1;
    QObject scope;
    QObject::connect(downloads, &DownloadManager::lzfRecordProgress, &scope,
                     [&](int job, QString, int) { begun = begun || job == id; });
    QObject::connect(downloads, &DownloadManager::lzfRecordFailed, &scope,
                     [&](int job, QString file, QString error) {
                         if (job == id)
                             failures << file + QStringLiteral(": ") + error;
                     });
    QObject::connect(downloads, &DownloadManager::lzfRecordSuccess, &scope, [&](int job, QString file) {
        if (job == id)
            successes << file;
    });
    QObject::connect(downloads, &DownloadManager::lzfJobComplete, &scope, [&](int job, int g, int b) {
        if (job == id) {
            ended = true;
            good = g;
            bad = b;
        }
    });
    const QString local = data.path() + QStringLiteral("/kept.configBackup");
    id = downloads->startLZFDownload(QStringLiteral("/root/config/kept.configBackup"), local, nullptr);
    ASSERT_TRUE(waitUntil([&] { return begun; }, 20000)) << "the download did not begin";
    // The desktop reads nothing more until the right is gone (no events run meanwhile).
    ASSERT_NO_FATAL_FAILURE(setViewerItem(chief, "UserAdmin", 0));
    ASSERT_TRUE(waitUntil([&] { return ended; }, 20000)) << "the download was not ended";
    EXPECT_EQ(good, 0);
    EXPECT_EQ(bad, 1);
    EXPECT_TRUE(successes.isEmpty());
    EXPECT_EQ(failures,
              QStringList{local + QStringLiteral(
                                      ": The unit user you logged in with may no longer read this file.")});
    EXPECT_FALSE(QFile::exists(local));
    EXPECT_FALSE(QFile::exists(DownloadPlan::workingName(local))) << "a partial working copy stayed";
    for (const LZFDownloadJob *job : downloads->lzfJobs())
        EXPECT_NE(job->id, id) << "the job stays";
    EXPECT_TRUE(scada.running());
}

// The administrator synchronises the unit's clock from the window while the unit's date
// refuses the time, and again while date takes it and hwclock fails: the unit answers both
// with the failure, which tells no right; the window's strip never says that nothing changed
// (after the second the system clock did change), and the unit's log says which it was.
TEST_F(DesktopUnitRefusals, AClockChangeTheUnitsDateRefusesIsToldAsNotMade)
{
    ASSERT_NO_FATAL_FAILURE(startGaugeUnit());
    ASSERT_NO_FATAL_FAILURE(makeChiefAndViewer());
    auto connection = loggedIn(QStringLiteral("chief"), QStringLiteral("Chief-4711"));
    ASSERT_TRUE(connection);
    const struct {
        const char *name;
        int dateStatus;
        int hwclockStatus;
        const char *logged;    // the unit's log line of the try
        const char *notLogged; // a line it never logs (null: none)
        int hwclockCalls;      // after the try
    } rows[] = {
        {"date refuses", 1, 0, "System time change failed: still ", "System time change: was ", 0},
        {"hwclock fails", 0, 1, "System time change: was ", nullptr, 1},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        // A window of its own: the strip shows this try's words alone.
        QPointer<wgtSCADAConnection> window = new wgtSCADAConnection(connection.get(), nullptr);
        window->resize(1100, 700);
        ASSERT_TRUE(SystemActions::setStandInStatus(root(), QStringLiteral("date"), row.dateStatus));
        ASSERT_TRUE(SystemActions::setStandInStatus(root(), QStringLiteral("hwclock"), row.hwclockStatus));
        const qsizetype loggedBefore = messagesLog().count(row.logged);
        QSignalSpy refused(connection.get(), &SCADAConnection::unitRefused);
        {
            UserPrompt::Script script;
            script.answer(Kind::Question, QStringLiteral("Sync Time?"), int(QMessageBox::Yes));
            window->findChild<QPushButton *>(QStringLiteral("btnSyncTime"))->click();
            ASSERT_TRUE(waitUntil([&] { return !refused.isEmpty(); }, 20000));
        }
        EXPECT_EQ(refused.first().at(0).toInt(), MESSAGE_SET_SYSTEM_TIME);
        const QString text = refused.first().at(1).toString();
        EXPECT_EQ(text, UnitRefusals::clockFailureText());
        EXPECT_TRUE(text.startsWith(QStringLiteral("The unit refused the setting of the unit's clock.")))
            << text.toStdString();
        EXPECT_FALSE(text.contains(QStringLiteral("Nothing was changed"))) << text.toStdString();
        auto *strip = window->findChild<wgtNotification *>();
        ASSERT_NE(strip, nullptr);
        QStringList texts;
        for (QLabel *label : strip->findChildren<QLabel *>())
            texts << label->text().trimmed();
        EXPECT_TRUE(texts.contains(text)) << texts.join(QLatin1Char('|')).toStdString();
        DesktopTest::saveGrab(window, QStringLiteral("clock-change-refused-%1").arg(row.dateStatus ? 1 : 2));
        EXPECT_EQ(messagesLog().count(row.logged), loggedBefore + 1) << messagesLog().right(1500).constData();
        if (row.notLogged) {
            EXPECT_FALSE(messagesLog().contains(row.notLogged));
        }
        EXPECT_EQ(standInCalls(QStringLiteral("hwclock")).size(), row.hwclockCalls);
        delete window.data();
    }
}

// Each change the desktop sends that the unit may refuse is named in the refusal, as the
// unit's own log names it (the words come from the table of sent commands, UnitCommands.h);
// a command without a name is told by its number.
TEST(UnitRefusalWords, EachChangeTheDesktopSendsIsNamed)
{
    const struct {
        int command;
        const char *subject;
        const char *item; // the unit right it needs, named in the refusal
    } cases[] = {
        {MESSAGE_DELETE_GAUGE, "the deletion of a gauge", "Control"},
        {MESSAGE_SET_GAUGE_INFO, "a gauge's settings", "Control"},
        {MESSAGE_SET_GAUGE_COEFFICIENTS, "a gauge's coefficients", "Control"},
        {MESSAGE_SET_GAUGE_ENABLED, "the enabling or disabling of a gauge", "Control"},
        {MESSAGE_REORDER_GAUGE, "the new order of the gauges", "Control"},
        {MESSAGE_DO_CUSTOM_COMMAND, "a gauge command", "Control"},
        {MESSAGE_HXR_GAUGE_SEARCH, "the search for gauges", "Control"},
        {MESSAGE_HXR_AUTO_VOLTAGE, "the automatic line voltage", "Control"},
        {MESSAGE_HXR_CHANGE_ADDRESS, "the change of a gauge's address", "Control"},
        {MESSAGE_CAPTURE_DEBUG_DATA, "the capture of gauge debug data", "Control"},
        {MESSAGE_CLEAR_GAUGE_ERROR_COUNTS, "the clearing of the gauges' error counters", "Control"},
        {MESSAGE_SET_GAUGEDRIVER_LINE_VOLTAGE, "the line voltage", "Control"},
        {MESSAGE_SET_GAUGEDRIVER_CURRENT_LIMIT, "the current limit", "Control"},
        {MESSAGE_SAVE_CONFIGURATION, "the saving of the configuration", "Control"},
        {MESSAGE_SET_TEMPERATURE_STD_MAX, "the temperature limit", "Control"},
        {MESSAGE_SET_SYSTEM_DESCRIPTION, "the unit's description", "Control"},
        {MESSAGE_SET_SYSTEM_PROPERTY, "a system property", "Control"},
        {MESSAGE_SET_JOB, "the change of the job", "UserAdmin"},
        {MESSAGE_DELETE_JOB, "the deletion of a job", "UserAdmin"},
        {MESSAGE_RELOAD_USER_MNEMONICS, "the reload of the user mnemonics", "Control"},
        {MESSAGE_REBOOT, "the reboot of the unit", "UserAdmin"},
        {MESSAGE_HALT, "the halt of the unit", "UserAdmin"},
        {MESSAGE_POWER_CYCLE, "the power cycle of the unit", "UserAdmin"},
        {MESSAGE_RESTART_MODBUS_PROCESS, "the restart of a MODBUS process", "UserAdmin"},
        {MESSAGE_CARD_WRITE_FLASH, "a card flash write", "UserAdmin"},
        {MESSAGE_CARD_ERASE_FLASH_PAGE, "a card flash erase", "UserAdmin"},
        {MESSAGE_A420IN_SET_LINE_POWER, "the switching of the line power", "Control"},
        {MESSAGE_A420IN_SET_SAMPLE_RATE, "the sample rate", "Control"},
        {MESSAGE_DGH_D5251_SET_SAMPLE_RATE, "the sample rate", "Control"},
        {MESSAGE_A420IN_SET_SCALING, "the scaling", "Control"},
        {MESSAGE_DGH_D5251_SET_SCALING, "the scaling", "Control"},
        {MESSAGE_VKDIO_SET_INPUT_SETTINGS, "the input settings", "Control"},
        {MESSAGE_VKDIO_SET_OUTPUT_SETTINGS, "the output settings", "Control"},
        {MESSAGE_VKD_RELAY_SET_SETTINGS, "the relay settings", "Control"},
        {MESSAGE_TARVIX_SET_CONFIG, "the sensor hub's settings", "Control"},
        {MESSAGE_MODBUSMASTER_WRITE_CAL, "a MODBUS slave's calibration", "Control"},
        {MESSAGE_MODBUSMASTER_ADD_SLAVE, "the adding of a MODBUS slave", "Control"},
        {MESSAGE_MODBUSMASTER_REMOVE_SLAVE, "the removal of a MODBUS slave", "Control"},
        {MESSAGE_MODBUSMASTER_SET_SLAVE_SETTINGS, "a MODBUS slave's settings", "Control"},
        {MESSAGE_MODBUSMASTER_RELOAD_SLAVE_TYPES, "the reload of the slave types", "Control"},
        {MESSAGE_MODBUSMASTER_SET_SLAVE_TYPE_CONFIG, "a slave type's change", "UserAdmin"},
        {MESSAGE_MODBUSMASTER_READ_REGISTERS, "a MODBUS request to a slave", "Control"},
        {MESSAGE_SET_SYSTEM_TIME, "the setting of the unit's clock", "UserAdmin"},
        {MESSAGE_SET_NETWORK_SETTINGS, "the network settings", "UserAdmin"},
        {MESASGE_SET_USER_AUTH, "a unit user's rights", "UserAdmin"},
        {MESSAGE_WRITE_REGISTER, "a card register write", "UserAdmin"},
        {MESSAGE_SNMP_SET_STATUS, "the SNMP settings", "UserAdmin"},
        {MESSAGE_SNMP_SET_PASSWORD, "the SNMP passwords", "UserAdmin"},
        {MESSAGE_CONFIG_BACKUP_CREATE, "the configuration backup", "UserAdmin"},
        {MESSAGE_CONFIG_BACKUP_RESTORE, "the restoring of a configuration backup", "UserAdmin"},
        {0x2999, "the change sent as command 0x2999", "Control"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.subject);
        EXPECT_EQ(UnitRefusals::subject(c.command), QLatin1String(c.subject));
        EXPECT_TRUE(UnitRefusals::text(c.command).startsWith(
            QStringLiteral("The unit refused %1. ").arg(QLatin1String(c.subject))));
        // Each text a unit user may get names the right the command needs, and no other.
        const QString words =
            QLatin1String(c.item) == QLatin1String("UserAdmin")
                ? QStringLiteral("\"Administrator account\" (the unit right \"UserAdmin\")")
                : QStringLiteral("\"May change the unit's settings\" (the unit right \"Control\")");
        EXPECT_STREQ(UnitRefusals::neededItem(c.command), c.item);
        for (UnitRefusals::Refused refused :
             {UnitRefusals::Refused::UnitUser, UnitRefusals::Refused::LacksItem,
              UnitRefusals::Refused::HoldsItem}) {
            const QString text = UnitRefusals::text(c.command, refused);
            EXPECT_TRUE(text.contains(words)) << text.toStdString();
            EXPECT_EQ(text.count(QStringLiteral("the unit right")), 1) << text.toStdString();
        }
    }
}

// A unit without users lets anyone in: the window's strip says so.
TEST_F(DesktopUnitRefusals, AUnitWithoutUsersSaysSoInTheWindowsStrip)
{
    startUnit();
    auto *connection = new SCADAConnection(data.path());
    QSignalSpy complete(connection, &SCADAConnection::loginComplete);
    connection->connectToHost(QHostAddress::LocalHost, port);
    QPointer<wgtSCADAConnection> window = new wgtSCADAConnection(connection, nullptr);
    ASSERT_TRUE(waitUntil([&] { return complete.count() == 1; }, 30000));
    EXPECT_TRUE(connection->openWithoutLogin());
    auto *strip = window->findChild<wgtNotification *>();
    ASSERT_NE(strip, nullptr);
    QStringList texts;
    for (QLabel *label : strip->findChildren<QLabel *>())
        texts << label->text().trimmed();
    EXPECT_TRUE(
        texts.contains(QStringLiteral("This unit has no users: anyone who reaches it can change it.")))
        << texts.join(QLatin1Char('|')).toStdString();

    // A change it refuses (a job name that is no plain name) is told as a change it could not make: no
    // unit user was logged in with.
    QSignalSpy refused(connection, &SCADAConnection::unitRefused);
    Message job;
    ASSERT_TRUE(job.construct(MESSAGE_SET_JOB, "S", "../NoSuchJob"));
    LinkRequest::sendBuilt(connection, job);
    ASSERT_TRUE(waitUntil([&] { return !refused.isEmpty(); }, 20000));
    const QString text = refused.first().at(1).toString();
    EXPECT_TRUE(
        text.startsWith(QStringLiteral("The unit refused the change of the job. This unit has no users")))
        << text.toStdString();
    EXPECT_FALSE(text.contains(QStringLiteral("logged in with"))) << text.toStdString();
    delete window.data();
}

} // namespace
