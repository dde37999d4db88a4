// The connected-unit window offscreen against the in-process stand-in unit: the header from
// the unit's information, a refused login asking a new challenge, the System page's buttons,
// one update dialog at a time and one closing sequence for two close reports; the units
// selection and the settings form; a grab() of each under test-artifacts.
#include "DesktopTestEnvironment.h"
#include "FakeUnit.h"
#include "GrabArtifact.h"
#include "RightsOnly.h"
#include "UnitWindowOpen.h"

#include "CardController.h"
#include "DeskHooks.h"
#include "DeskPaths.h"
#include "MainWindow.h"
#include "SCADAConnection.h"
#include "TLCloudEngine.h"
#include "TLKeyStorage.h"
#include "UnitCommands.h"
#include "UnitsCatalogue.h"
#include "UserPrompt.h"
#include "WidgetDialog.h"
#include "dlgSaveLoadConfig.h"
#include "dlgUpdateSoftware.h"
#include "wgtMainSettings.h"
#include "wgtSCADAConnection.h"
#include "wgtSelectUnits.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QSettings>
#include <QtCore/QTimer>
#include <QtTest/QSignalSpy>
#include <QtWidgets/QApplication>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTabWidget>
#include <QtWidgets/QTableWidget>
#include <QtWidgets/QTreeWidget>

#include <gtest/gtest.h>

namespace
{
using DesktopTest::saveGrab;

QString labelText(QWidget *window, const char *name)
{
    auto *label = window->findChild<QLabel *>(QLatin1String(name));
    return label ? label->text() : QStringLiteral("<missing>");
}

TEST(UnitWindowRules, TheLoginNotificationIsChosenByFirmwareSerialAndNewestPackage)
{
    struct Case {
        double firmware;
        int serial;
        double package;
        const char *starts;
    };
    // A firmware of 1.995 is treated like 2.00, while 1.98 is not. The package is compared closely
    // enough for 2.302 to count as newer than 2.30, and an equal 2.30 raises nothing. A package of
    // 9.0 is far newer than 2.01, yet that row expects no text, so a newer package alone does not
    // decide.
    const Case cases[] = {
        {2.00, 100, 0, "The firmware version 2.00"},
        {1.995, 900, 0, "The firmware version 2.00"},
        {2.01, 900, 9.0, ""},
        {1.98, 900, 0, "This unit has a security vulnerability"},
        {2.30, 100, 2.30, ""},
        {2.30, 100, 2.302, "A firmware update is available"},
        {3.32, 982, 3.40, "A firmware update is available"},
        {3.32, 100, 0, ""},
    };
    for (const Case &c : cases) {
        const QString text = wgtSCADAConnection::loginNotificationText(c.firmware, c.serial, c.package);
        // An empty start stands for no notification. It needs its own check, since any text starts
        // with the empty string and startsWith() would pass.
        if (*c.starts)
            EXPECT_TRUE(text.startsWith(QLatin1String(c.starts))) << c.firmware << " " << c.serial;
        else
            EXPECT_TRUE(text.isEmpty()) << c.firmware << " " << c.serial << " " << text.toStdString();
    }
}

TEST(UnitWindowRules, TheBackupFolderUsesTheUnitsNamesOnlyWhenTheyArePlainNames)
{
    struct Case {
        const char *serial;
        const char *job;
        const char *folder;
        bool usable;
    };
    // One bad name spoils the pair: the result is then the bare root, even where the other name is
    // good. Refused are an empty serial, a name of two dots, and either kind of slash, since such
    // names could lead out of the unit's own folder.
    const Case cases[] = {
        {"1234", "Default", "/d/SN_1234/Default", true},
        {"1234", "..", "/d", false},
        {"../x", "Default", "/d", false},
        {"12\\34", "Default", "/d", false},
        {"1234", "a/b", "/d", false},
        {"", "Default", "/d", false},
    };
    for (const Case &c : cases) {
        // Starts as the opposite of what is expected, so a function that never writes the flag
        // fails the check below.
        bool usable = !c.usable;
        EXPECT_EQ(wgtSCADAConnection::configBackupFolder(QStringLiteral("/d"), QString::fromLatin1(c.serial),
                                                         QString::fromLatin1(c.job), &usable),
                  QString::fromLatin1(c.folder))
            << c.serial << " " << c.job;
        EXPECT_EQ(usable, c.usable);
    }
}

class UnitWindow : public ::testing::Test
{
protected:
    void SetUp() override
    {
        main = std::make_unique<MainWindow>(StartOptions{});
        // As the start screen does before it connects: a Disconnect of an earlier test set it.
        DeskHooks::setClosing(false);
        window = DesktopTest::openUnitWindow(unit, main.get(), QStringLiteral("unit-window"));
        // A fatal failure here makes the test framework skip the test body, so the tests may use
        // the window unchecked; TearDown still runs.
        ASSERT_NE(window, nullptr);
    }
    void TearDown() override
    {
        // Null once the window has ended itself, and deleting null does nothing. A window still
        // there goes before the main window that shows it.
        delete window.data();
        main.reset();
    }

    FakeUnit unit;
    std::unique_ptr<MainWindow> main;
    QPointer<wgtSCADAConnection> window;
};

TEST_F(UnitWindow, TheHeaderShowsTheUnitAndARefusedLoginAsksForANewChallenge)
{
    unit.send(MESSAGE_GET_SYSTEM_INFO, "iSSS", 7, "1234", "v3.32", "Rig 7 north");
    unit.send(MESSAGE_GET_JOB, "S", "Default");
    // The job is sent last and messages arrive in order over one connection, so once its label is
    // right the system information has been handled as well.
    ASSERT_TRUE(waitUntil([&] { return labelText(window, "lblJob") == QLatin1String("Job: Default"); }));
    EXPECT_EQ(labelText(window, "lblSN"), QStringLiteral("SN: 1234"));
    EXPECT_EQ(labelText(window, "lblVersion"), QStringLiteral("Ver: v3.32"));
    EXPECT_EQ(labelText(window, "lblComments"), QStringLiteral("Description: Rig 7 north"));
    EXPECT_EQ(labelText(window, "lblSID"), QStringLiteral("SID: 7"));

    // A description with markup is shown as the unit wrote it.
    unit.send(MESSAGE_GET_SYSTEM_INFO, "iSSS", 7, "1234", "v3.32", "<b>Rig</b> <img src=x>");
    ASSERT_TRUE(waitUntil([&] { return labelText(window, "lblComments").contains(QLatin1String("<img")); }));
    EXPECT_EQ(window->findChild<QLabel *>(QStringLiteral("lblComments"))->textFormat(), Qt::PlainText);
    unit.send(MESSAGE_GET_SYSTEM_INFO, "iSSS", 7, "1234", "v3.32", "Rig 7 north");

    // A response of 0 refuses the login. The window has to answer by itself with message 0x1010,
    // which carries no parameters.
    unit.send(MESSAGE_LOGIN_RESPONSE, "c", 0);
    ASSERT_TRUE(unit.waitFor(0x1010));
    EXPECT_EQ(unit.last(0x1010)->parameterCount(), 0);

    main->resize(1280, 1024);
    main->show();
    settle(50);
    saveGrab(main.get(), QStringLiteral("unit-window"));
}

TEST_F(UnitWindow, ANewerLocalPackageRaisesTheUpdateNotificationAtLogin)
{
    const QString folder = main->applicationDataLocation() + QStringLiteral("/SoftwareUpdates");
    QDir().mkpath(folder);
    // An empty file is enough, so the version 3.40 can come only from its name. It is made before
    // the unit sends anything, so that it is there whenever the window looks.
    QFile package(folder + QStringLiteral("/SystemUpdate_v3.40.pkg"));
    ASSERT_TRUE(package.open(QIODevice::WriteOnly));
    package.close();
    unit.send(MESSAGE_VERSION, "SS", "p3.32", "v3.32");
    ASSERT_TRUE(unit.waitFor(MESSAGE_CHECK_LOGIN_REQUIRED));
    // Serial 100 on 3.32 gets no notification when there is no package, as the rule's table shows,
    // so the text awaited below proves that the file was found.
    unit.send(MESSAGE_GET_SYSTEM_INFO, "iSSS", 7, "100", "v3.32", "Rig 7 north");
    unit.send(MESSAGE_CHECK_LOGIN_REQUIRED, "c", 0);
    auto shown = [&] {
        for (QLabel *label : window->findChildren<QLabel *>())
            if (label->text().contains(QLatin1String("A firmware update is available for this unit.")))
                return true;
        return false;
    };
    EXPECT_TRUE(waitUntil(shown, 5000));
    main->resize(1280, 1024);
    main->show();
    settle(50);
    saveGrab(main.get(), QStringLiteral("unit-window-update-notification"));
}

TEST_F(UnitWindow, AnUnusableUnitVersionAsksForAnUpdateAndTheWindowStays)
{
    UserPrompt::Script script;
    unit.send(MESSAGE_VERSION, "SS", "p3.32", "v");
    ASSERT_TRUE(unit.waitFor(MESSAGE_CHECK_LOGIN_REQUIRED));
    unit.send(MESSAGE_CHECK_LOGIN_REQUIRED, "c", 0);
    ASSERT_TRUE(waitUntil([&] { return script.asked(UserPrompt::Kind::Critical).size() == 1; }));
    EXPECT_EQ(script.asked(UserPrompt::Kind::Critical).first().title,
              QStringLiteral("Incorrect Strovik Lite Software Version"));
    // Time for a close posted behind the box to take effect; without it the window could look
    // alive only because its deletion was still waiting.
    settle(50);
    EXPECT_FALSE(window.isNull());
}

TEST_F(UnitWindow, TheSystemPageOffersItsCommandsAndKeepsOneUpdateDialog)
{
    auto *tabs = window->findChild<QTabWidget *>(QStringLiteral("tabs"));
    ASSERT_NE(tabs, nullptr);
    EXPECT_EQ(tabs->tabText(tabs->currentIndex()), QStringLiteral("Gauges"));
    EXPECT_GE(tabs->indexOf(window->findChild<QWidget *>(QStringLiteral("tabSystem"))), 0);
    for (const char *name : {"btnSyncTime", "btnQuit", "btnReboot", "btnHalt"})
        EXPECT_FALSE(window->findChild<QPushButton *>(QLatin1String(name))->isHidden()) << name;
    EXPECT_TRUE(window->findChild<QPushButton *>(QStringLiteral("btnPowerCycle"))->isHidden());
    EXPECT_EQ(window->findChild<QPushButton *>(QStringLiteral("btnConfig"))->text(),
              QStringLiteral("Save/load config"));
    for (const char *name : {"btnDisconnect", "btnSetDescription", "btnConfig", "btnUploadTest"})
        EXPECT_NE(window->findChild<QPushButton *>(QLatin1String(name)), nullptr) << name;

    auto *update = window->findChild<QPushButton *>(QStringLiteral("btnUploadTest"));
    update->click();
    update->click();
    settle(20);
    EXPECT_EQ(window->findChildren<dlgUpdateSoftware *>().size(), 1);
    EXPECT_TRUE(window->updateDialog()->isVisible());
    window->updateDialog()->close();
}

TEST_F(UnitWindow, TwoCloseReportsRunOneClosingSequenceAndTheWindowEndsTheConnection)
{
    QPointer<SCADAConnection> connection = window->connection();
    QSignalSpy closed(connection.data(), &SCADAConnection::connectionClosed);
    // The Disconnect button closes the link; the socket then reports its end as well.
    window->findChild<QPushButton *>(QStringLiteral("btnDisconnect"))->click();
    // Gives the second report of the end; the closing must not run again on a window already on
    // its way out.
    unit.close();
    ASSERT_TRUE(waitUntil([&] { return window.isNull(); }, 5000));
    EXPECT_EQ(main->connectionWindow(), nullptr);
    ASSERT_TRUE(waitUntil([&] { return connection.isNull(); }, 5000));
    // The spy keeps its own record, so it can be read after the connection is gone. Both reports
    // may be counted; only the closing is limited to one.
    EXPECT_GE(closed.count(), 1);
}

TEST_F(UnitWindow, ALinkEndingUnderAnOpenBoxClosesItAndTheWindowGoesOnlyAfterItsLoopReturned)
{
    // A quit that an earlier test asked for ends every later dialog loop at once; the
    // application loop clears it when it starts and ends.
    QTimer::singleShot(0, qApp, [] { QCoreApplication::exit(0); });
    QCoreApplication::exec();
    QPointer<SCADAConnection> connection = window->connection();
    // Cards with panels of their own, so that the link's end has controllers to retire.
    unit.send(MESSAGE_GET_CARD_LIST, "A", std::vector<qint32>{0x0B01, 0x00FFFB01});
    // Both cards must exist before the link ends, as one of them is watched below.
    ASSERT_TRUE(waitUntil([&] { return connection->cards().size() == 2; }));
    QPointer<CardController> card = connection->cards().first();
    // Filled in at the moment the box finishes, because by the time the test can look again the
    // window and its cards may be gone.
    bool windowAliveWhenBoxClosed = false;
    bool cardAliveWhenBoxClosed = false;
    bool boxSeen = false;
    // Inside the box's own loop: the unit ends the link.
    QTimer watch;
    // The prompt blocks in a loop of its own, but timers still fire there, so this one finds the
    // box from inside. It acts once: boxSeen is set before the link is ended.
    QObject::connect(&watch, &QTimer::timeout, [&] {
        auto *box = window ? window->findChild<QMessageBox *>(QStringLiteral("promptBox")) : nullptr;
        if (!box || !box->isVisible() || boxSeen)
            return;
        boxSeen = true;
        // finished() is emitted while the box's loop has yet to return to the code that opened it.
        // A window or card deleted by then would leave that code running on freed objects.
        QObject::connect(box, &QDialog::finished, [&] {
            windowAliveWhenBoxClosed = !window.isNull();
            cardAliveWhenBoxClosed = !card.isNull();
        });
        unit.close();
    });
    watch.start(5);
    // Posted, since click() returns only after the box is closed; the window as context drops the
    // call should the window go first.
    QTimer::singleShot(0, window.data(),
                       [&] { window->findChild<QPushButton *>(QStringLiteral("btnSyncTime"))->click(); });
    ASSERT_TRUE(waitUntil([&] { return window.isNull(); }, 10000))
        << "box seen " << boxSeen << ", link open " << (connection && connection->isOpen) << ", modal "
        << (QApplication::activeModalWidget() ? qPrintable(QApplication::activeModalWidget()->objectName())
                                              : "none")
        << ", script " << (UserPrompt::activeScript() != nullptr);
    EXPECT_TRUE(boxSeen);
    EXPECT_TRUE(windowAliveWhenBoxClosed);
    EXPECT_TRUE(cardAliveWhenBoxClosed);
    EXPECT_TRUE(waitUntil([&] { return card.isNull() && connection.isNull(); }, 5000));
    EXPECT_EQ(main->connectionWindow(), nullptr);
}

TEST(UnitsSelection, ListsSelectableClassesAndAChoiceRewritesTheClassFileOnce)
{
    // The catalogue is shared by the whole process, so a choice made by an earlier test is wiped
    // out first.
    clearUnitsCatalogue();
    createDefaultUnitsConversions();
    MainWindow main{StartOptions{}};
    const QString classFile = main.applicationDataLocation() + QStringLiteral("/unitsClasses.xml");
    QFile::remove(classFile);
    QSignalSpy changed(&main, &MainWindow::unitsConversionChanged);

    wgtSelectUnits form(nullptr);
    QTableWidget *table = form.table();
    QStringList classes;
    for (int row = 0; row < table->rowCount(); ++row)
        classes << table->item(row, 0)->text();
    EXPECT_EQ(classes, (QStringList{"Current", "DiskSpace", "MemoryFree", "Pressure", "Temperature",
                                    "Vibration", "Voltage"}));
    auto comboOf = [&](const QString &name) {
        return static_cast<QComboBox *>(table->cellWidget(int(classes.indexOf(name)), 1));
    };
    EXPECT_EQ(comboOf(QStringLiteral("Pressure"))->currentText(), QStringLiteral("psi"));
    EXPECT_EQ(comboOf(QStringLiteral("Temperature"))->currentText(), QStringLiteral("degF"));
    EXPECT_EQ(comboOf(QStringLiteral("DiskSpace"))->count(), 3);
    // Filling the table saved nothing and announced nothing.
    EXPECT_FALSE(QFile::exists(classFile));
    EXPECT_EQ(changed.count(), 0);
    form.resize(400, 479);
    form.show();
    saveGrab(&form, QStringLiteral("units-selection"));

    QComboBox *pressure = comboOf(QStringLiteral("Pressure"));
    // The combo box shows the short name kPa, while the signal, the catalogue and the file carry
    // the full Pressure.kPa.
    pressure->setCurrentIndex(pressure->findText(QStringLiteral("kPa")));
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed.first().first().toString(), QStringLiteral("Pressure.kPa"));
    EXPECT_EQ(findUnitsClass(QStringLiteral("Pressure")).currentConversion.name,
              QStringLiteral("Pressure.kPa"));
    QFile file(classFile);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_TRUE(file.readAll().contains("Pressure.kPa"));

    // Choosing the current conversion again changes nothing.
    emit pressure->currentIndexChanged(pressure->currentIndex());
    // A combo box stays silent when its index is set to the same value, which is why the signal is
    // emitted by hand; the slot itself has to see that nothing changed.
    EXPECT_EQ(changed.count(), 1);

    // Done closes the form; the settings window hides it.
    QSignalSpy closed(&form, &wgtSelectUnits::closed);
    form.findChild<QPushButton *>(QStringLiteral("btnDone"))->click();
    EXPECT_EQ(closed.count(), 1);
    EXPECT_FALSE(form.isVisible());
}

TEST(GlobalSettings, ShowsTheTwoPagesAndNoCloseButtonOfItsOwn)
{
    clearUnitsCatalogue();
    createDefaultUnitsConversions();
    MainWindow main{StartOptions{}};
    wgtMainSettings settings(nullptr);
    QTabWidget *tabs = settings.tabWidget();
    ASSERT_EQ(tabs->count(), 2);
    EXPECT_EQ(tabs->tabText(0), QStringLiteral("Units selections"));
    EXPECT_EQ(tabs->tabText(1), QStringLiteral("User's digital identity"));
    EXPECT_EQ(tabs->currentIndex(), 0);
    settings.resize(512, 438);
    settings.show();
    // Asked after show(): before it isVisible() is false for every child, and the check would
    // prove nothing.
    EXPECT_FALSE(settings.findChild<QPushButton *>(QStringLiteral("btnCloseSettings"))->isVisible());
    EXPECT_FALSE(settings.findChild<QPushButton *>(QStringLiteral("btnDone"))->isVisible());
    saveGrab(&settings, QStringLiteral("global-settings"));
}

TEST(GlobalSettings, ChoosingAnIdentityKeepsTheWindowOpenAndLeavesTheStoredChoice)
{
    // A user identity made by the seeding tool, in this test run's home.
    QProcess seed;
    seed.start(QCoreApplication::applicationDirPath() + QStringLiteral("/../bin/gaugedesk-seed-identity"),
               {QStringLiteral("--name"), QStringLiteral("Field One"), QStringLiteral("--company"),
                QStringLiteral("Nordal"), QStringLiteral("--group"), QStringLiteral("Crew"),
                QStringLiteral("--permission"), QStringLiteral("control")});
    ASSERT_TRUE(seed.waitForFinished(30000));
    ASSERT_EQ(seed.exitCode(), 0) << seed.readAllStandardError().constData();
    const QString md5 = QString::fromLatin1(seed.readAllStandardOutput().trimmed());
    // A QSettings made without arguments takes its place from the application names, so these are
    // set before the stored key is read below.
    DeskPaths::setApplicationNames();
    // The identity and the stored choice come back however the test ends: a later main window
    // would otherwise ask for an identity at its start.
    struct Restore {
        TLIdentity identity = TLCloudEngine::engine().identity();
        QVariant storedKey = QSettings().value(QStringLiteral("currentUserPublicKey"));
        // Declared ahead of the main window and the dialog, the object is destroyed after them, so
        // a key they store while closing does not outlast the old one. An ASSERT that leaves the
        // test early runs it too.
        ~Restore()
        {
            QSettings().setValue(QStringLiteral("currentUserPublicKey"), storedKey);
            TLCloudEngine::engine().setIdentity(identity);
        }
    } restore;
    // The identity was written by another process, so the store is read again; without that the
    // list would lack it if the store was loaded before.
    TLKeyStorage::keyStorage().setFolder(QString());
    TLKeyStorage::keyStorage().loadIdentities();
    TLKeyStorage::keyStorage().loadSignPairs();

    clearUnitsCatalogue();
    createDefaultUnitsConversions();
    // The main window starts under the environment's stored identity (with none it would ask at start).
    MainWindow main{StartOptions{}};
    // A marker no selection would produce: it shows at the end whether anything wrote the key.
    QSettings().setValue(QStringLiteral("currentUserPublicKey"), QStringLiteral("stored-before"));
    auto *settings = new wgtMainSettings(nullptr);
    WidgetDialog dialog(nullptr, QStringLiteral("Global Settings"), settings, 400, 450);
    dialog.show();
    settings->tabWidget()->setCurrentIndex(1);
    auto *list = settings->findChild<QTreeWidget *>(QStringLiteral("treeWidget"));
    ASSERT_NE(list, nullptr);
    // The test environment's own identity is listed too; the seeded one is found by its texts.
    QTreeWidgetItem *seeded = nullptr;
    for (int i = 0; i < list->topLevelItemCount(); ++i) {
        if (list->topLevelItem(i)->text(0).startsWith(QLatin1String("Field One : Nordal : Crew")))
            seeded = list->topLevelItem(i);
    }
    ASSERT_NE(seeded, nullptr);
    list->setCurrentItem(seeded);
    settle(50);
    // The dialog is as wide as the identity page needs, whatever minimum it was given.
    EXPECT_GE(dialog.width(), settings->minimumSizeHint().width());
    saveGrab(&dialog, QStringLiteral("global-settings-identity"));

    settings->findChild<QPushButton *>(QStringLiteral("btnSelect"))->click();
    EXPECT_EQ(TLCloudEngine::engine().identity().md5(), md5);
    EXPECT_TRUE(dialog.isVisible());
    dialog.close();
    // Read after the dialog has closed, so a save made on closing would be caught too.
    EXPECT_EQ(QSettings().value(QStringLiteral("currentUserPublicKey")).toString(),
              QStringLiteral("stored-before"));
}
} // namespace

namespace
{
using DesktopTest::RightsOnly;

TEST(UnitWindowRights, ControlAndSystemRightsDecideWhatTheWindowAndTheBackupDialogOffer)
{
    MainWindow main{StartOptions{}};
    struct Case {
        QStringList rights;
        bool systemPage;
        const char *configCaption;
        bool load;
        const char *backupTitle;
    };
    // The two rights act apart: viewSystemTab brings the System page, control brings loading to
    // the unit window's caption and to the backup dialog. The dialog's title changes only when
    // loading is taken away.
    const Case cases[] = {
        {{"viewSystemTab", "control"}, true, "Save/load config", true, "Dialog"},
        {{"viewSystemTab"}, true, "Save config", false, "Save Configuration"},
        {{"control"}, false, "Save/load config", true, "Dialog"},
        {{}, false, "Save config", false, "Save Configuration"},
    };
    for (const Case &c : cases) {
        // Made before both windows and destroyed after them, so the rights of the row hold for the
        // whole life of each.
        RightsOnly rights(c.rights);
        SCOPED_TRACE(c.rights.join(QLatin1Char(',')).toStdString());
        wgtSCADAConnection window(nullptr, nullptr);
        auto *tabs = window.findChild<QTabWidget *>(QStringLiteral("tabs"));
        bool systemShown = false;
        for (int i = 0; i < tabs->count(); ++i)
            systemShown = systemShown || tabs->tabText(i) == QLatin1String("System");
        EXPECT_EQ(systemShown, c.systemPage);
        EXPECT_EQ(window.findChild<QPushButton *>(QStringLiteral("btnConfig"))->text(),
                  QLatin1String(c.configCaption));

        dlgSaveLoadConfig backup(nullptr, DesktopTest::home(), nullptr);
        // The dialog is never shown; isVisibleTo() tells whether the button would appear if it
        // were.
        EXPECT_EQ(backup.findChild<QPushButton *>(QStringLiteral("btnLoad"))->isVisibleTo(&backup), c.load);
        EXPECT_EQ(backup.windowTitle(), QLatin1String(c.backupTitle));
    }
}
} // namespace
