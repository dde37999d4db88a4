/*
 * Drives the start screen inside a real MainWindow and checks the device list, connecting, and how
 * the display follows the identity in use. The fixture builds a window with an empty list, the
 * tests type into its fields and click its buttons, and UserPrompt::Script supplies answers and
 * records the prompts shown. Network results and identity changes arrive through the event loop,
 * so those checks poll with waitUntil. The cloud engine and the key store outlive a single window,
 * so tests that change the identity put the earlier one back before they end. The last test checks
 * the connection status dialog by itself.
 */
#include "DesktopTestEnvironment.h"
#include "DeviceListFile.h"
#include "GrabArtifact.h"
#include "IdentityAuthorization.h"
#include "LinkConstants.h"
#include "MainWindow.h"
#include "RightsOnly.h"
#include "SCADAConnection.h"
#include "SeedAuthority.h"
#include "StartupIdentity.h"
#include "TLKey.h"
#include "TLKeyStorage.h"
#include "UserPrompt.h"
#include "dlgConnectionStatus.h"
#include "wgtMainScreen.h"

#include <gtest/gtest.h>

#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtNetwork/QTcpServer>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTreeWidget>

namespace
{
// Polls done() about every 20 ms until it holds or timeoutMs has passed. The condition is tested
// before the clock, so one that already holds returns true without waiting. QTest::qWait keeps the
// event loop running in between, and without that the sockets, timers and queued updates being
// waited for would not progress.
bool waitUntil(const std::function<bool()> &done, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > timeoutMs)
            return false;
        QTest::qWait(20);
    }
    return true;
}

// Gives each test a ready window whose device list is empty, whatever an earlier test wrote to
// disk. A test may destroy the window itself by resetting main, but must not touch screen or host
// after that.
class StartScreen : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The list file is removed from the working directory before the window is built. The copy
        // in the data folder has to wait, because its path comes from the window.
        QFile::remove(QStringLiteral("default.dl"));
        main = std::make_unique<MainWindow>(StartOptions{});
        // The ASSERTs stop the set-up here, and GoogleTest then skips the test body, so tests can
        // use screen without checking it again.
        ASSERT_TRUE(main->isReady());
        QFile::remove(main->applicationDataLocation() + QStringLiteral("/default.dl"));
        screen = qobject_cast<wgtMainScreen *>(main->mainScreen());
        ASSERT_NE(screen, nullptr);
        // Deleting the files does not empty a list already in memory. The list and the tree are
        // separate, so the tree is rebuilt after the clear to match.
        screen->clearDeviceList();
        screen->rebuildTree();
        host = screen->findChild<QLineEdit *>(QStringLiteral("txtDevice"));
    }
    // Destroys the window while the application still runs. If the test has already reset main,
    // this does nothing.
    void TearDown() override { main.reset(); }
    // Looks the button up by object name and uses the result unchecked, so the name must be that
    // of an existing button. The click runs synchronously, and direct effects such as a refusal
    // prompt can be checked on the next line.
    void click(const char *name) { screen->findChild<QPushButton *>(QLatin1String(name))->click(); }

    // The fixture owns the window through this pointer. The two raw pointers below are borrowed
    // from it and are set again for each test.
    std::unique_ptr<MainWindow> main;
    wgtMainScreen *screen = nullptr;
    QLineEdit *host = nullptr;
};
} // namespace

TEST_F(StartScreen, AddDeviceKeepsTheNumericHostAndPortAndRefusesAKnownAddress)
{
    UserPrompt::Script script;
    // The surrounding blanks are deliberate, as the stored address is expected without them.
    host->setText(QStringLiteral(" 10.1.2.3:2000 "));
    click("btnAddDevice");
    host->setText(QStringLiteral("10.1.2.4"));
    click("btnAddDevice");
    // Repeats the address just added. Three clicks must therefore give two entries and one
    // Critical prompt.
    host->setText(QStringLiteral("10.1.2.4"));
    click("btnAddDevice");
    ASSERT_EQ(screen->deviceList().size(), 2);
    EXPECT_EQ(screen->deviceList()[0]->address, QStringLiteral("10.1.2.3:2000"));
    EXPECT_EQ(screen->deviceList()[0]->host, QStringLiteral("10.1.2.3"));
    EXPECT_EQ(screen->deviceList()[0]->port, 2000);
    // The second entry was typed without a port and so gets the default link port, while the first
    // keeps the 2000 from its text.
    EXPECT_EQ(screen->deviceList()[1]->port, LinkConstants::linkPort());
    EXPECT_TRUE(screen->deviceList()[1]->poll);
    ASSERT_EQ(script.asked(UserPrompt::Kind::Critical).size(), 1);
    EXPECT_EQ(script.asked().first().title, QStringLiteral("Device Already In List"));
    EXPECT_EQ(screen->tree()->topLevelItem(0)->text(0), QStringLiteral("Yes"));
    EXPECT_TRUE(screen->isModified());

    // Closing writes the list to the configured file in the application data folder.
    const QString path = main->applicationDataLocation() + QStringLiteral("/default.dl");
    // Destroying the window is what triggers the write, so the path had to be taken from it
    // beforehand. TearDown then finds main already empty.
    main.reset();
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_TRUE(file.readAll().contains("<address>10.1.2.3:2000</address>"));
}

TEST_F(StartScreen, SerialAndBadPortsAreRefusedBeforeAnyAttempt)
{
    // The cases are a serial device, port 0, a port above the 16-bit limit of 65535, a port that
    // is not a number, and a negative one.
    for (const char *text :
         {"serial:/dev/ttyS0", "10.0.0.1:0", "10.0.0.1:70000", "10.0.0.1:abc", "10.0.0.1:-5"}) {
        // A new script for each text starts the prompt count from zero, so exactly one Critical
        // prompt is expected per round.
        UserPrompt::Script script;
        host->setText(QLatin1String(text));
        click("btnConnect");
        ASSERT_EQ(script.asked(UserPrompt::Kind::Critical).size(), 1) << text;
        // With neither a connection nor a status window, the refusal is known to come before any
        // socket work.
        EXPECT_EQ(screen->connection(), nullptr) << text;
        EXPECT_EQ(screen->statusWindow(), nullptr) << text;
    }
}

TEST_F(StartScreen, AFailedLookupSaysSoWithoutAnAttempt)
{
    UserPrompt::Script script;
    // The .invalid top-level domain is reserved and does not resolve, so the failure does not
    // depend on a particular network.
    host->setText(QStringLiteral("no-such-unit.invalid"));
    click("btnConnect");
    // The lookup answers later through the event loop. The limit is generous because a resolver
    // may take many seconds to give up.
    ASSERT_TRUE(waitUntil([&] { return !script.asked().isEmpty(); }, 20000));
    EXPECT_EQ(script.asked().first().title, QStringLiteral("Host Lookup Failed"));
    EXPECT_TRUE(script.asked().first().text.startsWith(QStringLiteral("Host Lookup failed: ")));
    EXPECT_EQ(screen->statusWindow(), nullptr);
}

TEST_F(StartScreen, ARefusedConnectIsRetriedUntilTheUnitListens)
{
    // A free port nobody listens on yet.
    QTcpServer probe;
    // Port 0 lets the system pick a free port. Closing the probe leaves that port without a
    // listener, so the first attempts are refused, and the server below can then open on the same
    // number.
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
    const quint16 port = probe.serverPort();
    probe.close();

    host->setText(QStringLiteral("127.0.0.1:%1").arg(port));
    click("btnConnect");
    ASSERT_NE(screen->statusWindow(), nullptr);
    // Both labels belong to the status window and are read only while it is up. Once the
    // connection succeeds, statusWindow() is null and these pointers must not be used.
    auto *address = screen->statusWindow()->findChild<QLabel *>(QStringLiteral("lblAddress"));
    auto *attempt = screen->statusWindow()->findChild<QLabel *>(QStringLiteral("lblAttempt"));
    EXPECT_EQ(address->text(), QStringLiteral("Connecting to 127.0.0.1:%1...").arg(port));
    // isVisibleTo asks whether the label would show if its window did, so the check does not
    // depend on the window being on screen. The label appears with the first result.
    ASSERT_TRUE(waitUntil([&] { return attempt->isVisibleTo(screen->statusWindow()); }, 5000));
    EXPECT_EQ(attempt->text(), QStringLiteral("Last result: connection refused"));
    // The host is remembered although no attempt has succeeded yet.
    EXPECT_EQ(main->lastHost(), QStringLiteral("127.0.0.1:%1").arg(port));

    QTcpServer unit;
    ASSERT_TRUE(unit.listen(QHostAddress::LocalHost, port));
    // No further click is made here. The pending retry has to find the new listener by itself, and
    // success replaces the start screen with the unit window.
    ASSERT_TRUE(waitUntil([&] { return main->connectionWindow() != nullptr; }, 10000));
    EXPECT_EQ(screen->statusWindow(), nullptr);
    EXPECT_EQ(screen->connection(), nullptr); // the unit window owns it now
    EXPECT_FALSE(main->connectionWindow()->isHidden());
    EXPECT_TRUE(screen->isHidden());
}

// Rights follow the identity in use: the gated buttons and the line naming the identity change
// when the identity changes, and a click that the old state let through is refused.
TEST_F(StartScreen, RightsAndTheIdentityLineFollowTheIdentityInUse)
{
    UserPrompt::Script script;
    auto *manage = screen->findChild<QPushButton *>(QStringLiteral("btnManageCertificates"));
    auto *manageData = screen->findChild<QPushButton *>(QStringLiteral("btnManageData"));
    auto *line = screen->findChild<QLabel *>(QStringLiteral("lblIdentityInUse"));
    ASSERT_TRUE(manage && manageData && line);
    {
        // While this object lives, the identity in use has just the listed rights. The nested one
        // below takes over in turn, and once the outer scope ends the test expects the original
        // identity to be back.
        DesktopTest::RightsOnly admin({QStringLiteral("authorizeUsers"), QStringLiteral("viewData")});
        ASSERT_TRUE(waitUntil([&] { return !manage->isHidden(); }, 5000));
        EXPECT_FALSE(manageData->isHidden());
        EXPECT_EQ(line->text(), QStringLiteral("Identity in use: Limited : Nordal : Crew (READY)"));
        {
            DesktopTest::RightsOnly plain({QStringLiteral("downloadData")});
            ASSERT_TRUE(waitUntil([&] { return manage->isHidden(); }, 5000));
            EXPECT_TRUE(manageData->isHidden());
            // Calls the slot directly because the button is hidden by now. This shows that the
            // slot checks the right itself and does not rely on the button being out of reach.
            screen->on_btnManageCertificates_clicked();
            ASSERT_EQ(script.asked(UserPrompt::Kind::Critical).size(), 1);
            EXPECT_EQ(script.asked(UserPrompt::Kind::Critical).first().title,
                      QStringLiteral("No Permission"));
        }
        // A request made on this computer, signed by nobody trusted: no rights, and why.
        TLIdentity pending =
            TLIdentity::create(TLIdentity::User, QStringLiteral("/newIdentities/7"), QStringLiteral("Pat"),
                               QStringLiteral("Nordal"), QStringLiteral("Crew"), {}, {}, {}, false, {});
        // The request claims the very right that shows the button. Its signature comes from a key
        // generated on the spot, so the claim must count for nothing and the button must stay
        // hidden.
        pending.permissions().addChildPermission(QStringLiteral("authorizeUsers"), QString());
        ASSERT_TRUE(pending.sign(TLKey_Private::generate()));
        TLCloudEngine::engine().setIdentity(pending);
        // The prefix is compared because the line may go on after the reason. The actual text is
        // printed if the wait runs out.
        EXPECT_TRUE(waitUntil(
            [&] {
                return line->text().startsWith(
                    QStringLiteral("Identity in use: Pat : Nordal : Crew (PENDING): no "
                                   "trusted authority has authorized it yet"));
            },
            5000))
            << line->text().toStdString();
        EXPECT_TRUE(manage->isHidden());
        screen->resize(900, 600);
        DesktopTest::saveGrab(screen, QStringLiteral("start-screen-pending-identity"));
    }
    // Waits for the original identity to show again, which proves that the temporary ones left
    // nothing behind.
    ASSERT_TRUE(waitUntil(
        [&] { return line->text().startsWith(QStringLiteral("Identity in use: Test Engineer")); }, 5000));
}

// A device list file cut short is adopted only when the user agrees, and the list it replaces is
// kept as a backup that loads whole.
TEST_F(StartScreen, ADamagedDeviceListIsAdoptedOnlyWhenAskedAndTheReplacedListIsKept)
{
    using UserPrompt::Kind;
    // Fills the current list so that a load has something to replace, and marks it changed, which
    // brings up the "Lose Changes?" question later.
    for (const char *address : {"10.1.2.3", "10.1.2.4", "10.1.2.5"}) {
        host->setText(QLatin1String(address));
        click("btnAddDevice");
    }
    DeviceList three;
    for (const char *address : {"10.9.0.1", "10.9.0.2", "10.9.0.3"}) {
        auto *entry = new DeviceListEntry;
        entry->address = entry->host = QLatin1String(address);
        three.append(entry);
    }
    // The list holds plain pointers, so it is serialized before qDeleteAll frees the entries.
    const QByteArray whole = DeviceListFile::serialize(three);
    qDeleteAll(three);
    const QString cut = DesktopTest::freshFolder(QStringLiteral("damaged-list")) + QStringLiteral("/cut.dl");
    QFile file(cut);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // Adding 4 to the position keeps the first four characters of the second address. The first
    // entry stays whole, the second breaks off inside its address, and the third is missing
    // altogether, so it cannot be counted in the message.
    file.write(whole.left(whole.indexOf("10.9.0.2") + 4)); // the second entry cut in its address
    file.close();

    // Reduces a list to its addresses in order, so that two lists can be compared by content and
    // not by entry pointer.
    const auto addresses = [](const DeviceList &list) {
        QStringList texts;
        for (const DeviceListEntry *entry : list)
            texts << entry->address;
        return texts;
    };
    const QStringList mine{QStringLiteral("10.1.2.3"), QStringLiteral("10.1.2.4"),
                           QStringLiteral("10.1.2.5")};
    {
        UserPrompt::Script script;
        script.answer(Kind::Question, QStringLiteral("Lose Changes?"), int(QMessageBox::Yes));
        script.answer(Kind::OpenFile, QString(), cut);
        click("btnLoadDevices"); // the damage question gets No
        // Two questions are expected, first about losing changes and then about the damage.
        // Refusing the second must leave the list as it was, although the first was answered with
        // Yes.
        ASSERT_EQ(script.asked(Kind::Question).size(), 2);
        EXPECT_EQ(script.asked(Kind::Question).last().title, QStringLiteral("Device List Damaged"));
        EXPECT_EQ(addresses(screen->deviceList()), mine);
    }
    UserPrompt::Script script;
    script.answer(Kind::Question, QStringLiteral("Lose Changes?"), int(QMessageBox::Yes));
    script.answer(Kind::OpenFile, QString(), cut);
    // This time the damage question is answered with Yes, which is the one difference from the
    // round before.
    script.answer(Kind::Question, QStringLiteral("Device List Damaged"), int(QMessageBox::Yes));
    click("btnLoadDevices");
    // The entries up to the damage; the one cut short is left out and counted.
    ASSERT_EQ(screen->deviceList().size(), 1);
    EXPECT_EQ(screen->deviceList().first()->address, QStringLiteral("10.9.0.1"));
    const QString asked = script.asked(Kind::Question).last().text;
    EXPECT_TRUE(asked.contains(QStringLiteral("1 entry cut off by the damage was left out")))
        << asked.toStdString();
    // The damaged file's copy lies in the program's data folder, not beside the chosen file.
    EXPECT_TRUE(asked.contains(main->applicationDataLocation() + QStringLiteral("/devices/cut.dl.corrupt")));
    EXPECT_FALSE(QFileInfo::exists(cut + QStringLiteral(".corrupt")));
    EXPECT_TRUE(asked.contains(QStringLiteral("The current list is kept as a backup")));
    // The backup path is the last paragraph of the question, so it is cut out after the final
    // blank line. The 2 skips the two newline characters. If there were no blank line, lastIndexOf
    // would give -1 and the ASSERT would stop the test.
    const qsizetype at = asked.lastIndexOf(QStringLiteral("\n\n"));
    ASSERT_GT(at, 0);
    const QString backup = asked.mid(at + 2);
    EXPECT_TRUE(backup.startsWith(main->applicationDataLocation() + QStringLiteral("/devices/replaced-")));
    EXPECT_TRUE(backup.endsWith(QStringLiteral(".dl")));

    // The backup loads whole, as any device list.
    script.answer(Kind::OpenFile, QString(), backup);
    click("btnLoadDevices");
    // Getting the three original addresses back shows that the backup was made from the list
    // before it was replaced.
    EXPECT_EQ(addresses(screen->deviceList()), mine);
    EXPECT_TRUE(script.asked(Kind::Warning).isEmpty());

    // With an empty list nothing is kept, and the question does not say it is.
    screen->clearDeviceList();
    screen->rebuildTree();
    script.answer(Kind::OpenFile, QString(), cut);
    click("btnLoadDevices");
    EXPECT_FALSE(script.asked(Kind::Question).last().text.contains(QStringLiteral("kept as a backup")));

    // A file past the bound is not read.
    const QString huge = DesktopTest::freshFolder(QStringLiteral("huge-list")) + QStringLiteral("/huge.dl");
    QFile big(huge);
    ASSERT_TRUE(big.open(QIODevice::WriteOnly));
    // resize extends the file without its contents being written out here. One byte more than
    // MaxFileSize is the smallest size that must be refused.
    ASSERT_TRUE(big.resize(DeviceListFile::MaxFileSize + 1));
    big.close();
    // The addresses are noted before the attempt, because a refused file must leave the current
    // list untouched.
    const QStringList held = addresses(screen->deviceList());
    script.answer(Kind::OpenFile, QString(), huge);
    click("btnLoadDevices");
    ASSERT_EQ(script.asked(Kind::Warning).size(), 1);
    EXPECT_EQ(script.asked(Kind::Warning).first().title, QStringLiteral("Device List Too Large"));
    EXPECT_EQ(addresses(screen->deviceList()), held);
}

// The identity in use loses "authorizeUsers" through a new grant: "Manage identities" goes at
// once; deleted from the store, the start screen says no identity is in use.
TEST_F(StartScreen, RightsFollowChangesOfTheStoredIdentityInUse)
{
    UserPrompt::Script script;
    TLCloudEngine &engine = TLCloudEngine::engine();
    // The engine is shared by the whole test program, so the identity in use is kept here and put
    // back in the last line.
    const TLIdentity before = engine.identity();
    auto *manage = screen->findChild<QPushButton *>(QStringLiteral("btnManageCertificates"));
    auto *line = screen->findChild<QLabel *>(QStringLiteral("lblIdentityInUse"));
    QString error;
    const TLIdentity authority = SeedAuthority::ensure(&error);
    ASSERT_FALSE(authority.isNull()) << error.toStdString();
    // The authority itself is put in use before it authorizes the new identity, and the request
    // names it again by its MD5.
    engine.setIdentity(authority);
    IdentityAuthorization::Request asked;
    asked.authorityMD5 = authority.md5();
    asked.path = QStringLiteral("/crew/rights-follow");
    asked.name = QStringLiteral("Ola");
    asked.organisation = QStringLiteral("Nordal");
    asked.group = QStringLiteral("Office");
    asked.publicKey = TLKey_Private::generate().publicKey();
    // Starts with two rights so that one can be withdrawn while the other stays. That tells a
    // changed grant apart from an identity that lost everything.
    asked.grants = {TLPermission(QStringLiteral("authorizeUsers"), QString()),
                    TLPermission(QStringLiteral("viewData"), QString())};
    const IdentityAuthorization::Result made = IdentityAuthorization::authorize(asked);
    ASSERT_TRUE(made.error.isEmpty()) << made.error.toStdString();
    engine.setIdentity(made.identity);
    StartupIdentity::expandCurrentIdentity();
    ASSERT_TRUE(waitUntil([&] { return !manage->isHidden(); }, 5000));

    IdentityAuthorization::Result change = IdentityAuthorization::changeRights(
        authority.md5(), made.identity.md5(), {TLPermission(QStringLiteral("viewData"), QString())});
    ASSERT_TRUE(change.error.isEmpty()) << change.error.toStdString();
    // changeRights returns a result with its own error, and store then takes that result,
    // reporting success with an empty string. The rights are checked after both steps.
    ASSERT_TRUE(IdentityAuthorization::store(change, QString()).isEmpty());
    // The permission answers are expected at once, without running the event loop. The button is
    // polled, since the screen may catch up later.
    EXPECT_FALSE(main->hasPermission(QStringLiteral("authorizeUsers")));
    EXPECT_TRUE(main->hasPermission(QStringLiteral("viewData")));
    EXPECT_TRUE(waitUntil([&] { return manage->isHidden(); }, 5000));

    // Removing the identity from the store must also clear it from the engine straight away, not
    // merely hide it from later lookups.
    ASSERT_TRUE(TLKeyStorage::keyStorage().removeIdentity(made.identity.md5()));
    EXPECT_TRUE(engine.identity().isNull());
    EXPECT_TRUE(waitUntil(
        [&] { return line->text() == QStringLiteral("No identity in use: no permissions are granted."); },
        5000))
        << line->text().toStdString();
    EXPECT_FALSE(main->hasPermission(QStringLiteral("viewData")));
    screen->resize(900, 600);
    DesktopTest::saveGrab(screen, QStringLiteral("start-screen-identity-deleted"));
    // Removes the block chain stored under the same MD5 as well, so that later tests do not find
    // leftovers of this identity.
    TLKeyStorage::keyStorage().removeBlockChain(made.identity.md5());
    engine.setIdentity(before);
}

// A name of thousands of characters is cut to the line's width; the buttons keep their height.
TEST_F(StartScreen, ALongIdentityLineIsElidedWithTheWholeTextAsItsTip)
{
    auto *line = screen->findChild<QLabel *>(QStringLiteral("lblIdentityInUse"));
    auto *add = screen->findChild<QPushButton *>(QStringLiteral("btnAddDevice"));
    // Measures the button's height while the ordinary short line is shown. The window must be
    // shown and its events processed first, otherwise the layout has not yet given the button its
    // real size.
    const int height = [&] {
        screen->resize(1280, 700);
        screen->show();
        QCoreApplication::processEvents();
        return add->height();
    }();
    const TLIdentity before = TLCloudEngine::engine().identity();
    const QString name(4000, QLatin1Char('N'));
    TLIdentity wide =
        TLIdentity::create(TLIdentity::User, QStringLiteral("/newIdentities/wide"), name,
                           QStringLiteral("Nordal"), QStringLiteral("Crew"), {}, {}, {}, false, {});
    // A filler key is enough here, because the signature comes from the seed authority and this
    // identity signs nothing itself.
    wide.setPublicKey(QByteArray(32, 'W'));
    QString error;
    ASSERT_TRUE(SeedAuthority::signByAuthority(wide, &error)) << error.toStdString();
    TLCloudEngine::engine().setIdentity(wide);
    // text() still returns the whole name, so the shortening affects the drawing and not the
    // stored text. That is why the tip can be compared with text() below.
    ASSERT_TRUE(waitUntil([&] { return line->text().contains(name); }, 5000));
    QCoreApplication::processEvents();
    EXPECT_EQ(add->height(), height);
    // Two text lines are the upper bound. A name of 4000 characters that wrapped would need far
    // more and would squeeze the buttons.
    EXPECT_LE(line->height(), 2 * line->fontMetrics().height());
    EXPECT_EQ(line->toolTip(), line->text());
    DesktopTest::saveGrab(screen, QStringLiteral("start-screen-long-identity"));
    TLCloudEngine::engine().setIdentity(before);
    screen->hide();
}

TEST(ConnectionStatusDialog, TargetAttemptsAndResults)
{
    dlgConnectionStatus dialog;
    auto *address = dialog.findChild<QLabel *>(QStringLiteral("lblAddress"));
    auto *attempt = dialog.findChild<QLabel *>(QStringLiteral("lblAttempt"));
    // The default link port is left out of the address text, whereas the 2000 used further down is
    // shown.
    dialog.setTarget(QStringLiteral("10.0.0.9"), LinkConstants::linkPort());
    EXPECT_EQ(address->text(), QStringLiteral("Connecting to 10.0.0.9..."));
    // The count goes up with setTarget as well as with nextAttempt. The first target is attempt 1,
    // shown without a number, the two calls here make it 3, and the next setTarget makes it 4.
    dialog.nextAttempt();
    dialog.nextAttempt();
    EXPECT_EQ(address->text(), QStringLiteral("Connecting to 10.0.0.9... (attempt 3)"));
    dialog.setTarget(QStringLiteral("10.0.0.9"), 2000);
    EXPECT_EQ(address->text(), QStringLiteral("Connecting to 10.0.0.9:2000... (attempt 4)"));
    // Changing the target or counting attempts must not reveal the result label, as no result has
    // been given yet.
    EXPECT_TRUE(attempt->isHidden());
    // The last two codes, one negative and one above the others, check that values without a text
    // of their own fall back to "unknown error".
    const QList<QPair<int, QString>> results = {
        {0, "connection refused"},  {5, "timeout"},
        {12, "proxy auth requred"}, {18, "proxy server could not be understood"},
        {-1, "unknown error"},      {99, "unknown error"}};
    for (const auto &r : results) {
        dialog.showResult(r.first);
        EXPECT_EQ(attempt->text(), QStringLiteral("Last result: %1").arg(r.second));
    }
}
