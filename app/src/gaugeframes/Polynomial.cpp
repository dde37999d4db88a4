// Polynomial evaluation.
#include "Polynomial.h"

// Adds the terms from the constant upwards: x = 2 with coefficients 1, 2, 3 gives 1 + 4 + 12 = 17.
float Polynomial::doPoly(float x, const float *coefficients, int count)
{
    float sum = 0.0f;
    float power = 1.0f;
    for (int i = 0; i < count; ++i) {
        sum += coefficients[i] * power;
        power *= x;
    }
    return sum;
}
