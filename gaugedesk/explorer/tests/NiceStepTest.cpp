// Grid steps of the graphs.
#include "NiceStep.h"

#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>

// Checks that range over divisions goes to the nearest step, midpoints rounding down: 15 / 10 =
// 1.5 gives 1, while 16 / 10 = 1.6 gives 2.
TEST(NiceStep, NearestOfOneTwoFiveTenTimesAPowerOfTen)
{
    struct Case {
        double range;
        int divisions;
        double step;
    } cases[] = {{10.0, 10, 1.0}, {15.0, 10, 1.0},    {16.0, 10, 2.0},   {35.0, 10, 2.0},
                 {36.0, 10, 5.0}, {75.0, 10, 5.0},    {76.0, 10, 10.0},  {0.03, 10, 0.002},
                 {0.2, 4, 0.05},  {1234.0, 5, 200.0}, {0.004, 3, 0.001}, {60.0, 3, 20.0},
                 {7.5, 1, 5.0},   {1e6, 2, 500000.0}};
    // The tolerance scales with the step, holding 0.001 as tightly as 500000.
    for (const Case &c : cases)
        EXPECT_NEAR(calculateNiceStep(c.range, c.divisions), c.step, c.step * 1e-9)
            << c.range << " / " << c.divisions;
}

TEST(NiceStep, EmptyOrBrokenRangeGivesNoStep)
{
    // HUGE_VAL is the infinite range.
    for (double range : {0.0, -5.0, std::nan(""), HUGE_VAL})
        EXPECT_EQ(calculateNiceStep(range, 4), 0.0) << range;
    EXPECT_EQ(calculateNiceStep(10.0, 0), 0.0);
}
