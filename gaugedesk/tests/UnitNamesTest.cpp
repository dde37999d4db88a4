// The one check that unit-supplied names pass before they become path segments.
#include "UnitNames.h"

#include <gtest/gtest.h>

// Compares isSafe with a table of names: separators, colons, control characters, the empty name
// and one or two dots are refused, while spaces, brackets, accents and three dots pass.
TEST(UnitNames, OnlyPlainSegmentsAreSafe)
{
    struct Case {
        QString name;
        bool safe;
    };
    // The null character is built from a QChar because a plain literal would end there and repeat
    // the empty case.
    const Case cases[] = {
        {"SN1234", true},      {"job 7 (north)", true}, {"Display.timeout", true}, {QString::fromUtf8("Größe"), true},
        {"...", true},         {"", false},             {".", false},              {"..", false},
        {"a/b", false},        {"a\\b", false},         {"C:x", false},            {"tab\tx", false},
        {QString(QChar(0)), false}, {"new\nline", false}, {QString("x") + QChar(0x7F), false}, {"/", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(UnitNames::isSafe(c.name), c.safe) << c.name.toStdString();
}
