// The simulated main clock.
#include "MainClock.h"

#include "carddev_protocol.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <linux/rtc.h>
#include <poll.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace
{

// Serves a clock, kept as an offset from host time, over a local socket and as a status text file.
// start opens the socket and the wake pipe, writes the file, publishes the object through g_clock
// and then launches the thread; stop undoes this. serve answers time requests on that thread while
// command changes the offset and status byte on its caller's thread, with mutex_ between them.
// command works on the paths and listener that start has set up.
MainClock *g_clock = nullptr;

// Makes each folder along the path in turn: "/a/b" makes "/a", then "/a/b". Counting from 1 skips
// a leading slash. Results are ignored because mkdir also fails for folders that already exist.
void makeFolders(const std::string &path)
{
    for (size_t at = 1; at <= path.size(); at++)
        if (at == path.size() || path[at] == '/')
            mkdir(path.substr(0, at).c_str(), 0755);
}

bool parseTime(const std::string &text, long long &seconds)
{
    struct tm b = {};
    // Six conversions must succeed; the separator, spaces or T, is matched but not counted.
    if (sscanf(text.c_str(), "%d-%d-%d%*[ T]%d:%d:%d", &b.tm_year, &b.tm_mon, &b.tm_mday, &b.tm_hour,
               &b.tm_min, &b.tm_sec) != 6)
        return false;
    b.tm_year -= 1900;
    b.tm_mon -= 1;
    // timegm reads the fields as UTC, so the host's time zone does not enter.
    seconds = (long long)timegm(&b);
    return true;
}

std::string timeText(long long seconds)
{
    time_t t = time_t(seconds);
    struct tm b;
    gmtime_r(&t, &b);
    char text[32];
    // writeStatusFile cuts this text by position: characters 0 to 9 are the date and the time
    // starts at 11. Keep the layout fixed.
    strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &b);
    return text;
}

} // namespace

MainClock *MainClock::instance()
{
    return g_clock;
}

MainClock::~MainClock()
{
    stop();
}

// Reads offset_, so the caller must hold mutex_.
long long MainClock::now() const
{
    return (long long)time(nullptr) + offset_;
}

bool MainClock::listen(std::string &error)
{
    // bind fails on a path that already exists, so a node left by an earlier run has to go first.
    unlink(nodePath_.c_str());
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    if (nodePath_.size() >= sizeof(address.sun_path)) {
        error = "rtc0 path too long";
        return false;
    }
    memcpy(address.sun_path, nodePath_.c_str(), nodePath_.size() + 1);
    // SEQPACKET keeps record borders, so one recv in serve yields one request. Non-blocking mode
    // keeps accept4 from stalling the thread when a waiting client has already gone.
    listener_ = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listener_ < 0 || bind(listener_, (sockaddr *)&address, sizeof address) != 0 ||
        ::listen(listener_, 8) != 0) {
        error = std::string("rtc0: ") + strerror(errno);
        if (listener_ >= 0)
            close(listener_);
        // Back to -1 so that stop does not close the descriptor a second time.
        listener_ = -1;
        return false;
    }
    return true;
}

bool MainClock::start(const std::string &devFolder, const std::string &procFolder, std::string &error)
{
    nodePath_ = devFolder + "/rtc0";
    statusPath_ = procFolder + "/driver/rtc";
    makeFolders(procFolder + "/driver");
    if (!listen(error) || pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0)
        return false;
    writeStatusFile();
    g_clock = this;
    // Must be set before the thread starts, because serve leaves its loop as soon as it reads
    // false.
    running_ = true;
    thread_ = std::thread([this] { serve(); });
    return true;
}

// Can be called repeatedly, as the destructor does after an explicit stop: exchange lets one call
// join the thread, and closed descriptors are set to -1.
void MainClock::stop()
{
    if (running_.exchange(false)) {
        // The byte ends the poll at once instead of after its timeout of up to a second. The join
        // comes before the closes below, so the thread does not poll closed descriptors.
        if (write(wake_[1], "x", 1) < 0) {
        }
        thread_.join();
    }
    if (listener_ >= 0)
        close(listener_);
    listener_ = -1;
    for (int &fd : wake_) {
        if (fd >= 0)
            close(fd);
        fd = -1;
    }
    if (!nodePath_.empty())
        unlink(nodePath_.c_str());
    if (g_clock == this)
        g_clock = nullptr;
}

// Takes mutex_ itself, so callers must have released it. The text is a snapshot from start or from
// the last command that changed the offset or status byte.
void MainClock::writeStatusFile()
{
    std::lock_guard<std::mutex> lock(mutex_);
    const long long t = now();
    const std::string text = timeText(t);
    char body[512];
    // Either bit of 0x06 in the status byte reports the battery as low: 2 gives "low", 1 gives
    // "okay".
    snprintf(
        body, sizeof body,
        "rtc_time\t: %s\nrtc_date\t: %s\nalrm_time\t: 00:00:00\nalrm_date\t: 1970-01-01\n"
        "alarm_IRQ\t: no\n24hr\t\t: yes\nperiodic_IRQ\t: no\nbatt_status\t: %s\nstatus_reg\t: (0x%02x)\n",
        text.substr(11).c_str(), text.substr(0, 10).c_str(), (statusByte_ & 0x06) ? "low" : "okay",
        statusByte_);
    // The text is written beside the target and renamed over it, so a reader finds the old text or
    // the new one, not a half-written file.
    const std::string temporary = statusPath_ + ".new";
    FILE *file = fopen(temporary.c_str(), "w");
    if (!file)
        return;
    fputs(body, file);
    fclose(file);
    rename(temporary.c_str(), statusPath_.c_str());
}

void MainClock::serve()
{
    std::vector<int> clients;
    while (running_) {
        // The list is rebuilt each round: entry 0 is the wake pipe, 1 the listener, and clients
        // start at 2. The wake byte is not read; running_ ends the loop.
        std::vector<pollfd> fds;
        fds.push_back({wake_[0], POLLIN, 0});
        fds.push_back({listener_, POLLIN, 0});
        for (int c : clients)
            fds.push_back({c, POLLIN, 0});
        if (poll(fds.data(), fds.size(), 1000) < 0 && errno != EINTR)
            break;
        if (fds[1].revents & POLLIN) {
            // The new client joins the poll in the next round, since this round's list is already
            // built.
            const int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (client >= 0)
                clients.push_back(client);
        }
        for (size_t i = 2; i < fds.size(); ++i) {
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            const int c = fds[i].fd;
            uint8_t record[64];
            const ssize_t n = recv(c, record, sizeof record, 0);
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
                close(c);
                // Only clients shrinks here; the loop walks fds, so its indexes stay valid.
                clients.erase(std::find(clients.begin(), clients.end(), c));
                continue;
            }
            // The size is tested first, so the magic and the request number at byte 3 are read
            // only from a full record. A record that fails gets no answer, and its connection
            // stays open.
            if (n != CARDDEV_IOCTL_RECORD_SIZE || memcmp(record, CARDDEV_IOCTL_MAGIC, 3) != 0 ||
                carddev_get_u32(record + 3) != CARDDEV_IOCTL_RTC_RD_TIME) {
                fprintf(stderr, "cardrack-sim: rtc0 dropped a record of %zd bytes\n", n);
                continue;
            }
            struct rtc_time answer = {};
            {
                // The lock covers the offset and the read counter but is released before the send.
                std::lock_guard<std::mutex> lock(mutex_);
                const time_t t = time_t(now());
                struct tm b;
                gmtime_r(&t, &b);
                answer.tm_sec = b.tm_sec;
                answer.tm_min = b.tm_min;
                answer.tm_hour = b.tm_hour;
                answer.tm_mday = b.tm_mday;
                answer.tm_mon = b.tm_mon;
                answer.tm_year = b.tm_year;
                answer.tm_wday = b.tm_wday;
                answer.tm_yday = b.tm_yday;
                ++reads_;
            }
            static_assert(sizeof(answer) == CARDDEV_RTC_TIME_SIZE, "struct rtc_time record size");
            // MSG_NOSIGNAL turns a vanished client into an error return; otherwise SIGPIPE would
            // by default end the process.
            if (send(c, &answer, sizeof answer, MSG_NOSIGNAL) < 0)
                fprintf(stderr, "cardrack-sim: rtc0 answer failed (%s)\n", strerror(errno));
        }
    }
    for (int c : clients)
        close(c);
}

std::string MainClock::command(const std::string &line)
{
    std::istringstream in(line);
    // The first word is read and not checked; the second picks the action and the rest, without
    // leading spaces, is its argument. A lone first word means status.
    std::string word, verb, argument;
    in >> word >> verb;
    std::getline(in, argument);
    while (!argument.empty() && argument[0] == ' ')
        argument.erase(0, 1);
    if (verb.empty() || verb == "status") {
        std::lock_guard<std::mutex> lock(mutex_);
        std::ostringstream o;
        o << "ok\nrtc-time " << timeText(now()) << "\nrtc-status-byte " << statusByte_ << "\nrtc-unopenable "
          << (unopenable_ ? 1 : 0) << "\nrtc-reads " << reads_ << "\n";
        return o.str();
    }
    if (verb == "time" || verb == "offset") {
        long long value = 0;
        if (verb == "time" && !parseTime(argument, value))
            return "error: rtc time yyyy-mm-ddThh:mm:ss (UTC)\n";
        if (verb == "offset") {
            char *end = nullptr;
            value = strtoll(argument.c_str(), &end, 10);
            // The whole argument must be a number: "-3600" passes, "90s" is refused.
            if (argument.empty() || *end)
                return "error: rtc offset SECONDS\n";
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // A set time is stored as its distance from the host clock, so it keeps running: host
            // 1000 and wanted 4600 give 3600. The block ends before writeStatusFile, which locks
            // the same mutex.
            offset_ = verb == "time" ? value - (long long)time(nullptr) : value;
        }
        writeStatusFile();
        return "ok\n";
    }
    if (verb == "status-byte") {
        const int value = atoi(argument.c_str());
        if (value < 0 || value > 255)
            return "error: 0..255\n";
        {
            std::lock_guard<std::mutex> lock(mutex_);
            statusByte_ = value;
        }
        writeStatusFile();
        return "ok\n";
    }
    if (verb == "unopenable") {
        const bool on = argument == "1";
        std::lock_guard<std::mutex> lock(mutex_);
        unopenable_ = on;
        // An unopenable clock has no node; it comes back on the next "unopenable 0".
        if (on) {
            // Only the path goes away: new clients can't connect, while those already connected
            // are still answered.
            unlink(nodePath_.c_str());
        } else {
            // Rebinding is the serving thread's listener's job: a fresh bind on the same path.
            sockaddr_un address = {};
            address.sun_family = AF_UNIX;
            // The length was checked by listen when the clock started, and the path has not
            // changed since.
            memcpy(address.sun_path, nodePath_.c_str(), nodePath_.size() + 1);
            unlink(nodePath_.c_str());
            const int fresh = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            if (fresh < 0 || bind(fresh, (sockaddr *)&address, sizeof address) != 0 ||
                ::listen(fresh, 8) != 0) {
                if (fresh >= 0)
                    close(fresh);
                return "error: rtc0 cannot be served again\n";
            }
            // dup2 swaps the listener in place, so the serving thread keeps polling one descriptor.
            dup2(fresh, listener_);
            // The socket lives on through listener_; only the extra descriptor is closed.
            close(fresh);
        }
        return "ok\n";
    }
    return "error: rtc status|time TIME|offset SECONDS|status-byte N|unopenable 0|1\n";
}
