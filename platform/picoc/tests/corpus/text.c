/* sprintf and snprintf into char arrays. */
#include "oracle.h"
#include <stdio.h>

/* Formats numbers and strings into fixed buffers and prints both the text and the returned
   lengths. */
void run(void)
{
    char buf[128];
    int n = sprintf(buf, "%d|%5d|%-5d|%05d|%x|%X|%o|%c", 42, 42, 42, 42, 255, 255, 8, 'Q');
    outs(buf);
    outi(n);
    sprintf(buf, "%.3f|%10.2f|%e|%g|%g", 3.14159265, -2.5, 12345.678, 0.0001, 1e20);
    outs(buf);
    sprintf(buf, "[%s] [%8s] [%-8s] [%.2s]", "abc", "abc", "abc", "abc");
    outs(buf);
    sprintf(buf, "%u %d %%", 3000000000u, -5);
    outs(buf);
    char small[6];
    n = snprintf(small, sizeof(small), "%s", "truncated text");
    outs(small);
    /* Prints 14, the full length, although small holds only "trunc" and its terminator. */
    outi(n);
    char line[64];
    int i, pos = 0;
    for (i = 0; i < 5; i++)
        pos += sprintf(line + pos, "%d,", i * i);
    outs(line);
    outi(pos);
}
