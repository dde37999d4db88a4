// The order in which a new local identity's details are refused.
#include "LocalUserCheck.h"

#include <gtest/gtest.h>

namespace
{
// Rows are run by the loop below, which hands input to LocalUserCheck::check and compares the
// title that comes back. A row that breaks several rules at once therefore fixes which refusal
// comes first.
struct Case {
    const char *what;
    LocalUserCheck::Input input;
    const char *title; // empty: accepted
};

TEST(LocalUserCheck, RefusesInOrder)
{
    // Six characters sit right on the length limit: this one is accepted, while "abcde" with five
    // is refused.
    const QString ok6 = QStringLiteral("abcdef");
    const QString name = QStringLiteral("Kari");
    const QString company = QStringLiteral("Nordal");
    // Input is filled by position: password, confirmation, name, company, group, e-mail, phone.
    // Reordering its members would silently shift the values in these rows.
    const Case cases[] = {
        {"empty password before a missing name",
         {QString(), QString(), QString(), QString(), {}, {}, {}},
         "No Empty Passwords!"},
        {"five characters even when the confirmation differs",
         {QStringLiteral("abcde"), QStringLiteral("x"), name, company, {}, {}, {}},
         "Password Too Short"},
        {"six characters pass the length check", {ok6, ok6, name, company, {}, {}, {}}, ""},
        {"confirmation differs in case",
         {ok6, QStringLiteral("ABCDEF"), name, company, {}, {}, {}},
         "Passwords Don't Match!"},
        {"no name", {ok6, ok6, QString(), company, {}, {}, {}}, "Blank Name"},
        {"name of spaces is not trimmed", {ok6, ok6, QStringLiteral("   "), company, {}, {}, {}}, ""},
        {"no company", {ok6, ok6, name, QString(), {}, {}, {}}, "Blank Company Name"},
        {"quote in the group",
         {ok6, ok6, name, company, QStringLiteral("a\"b"), {}, {}},
         "Invalid Characters"},
        {"line feed in the e-mail",
         {ok6, ok6, name, company, {}, QStringLiteral("a\n@b"), {}},
         "Invalid Characters"},
        {"carriage return in the phone",
         {ok6, ok6, name, company, {}, {}, QStringLiteral("1\r2")},
         "Invalid Characters"},
        {"quote in the password",
         {QStringLiteral("abc\"def"), QStringLiteral("abc\"def"), name, company, {}, {}, {}},
         "Invalid Characters"},
    };
    for (const Case &c : cases) {
        const LocalUserCheck::Refusal refusal = LocalUserCheck::check(c.input);
        EXPECT_EQ(refusal.title, QString::fromUtf8(c.title)) << c.what;
        // An accepted row has an empty title, whose first character is 0, so refused() must be
        // false there and true elsewhere.
        EXPECT_EQ(refusal.refused(), *c.title != 0) << c.what;
    }
    // The loop compares titles, so the message text is checked separately for two of the refusals.
    EXPECT_EQ(LocalUserCheck::check({QString(), {}, {}, {}, {}, {}, {}}).text,
              QStringLiteral("Password cannot be empty!"));
    EXPECT_EQ(LocalUserCheck::check({ok6, ok6, name, company, QStringLiteral("\""), {}, {}}).text,
              QStringLiteral("Please do not use multiple lines or quotation marks (\")."));
}
} // namespace
