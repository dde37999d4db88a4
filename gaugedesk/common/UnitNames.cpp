// Unit-supplied names as path segments.
#include "UnitNames.h"

namespace
{
bool isControl(ushort u)
{
    return u < 0x20 || u == 0x7F || (u >= 0x80 && u < 0xA0);
}
} // namespace

bool UnitNames::isSafe(const QString &name)
{
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return false;
    for (QChar c : name) {
        if (isControl(c.unicode()))
            return false;
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c == QLatin1Char(':'))
            return false;
    }
    return true;
}

QString UnitNames::shown(const QString &text)
{
    QString result;
    result.reserve(text.size());
    for (QChar c : text) {
        // A line break becomes the four characters "\x0a". A backslash is not escaped, so a text
        // that already holds "\x0a" looks the same.
        if (isControl(c.unicode()))
            result += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
        else
            result += c;
    }
    return result;
}

QString UnitNames::shownInLabel(const QString &text, int maxCharacters)
{
    // Cutting first bounds the work on a huge text. With a limit of 120, 480 characters are kept,
    // which is still over the limit, so the cut stays marked.
    const QString escaped = shown(text.size() > maxCharacters * 4 ? text.left(maxCharacters * 4) : text);
    if (escaped.size() <= maxCharacters)
        return escaped;
    // left() with a negative count would return the whole text, hence the floor of 0.
    return escaped.left(qMax(0, maxCharacters - 3)) + QStringLiteral("...");
}
