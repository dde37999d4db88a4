// Widget-free texts and numbers of the card panels.
#include "PanelTexts.h"

#include "UnitsCatalogue.h"

#include <cmath>

namespace PanelTexts
{
// Turns modem, cell, Wi-Fi and measurement values into panel text, and field text back into
// numbers. The functions keep no state. Unit conversion is left to the unitsConversion passed in,
// and number fields go through readNumber.
QString rssiText(int rssi)
{
    return rssi == -1 ? QStringLiteral("RSSI: Unknown") : QStringLiteral("RSSI: %1 dbm").arg(rssi);
}

QString modemStatusText(int status)
{
    // Tested before the bits, because -1 has all of them set.
    if (status == -1)
        return QStringLiteral("Status: Powered off");
    QString word;
    // The first matching bit wins, so 0x03 reads Searching, not Online. Roaming is added
    // separately: 0x06 gives "Online, Roaming".
    if (status & 0x01)
        word = QStringLiteral("Searching");
    else if (status & 0x08)
        word = QStringLiteral("RegError");
    else if (status & 0x10)
        word = QStringLiteral("Invalid");
    else if (status & 0x02)
        word = QStringLiteral("Online");
    else
        word = QStringLiteral("Unknown");
    if (status & 0x04)
        word += QStringLiteral(", Roaming");
    return QStringLiteral("Status: %1").arg(word);
}

QString tacText(int tac)
{
    if (tac == -1)
        return QStringLiteral("TAC: Unknown");
    // Only the low 16 bits are shown, padded to four digits: 26 becomes 0x001a.
    return QStringLiteral("TAC: 0x%1").arg(uint(tac) & 0xFFFFu, 4, 16, QLatin1Char('0'));
}

QString cidText(int cid)
{
    if (cid == -1)
        return QStringLiteral("CID: Unknown");
    return QStringLiteral("CID: 0x%1").arg(uint(cid), 8, 16, QLatin1Char('0'));
}

int wifiChannelEntry(int channel)
{
    // Entry 0 stands for channel 6 in wifiChannelOfEntry, so any channel other than 1 or 11 comes
    // back as 6.
    return channel == 11 ? 1 : channel == 1 ? 2 : 0;
}

int wifiChannelOfEntry(int entry)
{
    return entry == 1 ? 11 : entry == 2 ? 1 : 6;
}

int spanSeconds(const QString &itemText)
{
    bool ok = false;
    // Reads the number before the first space: "5 minutes" gives 300 and "2 hours" 7200. Text
    // without a leading number gives 0.
    int seconds = itemText.section(QLatin1Char(' '), 0, 0).toInt(&ok);
    if (!ok)
        return 0;
    if (itemText.contains(QLatin1String("minute")))
        seconds *= 60;
    if (itemText.contains(QLatin1String("hour")))
        seconds *= 3600;
    return seconds;
}

bool readNumber(const QString &text, double *value)
{
    bool ok = false;
    const double number = text.trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(number))
        return false;
    *value = number;
    return true;
}

float fieldToRaw(const QString &text, const unitsConversion &conversion, float fallback)
{
    double shown = 0.0;
    if (!readNumber(text, &shown))
        return fallback;
    return float(conversion.fromScaled(shown));
}

QString rawToField(double raw, const unitsConversion &conversion)
{
    return conversion.formatValue(raw, 0);
}

QString placeholderText(const unitsConversion &conversion)
{
    const int precision = conversion.precision();
    const QString decimals =
        precision > 0 ? QStringLiteral(".") + QString(precision, QLatin1Char('X')) : QString();
    // A precision of 2 gives "X.XX" and the unit. Both arguments are filled in one call, so a
    // percent sign in the unit is not taken for a placeholder.
    return QStringLiteral("X%1 %2").arg(decimals, conversion.unitsText);
}

QString milliampText(double value)
{
    return QString::number(value, 'f', 3);
}
} // namespace PanelTexts
