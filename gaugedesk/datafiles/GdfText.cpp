/*
 * Formats instants and numbers as text, numbers into buffers the caller supplies. The costly
 * calendar conversion runs once per quarter-hour window; within it LocalTime::text() only
 * overwrites the minute and second digits of the kept string.
 */
#include "GdfText.h"

#include "NumberText.h"

#include <cstdio>
#include <cstring>
#include <ctime>

namespace
{
// The local date and time of an instant; the parts are returned for the caller.
std::string localText(quint32 seconds, bool fourDigitYear, std::tm &parts)
{
    const time_t t = time_t(seconds);
    // If the local conversion fails, UTC fills the parts, so they are never left unset.
    if (!localtime_r(&t, &parts))
        gmtime_r(&t, &parts);
    const int year = parts.tm_year + 1900;
    char out[48];
    const int length = std::snprintf(
        out, sizeof out, fourDigitYear ? "%02d/%02d/%04d %02d:%02d:%02d" : "%02d/%02d/%02d %02d:%02d:%02d",
        parts.tm_mon + 1, parts.tm_mday, fourDigitYear ? year : year % 100, parts.tm_hour, parts.tm_min,
        parts.tm_sec);
    return std::string(out, size_t(length));
}
} // namespace

const std::string &GdfText::LocalTime::textOfNewWindow(quint32 seconds)
{
    // With UTC as local time, 1000 gives window 900 and remainder 100: base minute 15 becomes 16,
    // second 40. The base minute is at most 45, so adding up to 14 needs no carry into the hour.
    const quint32 window = seconds - seconds % Window;
    std::tm parts{};
    m_text = localText(window, m_fourDigitYear, parts);
    m_baseMinute = parts.tm_min;
    m_window = window;
    m_valid = parts.tm_sec == 0 && parts.tm_min % 15 == 0;
    if (!m_valid) {
        // An offset that is no whole quarter hour: every second on its own.
        m_text = localText(seconds, m_fourDigitYear, parts);
        return m_text;
    }
    setMinuteAndSecond(seconds - window);
    return m_text;
}

int GdfText::decText(char *out, qint64 value)
{
    return NumberText::decimal(out, value);
}

int GdfText::g6Text(char *out, double value)
{
    return NumberText::general(out, value, 6);
}

int GdfText::hexText(char *out, quint32 value, int width)
{
    return std::snprintf(out, 16, "%0*x", width, value);
}
