// Texts and numbers of the card panels that need no widget: the wireless board's status
// texts, the waveform span choices, and the number fields of the VKD settings panels.
#pragma once

#include <QtCore/QString>

class unitsConversion;

namespace PanelTexts
{
// "RSSI: Unknown" for -1, else "RSSI: %1 dbm".
QString rssiText(int rssi);
// "Status: Powered off" for -1, else the first of Searching, RegError, Invalid, Online,
// Unknown by the status bits, with ", Roaming" for bit 2.
QString modemStatusText(int status);
// "TAC: Unknown" for -1, else the low 16 bits as four lower-case hexadecimal digits.
QString tacText(int tac);
// "CID: Unknown" for -1, else eight lower-case hexadecimal digits.
QString cidText(int cid);
// The Wi-Fi channel choice (0 "6", 1 "11", 2 "1") of a channel, and the channel of a choice.
int wifiChannelEntry(int channel);
int wifiChannelOfEntry(int entry);

// Seconds of a span choice such as "5 second view", "10 minute view", "3 hour view"; 0 when
// the text starts with no number.
int spanSeconds(const QString &itemText);

// A number field read as decimal text (white space around it ignored, exponent allowed);
// false when it is no finite number.
bool readNumber(const QString &text, double *value);
// A field in the shown unit to the stored raw value; the fallback (a raw value) when the
// text is no number.
float fieldToRaw(const QString &text, const unitsConversion &conversion, float fallback);
// A raw value as the field shows it (no units suffix).
QString rawToField(double raw, const unitsConversion &conversion);
// The live-value placeholder "X.XX psi" of a conversion.
QString placeholderText(const unitsConversion &conversion);
// A number with three decimals ("4.000").
QString milliampText(double value);
} // namespace PanelTexts
