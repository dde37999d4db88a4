// The storage process frame's wait policy.
#include "Vaultkeeper.h"

#include <gtest/gtest.h>

namespace
{

TEST(VaultkeeperWait, FollowsTheIdleTable)
{
    // Each threshold is tried on both sides, 499 then 500 for the first one, so a boundary off by
    // one fails. The largest quint32 must still give the longest wait.
    const struct {
        quint32 idle;
        int wait;
    } cases[] = {{0, 50},        {499, 50},          {500, 1000},        {1999, 1000},
                 {2000, 2000},   {4999, 2000},       {5000, 10000},      {9999, 10000},
                 {10000, 25000}, {863999999, 25000}, {864000000, 25000}, {0xFFFFFFFFu, 25000}};
    for (const auto &c : cases)
        EXPECT_EQ(Vaultkeeper::waitForIdle(c.idle), c.wait) << c.idle;
}

} // namespace
