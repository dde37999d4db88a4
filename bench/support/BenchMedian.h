// The middle of a bench's timed rounds.
#pragma once

#include <algorithm>
#include <vector>

// The median of the values (the upper one of an even count); -1 when there are none.
inline double benchMedian(std::vector<double> values)
{
    if (values.empty())
        return -1;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}
