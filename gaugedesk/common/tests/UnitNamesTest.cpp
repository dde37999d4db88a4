// The one check that unit-supplied names pass before they become path segments.
#include "UnitNames.h"

#include <gtest/gtest.h>

TEST(UnitNames, OnlyPlainSegmentsAreSafe)
{
    struct Case {
        QString name;
        bool safe;
    };
    // Of the names made only of dots, "." and ".." are refused because they mean a directory,
    // while three dots are an ordinary name. The NUL case is built from a QChar because a literal
    // would end at the NUL and test an empty name.
    const Case cases[] = {
        {"SN1234", true},
        {"job 7 (north)", true},
        {"Display.timeout", true},
        {QString::fromUtf8("Größe"), true},
        {"...", true},
        {"", false},
        {".", false},
        {"..", false},
        {"a/b", false},
        {"a\\b", false},
        {"C:x", false},
        {"tab\tx", false},
        {QString(QChar(0)), false},
        {"new\nline", false},
        {QString("x") + QChar(0x7F), false},
        {"/", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(UnitNames::isSafe(c.name), c.safe) << c.name.toStdString();
}

TEST(UnitNames, ShownTextsEscapeEveryControlCharacter)
{
    struct Case {
        QString text;
        QString shown;
    };
    // A control character becomes \x and two hex digits, so a newline (10) reads \x0a. 0x7F and
    // 0x9B count as control characters too, while accented letters and the euro sign stay as they
    // are.
    const Case cases[] = {
        {"G1 upper", "G1 upper"},
        {QString::fromUtf8("caf\u20ac Größe"), QString::fromUtf8("caf\u20ac Größe")},
        {"\x1b[2Jwiped", "\\x1b[2Jwiped"},
        {"two\nlines\r", "two\\x0alines\\x0d"},
        {QString("nul") + QChar(0) + "tab\t", "nul\\x00tab\\x09"},
        {QString("del") + QChar(0x7F) + QChar(0x9B) + "csi", "del\\x7f\\x9bcsi"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(UnitNames::shown(c.text), c.shown) << c.shown.toStdString();
}

TEST(UnitNames, TextsInLabelsAreEscapedAndCut)
{
    struct Case {
        QString text;
        int max;
        QString shown;
    };
    // The limit counts the escaped text together with its dots: at 6, seven letters become three
    // plus "..."; at 7, three \x01 escapes would take 12 characters, so one escape of 4 plus the
    // dots remains.
    const Case cases[] = {
        {"Hostile unit", 120, "Hostile unit"},
        {"", 120, ""},
        {"abcdef", 6, "abcdef"},
        {"abcdefg", 6, "abc..."},
        {"a\nb", 120, "a\\x0ab"},
        {"\x01\x01\x01", 7, "\\x01..."},
        {QString(20000, QLatin1Char('x')), 120, QString(117, QLatin1Char('x')) + "..."},
    };
    for (const Case &c : cases)
        EXPECT_EQ(UnitNames::shownInLabel(c.text, c.max), c.shown) << c.text.left(40).toStdString();
}
