// Small text builders shared by the data-file converters: every number in the C locale.
#pragma once

#include <QtGlobal>

#include <string>

namespace GdfText
{
// "MM/dd/yyyy hh:mm:ss" (or "MM/dd/yy hh:mm:ss") of seconds since 1970 UTC in the computer's
// local time; the last result is kept, so runs of records in one second cost nothing.
class LocalTime
{
public:
    explicit LocalTime(bool fourDigitYear) : m_fourDigitYear(fourDigitYear) {}
    const std::string &text(quint32 seconds);

private:
    // Zone offsets are whole quarter hours and change on quarter-hour instants, so within
    // one UTC quarter hour only the minutes and seconds move.
    static constexpr quint32 Window = 900;
    bool m_fourDigitYear;
    bool m_valid = false;
    quint32 m_window = 0;
    int m_baseMinute = 0;
    std::string m_text;
};

void appendDec(std::string &line, qint64 value);
// printf's %g with 6 significant digits.
void appendG6(std::string &line, double value);
// Fixed notation with the given digits after the point.
void appendFixed(std::string &line, double value, int digits);
// Lower-case hexadecimal, padded with "0" to `width` characters.
void appendHex(std::string &line, quint32 value, int width);
// A CSV field quoted as RFC 4180 asks when it holds a comma, a quote, CR or LF.
void appendField(std::string &line, const char *text, int length);
} // namespace GdfText
