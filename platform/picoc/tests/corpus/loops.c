/* Loops, break and continue, switch with fall-through, forward goto. */
#include "oracle.h"

/* Exercises loop control, switch dispatch and a forward goto, with run() printing the value each
   construct leaves behind. */
int collatz(int n)
{
    int steps = 0;
    while (n != 1) {
        if (n % 2 == 0)
            n = n / 2;
        else
            n = 3 * n + 1;
        steps++;
    }
    return steps;
}

int classify(int v)
{
    int r = 0;
    switch (v % 5) {
    case 0:
        r = 10;
        break;
    case 1:
    case 2:
        /* There is no break here on purpose of the result: 1 and 2 fall through to give 23, while
           3 enters below and gives 3. */
        r = 20;
    case 3:
        r += 3;
        break;
    default:
        r = -1;
    }
    return r;
}

int find(int *a, int n, int want)
{
    int i;
    for (i = 0; i < n; i++) {
        if (a[i] == want)
            goto found;
    }
    return -1;
found:
    return i;
}

void run(void)
{
    int i, j, s = 0;
    for (i = 0; i < 30; i++) {
        if (i % 3 == 0)
            continue;
        if (i > 25)
            break;
        s += i;
    }
    /* Adds 1 to 25 without the multiples of 3: 325 - 108 = 217. */
    outi(s);
    outi(collatz(27));
    for (i = 0; i < 7; i++)
        outi(classify(i));
    int a[6];
    for (i = 0; i < 6; i++)
        a[i] = i * i;
    outi(find(a, 6, 16));
    outi(find(a, 6, 7));
    s = 0;
    i = 0;
    do {
        for (j = 0; j < i; j++)
            s += j;
        i++;
    } while (i < 10);
    outi(s);
    int count = 0;
    for (i = 0; i < 5; i++) {
        switch (i) {
        case 2:
            /* This continues the for loop, not the switch, so count++ is skipped for 2 and the
               total is 12. */
            continue;
        default:
            count += i;
        }
        count++;
    }
    outi(count);
}
