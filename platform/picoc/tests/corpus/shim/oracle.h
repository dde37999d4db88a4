/* The output calls of the test corpus for a C compiler; the interpreter registers its own. */
#include <stdio.h>
static void outi(int x)
{
    printf("%d\n", x);
}
static void outd(double x)
{
    printf("%.17g\n", x);
}
static void outs(char *s)
{
    printf("%s\n", s);
}
void run(void);
int main(void)
{
    run();
    return 0;
}
