// The board's main real-time clock: the node "rtc0" (a SOCK_SEQPACKET socket answering
// RTC_RD_TIME with one struct rtc_time record) and the status text read as
// "/proc/driver/rtc". The clock holds UTC as an offset from the host clock; it is served
// on a thread of its own and steered by "rtc ..." control commands.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

class MainClock
{
public:
    ~MainClock();
    // Serves devFolder/rtc0 and writes procFolder/driver/rtc. False with error set.
    bool start(const std::string &devFolder, const std::string &procFolder, std::string &error);
    void stop();
    // "rtc status|time TIME|offset SECONDS|status-byte N|unopenable 0|1"; "ok..." or "error: ...".
    std::string command(const std::string &line);

    // The process's clock, for the control commands (null when none runs).
    static MainClock *instance();

private:
    void serve();
    void writeStatusFile();
    long long now() const;
    bool listen(std::string &error);

    mutable std::mutex mutex_; // guards the fields below
    long long offset_ = 0;     // clock - host, seconds
    int statusByte_ = 0;
    bool unopenable_ = false;
    unsigned long reads_ = 0;

    std::string nodePath_;
    std::string statusPath_;
    int listener_ = -1;
    int wake_[2] = {-1, -1};
    std::thread thread_;
    std::atomic<bool> running_{false};
};
