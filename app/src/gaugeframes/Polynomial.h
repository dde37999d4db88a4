// Calibration polynomials of the gauge driver card's ADC conversions.
#pragma once

class Polynomial
{
public:
    // Sum of coefficient[i] * x^i, in float, the power carried as a running product; 0 for
    // a count of 0 or less.
    static float doPoly(float x, const float *coefficients, int count);
};
