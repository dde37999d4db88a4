// The device search with the real interface scan: the test runs itself again inside a user
// and network namespace whose one interface is a veth joined to a second namespace, where a
// stand-in unit (socat) answers the search on the link port. Skipped, saying why, where the
// machine allows no namespaces.
#include "DesktopTestEnvironment.h"
#include "FakeUnit.h"

#include "DeviceSearchSockets.h"
#include "UserPrompt.h"
#include "dlgDeviceSearch.h"

#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QStandardPaths>
#include <QtCore/QTemporaryDir>
#include <QtTest/QSignalSpy>
#include <QtWidgets/QApplication>

#include <gtest/gtest.h>

namespace
{
const char InnerMarker[] = "GAUGEDESK_VETH_INNER";

// Builds the two namespaces, starts the stand-in unit in the far one and runs this test's
// inner half in the near one; the stand-in is ended by pid whatever the result.
const char NamespaceScript[] = R"SH(
set -e
ip link set lo up
fifo="$1/ready"; mkfifo "$fifo"
unshare -n sh -c '
  read line < "$0"
  ip link set lo up
  ip addr add 10.77.0.2/24 broadcast 10.77.0.255 dev vethunit
  ip link set vethunit up
  exec socat UDP-RECVFROM:1102,reuseaddr,fork SYSTEM:"cat $1/reply"
' "$fifo" "$1" &
unit=$!
# The far side exists once its network namespace differs from this one.
while [ "$(readlink /proc/$unit/ns/net)" = "$(readlink /proc/$$/ns/net)" ]; do kill -0 $unit; done
ip link add vethdesk type veth peer name vethunit netns $unit
ip addr add 10.77.0.1/24 broadcast 10.77.0.255 dev vethdesk
ip link set vethdesk up
echo go > "$fifo"
# The scan takes running interfaces only: wait for the far end to come up.
until ip -o link show vethdesk | grep -q "state UP"; do kill -0 $unit; done
set +e
"$2" --gtest_filter="$3"
status=$?
kill $unit
wait $unit 2>/dev/null
exit $status
)SH";

// Why namespaces cannot be used here, or empty.
QString namespaceRefusal()
{
    for (const char *tool : {"unshare", "ip", "socat"})
        if (QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty())
            return QStringLiteral("%1 is not installed").arg(QLatin1String(tool));
    QProcess probe;
    probe.start(QStringLiteral("unshare"),
                {QStringLiteral("-Urn"), QStringLiteral("ip"), QStringLiteral("link"), QStringLiteral("add"),
                 QStringLiteral("probe0"), QStringLiteral("type"), QStringLiteral("veth"),
                 QStringLiteral("peer"), QStringLiteral("name"), QStringLiteral("probe1")});
    if (!probe.waitForFinished(10000) || probe.exitCode() != 0)
        return QStringLiteral("user and network namespaces with veth pairs are not allowed here (%1)")
            .arg(QString::fromLocal8Bit(probe.readAllStandardError().trimmed()));
    return QString();
}

TEST(DeviceSearchNamespace, TheRealInterfaceScanFindsAUnitBehindAVeth)
{
    if (qEnvironmentVariableIsSet(InnerMarker)) {
        // Inside: no stand-in interfaces; the scan must find the veth and its broadcast.
        ASSERT_FALSE(qEnvironmentVariableIsSet("GAUGEDESK_SEARCH_INTERFACES"));
        UserPrompt::Script script;
        dlgDeviceSearch dialog(nullptr);
        QSignalSpy responses(&dialog, &dlgDeviceSearch::deviceResponse);
        ASSERT_TRUE(dialog.setSearching(true));
        ASSERT_EQ(dialog.sockets()->interfaces().size(), 1);
        EXPECT_EQ(dialog.sockets()->interfaces().first().address, QHostAddress(QStringLiteral("10.77.0.1")));
        EXPECT_EQ(dialog.sockets()->interfaces().first().broadcast,
                  QHostAddress(QStringLiteral("10.77.0.255")));
        ASSERT_TRUE(waitUntil([&] { return dialog.results().size() == 1; }, 20000))
            << "no answer over the veth";
        EXPECT_EQ(dialog.results().at(0).hostString, QStringLiteral("10.77.0.2"));
        EXPECT_EQ(dialog.results().at(0).serialNumber, QStringLiteral("4242"));
        EXPECT_EQ(dialog.results().at(0).comments, QStringLiteral("veth unit"));
        return;
    }
    const QString refusal = namespaceRefusal();
    if (!refusal.isEmpty())
        GTEST_SKIP() << refusal.toStdString();
    QTemporaryDir dir;
    QFile reply(dir.filePath(QStringLiteral("reply")));
    ASSERT_TRUE(reply.open(QIODevice::WriteOnly));
    reply.write("SCADA v3.32\nBUSY 0\nSN 4242\nveth unit");
    reply.close();
    QProcess run;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QLatin1String(InnerMarker), QStringLiteral("1"));
    for (const char *name : {"GAUGEDESK_SEARCH_INTERFACES", "GAUGEDESK_SEARCH_BIND_PORT", "SCADA_LINK_PORT"})
        environment.remove(QLatin1String(name));
    run.setProcessEnvironment(environment);
    run.setProcessChannelMode(QProcess::MergedChannels);
    run.start(QStringLiteral("unshare"),
              {QStringLiteral("-Urn"), QStringLiteral("sh"), QStringLiteral("-c"),
               QString::fromLatin1(NamespaceScript), QStringLiteral("veth-search"), dir.path(),
               QCoreApplication::applicationFilePath(),
               QStringLiteral("DeviceSearchNamespace.TheRealInterfaceScanFindsAUnitBehindAVeth")});
    ASSERT_TRUE(run.waitForFinished(60000)) << "the namespace run did not end";
    const QByteArray output = run.readAll();
    EXPECT_EQ(run.exitCode(), 0) << output.constData();
    EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.constData();
}
} // namespace
