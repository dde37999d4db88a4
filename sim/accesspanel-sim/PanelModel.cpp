// The simulated panel's behaviour.
#include "PanelModel.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

using namespace AccessPanelProtocol;

namespace
{

// Formats in UTC, the counterpart of parseTime().
std::string timeText(long long seconds)
{
    time_t t = time_t(seconds);
    struct tm b;
    gmtime_r(&t, &b);
    char text[32];
    strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &b);
    return text;
}

// "yyyy-mm-dd hh:mm:ss" or "yyyy-mm-ddThh:mm:ss" as UTC seconds; false when malformed.
bool parseTime(const std::string &text, long long &seconds)
{
    struct tm b = {};
    // The separator is matched but not stored and so not counted, which leaves six numbers to
    // expect.
    if (sscanf(text.c_str(), "%d-%d-%d%*[ T]%d:%d:%d", &b.tm_year, &b.tm_mon, &b.tm_mday, &b.tm_hour,
               &b.tm_min, &b.tm_sec) != 6)
        return false;
    // struct tm counts years from 1900 and months from 0, so 2024-03 becomes 124 and 2. timegm()
    // then reads the fields as UTC, whatever the host's time zone.
    b.tm_year -= 1900;
    b.tm_mon -= 1;
    seconds = (long long)timegm(&b);
    return true;
}

} // namespace

// Only the offset to the host clock is kept, so a clock that was set runs on by itself.
long long PanelModel::clockTime() const
{
    if (!clockSet_)
        return -1;
    return (long long)time(nullptr) + clockOffset_;
}

std::string PanelModel::statusLine() const
{
    std::string line = "@" + fields_;
    char clock[64];
    const long long now = clockTime();
    // An unset clock shows 255 in all seven fields.
    if (now < 0) {
        snprintf(clock, sizeof clock, "b255.255.255.255.255.255.255");
    } else {
        time_t t = time_t(now);
        struct tm b;
        gmtime_r(&t, &b);
        // gmtime_r() gives Sunday as 0; it becomes 7 here, and the line sends one less, so Monday
        // goes out as 0 and Sunday as 6. The year goes out as two digits, 2024 as 24.
        const int weekday = b.tm_wday == 0 ? 7 : b.tm_wday; // 1 Monday .. 7 Sunday
        snprintf(clock, sizeof clock, "b%d.%d.%d.%d.%d.%d.%d", toBCD(b.tm_sec), toBCD(b.tm_min),
                 toBCD(b.tm_hour), toBCD(b.tm_mday), toBCD(b.tm_mon + 1),
                 toBCD((b.tm_year + 1900 - 2000) % 100), toBCD(weekday - 1));
    }
    line += clock;
    line += "B" + std::to_string(statusByte_) + "\n";
    return line;
}

// Counts the poll even when it stays unanswered. A silent panel returns before the stray bytes are
// used, so they wait for the next answered poll. With two lines per poll they precede only the
// first.
void PanelModel::answerPoll(std::string &out)
{
    ++polls_;
    if (silent_)
        return;
    out += stray_;
    stray_.clear();
    out += statusLine();
    if (twoLines_)
        out += statusLine();
}

// Takes complete commands out of pending_ until none is left or a set-clock command is still
// short. Called after every stored byte, so it has to cope with commands that have arrived in
// part.
void PanelModel::scanCommands()
{
    // Set-clock commands and power-cycle commands, in the order received.
    for (;;) {
        const size_t set = pending_.find(std::string(SetClockHead, 4));
        const size_t cycle = pending_.find(std::string(PowerCycleCommand.begin(), PowerCycleCommand.end()));
        if (set == std::string::npos && cycle == std::string::npos)
            break;
        // The command that begins first is handled first. Erasing from the start of pending_ also
        // drops any bytes ahead of it.
        if (cycle != std::string::npos && (set == std::string::npos || cycle < set)) {
            ++powerCycles_;
            printf("power cycle %d\n", powerCycles_);
            pending_.erase(0, cycle + PowerCycleCommand.size());
            continue;
        }
        if (pending_.size() - set < size_t(SetClockLength))
            break; // the rest has not arrived yet
        ClockTime t;
        if (parseSetClockCommand(reinterpret_cast<const uint8_t *>(pending_.data() + set), t)) {
            char text[32];
            snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour,
                     t.minute, t.second);
            // The text form goes through parseTime() to get UTC seconds, and the difference to the
            // host clock becomes the new offset. A panel time one hour ahead gives 3600.
            long long seconds = 0;
            if (parseTime(text, seconds)) {
                clockSet_ = true;
                clockOffset_ = seconds - (long long)time(nullptr);
            }
            sets_.push_back(text);
            printf("clock set %s\n", text);
            pending_.erase(0, set + SetClockLength);
        } else {
            // Only the four head bytes are dropped, so a command beginning within the refused
            // bytes is still found.
            pending_.erase(0, set + 4);
        }
    }
    // Keep what could still begin a command.
    if (pending_.size() > 64)
        pending_.erase(0, pending_.size() - 64);
    // Without the flush, a program reading these messages through a pipe would get them late.
    fflush(stdout);
}

// Works byte by byte because the meaning of a poll byte depends on what came before it: once a
// set-clock head is pending, the same value is part of that command and must be stored. Answers
// are appended in the order of the polls.
void PanelModel::receive(const uint8_t *bytes, size_t count, std::string &out)
{
    for (size_t i = 0; i < count; ++i) {
        const char c = char(bytes[i]);
        // A poll byte outside a command is a poll.
        if (c == Poll && pending_.find(std::string(SetClockHead, 4)) == std::string::npos) {
            answerPoll(out);
            continue;
        }
        pending_.push_back(c);
        scanCommands();
    }
}

std::string PanelModel::command(const std::string &line)
{
    std::istringstream in(line);
    std::string verb;
    in >> verb;
    std::string rest;
    std::getline(in, rest);
    // Only leading spaces are removed; spaces inside or after the argument stay, as "fields" and
    // "stray" use the text as it is.
    while (!rest.empty() && rest[0] == ' ')
        rest.erase(0, 1);
    if (verb == "help") {
        return "ok\n"
               "status                     the line, clock, sets and power cycles\n"
               "fields TEXT                the line's fields without \"@\" and clock (v12500c1200t251...)\n"
               "clock unset|2000|now|TIME  the panel clock (UTC, TIME as yyyy-mm-ddThh:mm:ss)\n"
               "clock-status N             the clock status byte (\"B\")\n"
               "stray TEXT                 bytes sent once before the next line\n"
               "garbage N                  N bytes without \"@\" or line feed before the next line\n"
               "silence 0|1                polls go unanswered\n"
               "double 0|1                 two lines per poll\n"
               "quit                       ends the simulator\n";
    }
    if (verb == "status") {
        std::ostringstream o;
        // statusLine() brings its own line feed. Asking for the status neither counts as a poll
        // nor uses up stray bytes.
        o << "ok\nline " << statusLine();
        const long long now = clockTime();
        o << "clock " << (now < 0 ? std::string("unset") : timeText(now)) << "\n";
        o << "clock-status " << statusByte_ << "\npolls " << polls_ << "\npower-cycles " << powerCycles_
          << "\n";
        for (const std::string &s : sets_)
            o << "set " << s << "\n";
        return o.str();
    }
    if (verb == "fields") {
        if (rest.find('\n') != std::string::npos)
            return "error: one line\n";
        fields_ = rest;
        return "ok\n";
    }
    if (verb == "clock") {
        if (rest == "unset") {
            clockSet_ = false;
        } else if (rest == "now") {
            clockSet_ = true;
            clockOffset_ = 0;
        } else if (rest == "2000") {
            clockSet_ = true;
            // 946684800 is 2000-01-01 00:00:00 UTC in Unix time; the clock runs on from there.
            clockOffset_ = 946684800LL - (long long)time(nullptr);
        } else {
            long long seconds = 0;
            if (!parseTime(rest, seconds))
                return "error: clock unset|2000|now|yyyy-mm-ddThh:mm:ss\n";
            clockSet_ = true;
            clockOffset_ = seconds - (long long)time(nullptr);
        }
        return "ok\n";
    }
    if (verb == "clock-status") {
        const int value = atoi(rest.c_str());
        if (value < 0 || value > 255)
            return "error: 0..255\n";
        statusByte_ = value;
        return "ok\n";
    }
    if (verb == "stray") {
        // Repeated commands add up until the next answered poll sends them all.
        stray_ += rest;
        return "ok\n";
    }
    if (verb == "garbage") {
        const int n = atoi(rest.c_str());
        if (n < 0 || n > 100000)
            return "error: 0..100000\n";
        // Runs through a to z again and again, so 28 bytes end in "ab" and neither "@" nor a line
        // feed can occur.
        for (int i = 0; i < n; ++i)
            stray_.push_back(char('a' + i % 26));
        return "ok\n";
    }
    // Both verbs share the code and differ only in the flag they set; any argument but "1" clears
    // it.
    if (verb == "silence" || verb == "double") {
        (verb == "silence" ? silent_ : twoLines_) = rest == "1";
        return "ok\n";
    }
    if (verb == "quit") {
        // Only sets a flag, so the reply can still be sent before the simulator ends.
        quit_ = true;
        return "ok\n";
    }
    return "error: unknown command (help lists them)\n";
}
