/* 2-D arrays, pointer walks, char arrays and strings. */
#include "oracle.h"

/* Fills, walks, sorts and reverses arrays through indexes and pointers, printing each result so
   that implementations can be compared. run() drives the helpers and must fill grid before summing
   it. */
int grid[4][5];

int sum(int *p, int n)
{
    int s = 0;
    int *end = p + n;
    while (p < end)
        s += *p++;
    return s;
}

int length(char *s)
{
    char *p = s;
    while (*p)
        p++;
    return p - s;
}

void reverse(char *s)
{
    char *a = s;
    char *b = s + length(s) - 1;
    while (a < b) {
        char t = *a;
        *a = *b;
        *b = t;
        a++;
        b--;
    }
}

void fill(int a[], int n)
{
    int i;
    for (i = 0; i < n; i++)
        a[i] = n - i;
}

void run(void)
{
    int i, j;
    for (i = 0; i < 4; i++)
        for (j = 0; j < 5; j++)
            grid[i][j] = i * 10 + j;
    outi(grid[3][4]);
    outi(sum(&grid[1][0], 5));
    /* Ten elements from row 2 run on into row 3, as rows lie back to back: 110 + 160 = 270. */
    outi(sum(grid[2], 10));
    int v[8] = {5, 3, 9, 1, 7, 2, 8, 6};
    /* bubble sort */
    for (i = 0; i < 8; i++)
        for (j = 0; j < 7 - i; j++)
            if (v[j] > v[j + 1]) {
                int t = v[j];
                v[j] = v[j + 1];
                v[j + 1] = t;
            }
    for (i = 0; i < 8; i++)
        outi(v[i]);
    char word[16] = "interpreter";
    outi(length(word));
    reverse(word);
    outs(word);
    int w[3];
    fill(w, 3);
    /* fill() stores 3, 2, 1, so this prints 321. */
    outi(w[0] * 100 + w[1] * 10 + w[2]);
    int m[2][3] = {{1, 2, 3}, {4, 5, 6}};
    int *flat = &m[0][0];
    /* Index 4 skips the first row of three and lands on m[1][1], which is 5. */
    outi(flat[4]);
    char names[3][8] = {"one", "two", "three"};
    outs(names[2]);
    outi(names[1][1]);
}
