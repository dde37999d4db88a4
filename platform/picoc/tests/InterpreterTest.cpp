// The interpreter through its host interface: values, layouts, scopes, counts, messages,
// headers, formatted output, the allocator and scripts that try to break the host.
#include "picoc.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace
{

// Runs short scripts through the interpreter's host interface and compares what they print, the
// statement count returned and the error flag with fixed expectations. Scripts report values
// through small library routines registered as out.h, which format an argument and send it to the
// handle's output, where the fixture collects it in a string. Tables of source and expected text
// serve both the success and the error tests, with a new handle for each row so that no globals
// carry over. Tests that make several calls on one handle check what survives a call: globals,
// allocations and the ability to run again after an error.
void outi(ParseState *call, PicocValue *, PicocValue **args, int)
{
    // The newline separates values, so the expected text of two calls printing 3 and 1 is "3\n1\n"
    // and cannot be confused with one call printing 31.
    picoc_print(call, (std::to_string(picoc_value_int(args[0])) + "\n").c_str());
}
// Prints 17 significant digits, enough to tell any two doubles apart, so a result that is off by
// one bit fails the comparison. The price is that 1.5e-1 must be expected as 0.14999999999999999,
// while exact values stay short: 100 prints as "100".
void outd(ParseState *call, PicocValue *, PicocValue **args, int)
{
    char line[64];
    snprintf(line, sizeof line, "%.17g\n", picoc_value_double(args[0]));
    picoc_print(call, line);
}
// Collects the string byte by byte up to its terminator and prints it in one piece. A script
// pointer is a 32-bit address in the interpreter's own space, so it cannot be cast to a host
// pointer and has to go through picoc_read.
void outs(ParseState *call, PicocValue *, PicocValue **args, int)
{
    std::string text;
    for (uint32_t a = picoc_value_pointer(args[0]);; ++a) {
        char c;
        // Each byte is a checked access, so a string without terminator ends the call with an
        // interpreter error at the end of its object; the loop needs no length bound of its own.
        picoc_read(call, a, &c, 1);
        if (!c)
            break;
        text += c;
    }
    picoc_print(call, (text + "\n").c_str());
}
// The row of nulls ends the table; picoc_add_include gets no count and relies on it. Each
// prototype also fixes the type its routine receives, so outd(3) would arrive as a double.
const PicocLibraryFunction kOut[] = {{outi, "void outi(int);"},
                                     {outd, "void outd(double);"},
                                     {outs, "void outs(char *);"},
                                     {nullptr, nullptr}};

// One handle with the desktop's sizes, its output captured.
class Interp
{
public:
    // Sets the handle up in a fixed order: limits and output first, then the header, then a first
    // parse that includes it. The defaults are the desktop's memory and stack sizes, and a test
    // that needs other sizes passes its own.
    explicit Interp(int memory = 1048576, int stack = 65536)
    {
        // The cap covers everything the handle holds, so it is built from the script memory, the
        // stack area and 8 MB for tokens, globals and texts. With the defaults that is 1048576 +
        // 65536 + 8388608 = 9502720 bytes; a test asking for a larger stack raises its cap with
        // it.
        handle = picoc_initialize(memory, stack);
        // No time bound unless a test sets one: a loaded machine must not change a result.
        picoc_set_limits(handle, 1000000, 0, int64_t(memory) + stack + (8 << 20));
        // The callback keeps a pointer to this object, so an Interp must stay where it was built
        // and must not be copied; a copy would also clean up the same handle twice. The text comes
        // with a length, which is used instead of looking for a terminator.
        picoc_set_output(handle,
                         [this](const char *text, int length) { output.append(text, size_t(length)); });
        picoc_add_include(handle, "out.h", kOut);
        // Including the header in a call of its own lets test scripts use outi, outd and outs
        // without an #include line, which would shift the line numbers expected in error messages.
        picoc_parse(handle, "prelude", "#include \"out.h\"\n", true, -1);
        output.clear();
    }
    ~Interp() { picoc_cleanup(handle); }
    // Runs one script on the existing handle and returns picoc_parse's count, which is 1000000
    // higher after an error. The output is emptied first, so a test sees the text of its latest
    // call alone, while globals from earlier calls remain. A limit of -1 leaves the number of
    // top-level statements unbounded.
    int run(const std::string &source, int limit = -1, const char *file = "test")
    {
        output.clear();
        // Latin-1 turns each byte into one character, so columns in messages equal byte offsets in
        // the source line. The text is taken up to its first zero byte.
        return picoc_parse(handle, file, QString::fromLatin1(source.c_str()), true, limit);
    }
    // The flag belongs to the last parse call, so ask before running the next script. A top-level
    // return sets it as well as an error.
    bool failed() { return picoc_error_flag(handle) != 0; }
    PicocHandle *handle;
    std::string output;
};

// The meaning of expected depends on the table's user: expectOutputs compares it with the whole
// output, while the error tests look for it somewhere inside the output.
struct Case {
    const char *source;
    const char *expected;
};

// Checks that each script runs without error and prints exactly its expected text. The checks do
// not stop the test, so one failing row still lets the later rows run.
void expectOutputs(const Case *cases, size_t count)
{
    for (size_t i = 0; i < count; ++i) {
        // A new handle per row lets rows define the same names again; on a shared one the second
        // "int x" would fail as already defined.
        Interp in;
        in.run(cases[i].source);
        EXPECT_FALSE(in.failed()) << cases[i].source << "\n" << in.output;
        EXPECT_EQ(in.output, cases[i].expected) << cases[i].source;
    }
}

// Some results differ from a C compiler's or are easy to misread. A character constant has size 1
// here, not the size of an int. 017.5 is read in base 8: 1 * 8 + 7 + 5 / 8 = 15.625. 4294967295
// does not fit a 4-byte int and wraps to -1, and an unknown escape such as '\q' yields the
// character itself, 113.
TEST(InterpreterValues, ConstantsAndEscapes)
{
    const Case cases[] = {
        {"outi(0x1F); outi(017); outi(0b101); outi(10UL);", "31\n15\n5\n10\n"},
        {"outd(1.5e-1); outd(1e+2); outd(017.5);", "0.14999999999999999\n100\n15.625\n"},
        {"outi('\\x41'); outi('\\101'); outi('\\q'); outi('\\n'); outi('\\0');", "65\n65\n113\n10\n0\n"},
        {"outi(sizeof('a')); outi(sizeof(10));", "1\n4\n"},
        {"outi(4294967295);", "-1\n"},
        {"outs(\"a\\tb\\\"c\\\\\");", "a\tb\"c\\\n"},
        {"char *a = \"same\"; char *b = \"same\"; outi(a == b);", "1\n"},
        {"outs(\"joined \\\nline\");", "joined line\n"},
        {"#define TWO \\\n 2\nouti(TWO);", "2\n"},
    };
    // The helper receives a bare pointer, so the row count has to be computed here, where the
    // array type is still known.
    expectOutputs(cases, sizeof cases / sizeof cases[0]);
}

// Fixes the 32-bit arithmetic scripts rely on, including cases C leaves undefined. A shift count
// is taken modulo 32, so 1 << 33 becomes 1 << 1 = 2, and 2147483647 + 1 wraps to the lowest int.
// Narrow types keep their low bits: 300 - 256 = 44 in a char, 70000 - 65536 = 4464 in a short.
// Against an unsigned value -1 turns into 4294967295, hence -1 < one is 0.
TEST(InterpreterValues, Arithmetic)
{
    // Rows with a side effect in an operand prove that skipped operands are not run: y stays 0
    // after 0 && (y = 1), and n stays 0 because f() is in the branch not taken. The compound row
    // goes 5 + 3 = 8, 8 << 1 = 16, 16 % 7 = 2, 2 ^ 1 = 3.
    const Case cases[] = {
        {"outi(7 / 2); outi(7 % 3); outd(7.0 / 2); outi(-8 >> 1); outi(-7 / 2); outi(-7 % 2);",
         "3\n1\n3.5\n-4\n-3\n-1\n"},
        {"int x = 2147483647; x = x + 1; outi(x);", "-2147483648\n"},
        {"int x = 1; outi(x << 33); outi(1 << 31);", "2\n-2147483648\n"},
        {"unsigned int u = 0; u = u - 1; outi(u > 1); outi(u / 2); unsigned one = 1; outi(-1 < one); outi(-1 "
         "< 1u);",
         "1\n2147483647\n0\n1\n"},
        {"unsigned int u = 0x80000000; outi(u >> 31);", "1\n"},
        {"char c = 300; unsigned char uc = 300; short s = 70000; outi(c); outi(uc); outi(s);",
         "44\n44\n4464\n"},
        {"double d = 1.5; outd(d++); outd(d); outi(!d); outi(!0.0);", "1.5\n2.5\n0\n1\n"},
        {"int a[4]; int *p = a; outi((p + 2) - p); outi((int)(p + 1) - (int)p);", "2\n4\n"},
        {"int y = 0; outi(0 && (y = 1)); outi(y); outi(1 || (y = 2)); outi(y);", "0\n0\n1\n0\n"},
        {"int n = 0; int f() { n++; return n; } int z = 1 ? 5 : f(); outi(z); outi(n);", "5\n0\n"},
        {"int x = 5; x += 3; x <<= 1; x %= 7; x ^= 1; outi(x);", "3\n"},
        {"double d = 10; d /= 4; outd(d); int i = 10; i *= 2.5; outi(i);", "2.5\n25\n"},
        {"#define SQ(a) a * a\noutd(SQ(3));", "9\n"},
        {"outi((int)3.99); outi((int)-3.99); outi((char)65 + 1); outd((double)1 / 4);", "3\n-3\n66\n0.25\n"},
        {"char s[10] = \"abc\"; outi(s[2]); outi(s[3]); outi(s[9]); outi(sizeof(s));", "99\n0\n0\n10\n"},
        {"char s[] = \"hello\"; outi(sizeof(s));", "6\n"},
        {"int a[] = {1, 2, 3}; outi(sizeof(a)); int m[2][2] = {{1, 2}, {3, 4}}; outi(m[1][0]);", "12\n3\n"},
    };
    expectOutputs(cases, sizeof cases / sizeof cases[0]);
}

// Sizes must be the same on each host, whatever its own long and pointer widths are. Members are
// aligned to their size and the whole is padded: struct B has c at 0, d at 8 and e at 16, and its
// 17 bytes round up to 24 so that d stays aligned in an array.
TEST(InterpreterTypes, LayoutsAndSizes)
{
    const Case cases[] = {
        {"struct A { char c; int i; }; outi(sizeof(struct A));", "8\n"},
        {"union U { char c; int i; }; outi(sizeof(union U));", "4\n"},
        {"struct B { char c; double d; char e; }; outi(sizeof(struct B));", "24\n"},
        {"struct A { char c; int i; }; struct A a; outi((int)&a.i - (int)&a);", "4\n"},
        {"outi(sizeof(int)); outi(sizeof(long)); outi(sizeof(char *)); outi(sizeof(double)); "
         "outi(sizeof(short));",
         "4\n4\n4\n8\n2\n"},
        {"int *p; outi(sizeof(p)); outi(sizeof(*p));", "4\n4\n"},
        {"enum E { A, B = 5, C }; outi(A); outi(B); outi(C); enum E e = C; outi(sizeof(e));", "0\n5\n6\n4\n"},
        {"unsigned x = 3000000000; outi(x > 0); signed char c = -1; outi(c);", "1\n-1\n"},
        {"typedef struct { int a; int b; } Pair; Pair p; p.b = 7; Pair q = p; outi(q.b);", "7\n"},
        {"int g[3][4]; outi(sizeof(g)); outi(sizeof(g[0]));", "48\n16\n"},
    };
    expectOutputs(cases, sizeof cases / sizeof cases[0]);
}

// A static keeps its value between calls, giving 6 and then 7, whereas a block's local is set up
// afresh on each pass: three passes of 10 + 1 add up to 33. Sibling blocks and loops may declare
// the same name again.
TEST(InterpreterScopes, BlocksStaticsAndReuse)
{
    const Case cases[] = {
        {"int f() { static int n = 5; n++; return n; } outi(f()); outi(f());", "6\n7\n"},
        {"int i; int s = 0; for (i = 0; i < 3; i++) { int k = 10; k++; s += k; } outi(s);", "33\n"},
        {"int f() { int t = 0; { int a = 1; t += a; } { int a = 2; t += a; } return t; } outi(f());", "3\n"},
        {"int f(int n) { for (int i = 0; i < n; i++) { } for (int i = 0; i < n; i++) { } return n; } "
         "outi(f(2));",
         "2\n"},
        {"int x = 1; void g() { x = 5; } g(); outi(x);", "5\n"},
    };
    expectOutputs(cases, sizeof cases / sizeof cases[0]);
}

// Case 3 has no break, so it falls into case 4 and s becomes 3 + 4 = 7. A continue inside a switch
// belongs to the loop around it, which skips 1 and sums 0 + 2 + 3 = 5. A macro defined in a
// function body must survive a second call of that function, and #ifdef looks at macros, not at
// variables.
TEST(InterpreterStatements, ControlFlow)
{
    const Case cases[] = {
        {"int i = 0; while (1) { i++; if (i == 5) break; } outi(i);", "5\n"},
        {"int i = 0, s = 0; do { i++; if (i % 2) continue; s += i; } while (i < 6); outi(s);", "12\n"},
        {"int s = 0; switch (3) { case 1: s = 1; break; case 3: s = 3; case 4: s += 4; break; default: s = "
         "9; } outi(s);",
         "7\n"},
        {"int s = 0; switch (8) { case 1: s = 1; } outi(s);", "0\n"},
        {"int f() { int r = 1; goto out; r = 2; out: return r; } outi(f());", "1\n"},
        {"int s = 0; for (int i = 0; i < 4; i++) { switch (i) { case 1: continue; default: break; } s += i; "
         "} outi(s);",
         "5\n"},
        {"#if 0\nouti(1);\n#else\nouti(2);\n#endif\n", "2\n"},
        {"#define X 1\n#ifdef X\nouti(3);\n#endif\n#ifndef X\nouti(4);\n#endif\n", "3\n"},
        {"void f() { \n#define K 3\n outi(K); } f(); f();", "3\n3\n"},
        {"void f() { int local = 1;\n#ifdef local\nouti(1);\n#endif\n} f(); outi(2);", "2\n"},
        {"#define G (3)\nouti(G);", "3\n"},
        {"int p(int a, int b) { return a - b; } int f(); int f() { return p(9, 4); } outi(f());", "5\n"},
    };
    expectOutputs(cases, sizeof cases / sizeof cases[0]);
}

// Macros that each use the one before twice: a few hundred bytes that expand 2^levels times.
std::string doublingMacros(int levels)
{
    // M0 is the plain value that ends the chain; without it M1 would name something undefined.
    std::string source = "#define M0 1\n";
    // For levels = 2 this gives M1 as (M0+M0) and M2 as (M1+M1), so x becomes 4 after four uses of
    // M0. The source grows by one line per level while the work doubles.
    for (int i = 1; i <= levels; ++i)
        source += "#define M" + std::to_string(i) + " (M" + std::to_string(i - 1) + "+M" +
                  std::to_string(i - 1) + ")\n";
    return source + "int x = M" + std::to_string(levels) + ";";
}

TEST(InterpreterHost, CountsAndBounds)
{
    Interp in;
    // An empty source already counts as 1, so exact counts in this test include that one.
    EXPECT_EQ(in.run(""), 1);
    EXPECT_FALSE(in.failed());
    // a header's setup text counts, its prototypes do not
    EXPECT_EQ(in.run("#include <math.h>\n"), 2);
    EXPECT_EQ(in.run("#include <stdio.h>\n"), 5);
    EXPECT_FALSE(in.failed());
    // with a bound of 2, five statements run the first three
    in.run("outi(1); outi(2); outi(3); outi(4); outi(5);", 2);
    // A bound on top-level statements stops the script quietly: the error flag stays clear, unlike
    // with the statement budget.
    EXPECT_FALSE(in.failed());
    EXPECT_EQ(in.output, "1\n2\n3\n");
    // a block body of one statement, 1000 passes: more than 3000 statements
    int n = in.run("int i; for (i = 0; i < 1000; i++) { i = i; }");
    EXPECT_GT(n, 3000);
    // An error would add 1000000, so staying below that shows the loop ran to its end.
    EXPECT_LT(n, 1000000);
    // a top-level return is an error
    EXPECT_GE(in.run("return 0;"), 1000000);
    EXPECT_TRUE(in.failed());
    // a later call still sees globals defined before a failure
    in.run("int kept = 41; kept++; x = ;");
    EXPECT_TRUE(in.failed());
    in.run("outi(kept);");
    EXPECT_FALSE(in.failed());
    EXPECT_EQ(in.output, "42\n");
}

TEST(InterpreterHost, StatementBudgetAndTimeBoundEndTheCall)
{
    Interp in;
    // The time bound of 60 seconds is far beyond what 5000 statements need, so the budget is what
    // ends the loop, even on a slow machine.
    picoc_set_limits(in.handle, 5000, 60000, 64 << 20);
    int n = in.run("while (1) { }");
    EXPECT_TRUE(in.failed());
    // The returned value still carries the number of statements run, with the error's 1000000
    // added on top.
    EXPECT_GE(n, 1000000 + 5000);
    EXPECT_NE(in.output.find("statement budget of 5000 exceeded"), std::string::npos) << in.output;
    // a loop inside a function, and with no budget only the time bound stops it
    picoc_set_limits(in.handle, 0, 100, 64 << 20);
    in.run("void spin() { int i = 0; for (;;) i++; } spin();");
    EXPECT_TRUE(in.failed());
    EXPECT_NE(in.output.find("time bound of 100 ms exceeded"), std::string::npos) << in.output;
    // one statement whose macros expand 2^40 times meets the time bound inside the expression
    in.run(doublingMacros(40));
    EXPECT_TRUE(in.failed());
    EXPECT_NE(in.output.find("time bound of 100 ms exceeded"), std::string::npos) << in.output;
    EXPECT_NE(in.output.find("test:"), std::string::npos) << in.output;
    // the handle goes on working
    picoc_set_limits(in.handle, 5000, 60000, 64 << 20);
    in.run("outi(7);");
    EXPECT_FALSE(in.failed());
    EXPECT_EQ(in.output, "7\n");
}

// Each erroneous script: the message at the end of its position line.
TEST(InterpreterErrors, CaretMessages)
{
    // Some rows tell apart places that report the same problem: the letter before "invalid use of
    // a NULL pointer" is a for ++p, b for p++, c for p + 1 and d for += and -=. For a[4] on four
    // ints the offset is 4 * 4 = 16, the first byte past the 16-byte object.
    const Case cases[] = {
        {"int a;\nint b = $;", "test:2:8 illegal character '$'"},
        {"outi(1);\n-3;", "test:2:0 parse error"},
        {"int x = 1;\nint x = 2;", "'x' is already defined"},
        {"outi(nothere);", "VariableGet Ident: 'nothere' is undefined"},
        {"int f() { { int in = 1; } return in; } f();", "'in' is out of scope"},
        {"outi(sin(1.0));", "VariableGet Ident: 'sin' is undefined"},
        {"int f(int a, int b) { return a; } f(1);", "not enough arguments to 'f'"},
        {"int f(int a) { return a; } f(1, 2);", "too many arguments to f()"},
        {"void f() { struct S { int a; }; } f();", "struct/union definitions can only be globals"},
        {"enum Nope e;", "enum 'Nope' isn't defined"},
        {"#endif\n", "#endif without #if"},
        {"int f() { goto nowhere; return 1; } f();", "couldn't find goto label 'nowhere'"},
        {"int f() { } f();", "no value returned from a function returning int"},
        {"int f() { return 1; } int f() { return 2; }", "'f' is already defined"},
        {"int x = 1 / 0;", "division by zero"},
        {"int m = -2147483647 - 1; int x = m / -1;", "integer overflow in division"},
        {"int x = 5 % 0;", "division by zero"},
        {"#include \"nofile.h\"\n", "can't read file nofile.h"},
        {"int *p = 0; *p = 1;", "NULL pointer dereference"},
        {"int a[4]; a[4] = 1;", "access of 4 bytes at offset 16 is outside an object of 16 bytes"},
        {"char *p = \"x\"; int a = 1; int *q = &a; q = q + 1; *q = 2;", "outside an object"},
        {"int *p = 0; int x = 1; p = &x; int y = \"s\";", "can't assign int from char*"},
        {"void f(int *p) { } f(2.5);", "can't set int* from double in argument 1 of call to f()"},
        {"char a[2]; char b[3]; a = b;", "can't assign from an array of size 3 to one of size 2"},
        {"char **pp = 0; int x = pp;", "can't assign int from char**"},
        {"int x = 1 2;", "test:1:10 value not expected here"},
        {"int x = 1; int y = x x;", "test:1:21 identifier not expected here"},
        {"int x = 1 int;", "type not expected here"},
        {"int x = 1; int y = (x)(2);", "operator not expected here"},
        {"int x = 1; int y = x !x;", "operator not expected here"},
        {"int *p = 0; p += 1;", "d. invalid use of a NULL pointer"},
        {"int *p = 0; p -= 1;", "d. invalid use of a NULL pointer"},
        {"int *p = 0; int *q = p + 1;", "c. invalid use of a NULL pointer"},
        {"int *p = 0; p++;", "b. invalid use of a NULL pointer"},
        {"int *p = 0; ++p;", "a. invalid use of a NULL pointer"},
        {"#define F(a\nint x;", "close bracket expected"},
        {"#define F(a b) a\n", "comma expected"},
        {"char *s = \"abc;\nouti(1);", "test:1:15 missing closing quote"},
        {"int a = 1;\n/* never closed\nouti(a);", "unterminated comment"},
        {"char c = 'a;", "expected \"'\""},
        {"int f(int a, int b, int c, int d, int e, int f, int g, int h, int i, int j, int k, int l, int m, "
         "int n, "
         "int o, int p, int q) { return 0; }",
         "too many parameters (16 allowed)"},
        {"void main(int a) { }", "bad parameters to main()"},
        {"double main() { return 1; }", "main() should return an int or void"},
        {"void f() { return 1; } f();", "value in return from a void function"},
        {"int f() { return; } f();", "value required in return"},
        {"delete nothing;", "'nothing' is not defined"},
        {"void v;", "can't define a void variable"},
        {"int a[2] = {1, 2, 3};", "too many array elements"},
        {"int a = {1};", "int from array initializer"},
        {"struct S { int a; int a; };", "member 'a' already defined"},
        {"struct S { int a; }; struct S { int b; };", "data type 'struct S' is already defined"},
        {"struct Later s;", "type 'struct Later' isn't defined"},
        {"int x = 3; x(1);", "int is not a function - can't call"},
        {"#define M(a) a\nint x = M;", "macro arguments missing"},
        {"int f(int a) { return a; } f(1 2);", "value not expected here"},
        {"switch (1) case 1: ;", "'{' expected"},
        {"do outi(1); until (0);", "'while' expected"},
        {"if 1 outi(1);", "'(' expected"},
        {"#include 5\n", "\"filename.h\" expected"},
        {"int x = 1; int y = x.a;", "can't use '.' on something that's not a struct or union"},
        {"struct S { int a; }; struct S s; int y = s.b;", "doesn't have a member called 'b'"},
        {"int x; int y = x[1];", "this int is not an array"},
        {"int a[2]; int y = a[\"x\"];", "array index must be an integer"},
        {"int y = 1 ? 2;", "':' expected"},
    };
    for (const Case &c : cases) {
        Interp in;
        int n = in.run(c.source);
        EXPECT_GE(n, 1000000) << c.source;
        EXPECT_TRUE(in.failed()) << c.source;
        // The output also holds the source line and the caret line, so the message is searched for
        // instead of compared as a whole.
        EXPECT_NE(in.output.find(c.expected), std::string::npos) << c.source << "\n---\n" << in.output;
        // This closing line follows the message of each error in the table, whatever its kind, and
        // is matched with its newline.
        EXPECT_NE(in.output.find("picoc_add_include EXCEPTION!\n"), std::string::npos) << c.source;
    }
}

// Compares the whole error text, including the caret line. The tab is repeated there instead of
// being replaced by a space, so the caret lands under x at any tab width. It counts as one column:
// tab 0, "int b = " 1 to 8, x at 9.
TEST(InterpreterErrors, CaretPointsAtTheColumn)
{
    Interp in;
    in.run("int a = 1;\n\tint b = x;\n");
    EXPECT_EQ(in.output, "\tint b = x;\n\t        ^\ntest:2:9 VariableGet Ident: 'x' is "
                         "undefined\npicoc_add_include EXCEPTION!\n");
}

// Covers values where libraries could differ: round takes halves away from zero, so 2.5 gives 3
// and -2.5 gives -3, and toascii keeps seven bits, 200 - 128 = 72. abs of the lowest int has no
// positive counterpart and stays as it is. Including stdio.h twice must not define its names
// twice.
TEST(InterpreterHeaders, RegisteredHeadersOnly)
{
    const Case cases[] = {
        {"#include <math.h>\noutd(sqrt(16.0)); outd(round(2.5)); outd(round(-2.5)); outd(round(0.5)); "
         "outd(M_PI);",
         "4\n3\n-3\n1\n3.1415926535897931\n"},
        {"#include <math.h>\nint e; double m = frexp(8.0, &e); outd(m); outi(e); double w; outd(modf(2.25, "
         "&w)); outd(w);",
         "0.5\n4\n0.25\n2\n"},
        {"#include <stdio.h>\n#include <stdio.h>\nouti(EOF); outi(BUFSIZ);", "-1\n512\n"},
        {"#include <ctype.h>\nouti(isdigit('5')); outi(toupper('a')); outi(isblank('\\t')); "
         "outi(toascii(200));",
         "1\n65\n1\n72\n"},
        {"#include <stdbool.h>\nbool b = true; outi(b); outi(false);", "1\n0\n"},
        {"#include <time.h>\nouti(CLOCKS_PER_SEC); time_t t = 5; outi(t);", "1000\n5\n"},
        {"#include <errno.h>\nerrno = 3; outi(errno); outi(ENOENT);", "3\n2\n"},
        {"#include <stdlib.h>\nouti(abs(-5)); outi(abs(-2147483647 - 1));", "5\n-2147483648\n"},
        {"#include <picoc_msvc.h>\nTest(3); outi(LineNo());", "test(3)\n2\n"},
        {"outs(PICOC_VERSION); outi(LITTLE_ENDIAN);", "v2.3.2\n1\n"},
    };
    expectOutputs(cases, sizeof cases / sizeof cases[0]);
}

// An argument that is missing or of the wrong type prints XXX instead of being reinterpreted, and
// %n is refused the same way and stores nothing. snprintf returns the full length even when it
// cuts: size 4 stores "abc" and a terminator but returns 6, and size 0 leaves the buffer
// untouched.
TEST(InterpreterFormat, SprintfFamily)
{
    const Case cases[] = {
        {"#include <stdio.h>\nchar b[32]; sprintf(b, \"%d apples\", 5); outs(b);", "5 apples\n"},
        {"#include <stdio.h>\nchar b[32]; sprintf(b, \"%ld %lu\", -1, -1); outs(b);", "-1 4294967295\n"},
        {"#include <stdio.h>\nchar b[32]; sprintf(b, \"%d %d\", 1); outs(b);", "1 XXX\n"},
        {"#include <stdio.h>\nchar b[32]; int n; sprintf(b, \"a%nb\", &n); outs(b);", "aXXXb\n"},
        {"#include <stdio.h>\nchar b[32]; sprintf(b, \"%5.2f|%-4d|%x|%c|%s|%%\", 3.14159, 7, 255, 'z', "
         "\"str\"); outs(b);",
         " 3.14|7   |ff|z|str|%\n"},
        {"#include <stdio.h>\nchar b[32]; sprintf(b, \"%f\", 3); outs(b);", "XXX\n"},
        {"#include <stdio.h>\nchar b[32]; int x; sprintf(b, \"%d|%s|%x\", &x, 5, b); outs(b);",
         "XXX|XXX|XXX\n"},
        {"#include <stdio.h>\nchar b[8]; outi(snprintf(b, 4, \"abcdef\")); outs(b);", "6\nabc\n"},
        {"#include <stdio.h>\nchar b[8]; outi(sprintf(b, \"%s\", \"\")); outi(b[0]);", "0\n0\n"},
        {"#include <stdio.h>\nchar b[8] = \"zzzzzzz\"; outi(snprintf(b, 0, \"abc\")); outs(b);",
         "3\nzzzzzzz\n"},
    };
    expectOutputs(cases, sizeof cases / sizeof cases[0]);
}

// The limit here is the 1048576 bytes given to picoc_initialize, not the memory cap. Two blocks of
// 600000 would make 1200000, so the second malloc returns null without ending the script. After
// free(a) a block of the full 1048576 fits, which shows that no overhead is charged to the script.
TEST(InterpreterHost, AccountedAllocator)
{
    Interp in;
    in.run("#include <stdlib.h>\n"
           "char *big = malloc(2000000); outi(big == 0);\n"
           "char *a = malloc(600000); char *b = malloc(600000); outi(a != 0); outi(b == 0);\n"
           "free(a); b = malloc(1048576); outi(b != 0); free(b);\n"
           "char *r = realloc(0, 10); outi(r != 0); r[9] = 1; r = realloc(r, 20); outi(r[9]);\n"
           "int *z = calloc(4, 4); outi(z[3]); free(z); free(r);\n");
    EXPECT_FALSE(in.failed()) << in.output;
    EXPECT_EQ(in.output, "1\n1\n1\n1\n1\n1\n0\n");
    EXPECT_EQ(picoc_memory_in_use(in.handle), 0);
    // blocks never freed are released at cleanup, and count until then
    in.run("char *leak = malloc(1000);");
    // The count is the size asked for, without rounding. The call can use malloc because the
    // header included by the previous call stays in force.
    EXPECT_EQ(picoc_memory_in_use(in.handle), 1000);
}

// Scripts that try to break the host: each ends in an error naming its line.
TEST(InterpreterHostile, ScriptsEndInErrorsAndTheHostLivesOn)
{
    // The table below keeps pointers into this string, so it has to outlive the loop. At 26 levels
    // there are 2^26 = 67108864 uses of M0, far above the budget of 200000, so the work inside a
    // single statement must count towards the budget too.
    const std::string macros = doublingMacros(26);
    const Case cases[] = {
        {"int a[10];\nint i;\nfor (i = 0; i <= 100; i++) a[i] = i;", "test:3:"},
        {"#include <stdlib.h>\nint *p = malloc(8);\nfree(p);\n*p = 1;",
         "access to memory that is not allocated or was freed"},
        {"int *f() { int x = 1; return &x; }\nint *p = f();\nint y = *p;",
         "access to memory that is not allocated or was freed"},
        {"int x = 0;\nint y = 10 / x;", "test:2:"},
        {"void spin() {\n  while (1) { }\n}\nspin();", "statement budget"},
        {"while (1) { }", "statement budget"},
        {"int r(int n) { return r(n + 1) + 1; }\nr(0);", "out of memory"},
        {"int huge[100000000];", "out of memory"},
        {"char b[4];\n#include <stdio.h>\nsprintf(b, \"%s\", \"far too long\");",
         "outside an object of 4 bytes"},
        {"char b[4];\n#include <stdio.h>\nsnprintf(b, 100, \"%s\", \"far too long\");",
         "outside an object of 4 bytes"},
        {"#include <math.h>\ndouble d[1];\nint e;\nmodf(1.5, d + 1);", "outside an object of 8 bytes"},
        {"char *s = \"abc\";\nchar *t = s + 10;\nint c = *t;", "test:3:"},
        {macros.c_str(), "\ntest:"},
        {macros.c_str(), "statement budget of 200000 exceeded"},
    };
    for (const Case &c : cases) {
        Interp in;
        // Replaces the fixture's limits, which have no time bound. The budget is small enough for
        // endless loops to end quickly, and the 64 MB cap leaves runaway recursion to be stopped
        // by the stack area.
        picoc_set_limits(in.handle, 200000, 60000, 64 << 20);
        in.run(c.source);
        EXPECT_TRUE(in.failed()) << c.source;
        EXPECT_NE(in.output.find(c.expected), std::string::npos) << c.source << "\n---\n" << in.output;
        // Uses the same handle on purpose: the failed call must leave it able to run the next
        // script.
        in.run("outi(1);");
        EXPECT_EQ(in.output, "1\n") << c.source;
    }
}

// Slave-type scripts of more than a quarter of the desktop's stack area load and run.
TEST(InterpreterSources, ScriptsBeyondSixteenKilobytesLoadWithTheDesktopSizes)
{
    // 600 functions make about 21 KB of source, a third of the stack area; 2000 make about 73 KB,
    // more than the whole 65536 bytes.
    for (int functions : {600, 2000}) {
        Interp in; // the desktop's 1 MB of script memory and 64 KB stack area
        std::string script;
        for (int i = 0; i < functions; ++i)
            script += "int f" + std::to_string(i) + "(int x) { return x + " + std::to_string(i) + "; }\n";
        // Guards the test itself: if the generated text were shortened, the sizes it is meant to
        // cover would no longer be reached.
        ASSERT_GT(script.size(), functions > 1000 ? 64000u : 16000u);
        in.run(script, -1, "script");
        EXPECT_FALSE(in.failed()) << in.output.substr(0, 300);
        // Calling the last function shows that the script was read to its end: f1999(1) returns 1
        // + 1999 = 2000, the number of functions.
        in.run("outi(f" + std::to_string(functions - 1) + "(1));", -1, "snippet");
        EXPECT_EQ(in.output, std::to_string(functions) + "\n");
    }
}

TEST(InterpreterHostile, DeepNestingAndHugeSources)
{
    Interp in;
    // With the 64 KB stack area the test asks for an error of whatever kind; the same text is used
    // again further down with a large area, where the kind matters.
    std::string deep = "int x = " + std::string(100000, '(') + "1" + std::string(100000, ')') + ";";
    in.run(deep);
    EXPECT_TRUE(in.failed());
    std::string blocks;
    for (int i = 0; i < 50000; ++i)
        blocks += "{";
    in.run(blocks);
    EXPECT_TRUE(in.failed());
    // a 200 KB source reads within the handle's memory; beyond its cap it is refused
    std::string big(200 * 1024, ' ');
    big += "int z = 3;";
    in.run(big + "\nouti(z);");
    EXPECT_FALSE(in.failed()) << in.output;
    EXPECT_EQ(in.output, "3\n");
    Interp capped;
    // 256 KB is enough for the 200 KB text alone but not for the text together with its token
    // space, so the call fails before a statement runs.
    picoc_set_limits(capped.handle, 100000, 5000, 256 * 1024);
    capped.run(big);
    EXPECT_TRUE(capped.failed());
    EXPECT_NE(capped.output.find("(LexTokenize TokenSpace == NULL) out of memory"), std::string::npos)
        << capped.output;
    capped.run("outi(4);");
    EXPECT_EQ(capped.output, "4\n");
    // a source that fits, whose tokens do not: the stop names the file and line
    capped.run("int a;\n" + std::string(60000, ';'), -1, "tokens");
    EXPECT_TRUE(capped.failed());
    EXPECT_NE(capped.output.find("tokens:2:"), std::string::npos) << capped.output.substr(0, 300);
    EXPECT_NE(capped.output.find("out of memory"), std::string::npos) << capped.output.substr(0, 300);
    capped.run("outi(6);");
    EXPECT_EQ(capped.output, "6\n");
    // with a stack area large enough to read them, deep brackets and blocks meet the
    // nesting bound instead of the host's stack
    Interp roomy(1048576, 64 << 20);
    roomy.run(deep);
    EXPECT_TRUE(roomy.failed());
    EXPECT_NE(roomy.output.find("nesting too deep"), std::string::npos) << roomy.output.substr(0, 200);
    // The closing braces make the source well formed, which leaves the depth as the reason for the
    // error.
    roomy.run(blocks + std::string(50000, '}'));
    EXPECT_NE(roomy.output.find("nesting too deep"), std::string::npos);
    roomy.run("outi(5);");
    EXPECT_EQ(roomy.output, "5\n");
    // a literal of 300 KB
    in.run("char *s = \"" + std::string(300 * 1024, 'x') +
           "\"; outi(s[300 * 1024 - 1]); outi(s[300 * 1024]);");
    EXPECT_FALSE(in.failed()) << in.output.substr(0, 200);
    EXPECT_EQ(in.output, "120\n0\n");
    // Numbers too large for their type are accepted without an error. The double becomes larger
    // than 1e308; the int's value is deliberately left unchecked here.
    in.run("int big = 99999999999999999999; double far = 1e999999; outi(far > 1e308);");
    EXPECT_FALSE(in.failed()) << in.output;
    EXPECT_EQ(in.output, "1\n");
    // a recursive macro
    in.run("#define A A + 1\nint q = A;");
    EXPECT_TRUE(in.failed());
    in.run("outi(2);");
    EXPECT_EQ(in.output, "2\n");
}

TEST(InterpreterHost, MemoryCapEndsTheCall)
{
    Interp in;
    picoc_set_limits(in.handle, 1000000, 60000, 2 << 20);
    // The array needs 4 * 1000000 bytes, more than the cap of 2097152, so the call runs out of
    // memory even if the loop leaves nothing behind.
    in.run("int i; for (i = 0; i < 100; i++) { \n#define NOTHING 1\n }\nint big[1000000];");
    EXPECT_TRUE(in.failed());
    EXPECT_NE(in.output.find("out of memory"), std::string::npos) << in.output;
}

TEST(InterpreterHost, BoundVariablesShareHostStorage)
{
    Interp in;
    int counter = 5;
    double level = 1.25;
    // Nine bytes are the maxLength of 8 passed below plus the terminator; a smaller buffer would
    // let checked script writes reach past it.
    char text[9] = "host";
    ASSERT_TRUE(picoc_defineInteger(in.handle, "COUNTER", &counter, true, 1));
    ASSERT_TRUE(picoc_defineDouble(in.handle, "LEVEL", &level, true, 1));
    ASSERT_TRUE(picoc_defineString(in.handle, "TEXT", text, true, 8));
    // A name already in use is refused, and so is one that is not a C identifier; both are
    // reported by the return value and leave the first binding working.
    EXPECT_FALSE(picoc_defineInteger(in.handle, "COUNTER", &counter, true, 1));
    EXPECT_FALSE(picoc_defineInteger(in.handle, "bad name", &counter, true, 1));
    in.run("outi(COUNTER); COUNTER = COUNTER * 2; LEVEL = LEVEL + 1; outs(TEXT); TEXT[0] = 'H';");
    EXPECT_FALSE(in.failed()) << in.output;
    EXPECT_EQ(in.output, "5\nhost\n");
    EXPECT_EQ(counter, 10);
    // 1.25 and 2.25 are exact in binary, so comparing doubles for equality is sound here.
    EXPECT_EQ(level, 2.25);
    EXPECT_STREQ(text, "Host");
    // Valid indices are 0 to 8, so 9 is the first byte past the host's buffer. The script gets an
    // error and the terminator at 8 is unchanged.
    in.run("TEXT[9] = 'x';");
    EXPECT_TRUE(in.failed());
    EXPECT_EQ(text[8], 0);
}

TEST(InterpreterHost, EachCallStartsAtTheTopLevel)
{
    Interp in;
    // The division fails while f is still running, so the call ends with a function frame open.
    // The next call must not inherit it, or its definitions would count as local to f.
    in.run("void f() { int local = 1; local = 1 / 0; } f();");
    EXPECT_TRUE(in.failed());
    // a function definition is not taken as nested, and declarations land in the globals
    in.run("int g() { return 3; } int v = g(); outi(v);");
    EXPECT_FALSE(in.failed()) << in.output;
    EXPECT_EQ(in.output, "3\n");
}

} // namespace
