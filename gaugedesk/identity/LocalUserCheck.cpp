/*
 * Runs the checks one after another and returns at the first that fails, so the user sees one
 * message at a time. Group, e-mail and phone may be empty, as they are tested for forbidden
 * characters alone.
 */
#include "LocalUserCheck.h"

namespace
{
bool hasBreakOrQuote(const QString &text)
{
    return text.contains(QLatin1Char('\r')) || text.contains(QLatin1Char('\n')) ||
           text.contains(QLatin1Char('"'));
}
} // namespace

LocalUserCheck::Refusal LocalUserCheck::check(const Input &in)
{
    if (in.password.isEmpty())
        return {QStringLiteral("No Empty Passwords!"), QStringLiteral("Password cannot be empty!")};
    // QString::size() counts UTF-16 units, so a character outside the basic plane, such as an
    // emoji, counts as two.
    if (in.password.size() < 6)
        return {QStringLiteral("Password Too Short"),
                QStringLiteral("The password must be at least 6 characters long.")};
    if (in.password != in.confirmation)
        return {QStringLiteral("Passwords Don't Match!"), QStringLiteral("The passwords don't match!")};
    if (in.name.isEmpty())
        return {QStringLiteral("Blank Name"), QStringLiteral("Please enter your name.")};
    if (in.company.isEmpty())
        return {QStringLiteral("Blank Company Name"), QStringLiteral("Please enter your company name.")};
    // The confirmation needs no test here, since it already equals the password.
    for (const QString *text : {&in.password, &in.name, &in.company, &in.group, &in.email, &in.phone})
        if (hasBreakOrQuote(*text))
            return {QStringLiteral("Invalid Characters"),
                    QStringLiteral("Please do not use multiple lines or quotation marks (\").")};
    return {};
}
