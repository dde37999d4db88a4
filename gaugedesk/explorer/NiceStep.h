// The grid step of the graphs.
#pragma once

// A step near range / divisions of the form 1, 2, 5 or 10 times a power of ten (the nearest
// of the four; ties keep the smaller).
double calculateNiceStep(double range, int divisions);
