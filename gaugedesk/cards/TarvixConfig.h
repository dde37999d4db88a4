// The sensor hub's configuration block (registers 2 to 11, ten 16-bit values, least
// significant byte first) and its field texts as the hub panel shows and writes them.
#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QString>

namespace TarvixConfig
{
constexpr int BlockBytes = 20;
// Byte offsets of the fields.
enum Offset : int {
    SlaveAddress = 0,
    PortConfiguration = 2,
    SecondsPerSample = 4,
    PushValue = 6, // written as 15 always
    GsmId = 8,
    PressureUnits = 10,
    AbsoluteOffset = 12, // tenths
    PressureMode = 14,
    TemperatureUnits = 16,
    FlowUnits = 18,
};
constexpr int PushValueWritten = 15;
constexpr int NoBaudEntry = -1; // the stored baud code 7 names no entry

// What the panel's controls hold: texts of the number fields, indexes of the choices.
struct Settings {
    QString slaveAddress;
    QString secondsPerSample;
    QString gsmId;
    QString flowUnits;
    QString absoluteOffset;
    int pressureUnits = 0;
    int pressureMode = 0;
    int temperatureUnits = 0;
    int portMode = 0;    // 0 RS485, 1 RS232
    int baudIndex = 0;   // 0..6, or NoBaudEntry
    int parityIndex = 0; // 0 none, 1 even, 2 odd
    int stopBitsIndex = 0;
};

quint16 field(const QByteArray &block, int offset);
void setField(QByteArray &block, int offset, quint16 value);

// A decimal integer text (0 when it is none) clamped to lo..hi.
int clampedNumber(const QString &text, int lo, int hi);
// Tenths of the absolute offset typed as text: × 10 + 0.5 cut toward zero, within 0..65535.
quint16 offsetTenths(const QString &text);
QString offsetText(quint16 tenths);

int baudIndexOf(quint16 portBits);
int parityIndexOf(quint16 portBits);
int stopBitsIndexOf(quint16 portBits);
int portModeOf(quint16 portBits);
// The port bits of the choices; with no baud entry the stored bits 0-2 stay.
quint16 portBits(const Settings &settings, quint16 storedBits);

Settings decode(const QByteArray &block);
QByteArray encode(const Settings &settings, const QByteArray &stored);
} // namespace TarvixConfig
