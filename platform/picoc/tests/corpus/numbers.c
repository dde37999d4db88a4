/* Casts, shifts, wrapping, unsigned arithmetic, floating point and math. */
#include "oracle.h"
#include <math.h>

/* Prints the results of integer wrapping, narrowing casts and floating-point calls, where
   implementations can easily differ. The overflowing lines need signed arithmetic that wraps. */
void run(void)
{
    int big = 2147483647;
    outi(big + 1);
    outi(-big - 1);
    /* Wraps to 2147483645. */
    outi(big * 3);
    unsigned int u = 4000000000u;
    outi(u / 3);
    outi(u % 1000);
    outi(u > 5);
    outi((int)(u >> 4));
    /* The shift rounds down to -5, while the division below truncates toward zero to -4. */
    outi(-17 >> 2);
    outi(-17 / 4);
    outi(-17 % 4);
    outi(1 << 30);
    outi(0x7f & 0x1c5);
    outi(0x0f | 0xf0);
    outi(0xff ^ 0x0f);
    outi(~5);
    char c = (char)200;
    unsigned char uc = (unsigned char)200;
    short s = (short)40000;
    /* Keeps the low 16 bits: 70000 - 65536 = 4464. */
    unsigned short us = (unsigned short)70000;
    outi(c);
    outi(uc);
    outi(s);
    outi(us);
    outi((int)2.99);
    outi((int)-2.99);
    double d = 1.0 / 3.0;
    outd(d);
    outd(d * 3.0);
    outd(2.5e10 + 1);
    outd(sqrt(2.0));
    outd(pow(2.0, 0.5));
    outd(sin(1.0) * cos(1.0));
    outd(exp(1.0));
    outd(log(10.0));
    outd(atan2(1.0, 2.0));
    outd(floor(-2.5));
    outd(ceil(-2.5));
    outd(fabs(-3.25));
    outd(fmod(10.0, 3.0));
    outd(round(2.5));
    outd(round(-0.5));
    int i = 7;
    /* The division is done in int first, so h is 3 and not 3.5. */
    double h = i / 2;
    outd(h);
    outd(i / 2.0);
    outi(3.0 < 3.5);
}
