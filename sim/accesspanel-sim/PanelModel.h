// The simulated panel: its status line, its clock (UTC, an offset from the host clock or
// not set), the commands it received, and the faults it is told to play.
#pragma once

#include "AccessPanelProtocol.h"

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

class PanelModel
{
public:
    // Bytes received from the unit; answers (to write back) are appended to out.
    void receive(const uint8_t *bytes, size_t count, std::string &out);
    // One control command; the reply starts with "ok" or "error: ".
    std::string command(const std::string &line);
    bool quitRequested() const { return quit_; }

    // The status line the panel sends now (with its clock fields and line feed).
    std::string statusLine() const;
    // The panel clock's time now, or -1 when it is not set.
    long long clockTime() const;

private:
    void answerPoll(std::string &out);
    void scanCommands();

    std::string fields_ = "v12500c1200t251r3300w0R0";
    bool clockSet_ = false;
    long long clockOffset_ = 0; // panel time - host time, seconds
    bool clockYear2000_ = false;
    int statusByte_ = 0;
    std::string stray_;             // bytes sent once before the next line
    bool silent_ = false;           // polls go unanswered
    bool twoLines_ = false;         // two lines per poll
    std::string pending_;           // received command bytes not yet matched
    std::vector<std::string> sets_; // times set by the unit, "yyyy-mm-dd hh:mm:ss"
    int powerCycles_ = 0;
    unsigned long polls_ = 0;
    bool quit_ = false;
};
