// Small text builders shared by the data-file converters: every number in the C locale.
#pragma once

#include <QByteArray>
#include <QtGlobal>

namespace GdfText
{
// "MM/dd/yyyy hh:mm:ss" (or "MM/dd/yy hh:mm:ss") of seconds since 1970 UTC in the computer's
// local time; the last result is kept, so runs of records in one second cost nothing.
class LocalTime
{
public:
    explicit LocalTime(bool fourDigitYear) : m_fourDigitYear(fourDigitYear) {}
    const QByteArray &text(quint32 seconds);

private:
    bool m_fourDigitYear;
    bool m_valid = false;
    quint32 m_seconds = 0;
    QByteArray m_text;
};

void appendDec(QByteArray &line, qint64 value);
// printf's %g with 6 significant digits.
void appendG6(QByteArray &line, double value);
// Fixed notation with the given digits after the point.
void appendFixed(QByteArray &line, double value, int digits);
// Lower-case hexadecimal, padded with "0" to `width` characters.
void appendHex(QByteArray &line, quint32 value, int width);
// A CSV field quoted as RFC 4180 asks when it holds a comma, a quote, CR or LF.
void appendField(QByteArray &line, const QByteArray &text);
} // namespace GdfText
