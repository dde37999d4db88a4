// The unit window against a unit whose names are paths: serial number, job, property and gauge
// names that climb out of the data folder. The window logs in, shows every page and writes
// nothing outside the data folder, nor anything named by those texts.
#include "CliHarness.h"
#include "SCADAConnection.h"
#include "UserPrompt.h"
#include "wgtSCADAConnection.h"

#include <QtCore/QDirIterator>
#include <QtCore/QJsonArray>
#include <QtCore/QPointer>
#include <QtCore/QTemporaryDir>
#include <QtTest/QSignalSpy>
#include <QtWidgets/QApplication>
#include <QtWidgets/QTabWidget>

#include <gtest/gtest.h>

namespace
{
QApplication &hostileApplication()
{
    if (auto *app = qobject_cast<QApplication *>(QCoreApplication::instance()))
        return *app;
    static int argc = 1;
    static char name[] = "desktop_unit_dialog_tests";
    static char *argv[] = {name, nullptr};
    return *new QApplication(argc, argv);
}

bool waitFor(const std::function<bool()> &done, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < timeoutMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    return done();
}

QJsonObject hostileUnit(const char *serial, const char *job)
{
    QJsonObject gauge{
        {"address", 33}, {"name", "../../../../evil-gauge"}, {"pressure", 1500.0}, {"temperature", 80.0}};
    return QJsonObject{
        {"serial", serial},
        {"job", job},
        {"comments", "../evil-comment"},
        {"version", "v3.32"},
        {"cards", QJsonArray{0x0B01}},
        {"gauges", QJsonObject{{"1", QJsonArray{gauge}}}},
        {"extra_properties",
         QJsonArray{QJsonObject{{"name", "../../../../evil-property"}, {"value", "4142"}}}},
        {"frame_interval", 0.1},
    };
}
} // namespace

struct HostileCase {
    const char *serial;
    const char *job;
    const char *refused; // what the connection reports unusable as a name by then, if anything
};

void PrintTo(const HostileCase &c, std::ostream *os)
{
    *os << c.serial << " " << c.job;
}

class DesktopHostileNames : public ::testing::TestWithParam<HostileCase>
{
};

TEST_P(DesktopHostileNames, PathNamesFromTheUnitWriteNothingOutsideTheDataFolder)
{
    const HostileCase &c = GetParam();
    hostileApplication();
    CliWorkspace space;
    PeerProcess unit;
    ASSERT_TRUE(unit.start({QStringLiteral(FAKE_UNIT_SCRIPT), space.writeUnit(hostileUnit(c.serial, c.job))}))
        << unit.failure().constData();

    // The data folder lies deep enough that every climb above stays inside the test's folder.
    QTemporaryDir top;
    const QString data = top.path() + QStringLiteral("/a/b/c/d/e/data");
    ASSERT_TRUE(QDir().mkpath(data));

    UserPrompt::Script script;
    auto *connection = new SCADAConnection(data);
    QSignalSpy complete(connection, &SCADAConnection::loginComplete);
    QSignalSpy unsafe(connection, &SCADAConnection::unsafeUnitName);
    QSignalSpy cards(connection, &SCADAConnection::cardAdded);
    QPointer<wgtSCADAConnection> window = new wgtSCADAConnection(connection, nullptr);
    connection->connectToHost(QHostAddress::LocalHost, quint16(unit.port()));
    ASSERT_TRUE(waitFor([&] { return complete.count() == 1 && !connection->job().isEmpty(); }, 30000));
    EXPECT_EQ(connection->job(), QLatin1String(c.job));
    // The card list is asked for after the properties: once it is in, their answers are too.
    ASSERT_TRUE(waitFor([&] { return !cards.isEmpty(); }, 20000));
    QStringList reported;
    for (const QList<QVariant> &call : unsafe)
        reported << call.value(0).toString();
    if (c.refused) {
        EXPECT_TRUE(reported.contains(QLatin1String(c.refused)))
            << reported.join(QLatin1Char(',')).toStdString();
    }

    // Every page once.
    if (auto *tabs = window->findChild<QTabWidget *>(QStringLiteral("tabs"))) {
        for (int i = 0; i < tabs->count(); ++i) {
            tabs->setCurrentIndex(i);
            QCoreApplication::processEvents();
        }
    }
    delete window.data();

    QStringList outside, named;
    QDirIterator it(top.path(), QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (!path.startsWith(data + QLatin1Char('/')) && !data.startsWith(path))
            outside << path;
        if (it.fileName().contains(QLatin1String("evil")))
            named << path;
    }
    EXPECT_TRUE(outside.isEmpty()) << outside.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(named.isEmpty()) << named.join(QLatin1Char('\n')).toStdString();
    // A usable serial number still gets its unit folder: the writers did run.
    if (QLatin1String(c.serial) == QLatin1String("1234")) {
        EXPECT_TRUE(QFile::exists(data + QStringLiteral("/SN_1234/systemInfo.txt")));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Names, DesktopHostileNames,
    ::testing::Values(HostileCase{"x/../../../../../evil-serial", "job1", "serial number"},
                      HostileCase{"1234", "../../../../evil-job", nullptr},
                      HostileCase{"1234", "job1", "property"}),
    [](const ::testing::TestParamInfo<HostileCase> &info) {
        return std::string(info.index == 0 ? "Serial" : info.index == 1 ? "Job" : "Property");
    });
