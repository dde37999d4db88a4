// Grid steps.
#include "NiceStep.h"

#include <cmath>
#include <initializer_list>

// Scales range / divisions to a mantissa and rounds that to a nice one: 35 gives 3.5, a tie
// between 2 and 5, so 20.
double calculateNiceStep(double range, int divisions)
{
    const double x = range / divisions;
    if (!(x > 0.0) || !std::isfinite(x))
        return 0.0;
    int e = int(std::log10(x)); // truncated toward zero
    // Truncation takes 0.03 to exponent -1; this makes it -2.
    if (x < 1.0)
        e -= 1;
    const double p = std::pow(10.0, e);
    const double f = x / p;
    double best = 1.0;
    for (double candidate : {2.0, 5.0, 10.0})
        if (std::fabs(f - candidate) < std::fabs(f - best))
            best = candidate;
    return best * p;
}
