// The commands scada sends panelkeeper on "panelkeeper.to" beside the keepalive and quit of
// every child (ProcessProtocol.h). Both sides include this one header.
#pragma once

namespace PanelCommand
{
constexpr int ConfigureLED = 100;     // "cccii" LED, mode, state, first value, second value
constexpr int Key = 101;              // "c" one key state, bypassing the debounce
constexpr int SwitchMenu = 102;       // "S" menu name
constexpr int NewStaticQueue = 103;   // empty the pending static message
constexpr int AddStaticText = 104;    // "ssSc" x, row, text, invert
constexpr int ApplyStaticQueue = 105; // show the pending static message
} // namespace PanelCommand
