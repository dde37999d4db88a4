#include "GdfText.h"

#include "NumberText.h"

#include <QByteArray>

#include <cstdio>
#include <ctime>

namespace
{
// The local date and time of an instant; the parts are returned for the caller.
std::string localText(quint32 seconds, bool fourDigitYear, std::tm &parts)
{
    const time_t t = time_t(seconds);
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

const std::string &GdfText::LocalTime::text(quint32 seconds)
{
    const quint32 window = seconds - seconds % Window;
    if (!m_valid || window != m_window) {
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
    }
    const quint32 into = seconds - window;
    const int minute = m_baseMinute + int(into / 60), second = int(into % 60);
    char *end = &m_text[0] + m_text.size();
    end[-5] = char('0' + minute / 10);
    end[-4] = char('0' + minute % 10);
    end[-2] = char('0' + second / 10);
    end[-1] = char('0' + second % 10);
    return m_text;
}

void GdfText::appendDec(std::string &line, qint64 value)
{
    char out[24];
    char *p = out + sizeof out;
    quint64 magnitude = value < 0 ? 0 - quint64(value) : quint64(value);
    do {
        *--p = char('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude);
    if (value < 0)
        *--p = '-';
    line.append(p, size_t(out + sizeof out - p));
}

void GdfText::appendG6(std::string &line, double value)
{
    char out[48];
    line.append(out, size_t(NumberText::general(out, value, 6)));
}

void GdfText::appendFixed(std::string &line, double value, int digits)
{
    const QByteArray number = QByteArray::number(value, 'f', digits); // the C locale, whatever the program's
    line.append(number.constData(), size_t(number.size()));
}

void GdfText::appendHex(std::string &line, quint32 value, int width)
{
    char out[16];
    const int length = std::snprintf(out, sizeof out, "%0*x", width, value);
    line.append(out, size_t(length));
}

void GdfText::appendField(std::string &line, const char *text, int length)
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
