// Library headers a script can #include, and the formatted output of the sprintf family.
#include "Interpreter.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace
{

PicocContext *ctxOf(ParseState *ps)
{
    return ps->ctx;
}

// Shared by the define helpers below. It passes the name through intern before defining it and
// returns the new Variable, so the helper can copy the initial value straight into the object's
// bytes. Because of that copy, a constant needs no script assignment and can be created with
// writable left false.
Variable *defineConstant(ParseState *ps, const char *name, Type *type, bool writable = false)
{
    Name n = intern(ps->ctx, name, strlen(name));
    return defineVariable(ps, n, type, writable);
}

void defineInt(ParseState *ps, const char *name, int32_t value)
{
    // Exactly 4 bytes are copied, the size of a script int; defineDouble copies 8 because the
    // script's float type holds a C++ double.
    Variable *v = defineConstant(ps, name, &ps->ctx->intType);
    memcpy(v->object->data, &value, 4);
}

void defineDouble(ParseState *ps, const char *name, double value)
{
    Variable *v = defineConstant(ps, name, &ps->ctx->fpType);
    memcpy(v->object->data, &value, 8);
}

// The address is a 32-bit location in script memory, not a host pointer, so 4 bytes are copied
// even on a 64-bit host.
void definePointer(ParseState *ps, const char *name, Type *type, uint32_t address)
{
    Variable *v = defineConstant(ps, name, type);
    memcpy(v->object->data, &address, 4);
}

// The setups of stdio.h, stdlib.h and string.h each call this. The lookup keeps the first
// definition, so a script can include several of these headers without defining NULL twice.
void defineNull(ParseState *ps)
{
    if (!ps->ctx->globals.find(intern(ps->ctx, "NULL", 4)))
        defineInt(ps, "NULL", 0);
}

int32_t argInt(ParseState *ps, Value *v)
{
    return valueInt(ps, *v);
}
double argDouble(ParseState *ps, Value *v)
{
    return valueDouble(ps, *v);
}

void setInt(Value *result, int32_t i)
{
    result->v.i = i;
}
void setDouble(Value *result, double d)
{
    result->v.d = d;
}

// ---- ctype.h ----
#define CTYPE_ROUTINE(fn)                                                                                    \
    void lib_##fn(ParseState *ps, Value *r, Value **a, int)                                                  \
    {                                                                                                        \
        int c = argInt(ps, a[0]);                                                                            \
        setInt(r, (c >= -1 && c <= 255) ? (fn(c) != 0) : 0);                                                 \
    }
// The macro's range check is needed because the host's ctype functions are defined just for EOF
// (-1) and the values 0 to 255. Any other argument, such as 300, gives 0 without reaching the
// host. The != 0 turns whatever non-zero value the host returns into 1.
CTYPE_ROUTINE(isalnum)
CTYPE_ROUTINE(isalpha)
CTYPE_ROUTINE(iscntrl)
CTYPE_ROUTINE(isdigit)
CTYPE_ROUTINE(isgraph)
CTYPE_ROUTINE(islower)
CTYPE_ROUTINE(isprint)
CTYPE_ROUTINE(ispunct)
CTYPE_ROUTINE(isspace)
CTYPE_ROUTINE(isupper)
CTYPE_ROUTINE(isxdigit)
void lib_isblank(ParseState *ps, Value *r, Value **a, int)
{
    int c = argInt(ps, a[0]);
    setInt(r, c == ' ' || c == '\t');
}
void lib_tolower(ParseState *ps, Value *r, Value **a, int)
{
    int c = argInt(ps, a[0]);
    // Values outside 0 to 255, EOF among them, come back unchanged instead of being passed to the
    // host's tolower; lib_toupper follows the same rule.
    setInt(r, (c >= 0 && c <= 255) ? tolower(c) : c);
}
void lib_toupper(ParseState *ps, Value *r, Value **a, int)
{
    int c = argInt(ps, a[0]);
    setInt(r, (c >= 0 && c <= 255) ? toupper(c) : c);
}
void lib_isascii(ParseState *ps, Value *r, Value **a, int)
{
    int c = argInt(ps, a[0]);
    setInt(r, c >= 0 && c < 128);
}
// Keeps the low seven bits, so 200 becomes 72 and -1 becomes 127.
void lib_toascii(ParseState *ps, Value *r, Value **a, int)
{
    setInt(r, argInt(ps, a[0]) & 127);
}

// Each row pairs a native routine with the prototype text that addLibrary parses to declare it.
// The routines index their arguments without checking a count, so the parameters in the prototype
// must match what the routine reads. The null row at the end stops addLibrary's loop and has to
// stay last.
const PicocLibraryFunction kCtype[] = {{lib_isalnum, "int isalnum(int);"},
                                       {lib_isalpha, "int isalpha(int);"},
                                       {lib_isblank, "int isblank(int);"},
                                       {lib_iscntrl, "int iscntrl(int);"},
                                       {lib_isdigit, "int isdigit(int);"},
                                       {lib_isgraph, "int isgraph(int);"},
                                       {lib_islower, "int islower(int);"},
                                       {lib_isprint, "int isprint(int);"},
                                       {lib_ispunct, "int ispunct(int);"},
                                       {lib_isspace, "int isspace(int);"},
                                       {lib_isupper, "int isupper(int);"},
                                       {lib_isxdigit, "int isxdigit(int);"},
                                       {lib_tolower, "int tolower(int);"},
                                       {lib_toupper, "int toupper(int);"},
                                       {lib_isascii, "int isascii(int);"},
                                       {lib_toascii, "int toascii(int);"},
                                       {nullptr, nullptr}};

// ---- math.h ----
#define MATH1(fn)                                                                                            \
    void lib_##fn(ParseState *ps, Value *r, Value **a, int)                                                  \
    {                                                                                                        \
        setDouble(r, std::fn(argDouble(ps, a[0])));                                                          \
    }
// Domain errors are not trapped: the host's result goes back to the script as it is, so sqrt(-1.0)
// yields a NaN.
MATH1(acos)
MATH1(asin)
MATH1(atan)
MATH1(ceil)
MATH1(cos)
MATH1(cosh)
MATH1(exp)
MATH1(fabs)
MATH1(floor)
MATH1(log)
MATH1(log10)
MATH1(sin)
MATH1(sinh)
MATH1(sqrt)
MATH1(tan)
MATH1(tanh)
MATH1(round)
void lib_atan2(ParseState *ps, Value *r, Value **a, int)
{
    setDouble(r, std::atan2(argDouble(ps, a[0]), argDouble(ps, a[1])));
}
void lib_fmod(ParseState *ps, Value *r, Value **a, int)
{
    setDouble(r, std::fmod(argDouble(ps, a[0]), argDouble(ps, a[1])));
}
void lib_pow(ParseState *ps, Value *r, Value **a, int)
{
    setDouble(r, std::pow(argDouble(ps, a[0]), argDouble(ps, a[1])));
}
void lib_ldexp(ParseState *ps, Value *r, Value **a, int)
{
    // Clamping changes no result: scaling by 2 to the power of 100000 already takes any finite
    // non-zero double to infinity, and -100000 takes it to zero.
    int e = argInt(ps, a[1]);
    if (e > 100000)
        e = 100000;
    if (e < -100000)
        e = -100000;
    setDouble(r, std::ldexp(argDouble(ps, a[0]), e));
}
// Splits the value into a mantissa, which is returned, and an exponent, which is written to script
// memory through the second argument. For 8.0 the script gets 0.5 and the exponent 4, since 0.5 *
// 2^4 = 8. The copy into an int32_t pins the write to the 4 bytes of a script int.
void lib_frexp(ParseState *ps, Value *r, Value **a, int)
{
    int e = 0;
    double m = std::frexp(argDouble(ps, a[0]), &e);
    int32_t e32 = e;
    picoc_write(ps, valuePointer(ps, *a[1]), &e32, 4);
    setDouble(r, m);
}
// Both parts keep the sign of the argument: -3.25 stores -3.0 through the pointer and returns
// -0.25. The stored part takes 8 bytes, the size of a script float.
void lib_modf(ParseState *ps, Value *r, Value **a, int)
{
    double whole = 0;
    double fraction = std::modf(argDouble(ps, a[0]), &whole);
    picoc_write(ps, valuePointer(ps, *a[1]), &whole, 8);
    setDouble(r, fraction);
}

const PicocLibraryFunction kMath[] = {
    {lib_acos, "float acos(float);"},        {lib_asin, "float asin(float);"},
    {lib_atan, "float atan(float);"},        {lib_atan2, "float atan2(float, float);"},
    {lib_ceil, "float ceil(float);"},        {lib_cos, "float cos(float);"},
    {lib_cosh, "float cosh(float);"},        {lib_exp, "float exp(float);"},
    {lib_fabs, "float fabs(float);"},        {lib_floor, "float floor(float);"},
    {lib_fmod, "float fmod(float, float);"}, {lib_frexp, "float frexp(float, int *);"},
    {lib_ldexp, "float ldexp(float, int);"}, {lib_log, "float log(float);"},
    {lib_log10, "float log10(float);"},      {lib_modf, "float modf(float, float *);"},
    {lib_pow, "float pow(float,float);"},    {lib_round, "float round(float);"},
    {lib_sin, "float sin(float);"},          {lib_sinh, "float sinh(float);"},
    {lib_sqrt, "float sqrt(float);"},        {lib_tan, "float tan(float);"},
    {lib_tanh, "float tanh(float);"},        {nullptr, nullptr}};

// ---- stdio.h ----
void lib_sprintf(ParseState *ps, Value *r, Value **a, int n)
{
    // n counts the fixed parameters too, so the values for the conversions start at a + 2 and
    // number n - 2. The whole text is built in host memory before the destination is touched, so a
    // script may pass the destination buffer as one of its own %s arguments.
    std::string text = formatOutput(ps, valuePointer(ps, *a[1]), a + 2, n - 2);
    // The extra byte is the terminating NUL, which the returned length leaves out.
    picoc_write(ps, valuePointer(ps, *a[0]), text.c_str(), int(text.size() + 1));
    setInt(r, int(text.size()));
}
// Returns the length of the full text even when it is cut, so a script can detect truncation by
// comparing the result with the size. With the text "hello" and size 4, length is 3, "hel" and a
// NUL are written as 4 bytes, and 5 is returned. A size of zero or less writes nothing, so the
// destination is not used then.
void lib_snprintf(ParseState *ps, Value *r, Value **a, int n)
{
    std::string text = formatOutput(ps, valuePointer(ps, *a[2]), a + 3, n - 3);
    int size = argInt(ps, a[1]);
    if (size > 0) {
        int length = int(text.size()) < size - 1 ? int(text.size()) : size - 1;
        std::string cut = text.substr(0, size_t(length));
        picoc_write(ps, valuePointer(ps, *a[0]), cut.c_str(), length + 1);
    }
    setInt(r, int(text.size()));
}
// A script has no way to make a va_list, so its conversions have no arguments.
void lib_vsprintf(ParseState *ps, Value *r, Value **a, int)
{
    std::string text = formatOutput(ps, valuePointer(ps, *a[1]), nullptr, 0);
    picoc_write(ps, valuePointer(ps, *a[0]), text.c_str(), int(text.size() + 1));
    setInt(r, int(text.size()));
}
// Same truncation rule as lib_snprintf. With no argument list, a conversion that needs a value,
// such as %d, comes out as XXX.
void lib_vsnprintf(ParseState *ps, Value *r, Value **a, int)
{
    std::string text = formatOutput(ps, valuePointer(ps, *a[2]), nullptr, 0);
    int size = argInt(ps, a[1]);
    if (size > 0) {
        int length = int(text.size()) < size - 1 ? int(text.size()) : size - 1;
        std::string cut = text.substr(0, size_t(length));
        picoc_write(ps, valuePointer(ps, *a[0]), cut.c_str(), length + 1);
    }
    setInt(r, int(text.size()));
}

// The fixed parameters in these prototypes set the offsets a + 2 and a + 3 used above. The va_list
// rows can be parsed only after the stdio.h source text has run its typedef, an order that
// includeHeader keeps.
const PicocLibraryFunction kStdio[] = {{lib_sprintf, "int sprintf(char *, char *, ...);"},
                                       {lib_snprintf, "int snprintf(char *, int, char *, ...);"},
                                       {lib_vsprintf, "int vsprintf(char *, char *, va_list);"},
                                       {lib_vsnprintf, "int vsnprintf(char *, int, char *, va_list);"},
                                       {nullptr, nullptr}};

// ---- stdlib.h ----
void lib_malloc(ParseState *ps, Value *r, Value **a, int)
{
    // The result is an address in script memory, stored as unsigned 32 bits, not a host pointer.
    r->v.u = picoc_alloc(ctxOf(ps)->handle, argInt(ps, a[0]));
}
void lib_calloc(ParseState *ps, Value *r, Value **a, int)
{
    // Multiplying in 64 bits keeps an oversized request from wrapping. 65536 * 65536 would become
    // 0 in 32 bits; here it is 4294967296, fails the range check, and the script gets a null
    // pointer.
    int64_t size = int64_t(argInt(ps, a[0])) * argInt(ps, a[1]);
    uint32_t block = 0;
    if (size >= 0 && size <= 0x7FFFFFFF)
        block = picoc_alloc(ctxOf(ps)->handle, int(size));
    // A script address must be translated with memory.at before host code can use it. The test
    // skips this when no block was allocated.
    if (block)
        memset(ctxOf(ps)->memory.at(block, uint32_t(size)), 0, size_t(size));
    r->v.u = block;
}
void lib_realloc(ParseState *ps, Value *r, Value **a, int)
{
    r->v.u = picoc_realloc(ctxOf(ps)->handle, valuePointer(ps, *a[0]), argInt(ps, a[1]));
}
void lib_free(ParseState *ps, Value *, Value **a, int)
{
    picoc_free(ctxOf(ps)->handle, valuePointer(ps, *a[0]));
}
void lib_rand(ParseState *, Value *r, Value **, int)
{
    // Draws from the host C library's generator, the one lib_srand seeds. The state is not kept in
    // the context, so it is not private to one interpreter.
    setInt(r, rand());
}
void lib_srand(ParseState *ps, Value *, Value **a, int)
{
    srand(unsigned(argInt(ps, a[0])));
}
void lib_abs(ParseState *ps, Value *r, Value **a, int)
{
    int32_t x = argInt(ps, a[0]);
    // Negating as unsigned avoids signed overflow for the smallest int: -2147483648 comes back as
    // itself, while -5 gives 5.
    setInt(r, x < 0 ? int32_t(0u - uint32_t(x)) : x);
}

// labs shares lib_abs because its prototype here also takes and returns int.
const PicocLibraryFunction kStdlib[] = {{lib_malloc, "void *malloc(int);"},
                                        {lib_calloc, "void *calloc(int,int);"},
                                        {lib_realloc, "void *realloc(void *,int);"},
                                        {lib_free, "void free(void *);"},
                                        {lib_rand, "int rand();"},
                                        {lib_srand, "void srand(int);"},
                                        {lib_abs, "int abs(int);"},
                                        {lib_abs, "int labs(int);"},
                                        {nullptr, nullptr}};

// ---- picoc_msvc.h ----
void lib_Test(ParseState *ps, Value *, Value **a, int)
{
    // The argument is printed before the next line overwrites its Value with 1234; in the other
    // order the output would show 1234.
    picoc_print(ps, ("test(" + std::to_string(argInt(ps, a[0])) + ")\n").c_str());
    a[0]->v.i = 1234;
}
void lib_LineNo(ParseState *ps, Value *r, Value **, int)
{
    // Reports the line held in the caller's parse state, which is why the routine takes no
    // arguments from the script.
    setInt(r, ps->line);
}

const PicocLibraryFunction kPlatform[] = {
    {lib_Test, "void Test(int);"}, {lib_LineNo, "int LineNo();"}, {nullptr, nullptr}};

// ---- setup routines ----
void setupErrno(PicocContext *ctx, ParseState *ps)
{
    (void)ctx;
    // The values come from the host's errno.h, so the numbers a script sees can differ between
    // platforms; scripts should compare against the names.
    static const struct {
        const char *name;
        int value;
    } codes[] = {{"EACCES", EACCES},       {"EAGAIN", EAGAIN}, {"EBADF", EBADF},
                 {"EBUSY", EBUSY},         {"ECHILD", ECHILD}, {"EDEADLK", EDEADLK},
                 {"EDOM", EDOM},           {"EEXIST", EEXIST}, {"EFAULT", EFAULT},
                 {"EFBIG", EFBIG},         {"EILSEQ", EILSEQ}, {"EINTR", EINTR},
                 {"EINVAL", EINVAL},       {"EIO", EIO},       {"EISDIR", EISDIR},
                 {"EMFILE", EMFILE},       {"EMLINK", EMLINK}, {"ENAMETOOLONG", ENAMETOOLONG},
                 {"ENFILE", ENFILE},       {"ENODEV", ENODEV}, {"ENOENT", ENOENT},
                 {"ENOEXEC", ENOEXEC},     {"ENOLCK", ENOLCK}, {"ENOMEM", ENOMEM},
                 {"ENOSPC", ENOSPC},       {"ENOSYS", ENOSYS}, {"ENOTDIR", ENOTDIR},
                 {"ENOTEMPTY", ENOTEMPTY}, {"ENOTTY", ENOTTY}, {"ENXIO", ENXIO},
                 {"EPERM", EPERM},         {"EPIPE", EPIPE},   {"ERANGE", ERANGE},
                 {"EROFS", EROFS},         {"ESPIPE", ESPIPE}, {"ESRCH", ESRCH},
                 {"EXDEV", EXDEV}};
    for (const auto &c : codes)
        defineInt(ps, c.name, c.value);
    // errno lives in script memory: a script can't reach the runtime's own
    defineConstant(ps, "errno", &ps->ctx->intType, true);
}

void setupMath(PicocContext *, ParseState *ps)
{
    defineDouble(ps, "M_E", 2.7182818284590452354);
    defineDouble(ps, "M_LOG2E", 1.4426950408889634074);
    defineDouble(ps, "M_LOG10E", 0.43429448190325182765);
    defineDouble(ps, "M_LN2", 0.69314718055994530942);
    defineDouble(ps, "M_LN10", 2.30258509299404568402);
    defineDouble(ps, "M_PI", 3.14159265358979323846);
    defineDouble(ps, "M_PI_2", 1.57079632679489661923);
    defineDouble(ps, "M_PI_4", 0.78539816339744830962);
    defineDouble(ps, "M_1_PI", 0.31830988618379067154);
    defineDouble(ps, "M_2_PI", 0.63661977236758134308);
    defineDouble(ps, "M_2_SQRTPI", 1.12837916709551257390);
    defineDouble(ps, "M_SQRT2", 1.41421356237309504880);
    defineDouble(ps, "M_SQRT1_2", 0.70710678118654752440);
}

void setupStdbool(PicocContext *, ParseState *ps)
{
    // true and false are int constants, and the header's source text makes bool a typedef of int.
    // A bool can therefore hold 2, which does not compare equal to true.
    defineInt(ps, "true", 1);
    defineInt(ps, "false", 0);
    defineInt(ps, "__bool_true_false_are_defined", 1);
}

void setupStdio(PicocContext *ctx, ParseState *ps)
{
    // Both struct types must exist before the stdio.h source text is parsed, because its typedefs
    // for FILE and va_list refer to them by name.
    Type *fileType = createOpaqueStruct(ctx, "__FILEStruct", 32);
    createOpaqueStruct(ctx, "__va_listStruct", 32);
    // These constants are fixed literals, not the host's macros, so scripts see the same values on
    // each platform.
    defineInt(ps, "EOF", -1);
    defineInt(ps, "SEEK_SET", 0);
    defineInt(ps, "SEEK_CUR", 1);
    defineInt(ps, "SEEK_END", 2);
    defineInt(ps, "BUFSIZ", 512);
    defineInt(ps, "FILENAME_MAX", 260);
    defineInt(ps, "_IOFBF", 0);
    defineInt(ps, "_IOLBF", 64);
    defineInt(ps, "_IONBF", 4);
    defineInt(ps, "L_tmpnam", 14);
    defineInt(ps, "GETS_MAX", 255);
    Type *filePtr = pointerTo(ctx, fileType);
    // Each stream name gets its own 32-byte object in script memory, and the constant holds that
    // object's address. No host FILE is stored in it; the three names are just distinct pointers
    // of type FILE *.
    for (const char *name : {"stdin", "stdout", "stderr"}) {
        MemObject *stream = allocObject(ps, 32);
        definePointer(ps, name, filePtr, stream->base);
    }
    defineNull(ps);
}

void setupStdlib(PicocContext *, ParseState *ps)
{
    defineNull(ps);
}
void setupString(PicocContext *, ParseState *ps)
{
    defineNull(ps);
}

void setupTime(PicocContext *ctx, ParseState *ps)
{
    createOpaqueStruct(ctx, "tm", 36);
    defineInt(ps, "CLOCKS_PER_SEC", 1000);
    defineInt(ps, "CLK_TCK", 1000);
}

// One built-in header. Any of setup, functions and source may be null. includeHeader applies them
// in the order setup, source, functions, so the source can use types made by setup, and the
// prototypes can use typedefs made by the source.
struct BuiltinHeader {
    const char *name;
    void (*setup)(PicocContext *, ParseState *);
    const PicocLibraryFunction *functions;
    const char *source;
};

const BuiltinHeader kBuiltinHeaders[] = {
    {"ctype.h", nullptr, kCtype, nullptr},
    {"errno.h", setupErrno, nullptr, nullptr},
    {"math.h", setupMath, kMath, nullptr},
    {"stdbool.h", setupStdbool, nullptr, "typedef int bool;"},
    {"stdio.h", setupStdio, kStdio,
     "typedef struct __va_listStruct va_list; typedef struct __FILEStruct FILE;"},
    {"stdlib.h", setupStdlib, kStdlib, nullptr},
    {"string.h", setupString, nullptr, nullptr},
    {"time.h", setupTime, nullptr, "typedef int time_t; typedef int clock_t;"},
    {"picoc_msvc.h", nullptr, kPlatform, nullptr},
};

} // namespace

// Declares every function in a table as a script global and attaches its native routine. The table
// may be null. The at state is the position handed to the tokenizer.
void addLibrary(PicocContext *ctx, ParseState *at, const PicocLibraryFunction *functions)
{
    Frame *saved = ctx->topFrame;
    // With no current frame, the declarations land among the globals even when the include is met
    // while a script function is running. The saved frame is put back at the end.
    ctx->topFrame = nullptr;
    Name file = intern(ctx, "c library", 9);
    for (const PicocLibraryFunction *row = functions; row && row->prototype; ++row) {
        StreamRef stream = tokenize(ctx, file, row->prototype, at);
        ParseState ps;
        initParser(&ps, ctx, stream.get(), true);
        Type *type = nullptr;
        Name name = nullptr;
        bool isStatic;
        // This first pass over the tokens reads just the type and the name, to check that the text
        // has the form of a function and to learn which global to look up. The second pass below
        // starts again from the first token with a fresh parser and makes the declaration.
        parseType(&ps, &type, &name, &isStatic);
        if (!type || name == ctx->emptyName || peekCode(&ps) != TokLParen)
            programFail(&ps, "bad function definition");
        // read as a declaration, not a statement: a header's prototypes add nothing to the count
        ParseState decl;
        initParser(&decl, ctx, stream.get(), true);
        parseLibraryPrototype(&decl);
        // Parsing the prototype creates the function without native code, so the routine can be
        // attached only now.
        Variable *v = ctx->globals.find(name);
        if (v && v->function)
            v->function->routine = row->routine;
    }
    ctx->topFrame = saved;
}

// Registers the built-in headers by name without defining their contents, which happens when a
// script includes them. The Header entry has no copy of the setup pointer; includeHeader finds it
// again in kBuiltinHeaders. The version and byte order constants below are defined right away, so
// they need no include.
void initLibrary(PicocContext *ctx)
{
    for (const BuiltinHeader &h : kBuiltinHeaders) {
        Header header;
        header.name = intern(ctx, h.name, strlen(h.name));
        header.functions = h.functions;
        header.setupSource = h.source;
        ctx->headers.push_back(header);
    }
    // A parse state filled in by hand, with no token stream, made to carry the context for the
    // three definitions below.
    ParseState ps;
    ps.ctx = ctx;
    ps.file = ctx->emptyName;
    ps.scopeId = -1;
    definePointer(&ps, "PICOC_VERSION", ctx->charPtrType, literalAddress(ctx, "v2.3.2"));
    // These are 0 or 1 flags to be tested directly, not byte order codes to compare with another
    // macro.
    defineInt(&ps, "BIG_ENDIAN", 0);
    defineInt(&ps, "LITTLE_ENDIAN", 1);
}

// Brings a registered header into the global scope, once per context. It checks that the header is
// known, marks it as included, and then runs setup, source text and function table in that order.
void includeHeader(ParseState *ps, Name name)
{
    PicocContext *ctx = ps->ctx;
    const Header *header = nullptr;
    // Names are compared by pointer, which works because both sides are interned. The loop does
    // not stop at the first match, so a header registered later under the same name takes
    // precedence.
    for (const Header &h : ctx->headers)
        if (h.name == name)
            header = &h;
    // only registered headers: a script never reads the disk
    if (!header)
        programFail(ps, "can't read file %s", name->c_str());
    // The header's own name serves as the include guard: it is defined below as a void global, and
    // a second include returns here. A name like stdio.h contains a dot, so it cannot clash with a
    // script identifier.
    if (ctx->globals.find(name))
        return;
    // Works on a copy because header points into ctx->headers, and adding an entry to that
    // container while the header is being processed could move its elements.
    Header copy = *header;
    Frame *saved = ctx->topFrame;
    ctx->topFrame = nullptr;
    // A separate parse state lets the scope be changed for the header's definitions without
    // disturbing the caller's.
    ParseState at = *ps;
    at.scopeId = -1;
    // The guard is set before the contents are processed, so an include of the same header from
    // within them would return early instead of recursing.
    defineVariable(&at, name, &ctx->voidType, false);
    // Setup is chosen by name alone, so a registered header that reuses a built-in name gets the
    // built-in setup as well as its own source and functions.
    for (const BuiltinHeader &b : kBuiltinHeaders)
        if (copy.name == intern(ctx, b.name, strlen(b.name)) && b.setup)
            b.setup(ctx, &at);
    if (copy.setupSource) {
        StreamRef stream = tokenize(ctx, name, copy.setupSource, ps);
        ParseState sp;
        initParser(&sp, ctx, stream.get(), true);
        ParseResult r;
        // Parses statements until the result is something other than Ok. Running out of input ends
        // the loop normally; only an error result stops the program.
        do
            r = parseStatement(&sp, true);
        while (r == ParseResultOk);
        if (r == ParseResultError)
            programFail(&sp, "parse error");
    }
    // Must follow the source text: the vsprintf prototype, for instance, names va_list, which that
    // text defines.
    if (copy.functions)
        addLibrary(ctx, ps, copy.functions);
    ctx->topFrame = saved;
}

// ---- formatted output ----

std::string formatOutput(ParseState *ps, uint32_t formatAddress, Value **args, int argCount)
{
    // A null format is answered with a visible text instead of a read from address 0; sprintf
    // copies that text to its destination like any other result.
    if (formatAddress == 0)
        return "[null format]\n";
    std::string format = readCString(ps, formatAddress);
    std::string out;
    // Index of the next unused argument, advanced by takeArg.
    int next = 0;
    for (size_t i = 0; i < format.size(); ++i) {
        char c = format[i];
        if (c != '%') {
            out += c;
            continue;
        }
        // gather flags, width and precision
        std::string directive = "%";
        bool isLong = false;
        size_t j = i + 1;
        int digits = 0;
        bool bad = false;
        while (j < format.size() && directive.size() < 80) {
            char f = format[j];
            if (f == '-' || f == '+' || f == ' ' || f == '#' || f == '0' || f == '.' ||
                (f >= '1' && f <= '9')) {
                if (f >= '0' && f <= '9') {
                    // Counts the current run of digits; any other flag character or the dot starts
                    // a new run. %10.5f has runs of 2 and 1 and passes, while %12345d has a run of
                    // 5 and prints XXX.
                    if (++digits > 4)
                        bad = true;
                } else {
                    digits = 0;
                }
                directive += f;
                ++j;
            } else if (f == 'l' || f == 'h' || f == 'L' || f == 'z' || f == 'j' || f == 't') {
                if (f == 'l')
                    isLong = true;
                ++j;
            } else {
                break;
            }
        }
        // The format ended before a conversion character, so the rest is copied as plain text:
        // "50%" prints as 50%.
        if (j >= format.size()) {
            out += format.substr(i);
            break;
        }
        char conv = format[j];
        // Moves past the directive now, because the cases below leave with continue, and the
        // loop's own ++i then steps over the conversion character.
        i = j;
        char buffer[4200];
        buffer[0] = 0;
        // Gives null once the arguments run out or when there is no list. The cases take their
        // argument before checking bad or its type, so a rejected conversion still uses up its
        // value and later ones stay aligned.
        auto takeArg = [&]() -> Value * { return (args && next < argCount) ? args[next++] : nullptr; };
        switch (conv) {
        case '%':
            out += '%';
            continue;
        case 'm':
            // Describes the host's errno, not the script variable of that name, which lives in
            // script memory.
            out += strerror(errno);
            continue;
        case 'n':
            // The argument is consumed but nothing is stored through it, unlike %n in standard C.
            takeArg();
            out += "XXX";
            continue;
        case 'd':
        case 'i':
        case 'u':
        case 'o':
        case 'x':
        case 'X':
        case 'c': {
            Value *v = takeArg();
            if (bad || !v || !(isInteger(v->type) || v->type->kind == TypeEnum)) {
                out += "XXX";
                continue;
            }
            // Holds the raw 32 bits, which each conversion then reads in its own way: -1 prints as
            // -1 with %d, 4294967295 with %u and ffffffff with %x.
            uint32_t u = uint32_t(valueInt(ps, *v));
            // A script long is still 32 bits here, so the value is widened to match the ll put
            // into the directive. Going through int32_t keeps the sign for %ld, while the unsigned
            // path fills with zeros, so %lx of -1 gives ffffffff and not sixteen digits. %lc is
            // treated as plain %c.
            if (isLong && conv != 'c') {
                std::string s = directive + "ll" + conv;
                if (conv == 'd' || conv == 'i')
                    snprintf(buffer, sizeof buffer, s.c_str(), (long long)int32_t(u));
                else
                    snprintf(buffer, sizeof buffer, s.c_str(), (unsigned long long)u);
            } else if (conv == 'd' || conv == 'i' || conv == 'c') {
                snprintf(buffer, sizeof buffer, (directive + conv).c_str(), int(u));
            } else {
                snprintf(buffer, sizeof buffer, (directive + conv).c_str(), u);
            }
            // snprintf converts the value to unsigned char, so 256 also yields a NUL. Appending
            // buffer as a C string would stop before that byte, so the padding in front is added
            // first and the NUL separately: %3c with 0 gives two spaces and a NUL.
            if (conv == 'c' && u % 256 == 0) {
                // a NUL character is written like any other
                out.append(buffer, strlen(buffer));
                out += '\0';
                continue;
            }
            out += buffer;
            continue;
        }
        case 'e':
        case 'E':
        case 'f':
        case 'F':
        case 'g':
        case 'G':
        case 'a':
        case 'A': {
            Value *v = takeArg();
            // No conversion from integers takes place: %f with an int argument prints XXX.
            if (bad || !v || v->type->kind != TypeFP) {
                out += "XXX";
                continue;
            }
            snprintf(buffer, sizeof buffer, (directive + conv).c_str(), valueDouble(ps, *v));
            out += buffer;
            continue;
        }
        case 's': {
            // Accepts a pointer to, or an array of, char or unsigned char; other types print XXX
            // instead of being read as text.
            Value *v = takeArg();
            if (bad || !v ||
                !((v->type->kind == TypePointer || v->type->kind == TypeArray) &&
                  (v->type->from->kind == TypeChar || v->type->from->kind == TypeUnsignedChar))) {
                out += "XXX";
                continue;
            }
            uint32_t address = valuePointer(ps, *v);
            std::string text = address ? readCString(ps, address) : std::string("(null)");
            // Caps the text taken from script memory at 100000 characters, which also bounds the
            // buffer sized from it below.
            if (text.size() > 100000)
                text.resize(100000);
            std::string big(text.size() + 4200, '\0');
            int n = snprintf(&big[0], big.size(), (directive + 's').c_str(), text.c_str());
            // snprintf returns the length it would have needed, which can exceed the buffer. For
            // %9999s with "ab", the buffer has 4202 bytes and n is 9999, so 4201 characters are
            // appended.
            if (n > 0)
                out.append(big.c_str(), size_t(n) < big.size() ? size_t(n) : big.size() - 1);
            continue;
        }
        case 'p': {
            Value *v = takeArg();
            if (bad || !v || !(v->type->kind == TypePointer || v->type->kind == TypeArray)) {
                out += "XXX";
                continue;
            }
            // Prints the 32-bit script address, widened to a host pointer only to suit %p; it is
            // not dereferenced. The exact look of the output depends on the host library.
            snprintf(buffer, sizeof buffer, (directive + 'p').c_str(),
                     reinterpret_cast<void *>(uintptr_t(valuePointer(ps, *v))));
            out += buffer;
            continue;
        }
        default:
            // An unknown conversion is echoed and takes no argument. Length modifiers were dropped
            // while scanning, so %lk prints as %k.
            out += directive;
            out += conv;
            continue;
        }
    }
    return out;
}
