/* Recursion, statics, globals and forward declarations. */
#include "oracle.h"

/* Covers self-recursion, mutual recursion and state that outlives a call, with run() printing the
   results in a fixed order. */
int fib(int n)
{
    return n < 2 ? n : fib(n - 1) + fib(n - 2);
}
int ack(int m, int n)
{
    if (m == 0)
        return n + 1;
    if (n == 0)
        return ack(m - 1, 1);
    return ack(m - 1, ack(m, n - 1));
}
/* isOdd calls isEven before its definition, so this declaration has to come first. */
int isEven(int n);
int isOdd(int n)
{
    if (n == 0)
        return 0;
    return isEven(n - 1);
}
int isEven(int n)
{
    if (n == 0)
        return 1;
    return isOdd(n - 1);
}

int counter(void)
{
    /* Initialized once, so the three calls in run() print 101, 102 and 103. */
    static int calls = 100;
    calls = calls + 1;
    return calls;
}

int total = 0;
void add(int v)
{
    total += v;
}

int gcd(int a, int b)
{
    return b == 0 ? a : gcd(b, a % b);
}

void run(void)
{
    outi(fib(20));
    outi(ack(2, 3));
    outi(isEven(10));
    outi(isOdd(7));
    outi(counter());
    outi(counter());
    outi(counter());
    int i;
    for (i = 1; i <= 10; i++)
        add(i * i);
    /* The sum of the squares from 1 to 10, 385. */
    outi(total);
    outi(gcd(1071, 462));
}
