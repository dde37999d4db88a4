// System's own day: jobs and their markers, the access panel line, both clocks, boot and
// storage checks, the system data file and its rollover, and the system commands.
#include "LinkConstants.h"
#include "ScadaTestSupport.h"

#include "AccessPanelProtocol.h"
#include "CPUUsageTracker.h"
#include "StorageManager.h"

#include "DataFile.h"
#include "Message.h"
#include "SystemActions.h"
#include "carddev_protocol.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtEndian>

#include <fcntl.h>
#include <linux/rtc.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <thread>
#include <vector>

namespace
{

// A file that cannot be opened reads as empty, so a check on the messages log simply finds no text
// while the log does not exist yet.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Makes the missing folders and replaces old content. The file object is closed on return, so the
// bytes are in the file before System is asked to read it.
bool writeText(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

class SystemDuties : public ::testing::Test
{
protected:
    // Turns a path as the unit knows it into the matching one under the fixture's own root folder.
    QString machine(const QString &unitPath) const { return fixture.root.path() + unitPath; }
    QByteArray messagesLog() const { return readAll(machine(QStringLiteral("/root/data/messages.txt"))); }
    // The job is passed as a function and looked up at each call, so the storage manager follows a
    // later change of job. It captures the fixture and so must not be used after it. System is
    // given the pointer; the test does not delete it.
    StorageManager *adoptStorage()
    {
        auto *storage = new StorageManager([this] { return fixture.system->job(); }, fixture.clock);
        fixture.system->adoptStorageManager(storage);
        return storage;
    }
    // Lists bare file names, not paths; an absent config folder gives an empty list.
    QStringList markers() const
    {
        return QDir(machine(QStringLiteral("/root/config")))
            .entryList({QStringLiteral("oldJob-*.txt")}, QDir::Files);
    }

    SystemFixture fixture;
};

// ---- Jobs -------------------------------------------------------------------------------------

TEST_F(SystemDuties, SetJobSavesTheFileThenChangesTheJobAndLeavesADistinctMarkerPerChange)
{
    System &system = *fixture.system;
    QDir().mkpath(machine(QStringLiteral("/root/config")));
    // A job name becomes a folder name, so it must be a single path component: not empty, not a
    // dot name, and without either kind of slash.
    for (const char *bad : {"", ".", "..", "a/b", "a\\b", "../x"})
        EXPECT_FALSE(system.setJob(QString::fromLatin1(bad))) << bad;
    // Joined from parts, because a plain literal with a NUL in it would end there and pass as the
    // valid name "a".
    EXPECT_FALSE(system.setJob(QStringLiteral("a") + QChar(0) + QStringLiteral("b")));
    EXPECT_TRUE(markers().isEmpty());
    EXPECT_TRUE(system.setJob(QStringLiteral("Default"))); // already active: nothing written
    EXPECT_TRUE(markers().isEmpty());

    ASSERT_TRUE(system.setJob(QStringLiteral("Well A")));
    EXPECT_EQ(system.job(), QStringLiteral("Well A"));
    EXPECT_TRUE(readAll(machine(QStringLiteral("/root/config/job.xml"))).contains("<name>Well A</name>"));
    // The clock has not moved since the first change, so a marker named by the second alone would
    // overwrite the earlier one. Two files must be found.
    ASSERT_TRUE(system.setJob(QStringLiteral("Well B"))); // same second
    const QStringList found = markers();
    ASSERT_EQ(found.size(), 2);
    QStringList jobs;
    // The first line of a marker names the job that was left, not the new one: the two changes
    // leave Default and Well A, and no marker for Well B.
    for (const QString &name : found)
        jobs << QString::fromLatin1(
            readAll(machine(QStringLiteral("/root/config/") + name)).split('\n').first());
    // Sorted because the order of the file names need not be the order of the changes.
    jobs.sort();
    EXPECT_EQ(jobs, QStringList({QStringLiteral("Job:Default"), QStringLiteral("Job:Well A")}));
}

TEST_F(SystemDuties, SetJobKeepsTheJobWhenTheFileCannotBeSaved)
{
    // A folder where the file goes: the save fails.
    QDir().mkpath(machine(QStringLiteral("/root/config/job.xml")));
    // The save comes first, so when it fails the change stops there: the old job stays active and
    // no marker is written. Otherwise the job in memory and the one loaded at the next start would
    // differ.
    EXPECT_FALSE(fixture.system->setJob(QStringLiteral("Other")));
    EXPECT_EQ(fixture.system->job(), QStringLiteral("Default"));
    EXPECT_TRUE(markers().isEmpty());
}

TEST_F(SystemDuties, LoadJobRefusesANameThatIsNoPathComponent)
{
    // The first row has two name elements, and the later one, Beta, is the one that counts.
    struct Case {
        const char *file;
        const char *job;
    } cases[] = {
        {"<root><name>Alpha</name><name>Beta</name></root>", "Beta"},
        {"<root><name>../x</name></root>", "Default"},
        {"<root><name>a/b</name></root>", "Default"},
        {"<root><name></name></root>", "Default"},
        {"not xml at all", "Default"},
    };
    for (const Case &c : cases) {
        ASSERT_TRUE(writeText(machine(QStringLiteral("/root/config/job.xml")), c.file));
        QDir().mkpath(machine(QStringLiteral("/root/data")));
        fixture.system->setJob(QStringLiteral("Default"));
        // The result is true even for text that is no XML or a name that is refused; the job then
        // just stays as it was. The return value thus does not tell whether a name was taken.
        EXPECT_TRUE(fixture.system->loadJob());
        EXPECT_EQ(fixture.system->job(), QLatin1String(c.job)) << c.file;
        EXPECT_FALSE(QDir(fixture.root.path() + QStringLiteral("/root/x")).exists());
    }
}

// Two markers with different fates. The one dated today must stay for a later day; the one from
// 2020 is due, but its job name would lead out of the data folder, so it is refused and its marker
// is removed.
TEST_F(SystemDuties, OldJobMarkersWaitForALaterDayAndRefuseNamesOutsideTheRoot)
{
    adoptStorage();
    fixture.system->reopenFiles();
    // Taken from System, so that the marker carries the very date text the check compares with.
    const QString today = fixture.system->currentDateString();
    ASSERT_TRUE(writeText(machine(QStringLiteral("/root/config/oldJob-1.txt")),
                          QStringLiteral("Job:Old\nCurrentDate:%1\n").arg(today).toLatin1()));
    ASSERT_TRUE(writeText(machine(QStringLiteral("/root/config/oldJob-2.txt")),
                          "Job:../x\nCurrentDate:2020-01-01\n"));
    fixture.system->checkForOldJobToMove();
    // The refused marker is gone as well, so it is not met again at the next check.
    EXPECT_EQ(markers(), QStringList({QStringLiteral("oldJob-1.txt")}));
    EXPECT_TRUE(messagesLog().contains("Saving old job file marker for tomorrow"));
    EXPECT_TRUE(messagesLog().contains("Refused job name \"../x\""));
}

// ---- Access panel ------------------------------------------------------------------------------

TEST_F(SystemDuties, PanelLinesDecodeIntoTheStatusReadings)
{
    // Numbers in a line are in thousandths for v and c and in tenths for t: v12500 is 12.5 and
    // t251 is 25.1. The current gets 0.05 added, so c1200 becomes 1.25 and c500 becomes 0.55; in
    // the row that ends in Z0 nothing is added and c1000 stays 1.0. Characters before the "@" are
    // skipped.
    struct Case {
        const char *bytes;
        float voltage, current, temperature;
        int apvcc, flags, series, id;
        bool canPowerCycle;
    } cases[] = {
        {"xy@v12500c1200t251r3300\n", 12.5f, 1.25f, 25.1f, 3300, 0, 0, -1, false},
        {"@v12000c1000I7S2Z0\n", 12.0f, 1.0f, 0.0f, 0, 0, 2, 7, true},
        {"@c500\n", 0.0f, 0.55f, 0.0f, 0, 0, 0, -1, false},
        {"@v1P31\n", 0.001f, 0.05f, 0.0f, 0, 0xF0, 0, -1, false},
        {"@v1P3w1R1T\n", 0.001f, 0.05f, 0.0f, 0, 0x33, 0, -1, true},
        {"@v1c1\n@v2c2\n", 0.002f, 0.052f, 0.0f, 0, 0, 0, -1, false}, // two lines: the second wins
    };
    System &system = *fixture.system;
    for (const Case &c : cases) {
        // Only takes the bytes in; the values reach status() when getLatestAccessPanelPort()
        // decodes the newest complete line.
        system.receiveAccessPanelBytes(c.bytes);
        ASSERT_TRUE(system.getLatestAccessPanelPort()) << c.bytes;
        // One System serves all rows, so a field missing from a line must go back to its default
        // rather than keep the last value. After the row with v12000 and I7, the line "@c500" must
        // read voltage 0 and id -1.
        const SystemStatus &s = system.status();
        EXPECT_FLOAT_EQ(s.systemVoltage, c.voltage) << c.bytes;
        EXPECT_FLOAT_EQ(s.systemCurrent, c.current) << c.bytes;
        EXPECT_FLOAT_EQ(s.systemTemperature, c.temperature) << c.bytes;
        EXPECT_EQ(s.apvcc, c.apvcc) << c.bytes;
        EXPECT_EQ(s.flags, c.flags) << c.bytes;
        EXPECT_EQ(s.accessPanelSeries, c.series) << c.bytes;
        EXPECT_EQ(s.accessPanelID, c.id) << c.bytes;
        EXPECT_EQ(system.canPowerCycle(), c.canPowerCycle) << c.bytes;
    }
}

TEST_F(SystemDuties, GarbageNeverGrowsThePanelBufferAndKeepsTheLastLine)
{
    System &system = *fixture.system;
    system.receiveAccessPanelBytes("@v5c5\n");
    // Neither a short burst nor 100,000 bytes without a line may replace the last good line, and a
    // good line sent straight after them must still be found.
    system.receiveAccessPanelBytes(QByteArray(150, 'z'));
    system.receiveAccessPanelBytes(QByteArray(100000, 'q'));
    EXPECT_EQ(system.latestAccessPanelLine(), QByteArray("@v5c5\n"));
    system.receiveAccessPanelBytes("@v7c7\n");
    EXPECT_EQ(system.latestAccessPanelLine(), QByteArray("@v7c7\n"));
}

// ---- Clocks -----------------------------------------------------------------------------------

TEST_F(SystemDuties, AuxiliaryClockIsReadFromBcdFieldsAsUtc)
{
    // The panel prints each BCD byte as a decimal number, in the order second, minute, hour, day,
    // month, year, weekday: 89 is 0x59 and means 59, 35 is 0x23 and means 23, 36 is 0x24 and means
    // the year 2024. The number after "B" is the status. The rows that fail have bytes that are no
    // BCD, six fields instead of seven, no "c" part, or a status that is no number.
    struct Case {
        const char *line;
        bool ok;
        QDateTime time;
        int status;
    } cases[] = {
        {"@v1c1b89.89.35.49.18.36.2B5\n", true, QDateTime(QDate(2024, 12, 31), QTime(23, 59, 59), Qt::UTC),
         5},
        {"@v1c1b0.0.0.1.1.0.5B0\n", true, QDateTime(QDate(2000, 1, 1), QTime(0, 0), Qt::UTC), 0},
        {"@v1c1b255.255.255.255.255.255.255B0\n", false, {}, 0},
        {"@v1c1b89.89.35.49.18.36B0\n", false, {}, 0},
        {"@v1b89.89.35.49.18.36.2B0\n", false, {}, 0}, // no "c"
        {"@v1c1b89.89.35.49.18.36.2Bx\n", false, {}, 0},
    };
    for (const Case &c : cases) {
        fixture.system->receiveAccessPanelBytes(c.line);
        QDateTime time;
        quint8 status = 0;
        EXPECT_EQ(fixture.system->getAuxRTC(time, status), c.ok) << c.line;
        // Time and status are compared only after a successful read; for a refused line the result
        // alone counts.
        if (c.ok) {
            EXPECT_EQ(time, c.time) << c.line;
            EXPECT_EQ(status, c.status) << c.line;
        }
    }
}

TEST(AccessPanelProtocol, SetCommandCarriesBcdFieldsBetweenItsMarkers)
{
    AccessPanelProtocol::ClockTime t;
    t.second = 59;
    t.minute = 58;
    t.hour = 23;
    t.day = 31;
    t.month = 12;
    t.year = 2024;
    t.weekday = 2; // Tuesday
    // Seven BCD bytes between a four-letter opening and a four-letter closing marker, 15 in total.
    // The year keeps its last two digits, 2024 as 0x24, and the weekday is stored one lower, 2 as
    // 0x01.
    const auto bytes = AccessPanelProtocol::setClockCommand(t);
    const std::array<uint8_t, 15> expected = {'c',  'r',  'c',  'S', 0x59, 0x58, 0x23, 0x31,
                                              0x12, 0x24, 0x01, 'c', 's',  'c',  'R'};
    EXPECT_EQ(bytes, expected);
    AccessPanelProtocol::ClockTime back;
    // The way back must undo both: 0x24 gives 2024 again and 0x01 gives weekday 2.
    ASSERT_TRUE(AccessPanelProtocol::parseSetClockCommand(bytes.data(), back));
    EXPECT_EQ(back.year, 2024);
    EXPECT_EQ(back.weekday, 2);
    EXPECT_EQ(AccessPanelProtocol::PowerCycleCommand.size(), 6u);
}

// The board's main clock node ("rtc0", a socket as the card rack serves it) reading one
// fixed UTC time.
class FixedMainClock
{
public:
    // Sets up the socket fully before the thread starts, so serve() finds its descriptors ready
    // and a client can connect as soon as ready() is true. On a failure no thread is started and
    // ready() stays false.
    FixedMainClock(const QString &nodePath, qint64 seconds) : m_seconds(seconds)
    {
        QDir().mkpath(QFileInfo(nodePath).path());
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        const QByteArray path = QFile::encodeName(nodePath);
        // Copies the path with its NUL into a fixed array, 108 bytes on Linux, so the root
        // folder's path must be short enough to fit.
        std::memcpy(address.sun_path, path.constData(), size_t(path.size()) + 1);
        // A sequenced-packet socket keeps record boundaries: one recv() gives one request, and no
        // request has to be pieced together.
        m_listener = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        // The steps run left to right and stop at the first failure, so a descriptor that was
        // never opened keeps its -1.
        m_ready = m_listener >= 0 && ::pipe2(m_stop, O_CLOEXEC) == 0 &&
                  ::bind(m_listener, reinterpret_cast<sockaddr *>(&address), sizeof(address)) == 0 &&
                  ::listen(m_listener, 4) == 0;
        if (m_ready)
            m_thread = std::thread([this] { serve(); });
    }
    // The order matters: the byte in the pipe wakes poll(), which waits without a timeout, and the
    // join makes sure serve() has stopped using the descriptors before they are closed.
    ~FixedMainClock()
    {
        if (m_thread.joinable()) {
            (void)!::write(m_stop[1], "x", 1);
            m_thread.join();
        }
        for (int fd : {m_listener, m_stop[0], m_stop[1]}) {
            if (fd >= 0)
                ::close(fd);
        }
    }
    bool ready() const { return m_ready; }

private:
    // Runs in its own thread until the stop pipe shows an event. It answers any request of the
    // right size with the same time; the content of the request is not looked at.
    void serve()
    {
        std::vector<int> clients;
        for (;;) {
            // Built anew each round with fixed places: 0 is the stop pipe, 1 the listener, and the
            // clients follow from 2.
            std::vector<pollfd> fds = {{m_stop[0], POLLIN, 0}, {m_listener, POLLIN, 0}};
            for (int client : clients)
                fds.push_back({client, POLLIN, 0});
            if (::poll(fds.data(), nfds_t(fds.size()), -1) < 0 || fds[0].revents)
                break;
            // A client accepted here is not in fds yet, so the loop below does not touch it; it is
            // polled from the next round on.
            if (fds[1].revents & POLLIN)
                clients.push_back(::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC));
            for (size_t i = 2; i < fds.size(); ++i) {
                if (!fds[i].revents)
                    continue;
                quint8 request[CARDDEV_IOCTL_RECORD_SIZE];
                // Only a record of the full size gets an answer. A closed connection gives 0 and
                // an error -1, and both are passed over.
                if (::recv(fds[i].fd, request, sizeof(request), 0) != CARDDEV_IOCTL_RECORD_SIZE)
                    continue;
                const time_t seconds = time_t(m_seconds);
                struct tm broken;
                ::gmtime_r(&seconds, &broken);
                // The kernel's rtc_time counts as struct tm does, months from 0 and years from
                // 1900, so the fields are copied without any change.
                struct rtc_time answer = {};
                answer.tm_sec = broken.tm_sec;
                answer.tm_min = broken.tm_min;
                answer.tm_hour = broken.tm_hour;
                answer.tm_mday = broken.tm_mday;
                answer.tm_mon = broken.tm_mon;
                answer.tm_year = broken.tm_year;
                (void)!::send(fds[i].fd, &answer, sizeof(answer), MSG_NOSIGNAL);
            }
        }
        for (int client : clients)
            ::close(client);
    }

    qint64 m_seconds;
    int m_listener = -1;
    // Stays at -1 until the pipe is made, which lets the destructor tell open descriptors from
    // unopened ones.
    int m_stop[2] = {-1, -1};
    bool m_ready = false;
    std::thread m_thread;
};

// With the system time and the main clock unset (1970), the panel's clock is never written
// (its year would be no BCD byte) and a panel time outside 2001..2099 or not in BCD is never
// taken; a good panel time is.
TEST_F(SystemDuties, UnsetSystemTimeNeitherWritesThePanelClockNorTakesABadTimeFromIt)
{
    // Ten seconds after the start of 1970, so the main clock counts as unset and cannot supply the
    // time in place of the panel.
    FixedMainClock mainClock(machine(QStringLiteral("/dev/rtc0")), 10);
    ASSERT_TRUE(mainClock.ready());
    QDir().mkpath(machine(QStringLiteral("/root/data")));
    struct Case {
        const char *panelLine;
        bool recovered;
    } cases[] = {
        {"@v1c1b0.0.0.1.1.0.5B0\n", false},   // 2000-01-01: not set
        {"@v1c1b0.0.0.1.1.208.5B0\n", false}, // year byte 0xD0: 2130
        {"@v1c1b0.0.0.1.1.42.5B0\n", false},  // year byte 0x2A: no BCD
        {"@v1c1b0.0.0.1.26.36.5B0\n", false}, // month byte 0x1A: no BCD
        {"@v1c1b0.0.16.1.5.36.2B0\n", true},  // 2024-05-01 10:00:00
    };
    // Start times of 300 s, 420 s and so on: still in 1970, and two minutes apart from case to
    // case.
    qint64 start = 300;
    for (const Case &c : cases) {
        // A fresh System each time: recovery is tried once a minute at most.
        fixture.system.reset();
        fixture.clock.setNow(QDateTime::fromSecsSinceEpoch(start, Qt::UTC));
        start += 120;
        fixture.system = makeMembersOnlySystem(fixture.clock, fixture.published);
        // The log outlives each System, so it is removed; a recovery line found below then belongs
        // to the current row.
        QFile::remove(machine(QStringLiteral("/root/data/messages.txt")));
        fixture.system->receiveAccessPanelBytes(c.panelLine);
        DebugLineCollector::lines().clear();
        fixture.system->checkRTCs();
        // Holds for the good panel time too: taking the time from the panel must not lead to
        // writing the panel.
        EXPECT_FALSE(DebugLineCollector::containsStart(QStringLiteral("System|setAuxRTC() setting aux RTC")))
            << c.panelLine;
        EXPECT_EQ(messagesLog().contains("RECOVER CLOCK FROM AUX RTC"), c.recovered) << c.panelLine;
    }
    // With the system time valid, a panel clock reading 2000 is set again.
    fixture.clock.setNow(QDateTime(QDate(2026, 3, 5), QTime(12, 0), Qt::UTC));
    // The same reading that was refused as a source above, the year 2000, now marks the panel as
    // the clock to be set, with the system's time going the other way.
    fixture.system->receiveAccessPanelBytes("@v1c1b0.0.0.1.1.0.5B0\n");
    DebugLineCollector::lines().clear();
    fixture.system->checkAuxRTC();
    EXPECT_TRUE(DebugLineCollector::containsStart(
        QStringLiteral("System|setAuxRTC() setting aux RTC to: 2026-03-05 12:00:00")));
}

TEST(SystemClocks, DifferencesWithinHalfAnHourOfAnHourFold)
{
    // Pairs of difference and result in seconds. A difference within about half an hour of one
    // hour loses that hour: 3601 becomes 1, 1801 becomes -1799, and -5399 becomes -1799. 1800 is
    // still left alone, and so is 5401, which is too far from an hour.
    const qint64 cases[][2] = {{3601, 1},      {-3601, -1},  {1800, 1800}, {1801, -1799},
                               {-5399, -1799}, {5401, 5401}, {2, 2},       {0, 0}};
    for (const auto &c : cases)
        EXPECT_EQ(System::foldClockDifference(c[0]), c[1]) << c[0];
}

TEST_F(SystemDuties, MainClockStatusRaisesOneNotification)
{
    QTemporaryDir proc;
    // Redirects the reading of the proc files to a temporary folder. The variable holds for the
    // whole process, so it is removed at the end to leave later tests alone.
    qputenv("SCADA_PROC_ROOT", proc.path().toLocal8Bit());
    // The rows run in order on one System, so each new title must take the place of the last
    // instead of joining it. 0x82 also contains the 0x02 of the third row, yet the oscillator
    // failure wins. 0x00 deletes the notification, and a value that cannot be read only logs an
    // error.
    struct Case {
        const char *statusLine;
        const char *title; // empty: none
        const char *debugLine;
    } cases[] = {
        {"status_reg\t: (0x82)\n", "Main RTC Failure!", "checkMainRTCBattery() RTC oscillator failure!"},
        {"status_reg\t: (0x05)\n", "Main RTC Battery Low", "checkMainRTCBattery() RTC power fail bit set!"},
        {"status_reg\t: (0x02)\n", "Main RTC Battery Bad!",
         "checkMainRTCBattery() RTC CRITICALLY low battery bit set!"},
        {"status_reg\t: (0x00)\n", "", "checkMainRTCBattery() delete notification"},
        {"status_reg\t: (zz)\n", "", "checkMainRTCBattery() Error parsing RTC information file!"},
    };
    for (const Case &c : cases) {
        ASSERT_TRUE(writeText(proc.path() + QStringLiteral("/driver/rtc"),
                              QByteArray("rtc_time\t: 10:00:00\n") + c.statusLine));
        DebugLineCollector::lines().clear();
        fixture.system->checkMainRTCBattery();
        const QList<Notification> &list = fixture.system->notifications();
        if (*c.title) {
            // One entry even after three different alarms in a row.
            ASSERT_EQ(list.size(), 1) << c.statusLine;
            EXPECT_EQ(list.first().text(), QLatin1String(c.title));
        }
        EXPECT_TRUE(DebugLineCollector::containsStart(QStringLiteral("System|") + QLatin1String(c.debugLine)))
            << c.statusLine;
    }
    EXPECT_TRUE(fixture.system->notifications().isEmpty());
    qunsetenv("SCADA_PROC_ROOT");
}

// ---- Boot and storage checks -------------------------------------------------------------------

TEST_F(SystemDuties, LastBootFileRecordsTheKernelBootTime)
{
    QTemporaryDir proc;
    ASSERT_TRUE(
        writeText(proc.path() + QStringLiteral("/stat"), "cpu  1 2 3 4 5 6 7 8 9 10\nbtime 1700000000\n"));
    qputenv("SCADA_PROC_ROOT", proc.path().toLocal8Bit());
    // Reads the kernel's boot time from the prepared stat file and keeps it, so checkIfRebooted()
    // can use it below although the variable is already gone.
    fixture.system->cpuUsageTracker()->getStats();
    qunsetenv("SCADA_PROC_ROOT");
    const QString lastBoot = machine(QStringLiteral("/root/data/lastboot.txt"));
    QDir().mkpath(machine(QStringLiteral("/root/data")));
    // No file gives the missing line but no reboot line, the same boot time gives neither, and an
    // older time or text that is no number counts as a reboot.
    struct Case {
        const char *content; // null: no file
        bool missingLine, rebootLine;
    } cases[] = {
        {nullptr, true, false},
        {"1700000000", false, false},
        {"1600000000", false, true},
        {"no number", false, true},
    };
    for (const Case &c : cases) {
        QFile::remove(machine(QStringLiteral("/root/data/messages.txt")));
        QFile::remove(lastBoot);
        if (c.content) {
            ASSERT_TRUE(writeText(lastBoot, c.content));
        }
        fixture.system->checkIfRebooted();
        EXPECT_EQ(messagesLog().contains("Missing last boot file."), c.missingLine)
            << (c.content ? c.content : "none");
        // 1700000000 seconds, the btime of the prepared file, is 2023-11-14 22:13:20 GMT. The line
        // names the new boot, not the one in the old file.
        EXPECT_EQ(messagesLog().contains("*** SYSTEM REBOOT DETECTED AT 2023-11-14 22:13:20 GMT ***"),
                  c.rebootLine)
            << (c.content ? c.content : "none");
        // Whatever stood there, the file ends with the current boot time, so another start during
        // the same boot finds a match and logs nothing.
        EXPECT_EQ(readAll(lastBoot), QByteArray("1700000000"));
    }
}

TEST_F(SystemDuties, StorageNotificationFollowsTheReadings)
{
    // The readings are in KB and the texts in whole MB, rounded down: 20000 / 1024 gives 19 and
    // 32767 / 1024 gives 31. A card size of 0 means no card, whatever its free space says. Both
    // sides low gives the critical title instead of two separate ones, and an internal reading of
    // -1 counts as 0 MB.
    struct Case {
        qint32 internalFree, cardFree, cardSize;
        const char *title;
        const char *textPart;
    } cases[] = {
        {100000, 100000, 0, "Memory Card Missing", "not present"},
        {20000, 40000, 512, "Interal Storage Low Space", "only has 19 MB"},
        {20000, 32767, 512, "Critically Low Storage", "19 MB free, memory card at 31 MB"},
        {100000, 1000, 512, "Memory Card Low Space", "only has 0 MB"},
        {-1, 100000, 512, "Interal Storage Low Space", "only has 0 MB"},
        {100000, 100000, 512, "", ""},
    };
    for (const Case &c : cases) {
        fixture.system->setStorageReadings(c.internalFree, c.cardFree, c.cardSize);
        fixture.system->checkCardInserted();
        const QList<Notification> &list = fixture.system->notifications();
        if (*c.title) {
            // The same System goes through the rows, so the newest title must have replaced the
            // one before; the last row, with enough space everywhere, must clear it.
            ASSERT_EQ(list.size(), 1);
            EXPECT_EQ(list.first().text(), QLatin1String(c.title));
            EXPECT_TRUE(list.first().longText().contains(QLatin1String(c.textPart)))
                << list.first().longText().toStdString();
        } else {
            EXPECT_TRUE(list.isEmpty());
        }
    }
}

// ---- System data file --------------------------------------------------------------------------

TEST(SystemDataFile, StatusGroupAndMessageRecordsHaveTheirLayouts)
{
    SystemStatus s;
    s.ambientTemperature = 21.5f;
    s.internalFree = 5000;
    s.cardFree = -1;
    s.cardSize = -1;
    s.apvcc = 0x1234;
    s.flags = 0x33;
    s.cpuIdle = 75.0f;
    const QByteArray g = System::statusGroupRecord(s, 300);
    // Four records back to back, each beginning with its type: 255 at 0, 254 at 18, 252 at 31 and
    // 251 at 47. Their lengths 18 + 13 + 16 + 13 make 60, so a change in one moves the offsets of
    // those after it.
    ASSERT_EQ(g.size(), 60);
    EXPECT_EQ(quint8(g[0]), 255);
    EXPECT_EQ(quint8(g[17]), 255); // connections capped
    EXPECT_EQ(quint8(g[18]), 254);
    // Storage sizes are multiplied by 1024 on the way into the record, so an unknown card reading
    // of -1 is stored as -1024.
    EXPECT_EQ(qFromLittleEndian<qint32>(g.constData() + 27), -1024);
    EXPECT_EQ(quint8(g[31]), 252);
    EXPECT_EQ(qFromLittleEndian<quint16>(g.constData() + 44), 0x1234);
    EXPECT_EQ(quint8(g[46]), 0x33);
    EXPECT_EQ(quint8(g[47]), 251);
    EXPECT_FLOAT_EQ(qFromLittleEndian<float>(g.constData() + 56), 75.0f);

    // A text that is too long is cut to 126 letters; with the type byte in front and a NUL at the
    // end the record is always 128 bytes.
    const QByteArray longText(200, 'm');
    const QByteArray m = System::messageRecord(longText.constData());
    ASSERT_EQ(m.size(), 128);
    EXPECT_EQ(quint8(m[0]), 253);
    EXPECT_EQ(m.mid(1, 126), QByteArray(126, 'm'));
    EXPECT_EQ(m[127], '\0');
}

TEST_F(SystemDuties, SystemDataFileRollsOverAtMidnightFromOneClockReading)
{
    adoptStorage();
    QDir().mkpath(machine(QStringLiteral("/root/data")));
    fixture.system->setStorageReadings(100000, -1, -1); // no card
    // One millisecond before midnight, so the smallest step of the clock changes the day.
    fixture.clock.setNow(QDateTime(QDate(2026, 3, 5), QTime(23, 59, 59, 999)));
    fixture.system->reopenFiles();
    EXPECT_EQ(fixture.system->currentDateString(), QStringLiteral("2026-03-05"));
    EXPECT_TRUE(fixture.system->saveSystemDataFileMessage("before midnight"));
    const QString first = machine(QStringLiteral("/root/data/Default/system/2026-03-05/systemData.gdf"));
    EXPECT_TRUE(QFileInfo(first).isFile());

    fixture.clock.advance(1);
    // Without this System would keep the second it holds from before midnight, and the save would
    // still go to yesterday's file.
    fixture.system->clearCurrentTime();
    // The rollover happens inside the save: it notices the new date, opens the file in the new
    // day's folder, and puts the records there.
    EXPECT_TRUE(fixture.system->saveStatusReadings());
    EXPECT_EQ(fixture.system->currentDateString(), QStringLiteral("2026-03-06"));
    EXPECT_TRUE(
        QFileInfo(machine(QStringLiteral("/root/data/Default/system/2026-03-06/systemData.gdf"))).isFile());
    EXPECT_TRUE(messagesLog().contains("System::checkForFileRollover() : need to move files \"2026-03-05\""));
    EXPECT_TRUE(messagesLog().contains("System::checkForFileRollover() : READY TO MOVE!"));
    // No card in this root: the move is refused, and nothing of yesterday is lost.
    EXPECT_TRUE(messagesLog().contains("NO CARD FOUND"));
    EXPECT_TRUE(QFileInfo(first).isFile());

    // A restart on the same day appends to the day's file.
    DebugLineCollector::lines().clear();
    fixture.system->reopenFiles();
    EXPECT_TRUE(DebugLineCollector::containsStart(QStringLiteral("System|systemData file opened.")));
    DataFile reader(QStringLiteral("check"));
    ASSERT_TRUE(reader.open(machine(QStringLiteral("/root/data/Default/system/2026-03-06/systemData.gdf"))));
    EXPECT_EQ(reader.recordTypeLength(253), 128); // type byte and the 127-byte text
    EXPECT_GE(reader.findRecordType(QStringLiteral("SyE3")), 0);
}

namespace
{

// The running time and type of every record of a data file but the time records; the file's
// creation time in *created.
QList<QPair<qint64, int>> recordTimes(const QString &path, qint64 *created)
{
    QList<QPair<qint64, int>> records;
    DataFile reader(QStringLiteral("check"));
    if (!reader.openForReading(path) || !reader.seekToFirstRecord())
        return records;
    *created = reader.creationTime();
    char buffer[DataFile::MinimumReadBuffer];
    DataFileRecord::Type id;
    // Records before the first time record belong to the creation time.
    qint64 now = reader.creationTime();
    // Byte 0 of a record is its type, so the time value starts at byte 1. An absolute time
    // replaces the running time; the two steps are signed and are added to it.
    while (reader.readRecord(buffer, sizeof buffer, id) > 0) {
        if (id == DataFileRecord::AbsoluteTime)
            now = qFromLittleEndian<quint32>(buffer + 1);
        else if (id == DataFileRecord::TimeStep8)
            now += qint8(buffer[1]);
        else if (id == DataFileRecord::TimeStep16)
            now += qFromLittleEndian<qint16>(buffer + 1);
        else
            records.append({now, int(id)});
    }
    return records;
}

} // namespace

// The turn's second is taken early in a turn (or at construction, before a start-up that
// takes a while); a systemData.gdf made later in the same turn is dated with the second its
// first records carry, never after it.
TEST_F(SystemDuties, NewSystemDataFileIsDatedWithTheSecondOfItsFirstRecord)
{
    adoptStorage();
    QDir().mkpath(machine(QStringLiteral("/root/data")));
    // At .900 of a second, so the 200 ms added below cross into the next one: the turn holds
    // 16:41:35 while the clock already says 16:41:36 when the file is made.
    fixture.clock.setNow(QDateTime(QDate(2026, 3, 5), QTime(16, 41, 35, 900)));
    fixture.system->clearCurrentTime();
    const qint32 turnSecond = fixture.system->currentTime();
    fixture.clock.advance(200); // 16:41:36.100
    fixture.system->reopenFiles();
    ASSERT_TRUE(fixture.system->saveSystemDataFileMessage("SCADA application version started."));
    ASSERT_TRUE(fixture.system->saveStatusReadings());

    qint64 created = 0;
    const QList<QPair<qint64, int>> records =
        recordTimes(machine(QStringLiteral("/root/data/Default/system/2026-03-05/systemData.gdf")), &created);
    // The creation time may be either of the two seconds, but not outside them; what counts is
    // that the records agree with it.
    EXPECT_GE(created, qint64(turnSecond));
    EXPECT_LE(created, fixture.clock.now().toSecsSinceEpoch());
    ASSERT_EQ(records.size(), 5); // the message, then Syst, SyEx, SyE2 and SyE3
    // A record stamped before its file's creation would show here as a negative offset.
    for (const auto &record : records)
        EXPECT_EQ(record.first, created) << "record type " << record.second << " stamped "
                                         << record.first - created << " s from the file's creation";
}

// A power cut during a write leaves systemData.gdf inside its last record; scada started two
// minutes later cuts that record off, says so in the messages log, and the day's later records
// keep their own times.
TEST_F(SystemDuties, RestartAfterATornRecordKeepsTheDaysLaterRecordsAtTheirTimes)
{
    adoptStorage();
    QDir().mkpath(machine(QStringLiteral("/root/data")));
    fixture.clock.setNow(QDateTime(QDate(2026, 3, 5), QTime(16, 0, 0)));
    fixture.system->clearCurrentTime();
    fixture.system->reopenFiles();
    ASSERT_TRUE(fixture.system->saveSystemDataFileMessage("before the power cut"));
    fixture.clock.advance(5000);
    fixture.system->clearCurrentTime();
    ASSERT_TRUE(fixture.system->saveSystemDataFileMessage("torn by the power cut"));
    const qint64 before = QDateTime(QDate(2026, 3, 5), QTime(16, 0, 0)).toSecsSinceEpoch();
    const QString path = machine(QStringLiteral("/root/data/Default/system/2026-03-05/systemData.gdf"));
    fixture.system->reopenFiles(); // closes the file, as the end of the program does
    // Measured after the reopening, so nothing is left unwritten when the file is cut.
    const qint64 size = QFileInfo(path).size();
    // Takes 3 bytes from the 128-byte message record at the end, so 125 of its bytes stay behind
    // as a torn rest.
    ASSERT_TRUE(QFile::resize(path, size - 3));

    fixture.clock.advance(120000);
    fixture.system->clearCurrentTime();
    fixture.system->reopenFiles();
    ASSERT_TRUE(fixture.system->saveStatusReadings());
    fixture.clock.advance(1000);
    fixture.system->clearCurrentTime();
    ASSERT_TRUE(fixture.system->saveSystemDataFileMessage("after the restart"));

    qint64 created = 0;
    const QList<QPair<qint64, int>> records = recordTimes(path, &created);
    // The torn message is missing, and the later times count from the first record: 5 s before the
    // cut and 120 s after it give 125 for the four status records, and one more second gives 126
    // for the last message. If the torn bytes had stayed, what follows them could not be read as
    // whole records.
    const QList<QPair<qint64, int>> expected = {{before, 253},       {before + 125, 255},
                                                {before + 125, 254}, {before + 125, 252},
                                                {before + 125, 251}, {before + 126, 253}};
    EXPECT_EQ(records, expected);
    // The 125 bytes of the 128-byte message record that reached the disk.
    EXPECT_EQ(messagesLog().count("cut a torn last record (125 of its bytes) off"), 1)
        << messagesLog().constData();
}

// ---- System commands ---------------------------------------------------------------------------

TEST_F(SystemDuties, HaltRunsHaltAndEndsTheMainLoop)
{
    QString error;
    // Must come before the right confirmation is given: the halt command then only leaves an entry
    // in a log under the test's root, which is read back below.
    ASSERT_TRUE(SystemActions::installStandIns(fixture.root.path(), QString(), &error))
        << error.toStdString();
    QDir().mkpath(machine(QStringLiteral("/root/data")));
    // A wrong confirmation must neither report success nor end the loop.
    EXPECT_FALSE(fixture.system->haltSystem(QStringLiteral("wrong")));
    EXPECT_FALSE(g_quit);
    // A card's or gauge's file with a record waiting for the next 5 s flush: the halt
    // takes it to disk first.
    DataFileEnvironment unitRule;
    unitRule.flushEveryRecord = false;
    // The tick stands still at 60,000, so the time to the next flush never passes on its own. Only
    // the halt can move the waiting record to disk.
    unitRule.sliceTicks = [] { return quint32(60000); };
    DataFile gaugeFile(QStringLiteral("gauge"), unitRule);
    const QString gaugePath = machine(QStringLiteral("/root/data/gauge.gdf"));
    ASSERT_TRUE(gaugeFile.create(gaugePath));
    // The file is set up in a fixed order: create, declare the record type and its field, write
    // the header, and only then write records.
    const int type = gaugeFile.addRecordType(QStringLiteral("Vals"), 50);
    ASSERT_TRUE(gaugeFile.addRecordTypeMnemonic(type, QStringLiteral("P"), 6, 4));
    ASSERT_TRUE(gaugeFile.writeHeader());
    // The first byte repeats the type 50 declared above; the other four are the data of the one
    // field, 5 bytes in all.
    const char record[] = {50, 1, 2, 3, 4};
    ASSERT_TRUE(gaugeFile.writeRecord(record, 5)); // the first write flushes
    const qint64 flushed = QFileInfo(gaugePath).size();
    ASSERT_TRUE(gaugeFile.writeRecord(record, 5)); // this one waits
    // Proves that the second record is really held back; otherwise the size check after the halt
    // would say nothing.
    ASSERT_EQ(QFileInfo(gaugePath).size(), flushed);
    EXPECT_TRUE(fixture.system->haltSystem(QString::fromLatin1(LinkConstants::HaltConfirmation)));
    EXPECT_TRUE(g_quit);
    // Grown by one whole record. System was never told about this file, so the halt has to reach
    // open data files beyond those System itself holds.
    EXPECT_EQ(QFileInfo(gaugePath).size(), flushed + 5) << "the waiting record did not reach the disk";
    const QList<QStringList> calls = SystemActions::readStandInLog(fixture.root.path());
    ASSERT_FALSE(calls.isEmpty());
    // Nothing may be run after the halt.
    EXPECT_EQ(calls.last(), QStringList({QStringLiteral("halt")}));
    EXPECT_TRUE(messagesLog().contains("HALTING SYSTEM"));
}

TEST_F(SystemDuties, ConfigureLedPublishesItsFiveValues)
{
    // Five different values, so a swapped pair would be noticed where they are compared. They
    // travel as three single bytes and two integers, and index 4, counted from 0, is the fifth.
    fixture.system->configureLED(1, 2, 3, 4, 5);
    const QList<PublishedRecord> records = fixture.publishedOn(QStringLiteral("panelkeeper.to"));
    ASSERT_EQ(records.size(), 1);
    Message message;
    ASSERT_TRUE(message.construct(records.first().payload));
    EXPECT_EQ(message.command(), 100);
    EXPECT_STREQ(message.formatString(), "cccii");
    EXPECT_EQ(message.parameterAsInt32(4), 5);
}

} // namespace
