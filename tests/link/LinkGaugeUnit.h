// A unit with one simulated HXR line for link tests: the bus daemon, the card-rack simulator
// (gauges 33 and 34 on slot 2), scada with its iokeeper and netbridge, in a temporary root made
// from the hxr-unit fixture.
#pragma once

#include "FixtureTree.h"
#include "LinkTestSupport.h"

#include <QDate>
#include <QDirIterator>
#include <QFileInfo>

#include <csignal>

class LinkGaugeUnit : public LinkEndToEnd
{
protected:
    // Starts the unit on the rack; the fixture's files under the root named in `removed` are
    // taken away first.
    void startGaugeUnit(const QString &rackFile = QStringLiteral(LINK_RACKS "/hxr-line.rack"),
                        const QStringList &removed = {})
    {
        ASSERT_TRUE(copyTree(QStringLiteral(LINK_HXR_FIXTURE), root() + QStringLiteral("/root")));
        for (const QString &path : removed)
            QDir(root() + QLatin1Char('/') + path).removeRecursively();
        ASSERT_TRUE(rack.start(unitBinDir() + QStringLiteral("/cardrack-sim"),
                               {QStringLiteral("--rack"), rackFile, QStringLiteral("--quiet")}, environment(),
                               -1, TestProcess::Capture::Nothing));
        const long long deadline = testNowMs() + 15000;
        while (rackControl(root(), "status").rfind("ok", 0) != 0 && testNowMs() < deadline)
            ::usleep(50 * 1000);
        ASSERT_EQ(rackControl(root(), "status").rfind("ok", 0), 0u) << "the simulator did not come up";
        beforeUnitStarts();
        startUnit();
        ASSERT_TRUE(link.connect(port) && link.identify());
        // The gauges are loaded once the line lists the fixture's folders.
        const QStringList folders = QDir(root() + QStringLiteral("/root/config/Default/gauges"))
                                        .entryList({QStringLiteral("slt2_adr*")}, QDir::Dirs, QDir::Name);
        for (const QString &folder : folders)
            fixtureGauges << folder.mid(8).toInt();
        const long long listed = testNowMs() + 30000;
        QList<int> seen;
        while (testNowMs() < listed) {
            seen = gaugeList();
            if (seen == fixtureGauges)
                return;
            ::usleep(200 * 1000);
        }
        FAIL() << "the fixture's gauges were not loaded: " << seen.size() << " of " << fixtureGauges.size();
    }
    // The unit with HXR gauges 33 and 34 on slot 2 reading constant values (2500 psi and 85 degC,
    // 1000 psi and 60 degC); the fixture's gauge 35 is left out.
    void startConstantGaugeUnit()
    {
        const QString rackFile = root() + QStringLiteral("/constant.rack");
        ASSERT_TRUE(writeFile(
            rackFile, "die-temperature 41.5\n"
                      "ambient-temperature 24.0\n"
                      "slot 2 gauge-driver\n"
                      "  fpga 0x0000001C\n"
                      "  register 0x203 2600\n"
                      "  register 0x511 1\n"
                      "  stream-rate 10000\n"
                      "  gauge 33 hxr serial HXR00033 type 1 revision 4 pressure 2500 temperature 85\n"
                      "  gauge 34 hxr serial HXR00034 type 1 revision 4 pressure 1000 temperature 60\n"));
        startGaugeUnit(rackFile, {QStringLiteral("root/config/Default/gauges/slt2_adr35")});
    }
    // Runs with the rack up and before scada starts.
    virtual void beforeUnitStarts() {}
    void TearDown() override
    {
        if (scada.pid() > 0 && scada.running()) {
            scada.signal(SIGTERM);
            scada.wait(15000);
        }
    }
    QList<int> gaugeList()
    {
        Message reply;
        if (!link.request(&reply, 10000, 0x2100, "c", 2))
            return {};
        int count = 0;
        const qint32 *addresses = reply.parameterAsInt32Array(1, &count);
        QList<int> list;
        for (int i = 0; i < count; ++i)
            list << addresses[i];
        return list;
    }
    // The fixture's rack with settings added to every gauge line, in the test's root.
    QString rackWithGaugeSettings(const QString &settings)
    {
        QFile in(QStringLiteral(LINK_RACKS "/hxr-line.rack"));
        if (!in.open(QIODevice::ReadOnly))
            return QString();
        QByteArray text;
        for (const QByteArray &line : in.readAll().split('\n')) {
            text += line;
            if (line.trimmed().startsWith("gauge "))
                text += ' ' + settings.toLatin1();
            text += '\n';
        }
        const QString path = root() + QStringLiteral("/auto-volt.rack");
        writeFile(path, text);
        return path;
    }
    QString today() const { return QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd")); }

    TestProcess rack;
    RawLink link;
    QList<int> fixtureGauges; // addresses on slot 2, in list order
};
