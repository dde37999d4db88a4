// The input lines that the 4-20 mA input card, the VKD I/O card and the DGH D5251 card
// share: scaling a current between the user values at 4 mA and 20 mA, the six input
// mnemonics of a line, and the "frame" record of the input cards' day files.
#pragma once

#include <QByteArray>
#include <QtGlobal>

class CardDayFile;
class DataFile;
class DebugTextTarget;
class MnemonicManager;

namespace Analog420Line
{

// value4mA + (current - 4) * (value20mA - value4mA) / 16, in double precision.
float scaled(float current, float value4mA, float value20mA);
// The current as a 16-bit count of 0..25 mA: trunc(current * 65535 / 25 + 0.5), clamped.
int currentCount(float current);
// The scaled value rounded and clamped to 0..65535.
int userCount(float scaled);
// Sets "I<n>name" ("s<slot>l<line + 1>"), "I<n>F", "I<n>Fuser", "I<n>I", "I<n>Iuser" and
// "I<n>bitmask" (0) in that order.
void setMnemonics(MnemonicManager &mnemonics, int number, int slot, int line, float current, float scaled);

// Record "frame" (id 100): LINE u8, COUNTS u16, CURRENT float, OUTPUT float.
constexpr int FrameRecordID = 100;
bool addFrameRecordType(DataFile &file);
QByteArray frameRecord(quint8 line, quint16 counts, float current, float output);

// The day file of an input card in a slot: "<folder>rawData.gdf" in the slot's input
// folder, source "sys<serial>_slt<slot>.input.raw". True without a storage manager (the
// first rollover check opens it).
bool recreateInputFile(CardDayFile &file, int slot, DebugTextTarget &debug);
// Logs to the messages log when another card already publishes input mnemonics of the
// same numbers as the card of this slot and type (the VKD I/O card's I1-I3, the first
// 4-20 mA or DGH card's I1-I4): the last value written wins.
void warnSharedInputNames(int slot, quint32 type);
// Reopens the file when the slot's input folder changed.
void checkInputFileRollover(CardDayFile &file, int slot, DebugTextTarget &debug);

} // namespace Analog420Line
