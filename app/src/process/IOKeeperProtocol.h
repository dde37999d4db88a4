// The commands between scada and iokeeper beside the keepalive and quit of every child
// (ProcessProtocol.h). Both sides include this one header.
#pragma once

namespace IOProcessProtocol
{
constexpr int CommandSentAck = 0;    // "c" slot, on "GaugeCommand.sentACK"
constexpr int LineDataAck = 101;     // "ci": slot, "LineData" samples acknowledged
constexpr int GaugeCommand = 102;    // "cAsA" slot, samples, trigger register, value; on "GaugeCommand.sent"
constexpr int LatestSequences = 103; // "A" on "GaugeCommand.latestSequences"
constexpr int RegisterWrite = 104;   // "csA": slot, register, words
constexpr int LineDataTRAck = 105;   // "ci": slot, "LineDataTR" samples acknowledged
} // namespace IOProcessProtocol
