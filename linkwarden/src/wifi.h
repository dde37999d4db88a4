// The Wi-Fi access point role of linkwarden, as the process frame calls it.
//
// The frame (LinkProcess) opens "scada_wifi" before wifi_init and hands the process in;
// from it the role reads wifiFd(), wifiChannel(), debugMode(), settings(), the control
// word (wifiControl()), and uses setTunFd(), sendMessage(), log() and systemCall().
// After a true wifi_init the frame watches wifiFd() and tunFd() in its wait.
#pragma once

#include <QString>

class LinkProcess;

// The unit's serial number, read at start before anything else; true when one above 0
// was found.
bool get_sn(LinkProcess &process);
// Brings the chip and the access point up; true when the access point runs (then sends
// command 121). A false result ends the process with -1.
bool wifi_init(LinkProcess &process);
// Once in every pass of the main loop.
void wifi_process_events(LinkProcess &process);
// At exit, after the frame stopped watching the device.
void wifi_shutdown(LinkProcess &process);
