/* Structs by value, pointers to structs, unions, enums, typedefs. */
#include "oracle.h"

/* Passes structs by value and by pointer, reads a union through two members, and walks a linked
   list. run() prints what each step leaves, so copying, layout and enum numbering all show in the
   output. */
struct Point {
    int x;
    int y;
};
typedef struct Point Point;
struct Rect {
    Point a;
    Point b;
    char tag;
};
union Word {
    int i;
    unsigned char b[4];
};
enum Color { RED, GREEN = 5, BLUE };
typedef enum Color Color;
typedef int Meters;

Point make(int x, int y)
{
    Point p;
    p.x = x;
    p.y = y;
    return p;
}

int area(struct Rect r)
{
    return (r.b.x - r.a.x) * (r.b.y - r.a.y);
}

void grow(struct Rect *r, int by)
{
    r->b.x += by;
    r->b.y += by;
}

struct Node {
    int value;
    struct Node *next;
};

void run(void)
{
    Point p = make(3, 4);
    outi(p.x * 10 + p.y);
    struct Rect r;
    r.a = make(1, 1);
    r.b = make(4, 5);
    r.tag = 'r';
    outi(area(r));
    struct Rect copy = r;
    grow(&r, 2);
    /* grow() changed r through its pointer, so the area goes from 12 to 5 * 6 = 30; copy was taken
       before and still gives 12. */
    outi(area(r));
    outi(area(copy));
    /* Two 8-byte points and one char make 17 bytes, padded to 20 for int alignment. */
    outi(sizeof(struct Rect));
    union Word w;
    w.i = 0x01020304;
    /* Depends on byte order: a little-endian machine prints 4. */
    outi(w.b[0]);
    outi(sizeof(union Word));
    Color c = BLUE;
    outi(c);
    outi(GREEN + RED);
    Meters m = 12;
    outi(m * 2);
    struct Node nodes[4];
    int i;
    for (i = 0; i < 4; i++) {
        nodes[i].value = i * 7;
        /* The last node gets a null pointer, which ends the walk below. */
        nodes[i].next = i < 3 ? &nodes[i + 1] : 0;
    }
    struct Node *n = &nodes[0];
    int s = 0;
    while (n) {
        s += n->value;
        n = n->next;
    }
    outi(s);
}
