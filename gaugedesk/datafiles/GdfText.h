// Small text builders shared by the data-file converters: every number in the C locale.
#pragma once

#include <QByteArray>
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
    const std::string &text(quint32 seconds)
    {
        const quint32 into = seconds - m_window;
        if (!m_valid || into >= Window)
            return textOfNewWindow(seconds);
        setMinuteAndSecond(into);
        return m_text;
    }

private:
    const std::string &textOfNewWindow(quint32 seconds);
    // The minutes and seconds of the kept text, `into` seconds after its window's start.
    void setMinuteAndSecond(quint32 into)
    {
        const int minute = m_baseMinute + int(into / 60), second = int(into % 60);
        char *end = &m_text[0] + m_text.size();
        end[-5] = char('0' + minute / 10);
        end[-4] = char('0' + minute % 10);
        end[-2] = char('0' + second / 10);
        end[-1] = char('0' + second % 10);
    }

    // Zone offsets are whole quarter hours and change on quarter-hour instants, so within
    // one UTC quarter hour only the minutes and seconds move.
    static constexpr quint32 Window = 900;
    bool m_fourDigitYear;
    bool m_valid = false;
    quint32 m_window = 0;
    int m_baseMinute = 0;
    std::string m_text;
};

// The texts below into `out` (room for 24, 48, 400 and 16 bytes); their lengths.
int decText(char *out, qint64 value);
int g6Text(char *out, double value);
int hexText(char *out, quint32 value, int width);

// Each appends to any text that has append(bytes, size) and += char (std::string and the
// export's row buffer).
template <typename Text> void appendDec(Text &line, qint64 value)
{
    char out[24];
    line.append(out, size_t(decText(out, value)));
}
// printf's %g with 6 significant digits.
template <typename Text> void appendG6(Text &line, double value)
{
    char out[48];
    line.append(out, size_t(g6Text(out, value)));
}
// Fixed notation with the given digits after the point.
template <typename Text> void appendFixed(Text &line, double value, int digits)
{
    const QByteArray number = QByteArray::number(value, 'f', digits); // the C locale, whatever the program's
    line.append(number.constData(), size_t(number.size()));
}
// Lower-case hexadecimal, padded with "0" to `width` characters.
template <typename Text> void appendHex(Text &line, quint32 value, int width)
{
    char out[16];
    line.append(out, size_t(hexText(out, value, width)));
}
// A CSV field quoted as RFC 4180 asks when it holds a comma, a quote, CR or LF.
template <typename Text> void appendField(Text &line, const char *text, int length)
{
    bool quote = false;
    for (int i = 0; i < length; ++i) {
        const char c = text[i];
        if (c == ',' || c == '"' || c == '\r' || c == '\n') {
            quote = true;
            break;
        }
    }
    if (!quote) {
        line.append(text, size_t(length));
        return;
    }
    line += '"';
    for (int i = 0; i < length; ++i) {
        if (text[i] == '"')
            line += '"';
        line += text[i];
    }
    line += '"';
}
} // namespace GdfText
