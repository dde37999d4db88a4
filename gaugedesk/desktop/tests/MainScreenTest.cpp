#include "DesktopTestEnvironment.h"
#include "LinkConstants.h"
#include "MainWindow.h"
#include "SCADAConnection.h"
#include "UserPrompt.h"
#include "dlgConnectionStatus.h"
#include "wgtMainScreen.h"

#include <gtest/gtest.h>

#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtNetwork/QTcpServer>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTreeWidget>

namespace
{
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

class StartScreen : public ::testing::Test
{
protected:
    void SetUp() override
    {
        QFile::remove(QStringLiteral("default.dl"));
        main = std::make_unique<MainWindow>(StartOptions{});
        ASSERT_TRUE(main->isReady());
        QFile::remove(main->applicationDataLocation() + QStringLiteral("/default.dl"));
        screen = qobject_cast<wgtMainScreen *>(main->mainScreen());
        ASSERT_NE(screen, nullptr);
        screen->clearDeviceList();
        screen->rebuildTree();
        host = screen->findChild<QLineEdit *>(QStringLiteral("txtDevice"));
    }
    void TearDown() override { main.reset(); }
    void click(const char *name) { screen->findChild<QPushButton *>(QLatin1String(name))->click(); }

    std::unique_ptr<MainWindow> main;
    wgtMainScreen *screen = nullptr;
    QLineEdit *host = nullptr;
};
} // namespace

TEST_F(StartScreen, AddDeviceKeepsTheNumericHostAndPortAndRefusesAKnownAddress)
{
    UserPrompt::Script script;
    host->setText(QStringLiteral(" 10.1.2.3:2000 "));
    click("btnAddDevice");
    host->setText(QStringLiteral("10.1.2.4"));
    click("btnAddDevice");
    host->setText(QStringLiteral("10.1.2.4"));
    click("btnAddDevice");
    ASSERT_EQ(screen->deviceList().size(), 2);
    EXPECT_EQ(screen->deviceList()[0]->address, QStringLiteral("10.1.2.3:2000"));
    EXPECT_EQ(screen->deviceList()[0]->host, QStringLiteral("10.1.2.3"));
    EXPECT_EQ(screen->deviceList()[0]->port, 2000);
    EXPECT_EQ(screen->deviceList()[1]->port, LinkConstants::linkPort());
    EXPECT_TRUE(screen->deviceList()[1]->poll);
    ASSERT_EQ(script.asked(UserPrompt::Kind::Critical).size(), 1);
    EXPECT_EQ(script.asked().first().title, QStringLiteral("Device Already In List"));
    EXPECT_EQ(screen->tree()->topLevelItem(0)->text(0), QStringLiteral("Yes"));
    EXPECT_TRUE(screen->isModified());

    // Closing writes the list to the configured file in the application data folder.
    const QString path = main->applicationDataLocation() + QStringLiteral("/default.dl");
    main.reset();
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_TRUE(file.readAll().contains("<address>10.1.2.3:2000</address>"));
}

TEST_F(StartScreen, SerialAndBadPortsAreRefusedBeforeAnyAttempt)
{
    for (const char *text : {"serial:/dev/ttyS0", "10.0.0.1:0", "10.0.0.1:70000", "10.0.0.1:abc", "10.0.0.1:-5"}) {
        UserPrompt::Script script;
        host->setText(QLatin1String(text));
        click("btnConnect");
        ASSERT_EQ(script.asked(UserPrompt::Kind::Critical).size(), 1) << text;
        EXPECT_EQ(screen->connection(), nullptr) << text;
        EXPECT_EQ(screen->statusWindow(), nullptr) << text;
    }
}

TEST_F(StartScreen, AFailedLookupSaysSoWithoutAnAttempt)
{
    UserPrompt::Script script;
    host->setText(QStringLiteral("no-such-unit.invalid"));
    click("btnConnect");
    ASSERT_TRUE(waitUntil([&] { return !script.asked().isEmpty(); }, 20000));
    EXPECT_EQ(script.asked().first().title, QStringLiteral("Host Lookup Failed"));
    EXPECT_TRUE(script.asked().first().text.startsWith(QStringLiteral("Host Lookup failed: ")));
    EXPECT_EQ(screen->statusWindow(), nullptr);
}

TEST_F(StartScreen, ARefusedConnectIsRetriedUntilTheUnitListens)
{
    // A free port nobody listens on yet.
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
    const quint16 port = probe.serverPort();
    probe.close();

    host->setText(QStringLiteral("127.0.0.1:%1").arg(port));
    click("btnConnect");
    ASSERT_NE(screen->statusWindow(), nullptr);
    auto *address = screen->statusWindow()->findChild<QLabel *>(QStringLiteral("lblAddress"));
    auto *attempt = screen->statusWindow()->findChild<QLabel *>(QStringLiteral("lblAttempt"));
    EXPECT_EQ(address->text(), QStringLiteral("Connecting to 127.0.0.1:%1...").arg(port));
    ASSERT_TRUE(waitUntil([&] { return attempt->isVisibleTo(screen->statusWindow()); }, 5000));
    EXPECT_EQ(attempt->text(), QStringLiteral("Last result: connection refused"));
    EXPECT_EQ(main->lastHost(), QStringLiteral("127.0.0.1:%1").arg(port));

    QTcpServer unit;
    ASSERT_TRUE(unit.listen(QHostAddress::LocalHost, port));
    ASSERT_TRUE(waitUntil([&] { return main->connectionWindow() != nullptr; }, 10000));
    EXPECT_EQ(screen->statusWindow(), nullptr);
    EXPECT_EQ(screen->connection(), nullptr); // the unit window owns it now
    EXPECT_FALSE(main->connectionWindow()->isHidden());
    EXPECT_TRUE(screen->isHidden());
}

TEST(ConnectionStatusDialog, TargetAttemptsAndResults)
{
    dlgConnectionStatus dialog;
    auto *address = dialog.findChild<QLabel *>(QStringLiteral("lblAddress"));
    auto *attempt = dialog.findChild<QLabel *>(QStringLiteral("lblAttempt"));
    dialog.setTarget(QStringLiteral("10.0.0.9"), LinkConstants::linkPort());
    EXPECT_EQ(address->text(), QStringLiteral("Connecting to 10.0.0.9..."));
    dialog.nextAttempt();
    dialog.nextAttempt();
    EXPECT_EQ(address->text(), QStringLiteral("Connecting to 10.0.0.9... (attempt 3)"));
    dialog.setTarget(QStringLiteral("10.0.0.9"), 2000);
    EXPECT_EQ(address->text(), QStringLiteral("Connecting to 10.0.0.9:2000... (attempt 4)"));
    EXPECT_TRUE(attempt->isHidden());
    const QList<QPair<int, QString>> results = {{0, "connection refused"},
                                                {5, "timeout"},
                                                {12, "proxy auth requred"},
                                                {18, "proxy server could not be understood"},
                                                {-1, "unknown error"},
                                                {99, "unknown error"}};
    for (const auto &r : results) {
        dialog.showResult(r.first);
        EXPECT_EQ(attempt->text(), QStringLiteral("Last result: %1").arg(r.second));
    }
}
