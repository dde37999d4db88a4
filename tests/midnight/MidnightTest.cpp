// The unit's own day end to end: scada under faketime with the card-rack simulator (its
// main clock) and the access panel simulator, its memory card a size-limited tmpfs in a
// mount namespace of its own. Crossing midnight reopens the system data file, moves and
// verifies yesterday onto the card, writes the card's listing and tells the storage
// process of each moved day.
#include "LinkConstants.h"
#include "UnitTestSupport.h"

#include "Clock.h"
#include "DataFile.h"
#include "Message.h"
#include "PubSubInterface.h"
#include "SystemActions.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMultiHash>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimeZone>
#include <QtEndian>

#include <algorithm>
#include <csignal>
#include <string>
#include <unistd.h>

namespace
{

// Writes a whole file, creating its folder.
bool put(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    return writeFile(path, bytes);
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Runs a program to its end; its exit code (-1 when it could not run) and output.
int run(const QString &program, const QStringList &arguments, QByteArray *output = nullptr,
        const QStringList &environment = {})
{
    QProcess process;
    if (!environment.isEmpty()) {
        QStringList env = QProcess::systemEnvironment();
        env << environment;
        process.setEnvironment(env);
    }
    process.start(program, arguments);
    if (!process.waitForFinished(30000)) {
        process.kill();
        process.waitForFinished();
        return -1;
    }
    if (output)
        *output = process.readAllStandardOutput();
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

QStringList namespaceArguments()
{
    QStringList arguments = {QStringLiteral("--mount"), QStringLiteral("--propagation"),
                             QStringLiteral("private")};
    if (::getuid() != 0)
        arguments << QStringLiteral("--map-root-user");
    return arguments;
}

// Why this machine cannot run the test, or empty.
QString missingFacility()
{
    if (!QFileInfo::exists(QStringLiteral("/usr/bin/faketime")))
        return QStringLiteral("faketime is not installed");
    QStringList probe = namespaceArguments();
    probe << QStringLiteral("--") << QStringLiteral("/bin/sh") << QStringLiteral("-c")
          << QStringLiteral(
                 "d=$(mktemp -d) && mount -t tmpfs -o size=1m tmpfs \"$d\" && umount \"$d\"; rmdir \"$d\"");
    QByteArray output;
    if (run(QStringLiteral("/usr/bin/unshare"), probe, &output) != 0)
        return QStringLiteral("mount namespaces with tmpfs are refused here");
    return QString();
}

// A process and its descendants, from the parent fields of /proc/<pid>/stat.
QList<pid_t> processTree(pid_t root)
{
    QMultiHash<pid_t, pid_t> children;
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool number = false;
        const pid_t pid = entry.toInt(&number);
        if (!number)
            continue;
        const QByteArray stat = readAll(QStringLiteral("/proc/%1/stat").arg(pid));
        const int close = stat.lastIndexOf(')');
        if (close < 0)
            continue;
        const QList<QByteArray> fields = stat.mid(close + 2).split(' ');
        if (fields.size() > 1)
            children.insert(pid_t(fields[1].toInt()), pid);
    }
    QList<pid_t> tree = {root};
    for (int i = 0; i < tree.size(); ++i)
        tree += children.values(tree[i]);
    return tree;
}

class UnitDay : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const QString missing = missingFacility();
        if (!missing.isEmpty())
            GTEST_SKIP() << missing.toStdString();
        ASSERT_TRUE(unit.start());
        unit.enterEnvironment();
        for (const char *folder : {"/mmc", "/proc", "/root/data", "/root/config"})
            QDir().mkpath(path(QLatin1String(folder)));
        ASSERT_TRUE(put(path(QStringLiteral("/sys/fsl_otp/HW_OCOTP_CUST1")), "0x00000064\n"));
        QString error;
        ASSERT_TRUE(SystemActions::installStandIns(unit.root(), QString(), &error)) << error.toStdString();
        ASSERT_TRUE(bus.join(QStringLiteral("daytest")));
        ASSERT_TRUE(bus.want(QStringLiteral("StorageManager.to")));

        const QStringList env = environment();
        ASSERT_TRUE(
            rack.start(unitBinDir() + QStringLiteral("/cardrack-sim"), {QStringLiteral("--quiet")}, env));
        ASSERT_TRUE(rack.waitForOutput("ready", 20000));
        ASSERT_TRUE(panel.start(unitBinDir() + QStringLiteral("/accesspanel-sim"), {}, env));
        ASSERT_TRUE(panel.waitForOutput("ready", 20000));
    }

    void TearDown() override
    {
        if (scada.pid() > 0 && scada.running()) {
            // faketime runs scada as its child: signal the whole tree, not just the wrapper.
            const QList<pid_t> tree = processTree(scada.pid());
            for (pid_t pid : tree)
                ::kill(pid, SIGINT);
            if (scada.wait(10000) == -1)
                scada.signal(SIGKILL);
            scada.wait(5000);
            for (pid_t pid : tree)
                ::kill(pid, SIGKILL);
        }
        for (TestProcess *p : {&panel, &rack}) {
            if (p->pid() > 0 && p->running()) {
                p->signal(SIGTERM);
                p->wait(5000);
            }
        }
    }

    QString path(const QString &unitPath) const { return unit.root() + unitPath; }
    QStringList environment() const
    {
        QStringList env = unit.environment();
        env << QStringLiteral("SCADA_PROC_ROOT=") + path(QStringLiteral("/proc")) << QStringLiteral("TZ=UTC");
        return env;
    }
    QByteArray control(const QString &simulator, const QString &command)
    {
        QByteArray output;
        QStringList arguments = {QStringLiteral("--ctl")};
        arguments << command.split(QLatin1Char(' '));
        run(unitBinDir() + QLatin1Char('/') + simulator, arguments, &output,
            {QStringLiteral("SCADA_ROOT=") + unit.root()});
        return output;
    }

    // scada under faketime from the given time; with a card, inside a mount namespace with
    // a tmpfs of cardMiB at "/mmc".
    void startScada(const QString &fakeStart, int cardMiB, const QString &prepareCard = QString())
    {
        QStringList env = environment();
        env << QStringLiteral("FAKETIME_DONT_FAKE_MONOTONIC=1");
        const QString scadaProgram = unitBinDir() + QStringLiteral("/scada");
        if (cardMiB <= 0) {
            ASSERT_TRUE(scada.start(QStringLiteral("/usr/bin/faketime"),
                                    {QStringLiteral("-f"), QStringLiteral("@") + fakeStart, scadaProgram},
                                    env, -1, TestProcess::Capture::Nothing));
            return;
        }
        QStringList arguments = namespaceArguments();
        arguments
            << QStringLiteral("--") << QStringLiteral("/bin/sh") << QStringLiteral("-c")
            << QStringLiteral(
                   "mount -t tmpfs -o size=%1m tmpfs \"$0\" && %2 exec /usr/bin/faketime -f \"$1\" \"$2\"")
                   .arg(cardMiB)
                   .arg(prepareCard.isEmpty() ? QString() : prepareCard + QStringLiteral(" &&"))
            << path(QStringLiteral("/mmc")) << QStringLiteral("@") + fakeStart << scadaProgram;
        ASSERT_TRUE(scada.start(QStringLiteral("/usr/bin/unshare"), arguments, env, -1,
                                TestProcess::Capture::Nothing));
    }

    // The card as scada's mount namespace shows it.
    QString card() const { return QStringLiteral("/proc/%1/root%2/mmc").arg(scada.pid()).arg(unit.root()); }

    QStringList waitForMovedDates(const QStringList &dates, int timeoutMs)
    {
        return waitForMovedDatesOf(QStringLiteral("Default"), dates, timeoutMs);
    }

    // Waits for 220 messages until every date arrived, or until scada has ended and what it
    // sent before is read; the dates in arrival order.
    QStringList waitForMovedDatesOf(const QString &job, const QStringList &dates, int timeoutMs)
    {
        QStringList seen;
        const long long deadline = testNowMs() + timeoutMs;
        bool ended = false;
        while (testNowMs() < deadline) {
            ReceivedRecord record;
            if (!bus.waitFor(
                    [](const ReceivedRecord &r) { return r.token == QLatin1String("StorageManager.to"); },
                    500, &record)) {
                if (ended)
                    break;
                ended = !scada.running();
                continue;
            }
            EXPECT_EQ(record.message.command(), 220);
            EXPECT_EQ(QString::fromLatin1(record.message.parameterAsString(0)), job);
            seen << QString::fromLatin1(record.message.parameterAsString(1));
            if (std::all_of(dates.begin(), dates.end(), [&](const QString &d) { return seen.contains(d); }))
                break;
        }
        return seen;
    }

    // What a failed wait shows: whether scada still runs (its processes, the move workers
    // among them) or how it ended, and the end of its messages log.
    std::string scadaState()
    {
        QByteArray text;
        if (scada.running()) {
            QStringList pids;
            for (pid_t pid : processTree(scada.pid()))
                pids << QString::number(pid);
            QByteArray table;
            run(QStringLiteral("ps"),
                {QStringLiteral("-o"), QStringLiteral("pid,ppid,ni,stat,etime,time,wchan:24,args"),
                 QStringLiteral("-p"), pids.join(QLatin1Char(','))},
                &table);
            text = "scada runs:\n" + table;
        } else {
            text = "scada ended with status " + QByteArray::number(scada.wait(0)) + '\n';
        }
        text += "messages.txt ends with:\n" +
                readAll(path(QStringLiteral("/root/data/messages.txt"))).right(3000);
        return text.toStdString();
    }

    bool waitForFileText(const QString &file, const QByteArray &text, int timeoutMs)
    {
        const long long deadline = testNowMs() + timeoutMs;
        while (testNowMs() < deadline) {
            if (readAll(file).contains(text))
                return true;
            bus.poll(200000);
        }
        return false;
    }

    // Two finished days of a job on internal storage, copied as pristine under the given folder.
    void putDays(const QString &job, const QString &pristine)
    {
        for (const char *day : {"2026-03-04", "2026-03-05"}) {
            for (int i = 0; i < 3; ++i) {
                const QString relative =
                    QStringLiteral("/gauges/%1/slt1_adr%2/rawData.gdf").arg(QLatin1String(day)).arg(i);
                const QByteArray bytes = QByteArray(1000 * (i + 1), char('a' + i)) + day;
                ASSERT_TRUE(put(path(QStringLiteral("/root/data/")) + job + relative, bytes));
                ASSERT_TRUE(put(pristine + relative, bytes));
            }
        }
        ASSERT_TRUE(
            put(path(QStringLiteral("/root/data/")) + job + QStringLiteral("/.exists"), "we exist!\n"));
    }

    // Whether every gauge folder of the pristine day is on the card byte for byte (diff -r).
    // The unit's own default gauge may add a folder of its own to the day.
    bool dayOnCardEquals(const QString &job, const QString &pristine, const char *day,
                         QByteArray *differences)
    {
        const QString pristineDay = pristine + QStringLiteral("/gauges/") + QLatin1String(day);
        const QString cardDay =
            card() + QLatin1Char('/') + job + QStringLiteral("/gauges/") + QLatin1String(day);
        const QStringList folders = QDir(pristineDay).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        if (folders.isEmpty())
            return false;
        bool same = true;
        for (const QString &folder : folders) {
            QByteArray output;
            if (run(QStringLiteral("diff"),
                    {QStringLiteral("-r"), pristineDay + QLatin1Char('/') + folder,
                     cardDay + QLatin1Char('/') + folder},
                    &output) != 0) {
                same = false;
                differences->append(output);
            }
        }
        return same;
    }

    TestUnit unit;
    TestBusClient bus;
    TestProcess rack;
    TestProcess panel;
    TestProcess scada;
};

// Whether a decoded system file holds a status group with the panel's readings.
bool panelReadingsIn(const QByteArray &decoded)
{
    for (const QByteArray &line : decoded.split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() != 4 || fields[0] != "record" || fields[2] != "252")
            continue;
        const QByteArray payload = QByteArray::fromHex(fields[3]);
        if (payload.size() >= 4 && qFromLittleEndian<float>(payload.constData()) != -1.0f)
            return true;
    }
    return false;
}

TEST_F(UnitDay, MidnightMovesYesterdayOntoTheCardAndReopensTheSystemFile)
{
    // Two finished days waiting on internal storage; the pristine copies stay outside.
    QTemporaryDir pristine;
    for (const char *day : {"2026-03-04", "2026-03-05"}) {
        for (int i = 0; i < 3; ++i) {
            const QString relative =
                QStringLiteral("/gauges/%1/slt1_adr%2/rawData.gdf").arg(QLatin1String(day)).arg(i);
            const QByteArray bytes = QByteArray(1000 * (i + 1), char('a' + i)) + day;
            ASSERT_TRUE(put(path(QStringLiteral("/root/data/Default")) + relative, bytes));
            ASSERT_TRUE(put(pristine.path() + relative, bytes));
        }
    }
    ASSERT_TRUE(put(path(QStringLiteral("/root/data/Default/.exists")), "we exist!\n"));
    ASSERT_EQ(control(QStringLiteral("accesspanel-sim"), QStringLiteral("clock 2000")), QByteArray("ok\n"));

    startScada(QStringLiteral("2026-03-05 23:59:50"), 128);
    const QStringList moved =
        waitForMovedDates({QStringLiteral("2026-03-04"), QStringLiteral("2026-03-05")}, 120000);
    ASSERT_TRUE(moved.contains(QStringLiteral("2026-03-05")))
        << moved.join(QLatin1Char(' ')).toStdString() << '\n'
        << scadaState();
    EXPECT_EQ(moved.count(QStringLiteral("2026-03-04")), 1);
    EXPECT_EQ(moved.count(QStringLiteral("2026-03-05")), 1);

    // Yesterday is on the card, byte for byte, and gone inside.
    for (const char *day : {"2026-03-04", "2026-03-05"}) {
        QByteArray differences;
        EXPECT_TRUE(dayOnCardEquals(QStringLiteral("Default"), pristine.path(), day, &differences))
            << day << differences.constData();
        EXPECT_FALSE(
            QFileInfo::exists(path(QStringLiteral("/root/data/Default/gauges/")) + QLatin1String(day)));
    }
    EXPECT_TRUE(QFileInfo::exists(card() + QStringLiteral("/Default/system/2026-03-05/systemData.gdf")));

    // The card's listing equals what find sees there.
    QByteArray found;
    ASSERT_EQ(run(QStringLiteral("find"),
                  {card() + QStringLiteral("/Default"), QStringLiteral("-type"), QStringLiteral("f"),
                   QStringLiteral("-not"), QStringLiteral("-name"), QStringLiteral(".*"),
                   QStringLiteral("-printf"), QStringLiteral("%s,%T@,%p\\n")},
                  &found),
              0);
    QStringList expected;
    for (const QByteArray &line : found.split('\n')) {
        if (line.isEmpty())
            continue;
        QList<QByteArray> fields = line.split(',');
        ASSERT_GE(fields.size(), 3);
        const QByteArray seconds = fields[1].left(fields[1].indexOf('.'));
        QString filePath = QString::fromLatin1(line.mid(fields[0].size() + fields[1].size() + 2));
        filePath.replace(card(), QStringLiteral("/mmc"));
        expected << QStringLiteral("%1,%2,%3")
                        .arg(QString::fromLatin1(fields[0]), QString::fromLatin1(seconds), filePath);
    }
    QStringList listed =
        QString::fromLatin1(readAll(path(QStringLiteral("/root/data/Default/.files..mmc.Default"))))
            .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    expected.sort();
    listed.sort();
    EXPECT_EQ(listed, expected);

    // Today's system data file holds status groups with the panel's readings.
    const QString today = path(QStringLiteral("/root/data/Default/system/2026-03-06/systemData.gdf"));
    ASSERT_TRUE(QFileInfo::exists(today))
        << readAll(path(QStringLiteral("/root/data/messages.txt"))).right(3000).constData();
    // Groups come every 10 s: wait for one written after the panel's first answer.
    QByteArray decoded;
    bool sawPanel = false;
    const long long groupDeadline = testNowMs() + 40000;
    do {
        if (!decoded.isEmpty())
            bus.poll(500000);
        decoded.clear();
        ASSERT_EQ(run(QStringLiteral("python3"),
                      {QStringLiteral(READ_GDF_SCRIPT), QStringLiteral("--file"), today}, &decoded),
                  0);
    } while (!panelReadingsIn(decoded) && testNowMs() < groupDeadline);
    for (const QByteArray &line : decoded.split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() != 4 || fields[0] != "record" || fields[2] != "252")
            continue;
        const QByteArray payload = QByteArray::fromHex(fields[3]);
        ASSERT_EQ(payload.size(), 15);
        // A group written before the panel's first answer holds -1 (no reading) in all three.
        const float volts = qFromLittleEndian<float>(payload.constData());
        if (volts == -1.0f) {
            EXPECT_EQ(qFromLittleEndian<float>(payload.constData() + 4), -1.0f);
            EXPECT_EQ(qFromLittleEndian<float>(payload.constData() + 8), -1.0f);
            continue;
        }
        EXPECT_NEAR(volts, 12.5, 0.001);
        EXPECT_NEAR(qFromLittleEndian<float>(payload.constData() + 4), 1.25, 0.001);
        EXPECT_NEAR(qFromLittleEndian<float>(payload.constData() + 8), 25.1, 0.001);
        sawPanel = true;
    }
    EXPECT_TRUE(sawPanel) << decoded.constData();

    // The panel's clock, reported as year 2000, was set from the unit's UTC time.
    bool panelSet = false;
    const long long panelDeadline = testNowMs() + 30000;
    while (!(panelSet = control(QStringLiteral("accesspanel-sim"), QStringLiteral("status"))
                            .contains("set 2026-03-0")) &&
           testNowMs() < panelDeadline)
        bus.poll(200000);
    EXPECT_TRUE(panelSet);
}

// A gauge's calculated data for one day: pressure and temperature every 5 minutes.
bool putCalcDay(const QString &path, const QDate &day)
{
    QDir().mkpath(QFileInfo(path).path());
    const quint32 midnight = quint32(QDateTime(day, QTime(0, 0), QTimeZone::utc()).toSecsSinceEpoch());
    ManualClock clock(QDateTime::fromSecsSinceEpoch(midnight, QTimeZone::utc()));
    DataFileEnvironment environment;
    environment.clock = &clock;
    DataFile file(QStringLiteral("Gauge"), environment);
    if (!file.create(path))
        return false;
    const int index = file.addRecordType(QStringLiteral("Calc"), 5);
    file.addRecordTypeMnemonic(index, QStringLiteral("Pressure"), 6, 4);
    file.addRecordTypeMnemonic(index, QStringLiteral("Temperature"), 6, 4);
    file.addRecordTypeMnemonic(index, QStringLiteral("Status"), 5, 1);
    file.setCreationTime(midnight);
    if (!file.writeHeader())
        return false;
    for (int i = 0; i < 288; ++i) {
        file.addRecordTimestamp(midnight + quint32(300 * i));
        QByteArray record(10, '\0');
        record[0] = char(5);
        const float pressure = 1000.0f + float(i), temperature = 20.0f + float(i % 10);
        qToLittleEndian(pressure, record.data() + 1);
        qToLittleEndian(temperature, record.data() + 5);
        file.writeRecord(record.constData(), int(record.size()));
    }
    return file.close();
}

// The storage process turns each day moved at midnight into month thumbnails and tells
// the link's connections that the day is done.
TEST_F(UnitDay, DaysMovedAtMidnightBecomeThumbnailsAndTheDayDoneReachesTheLink)
{
    ASSERT_TRUE(bus.want(QStringLiteral("ConnectionManager.to")));
    for (const char *day : {"2026-03-04", "2026-03-05"})
        for (int gauge = 1; gauge <= 2; ++gauge)
            ASSERT_TRUE(putCalcDay(path(QStringLiteral("/root/data/Default/gauges/%1/slt1_adr%2/calcData.gdf")
                                            .arg(QLatin1String(day))
                                            .arg(gauge)),
                                   QDate::fromString(QLatin1String(day), Qt::ISODate)));
    ASSERT_TRUE(put(path(QStringLiteral("/root/data/Default/.exists")), "we exist!\n"));
    startScada(QStringLiteral("2026-03-05 23:59:50"), 128);

    // Each moved day comes back as 221 "SS" (job, day) on the link's channel.
    QStringList done;
    const long long deadline = testNowMs() + 120000;
    while (testNowMs() < deadline &&
           !(done.contains(QStringLiteral("2026-03-04")) && done.contains(QStringLiteral("2026-03-05")))) {
        ReceivedRecord record;
        if (!bus.waitFor(
                [](const ReceivedRecord &r) {
                    return r.token == QLatin1String("ConnectionManager.to") && r.message.command() == 221;
                },
                500, &record))
            continue;
        EXPECT_EQ(QByteArray(record.message.parameterAsString(0)), QByteArray("Default"));
        done << QString::fromLatin1(record.message.parameterAsString(1));
    }
    ASSERT_TRUE(done.contains(QStringLiteral("2026-03-04")) && done.contains(QStringLiteral("2026-03-05")))
        << done.join(QLatin1Char(' ')).toStdString()
        << readAll(path(QStringLiteral("/root/data/messages.txt"))).right(3000).constData();

    // One month thumbnail per gauge, equal to an independent placement of the card's copies.
    for (int gauge = 1; gauge <= 2; ++gauge) {
        const QString thumbnail =
            path(QStringLiteral("/root/data/Default/gauges/thumbnails/2026-03-slt1_adr%1.gdt").arg(gauge));
        ASSERT_TRUE(QFileInfo::exists(thumbnail)) << thumbnail.toStdString();
        const QString expected = unit.root() + QStringLiteral("/expected-%1.gdt").arg(gauge);
        QStringList arguments = {QStringLiteral(THUMBNAIL_PLACEMENT_SCRIPT), QStringLiteral("5"), expected};
        for (const char *day : {"2026-03-04", "2026-03-05"})
            arguments << card() + QStringLiteral("/Default/gauges/%1/slt1_adr%2/calcData.gdf")
                                      .arg(QLatin1String(day))
                                      .arg(gauge);
        ASSERT_EQ(run(QStringLiteral("python3"), arguments), 0);
        EXPECT_EQ(run(QStringLiteral("cmp"), {expected, thumbnail}), 0) << thumbnail.toStdString();
    }
    // The days themselves are on the card and gone inside.
    for (const char *day : {"2026-03-04", "2026-03-05"}) {
        EXPECT_TRUE(QFileInfo::exists(
            card() + QStringLiteral("/Default/gauges/%1/slt1_adr1/calcData.gdf").arg(QLatin1String(day))));
        EXPECT_FALSE(
            QFileInfo::exists(path(QStringLiteral("/root/data/Default/gauges/")) + QLatin1String(day)));
    }
}

// A job whose name a shell would split moves whole; a day whose copy cannot match (a folder
// on the card where one of its files goes) stays inside while the other day moves.
TEST_F(UnitDay, AHostileJobNameMovesWholeAndADayThatCannotBeCopiedStaysInside)
{
    const QString job = QStringLiteral("a b;\"$(x)'");
    ASSERT_TRUE(put(path(QStringLiteral("/root/config/job.xml")),
                    "<?xml version=\"1.0\"?>\n<root><name>a b;&quot;$(x)'</name></root>\n"));
    QTemporaryDir pristine;
    putDays(job, pristine.path());
    const QString blocked = QStringLiteral("\"$0/%1/gauges/2026-03-04/slt1_adr1/rawData.gdf\"")
                                .arg(QStringLiteral("a b;\\\"\\$(x)'"));
    startScada(QStringLiteral("2026-03-05 23:59:50"), 128, QStringLiteral("mkdir -p ") + blocked);
    const QStringList moved = waitForMovedDatesOf(job, {QStringLiteral("2026-03-05")}, 120000);
    ASSERT_TRUE(moved.contains(QStringLiteral("2026-03-05")))
        << moved.join(QLatin1Char(' ')).toStdString() << '\n'
        << scadaState();

    QByteArray differences;
    EXPECT_TRUE(dayOnCardEquals(job, pristine.path(), "2026-03-05", &differences)) << differences.constData();
    EXPECT_FALSE(
        QFileInfo::exists(path(QStringLiteral("/root/data/")) + job + QStringLiteral("/gauges/2026-03-05")));
    // The blocked day keeps every file inside, byte for byte.
    differences.clear();
    EXPECT_EQ(run(QStringLiteral("diff"),
                  {QStringLiteral("-r"), pristine.path() + QStringLiteral("/gauges/2026-03-04"),
                   path(QStringLiteral("/root/data/")) + job + QStringLiteral("/gauges/2026-03-04")},
                  &differences),
              0)
        << differences.constData();
    EXPECT_TRUE(QFileInfo(card() + QLatin1Char('/') + job +
                          QStringLiteral("/gauges/2026-03-04/slt1_adr1/rawData.gdf"))
                    .isDir());
    // Nothing was made of the name's pieces.
    EXPECT_FALSE(QFileInfo::exists(card() + QStringLiteral("/a")));
    EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("/root/data/a"))));
}

// A job file or an old-job marker naming "../x" touches nothing outside the data folders.
TEST_F(UnitDay, AJobOrMarkerLeavingTheDataFolderIsRefused)
{
    ASSERT_TRUE(put(path(QStringLiteral("/root/config/job.xml")), "<root><name>../x</name></root>\n"));
    ASSERT_TRUE(put(path(QStringLiteral("/root/config/oldJob-1.txt")), "Job:../x\nCurrentDate:2026-03-01\n"));
    // What a path through "../x" would reach, inside and on the card's side.
    for (const char *outside : {"/root/x/gauges/2026-03-01/slt1_adr0/rawData.gdf", "/root/x/.exists",
                                "/x/gauges/2026-03-01/slt1_adr0/rawData.gdf"})
        ASSERT_TRUE(put(path(QLatin1String(outside)), "keep"));
    QTemporaryDir pristine;
    putDays(QStringLiteral("Default"), pristine.path());
    startScada(QStringLiteral("2026-03-05 23:59:50"), 128);
    const QStringList moved =
        waitForMovedDatesOf(QStringLiteral("Default"), {QStringLiteral("2026-03-05")}, 120000);
    ASSERT_TRUE(moved.contains(QStringLiteral("2026-03-05")))
        << moved.join(QLatin1Char(' ')).toStdString() << '\n'
        << scadaState();
    for (const char *outside : {"/root/x/gauges/2026-03-01/slt1_adr0/rawData.gdf", "/root/x/.exists",
                                "/x/gauges/2026-03-01/slt1_adr0/rawData.gdf"})
        EXPECT_EQ(readAll(path(QLatin1String(outside))), QByteArray("keep")) << outside;
    EXPECT_FALSE(QFileInfo::exists(card() + QStringLiteral("/x")));
    EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("/mmc/x"))));
}

// A card short of space loses its oldest day, one per step, and no more once space is back.
TEST_F(UnitDay, ACardShortOfSpaceLosesOnlyItsOldestDay)
{
    // 80 MiB card with 3 days of 6 MiB: 62 MiB free, below the 64 MiB margin; one day freed
    // brings it to 68 MiB.
    QString fill;
    for (const char *day : {"2026-01-01", "2026-01-02", "2026-01-03"})
        fill +=
            QStringLiteral("mkdir -p \"$0/Default/gauges/%1/slt1_adr0\" && "
                           "head -c 6291456 /dev/zero > \"$0/Default/gauges/%1/slt1_adr0/rawData.gdf\" && ")
                .arg(QLatin1String(day));
    fill += QStringLiteral("true");
    ASSERT_TRUE(put(path(QStringLiteral("/root/data/Default/.exists")), "we exist!\n"));
    // Internal storage has room: its waiting day is moved (after the card's clean-up), never
    // removed.
    ASSERT_TRUE(
        put(path(QStringLiteral("/root/data/Default/gauges/2026-01-01/slt1_adr0/rawData.gdf")), "kept"));
    startScada(QStringLiteral("2026-03-05 12:00:00"), 80, fill);
    const QString messages = path(QStringLiteral("/root/data/messages.txt"));
    ASSERT_TRUE(waitForFileText(messages, "REMOVING OLD DATA FOLDER /mmc/Default/gauges/2026-01-01", 60000))
        << readAll(messages).right(3000).constData();
    const long long deadline = testNowMs() + 30000;
    while (QFileInfo::exists(card() + QStringLiteral("/Default/gauges/2026-01-01")) && testNowMs() < deadline)
        bus.poll(200000);
    EXPECT_FALSE(QFileInfo::exists(card() + QStringLiteral("/Default/gauges/2026-01-01")));
    // Further space checks (status readings come every few seconds) find enough room.
    const long long settle = testNowMs() + 25000;
    while (testNowMs() < settle)
        bus.poll(200000);
    EXPECT_TRUE(QFileInfo::exists(card() + QStringLiteral("/Default/gauges/2026-01-02")));
    EXPECT_TRUE(QFileInfo::exists(card() + QStringLiteral("/Default/gauges/2026-01-03")));
    EXPECT_FALSE(readAll(messages).contains("REMOVING OLD DATA FOLDER /mmc/Default/gauges/2026-01-02"));
    const QString moved = card() + QStringLiteral("/Default/gauges/2026-01-01/slt1_adr0/rawData.gdf");
    for (const long long movedDeadline = testNowMs() + 30000;
         readAll(moved) != "kept" && testNowMs() < movedDeadline;)
        bus.poll(200000);
    EXPECT_EQ(readAll(moved), QByteArray("kept"));
    EXPECT_FALSE(readAll(messages).contains("REMOVING OLD DATA FOLDER /root/data"));
}

TEST_F(UnitDay, AnUnsetSystemClockIsRecoveredFromTheMainClockAndHaltEndsTheProgram)
{
    ASSERT_TRUE(control(QStringLiteral("cardrack-sim"), QStringLiteral("rtc status")).contains("rtc-time"));
    ASSERT_EQ(run(unitBinDir() + QStringLiteral("/cardrack-sim"),
                  {QStringLiteral("--ctl"), QStringLiteral("rtc"), QStringLiteral("time"),
                   QStringLiteral("2024-05-01T10:00:00")},
                  nullptr, {QStringLiteral("SCADA_ROOT=") + unit.root()}),
              0);
    startScada(QStringLiteral("1970-01-01 00:05:00"), 0);
    ASSERT_TRUE(waitForFileText(path(QStringLiteral("/root/data/messages.txt")),
                                "RECOVER CLOCK FROM MAIN RTC", 40000));
    // The message is logged before "date" runs: wait for the stand-in's record.
    bool recorded = false;
    for (const long long deadline = testNowMs() + 20000; !recorded && testNowMs() < deadline;) {
        for (const QStringList &call : SystemActions::readStandInLog(unit.root())) {
            if (call.size() == 4 && call[0] == QLatin1String("date") && call[1] == QLatin1String("-u") &&
                call[2] == QLatin1String("-s") && call[3].startsWith(QLatin1String("2024-05-01 10:00")))
                recorded = true;
        }
        if (!recorded)
            usleep(20000);
    }
    EXPECT_TRUE(recorded);

    const QByteArray halt = QByteArray(LinkConstants::HaltConfirmation) + '\0';
    const long long deadline = testNowMs() + 60000;
    while (scada.running() && testNowMs() < deadline) {
        bus.bus().sendToken("System.haltSystem", halt.constData(), int(halt.size()));
        scada.wait(500);
    }
    EXPECT_EQ(scada.wait(5000), 0);
    const QList<QStringList> calls = SystemActions::readStandInLog(unit.root());
    EXPECT_TRUE(std::any_of(calls.begin(), calls.end(),
                            [](const QStringList &c) { return c == QStringList{QStringLiteral("halt")}; }));
}

} // namespace
