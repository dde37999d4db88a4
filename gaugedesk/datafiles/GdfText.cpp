#include "GdfText.h"

#include "NumberText.h"

#include <cstdio>
#include <ctime>

const QByteArray &GdfText::LocalTime::text(quint32 seconds)
{
    if (m_valid && seconds == m_seconds)
        return m_text;
    const time_t t = time_t(seconds);
    std::tm parts{};
    if (!localtime_r(&t, &parts))
        gmtime_r(&t, &parts);
    char out[32];
    const int year = parts.tm_year + 1900;
    const int length = m_fourDigitYear
        ? std::snprintf(out, sizeof out, "%02d/%02d/%04d %02d:%02d:%02d", parts.tm_mon + 1, parts.tm_mday, year,
                        parts.tm_hour, parts.tm_min, parts.tm_sec)
        : std::snprintf(out, sizeof out, "%02d/%02d/%02d %02d:%02d:%02d", parts.tm_mon + 1, parts.tm_mday,
                        year % 100, parts.tm_hour, parts.tm_min, parts.tm_sec);
    m_text = QByteArray(out, length);
    m_seconds = seconds;
    m_valid = true;
    return m_text;
}

void GdfText::appendDec(QByteArray &line, qint64 value)
{
    char out[24];
    const int length = std::snprintf(out, sizeof out, "%lld", static_cast<long long>(value));
    line.append(out, length);
}

void GdfText::appendG6(QByteArray &line, double value)
{
    char out[48];
    line.append(out, NumberText::general(out, value, 6));
}

void GdfText::appendFixed(QByteArray &line, double value, int digits)
{
    line.append(QByteArray::number(value, 'f', digits));
}

void GdfText::appendHex(QByteArray &line, quint32 value, int width)
{
    char out[16];
    const int length = std::snprintf(out, sizeof out, "%0*x", width, value);
    line.append(out, length);
}

void GdfText::appendField(QByteArray &line, const QByteArray &text)
{
    bool quote = false;
    for (char c : text)
        if (c == ',' || c == '"' || c == '\r' || c == '\n') {
            quote = true;
            break;
        }
    if (!quote) {
        line.append(text);
        return;
    }
    line.append('"');
    for (char c : text) {
        if (c == '"')
            line.append('"');
        line.append(c);
    }
    line.append('"');
}
