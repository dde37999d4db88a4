// Expression evaluator: reads and evaluates in one pass; a skipped operand yields the int 0.
#include "Interpreter.h"

#include <climits>
#include <cmath>
#include <cstring>

// ---- checked memory and scalar access ----

uint8_t *memAt(ParseState *ps, uint32_t address, uint32_t length, MemObject **hint)
{
    // Never returns null: the caller gets a pointer good for length bytes, or the program ends
    // with a message.
    if (address == 0)
        programFail(ps, "NULL pointer dereference");
    uint8_t *p = ps->ctx->memory.at(address, length, hint);
    if (p)
        return p;
    // This second search only picks the message. Reading 4 bytes at offset 8 of an 8-byte object
    // still finds that object, because find() accepts one past the end, and so reports offset and
    // size.
    MemObject *o = ps->ctx->memory.find(address);
    if (o)
        programFail(ps, "access of %d bytes at offset %d is outside an object of %d bytes", int(length),
                    int(address - o->base), int(o->size));
    programFail(ps, "access to memory that is not allocated or was freed");
}

std::string readCString(ParseState *ps, uint32_t address)
{
    if (address == 0)
        programFail(ps, "NULL pointer dereference");
    MemObject *o = ps->ctx->memory.find(address);
    // find() also returns an object for the address just past its end, where not even a terminator
    // can be read. memAt() with length 1 fails in both cases, so o is valid below.
    if (!o || address >= o->base + o->size)
        memAt(ps, address, 1);
    const uint8_t *start = o->data + (address - o->base);
    size_t room = o->size - (address - o->base);
    // The search stops at the end of the object, so an unterminated array ends in a message
    // instead of running into other memory.
    const void *nul = memchr(start, 0, room);
    if (!nul)
        programFail(ps, "string is not terminated inside its object of %d bytes", int(o->size));
    return std::string(reinterpret_cast<const char *>(start),
                       size_t(static_cast<const uint8_t *>(nul) - start));
}

uint32_t newTemporary(ParseState *ps, Type *t, MemObject **object)
{
    MemObject *o = allocObject(ps, t->size);
    // Temporaries belong to no frame, so a struct returned from a function outlives the frame that
    // made it. popAllFrames() frees them.
    ps->ctx->temporaries.push_back(o);
    if (object)
        *object = o;
    return o->base;
}

Value makeInt(PicocContext *ctx, int32_t i)
{
    Value v;
    v.type = &ctx->intType;
    v.v.i = i;
    return v;
}

Value makeTyped(Type *t)
{
    Value v;
    v.type = t;
    return v;
}

static Value makeDouble(PicocContext *ctx, double d)
{
    Value v;
    v.type = &ctx->fpType;
    v.v.d = d;
    return v;
}

static Value makePointer(Type *t, uint32_t address)
{
    Value v;
    v.type = t;
    v.v.u = address;
    return v;
}

// Makes a reference, not a copy: the content is read when the value is used. Where the present
// content must be kept, rvalue() is called.
Value variableValue(Variable *var)
{
    Value v;
    v.type = var->type;
    v.hasAddr = true;
    v.writable = var->writable;
    v.addr = var->addr;
    v.hint = var->hint;
    return v;
}

static int32_t toInt32(double d)
{
    // The limits are exclusive and lie one beyond the int range, so -2147483648.5 still truncates
    // to -2147483648. The negated test also sends NaN to INT32_MIN.
    if (!(d > -2147483649.0 && d < 2147483648.0))
        return INT32_MIN;
    return int32_t(d);
}

static uint32_t toUInt32(double d)
{
    // The detour through 64 bits makes negative and large values wrap: -1.0 becomes 4294967295 and
    // 4294967297.0 becomes 1. NaN and values beyond the 64-bit limits give 0.
    if (!(d > -9.2e18 && d < 9.2e18))
        return 0;
    return uint32_t(uint64_t(int64_t(d)));
}

// Cuts a word to the width of the kind and extends it by its sign: 0x1FF is -1 as a char and 255
// as an unsigned char.
static int32_t normalize(TypeKind kind, uint32_t u)
{
    switch (kind) {
    case TypeChar:
        return int8_t(uint8_t(u));
    case TypeUnsignedChar:
        return uint8_t(u);
    case TypeShort:
        return int16_t(uint16_t(u));
    case TypeUnsignedShort:
        return uint16_t(u);
    default:
        return int32_t(u);
    }
}

// Everything not listed, such as int, long, enum and pointer, takes 4 bytes. Doubles go through
// loadDouble() and storeDouble() instead.
static int widthOf(TypeKind kind)
{
    switch (kind) {
    case TypeChar:
    case TypeUnsignedChar:
        return 1;
    case TypeShort:
    case TypeUnsignedShort:
        return 2;
    default:
        return 4;
    }
}

// Raw 32-bit content of an integer, enum or pointer value.
static int32_t loadWord(ParseState *ps, const Value &v)
{
    if (!v.hasAddr)
        return v.v.i;
    // An array stands for its address, so nothing is read from memory.
    if (v.type->kind == TypeArray)
        return int32_t(v.addr);
    int width = widthOf(v.type->kind);
    // v is const, so a fresh hint found by memAt() goes into this copy and is not kept.
    MemObject *hint = v.hint;
    uint8_t *p = memAt(ps, v.addr, uint32_t(width), &hint);
    uint32_t u = 0;
    if (width == 1)
        u = p[0];
    else if (width == 2) {
        // memcpy is used because a script address need not be aligned for the host type.
        uint16_t h;
        memcpy(&h, p, 2);
        u = h;
    } else
        memcpy(&u, p, 4);
    return normalize(v.type->kind, u);
}

static double loadDouble(ParseState *ps, const Value &v)
{
    if (!v.hasAddr)
        return v.v.d;
    MemObject *hint = v.hint;
    double d;
    memcpy(&d, memAt(ps, v.addr, 8, &hint), 8);
    return d;
}

// Doubles are truncated and arrays give their address. Structs, unions and void end in the message
// below.
int32_t valueInt(ParseState *ps, const Value &v)
{
    TypeKind k = v.type->kind;
    if (k == TypeFP)
        return toInt32(loadDouble(ps, v));
    if (isInteger(v.type) || k == TypePointer || k == TypeEnum)
        return loadWord(ps, v);
    if (k == TypeArray)
        return int32_t(v.addr);
    programFail(ps, "integer value expected instead of %t", v.type);
}

uint32_t valueUInt(ParseState *ps, const Value &v)
{
    // Doubles need their own route: 3000000000.0 stays 3000000000 here, while valueInt() would
    // give INT32_MIN.
    if (v.type->kind == TypeFP)
        return toUInt32(loadDouble(ps, v));
    return uint32_t(valueInt(ps, v));
}

double valueDouble(ParseState *ps, const Value &v)
{
    if (v.type->kind == TypeFP)
        return loadDouble(ps, v);
    // A wide unsigned value is held as a signed word; without this case 4294967295 would turn into
    // -1.0.
    if (isUnsignedWide(v.type))
        return double(uint32_t(loadWord(ps, v)));
    if (isInteger(v.type))
        return double(loadWord(ps, v));
    programFail(ps, "invalid operation");
}

uint32_t valuePointer(ParseState *ps, const Value &v)
{
    if (v.type->kind == TypeArray)
        return v.addr;
    return uint32_t(valueInt(ps, v));
}

static void storeWord(ParseState *ps, Value *dest, uint32_t u)
{
    if (!dest->hasAddr) {
        // A value without an address is kept in its normalized form, because loadWord() returns it
        // as it stands: 300 stored as a char becomes 44.
        dest->v.i = normalize(dest->type->kind, u);
        return;
    }
    int width = widthOf(dest->type->kind);
    // Passing the hint of dest itself lets later accesses through the same Value skip the search.
    uint8_t *p = memAt(ps, dest->addr, uint32_t(width), &dest->hint);
    if (width == 1)
        p[0] = uint8_t(u);
    else if (width == 2) {
        uint16_t h = uint16_t(u);
        memcpy(p, &h, 2);
    } else
        memcpy(p, &u, 4);
}

static void storeDouble(ParseState *ps, Value *dest, double d)
{
    if (!dest->hasAddr) {
        dest->v.d = d;
        return;
    }
    memcpy(memAt(ps, dest->addr, 8, &dest->hint), &d, 8);
}

// Copies length bytes between script addresses, both checked.
static void copyBytes(ParseState *ps, uint32_t to, uint32_t from, uint32_t length)
{
    // Must come before memAt(), which refuses address 0 even for an empty range.
    if (length == 0)
        return;
    // Both ranges are checked before a byte moves, so a failure leaves the destination unchanged.
    // memmove allows them to overlap, as when a struct is assigned to itself.
    uint8_t *src = memAt(ps, from, length);
    uint8_t *dst = memAt(ps, to, length);
    memmove(dst, src, length);
}

// Gives an aggregate destination without storage a temporary of its own.
static void ensureStorage(ParseState *ps, Value *dest)
{
    if (!dest->hasAddr) {
        dest->addr = newTemporary(ps, dest->type, &dest->hint);
        dest->hasAddr = true;
    }
}

// Reads a scalar now, so later stores no longer affect it.
static Value rvalue(ParseState *ps, const Value &v)
{
    if (!v.hasAddr)
        return v;
    Value r;
    r.type = v.type;
    TypeKind k = v.type->kind;
    if (k == TypeFP)
        r.v.d = loadDouble(ps, v);
    else if (isInteger(v.type) || k == TypePointer || k == TypeEnum)
        r.v.i = loadWord(ps, v);
    else {
        // Arrays and structs are not copied: the result still refers to the same bytes but can't
        // be assigned through.
        r = v;
        r.writable = false;
    }
    return r;
}

// ---- assignment ----

void assignValue(ParseState *ps, Value *dest, Value *source, bool force, Name funcName, int argNo,
                 bool allowPointerCoercion)
{
    PicocContext *ctx = ps->ctx;
    // force is for targets that are not script lvalues, such as parameters being filled, results
    // and casts.
    if (!dest->writable && !force)
        programFail(ps, "not an lvalue");
    Type *dt = dest->type;
    Type *st = source->type;
    switch (dt->kind) {
    case TypeInt:
    case TypeShort:
    case TypeChar:
    case TypeLong:
    case TypeUnsignedInt:
    case TypeUnsignedShort:
    case TypeUnsignedChar:
    case TypeUnsignedLong:
    case TypeEnum:
        // A pointer becomes an integer only with allowPointerCoercion, which castValue() sets and
        // plain assignment does not.
        if (!isNumeric(st) && !(allowPointerCoercion && (st->kind == TypePointer || st->kind == TypeArray)) &&
            st->kind != TypeEnum)
            assignFail(ps, "%t from %t", dt, st, 0, 0, funcName, argNo);
        // Only the 4-byte unsigned kinds use toUInt32(). Narrower ones convert to int and are then
        // cut: 300.7 into an unsigned char gives 300 and then 44.
        if (st->kind == TypeFP) {
            double d = loadDouble(ps, *source);
            storeWord(ps, dest,
                      (dt->kind == TypeUnsignedInt || dt->kind == TypeUnsignedLong) ? toUInt32(d)
                                                                                    : uint32_t(toInt32(d)));
        } else {
            storeWord(ps, dest, uint32_t(valueInt(ps, *source)));
        }
        return;
    case TypeFP:
        if (!isNumeric(st))
            assignFail(ps, "%t from %t", dt, st, 0, 0, funcName, argNo);
        storeDouble(ps, dest, valueDouble(ps, *source));
        return;
    case TypePointer: {
        uint32_t address;
        if (st->kind == TypePointer) {
            // Types are compared by address, so pointer types match only if they are the same Type
            // object. A void pointer on either side is accepted.
            if (!(st == dt || st == ctx->voidPtrType || dt == ctx->voidPtrType || allowPointerCoercion))
                assignFail(ps, "%t from %t", dt, st, 0, 0, funcName, argNo);
            address = uint32_t(loadWord(ps, *source));
        } else if (st->kind == TypeArray) {
            if (!(st->from == dt->from || dt == ctx->voidPtrType || allowPointerCoercion))
                assignFail(ps, "%t from %t", dt, st, 0, 0, funcName, argNo);
            address = source->addr;
        } else if (isNumeric(st) || st->kind == TypeEnum) {
            int32_t n = valueInt(ps, *source);
            // The value is tested at run time, so an integer expression that comes to 0 is
            // accepted as a null pointer, not just a literal 0.
            if (n != 0 && !allowPointerCoercion)
                assignFail(ps, "%t from %t", dt, st, 0, 0, funcName, argNo);
            address = uint32_t(n);
        } else {
            assignFail(ps, "%t from %t", dt, st, 0, 0, funcName, argNo);
        }
        storeWord(ps, dest, address);
        return;
    }
    case TypeArray: {
        // A char array can be filled from a char pointer; the text is then copied up to its
        // terminator.
        bool fromString = st->kind == TypePointer && st->from->kind == TypeChar && dt->from->kind == TypeChar;
        if (dt->arraySize == 0) {
            // an array of unstated size takes the size of what is assigned
            Type *sized;
            uint32_t length;
            if (st->kind == TypeArray && st->from == dt->from) {
                sized = st;
                length = uint32_t(st->size);
            } else if (fromString) {
                std::string text = readCString(ps, uint32_t(loadWord(ps, *source)));
                // The terminator counts: "abc" makes an array of 4.
                sized = derivedType(ps, dt->from, TypeArray, int(text.size() + 1), ctx->emptyName, true);
                length = uint32_t(text.size() + 1);
            } else {
                assignFail(ps, "%t from %t", dt, st, 0, 0, funcName, argNo);
            }
            MemObject *object = allocObject(ps, sized->size);
            // Inside a function the frame takes the object over and popFrame() frees it.
            if (ctx->topFrame)
                ctx->topFrame->objects.push_back(object);
            uint32_t from = st->kind == TypeArray ? source->addr : uint32_t(loadWord(ps, *source));
            // The new type and address go only into *dest; a Variable that dest was made from
            // still has its old ones until the caller copies them.
            dest->type = sized;
            dest->addr = object->base;
            dest->hint = object;
            dest->hasAddr = true;
            copyBytes(ps, dest->addr, from, length);
            return;
        }
        ensureStorage(ps, dest);
        if (fromString) {
            std::string text = readCString(ps, uint32_t(loadWord(ps, *source)));
            uint32_t length = uint32_t(text.size() + 1);
            // Longer text is cut to the array and then has no terminator: a char[3] given "hello"
            // holds h, e, l. Shorter text leaves the bytes after its terminator as they were.
            if (length > uint32_t(dt->size))
                length = uint32_t(dt->size);
            uint8_t *p = memAt(ps, dest->addr, length, &dest->hint);
            memcpy(p, text.c_str(), length);
            return;
        }
        if (st->kind != TypeArray || st->from != dt->from)
            assignFail(ps, "%t from %t", dt, st, 0, 0, funcName, argNo);
        // The copy below takes its length from dt alone, so the sizes must agree.
        if (st->arraySize != dt->arraySize)
            assignFail(ps, "from an array of size %d to one of size %d", nullptr, nullptr, st->arraySize,
                       dt->arraySize, funcName, argNo);
        copyBytes(ps, dest->addr, source->addr, uint32_t(dt->size));
        return;
    }
    case TypeStruct:
    case TypeUnion:
        // Two structs with the same members are still different types; only the same Type object
        // matches.
        if (st != dt)
            assignFail(ps, "%t from %t", dt, st, 0, 0, funcName, argNo);
        ensureStorage(ps, dest);
        copyBytes(ps, dest->addr, source->addr, uint32_t(dt->size));
        return;
    default:
        assignFail(ps, "%t", dt, nullptr, 0, 0, funcName, argNo);
    }
}

// ---- operators ----

namespace
{

// Lets parseExpression() tell a missing expression from a faulty one without consuming a token.
bool startsExpression(ParseState *ps, const Token &t)
{
    switch (t.code) {
    case TokIdent:
    case TokIntConst:
    case TokFPConst:
    case TokStrConst:
    case TokCharConst:
    case TokLParen:
    case TokMinus:
    case TokPlus:
    case TokNot:
    case TokCompl:
    case TokStar:
    case TokAmp:
    case TokIncr:
    case TokDecr:
    case TokSizeof:
        return true;
    default:
        (void)ps;
        return false;
    }
}

// A higher number binds tighter and 0 means no infix operator. The lowest level is 4, the one
// conditional() starts from; '?' and the assignment operators have their own functions.
int infixPrecedence(uint8_t code)
{
    switch (code) {
    case TokLogOr:
        return 4;
    case TokLogAnd:
        return 5;
    case TokBitOr:
        return 6;
    case TokBitXor:
        return 7;
    case TokAmp:
        return 8;
    case TokEq:
    case TokNe:
        return 9;
    case TokLt:
    case TokGt:
    case TokLe:
    case TokGe:
        return 10;
    case TokShl:
    case TokShr:
        return 11;
    case TokPlus:
    case TokMinus:
        return 12;
    case TokStar:
    case TokSlash:
    case TokPercent:
        return 13;
    default:
        return 0;
    }
}

bool truthOf(ParseState *ps, const Value &v)
{
    TypeKind k = v.type->kind;
    // Doubles are compared directly, since valueInt() would truncate 0.5 to 0 and make it false.
    if (k == TypeFP)
        return loadDouble(ps, v) != 0.0;
    if (isInteger(v.type) || k == TypePointer || k == TypeEnum || k == TypeArray)
        return valueInt(ps, v) != 0;
    programFail(ps, "integer value expected instead of %t", v.type);
}

Type *decay(PicocContext *ctx, const Value &v)
{
    if (v.type->kind == TypeArray)
        return pointerTo(ctx, v.type->from);
    return v.type;
}

uint32_t elementSize(Type *pointer)
{
    // A void pointer or a target of size 0 steps by single bytes. The result is never 0, so the
    // pointer difference can divide by it.
    int s = pointer->from ? pointer->from->size : 1;
    return s > 0 ? uint32_t(s) : 1;
}

// Takes two pointers, or a pointer and an integer in either order. The resulting address is not
// checked here; memAt() does that when it is used.
Value pointerArithmetic(ParseState *ps, TokenCode op, const Value &a, const Value &b)
{
    PicocContext *ctx = ps->ctx;
    bool aPtr = a.type->kind == TypePointer || a.type->kind == TypeArray;
    bool bPtr = b.type->kind == TypePointer || b.type->kind == TypeArray;
    if (aPtr && bPtr) {
        uint32_t x = valuePointer(ps, a), y = valuePointer(ps, b);
        switch (op) {
        case TokEq:
            return makeInt(ctx, x == y);
        case TokNe:
            return makeInt(ctx, x != y);
        case TokLt:
            return makeInt(ctx, x < y);
        case TokGt:
            return makeInt(ctx, x > y);
        case TokLe:
            return makeInt(ctx, x <= y);
        case TokGe:
            return makeInt(ctx, x >= y);
        case TokMinus:
            // The difference counts elements of a's type: addresses 112 and 104 with 4-byte
            // elements give 2. The signed cast keeps a negative difference negative.
            return makeInt(ctx, int32_t(x - y) / int32_t(elementSize(decay(ctx, a))));
        default:
            programFail(ps, "invalid operation");
        }
    }
    // From here p is the pointer and n the integer, so 2 + p works like p + 2.
    const Value &p = aPtr ? a : b;
    const Value &n = aPtr ? b : a;
    if (!isInteger(n.type) && n.type->kind != TypeEnum)
        programFail(ps, "invalid operation");
    Type *pt = decay(ctx, p);
    uint32_t address = valuePointer(ps, p);
    int32_t count = valueInt(ps, n);
    switch (op) {
    case TokEq:
    case TokNe:
        // A pointer may be compared with an integer only if that integer is 0.
        if (count != 0)
            programFail(ps, "invalid operation");
        // The two tests must agree: a null address gives 1 for == and 0 for !=, any other address
        // the reverse.
        return makeInt(ctx, (address == 0) == (op == TokEq));
    case TokPlus:
        if (address == 0)
            programFail(ps, "c. invalid use of a NULL pointer");
        // Unsigned wrapping handles negative counts: -1 with 4-byte elements adds 0xFFFFFFFC,
        // which moves back by 4.
        return makePointer(pt, address + uint32_t(count) * elementSize(pt));
    case TokMinus:
        // An integer minus a pointer has no meaning, so the pointer must be on the left.
        if (!aPtr)
            programFail(ps, "invalid operation");
        if (address == 0)
            programFail(ps, "c. invalid use of a NULL pointer");
        return makePointer(pt, address - uint32_t(count) * elementSize(pt));
    default:
        programFail(ps, "invalid operation");
    }
}

// Picks one of three ways: pointer arithmetic if an operand is not a number, double if either
// operand is one, and otherwise 32-bit integers.
Value arithmetic(ParseState *ps, TokenCode op, const Value &a, const Value &b)
{
    PicocContext *ctx = ps->ctx;
    bool aNum = isNumeric(a.type) || a.type->kind == TypeEnum;
    bool bNum = isNumeric(b.type) || b.type->kind == TypeEnum;
    if (!aNum || !bNum) {
        bool aPtr = a.type->kind == TypePointer || a.type->kind == TypeArray;
        bool bPtr = b.type->kind == TypePointer || b.type->kind == TypeArray;
        if ((aPtr || aNum) && (bPtr || bNum))
            return pointerArithmetic(ps, op, a, b);
        programFail(ps, "invalid operation");
    }
    if (a.type->kind == TypeFP || b.type->kind == TypeFP) {
        double x = valueDouble(ps, a), y = valueDouble(ps, b);
        switch (op) {
        case TokPlus:
            return makeDouble(ctx, x + y);
        case TokMinus:
            return makeDouble(ctx, x - y);
        case TokStar:
            return makeDouble(ctx, x * y);
        // No test for a zero divisor as with integers; the division follows the host's
        // floating-point rules.
        case TokSlash:
            return makeDouble(ctx, x / y);
        case TokEq:
            return makeInt(ctx, x == y);
        case TokNe:
            return makeInt(ctx, x != y);
        case TokLt:
            return makeInt(ctx, x < y);
        case TokGt:
            return makeInt(ctx, x > y);
        case TokLe:
            return makeInt(ctx, x <= y);
        case TokGe:
            return makeInt(ctx, x >= y);
        default:
            programFail(ps, "invalid operation");
        }
    }
    // One wide unsigned operand makes the whole operation unsigned: -1 < 1u is false, because -1
    // is compared as 4294967295.
    bool isUnsigned = isUnsignedWide(a.type) || isUnsignedWide(b.type);
    // Sums, differences and products use the unsigned copies because signed overflow is undefined
    // in C++: 2147483647 + 1 wraps to -2147483648.
    uint32_t x = uint32_t(valueInt(ps, a)), y = uint32_t(valueInt(ps, b));
    int32_t sx = int32_t(x), sy = int32_t(y);
    Value r = makeInt(ctx, 0);
    if (isUnsigned)
        r.type = &ctx->uintType;
    switch (op) {
    case TokPlus:
        r.v.u = x + y;
        break;
    case TokMinus:
        r.v.u = x - y;
        break;
    case TokStar:
        r.v.u = x * y;
        break;
    case TokSlash:
    case TokPercent:
        if (y == 0)
            programFail(ps, "division by zero");
        if (isUnsigned)
            r.v.u = op == TokSlash ? x / y : x % y;
        else {
            // The quotient 2147483648 does not fit in an int, and the host division would be
            // undefined, for the remainder too.
            if (sx == INT32_MIN && sy == -1)
                programFail(ps, "integer overflow in division");
            r.v.i = op == TokSlash ? sx / sy : sx % sy;
        }
        break;
    case TokShl:
        // A shift takes its type from the left operand alone, so the type set above is replaced.
        r.type = isUnsignedWide(a.type) ? &ctx->uintType : &ctx->intType;
        // The count is taken modulo 32, since shifting a 32-bit value by 32 or more is undefined
        // in C++: a shift by 33 moves by 1.
        r.v.u = x << (y & 31);
        break;
    case TokShr:
        r.type = isUnsignedWide(a.type) ? &ctx->uintType : &ctx->intType;
        // A negative value is inverted, shifted and inverted back so that sign bits move in: for
        // -8 >> 1, 7 becomes 3 and the result is -4.
        if (isUnsignedWide(a.type))
            r.v.u = x >> (y & 31);
        else
            r.v.i = sx >= 0 ? int32_t(x >> (y & 31)) : int32_t(~(~x >> (y & 31)));
        break;
    case TokAmp:
        r.v.u = x & y;
        break;
    case TokBitOr:
        r.v.u = x | y;
        break;
    case TokBitXor:
        r.v.u = x ^ y;
        break;
    // Comparisons return a plain int even when the operands are unsigned.
    case TokEq:
        return makeInt(ctx, x == y);
    case TokNe:
        return makeInt(ctx, x != y);
    case TokLt:
        return makeInt(ctx, isUnsigned ? x < y : sx < sy);
    case TokGt:
        return makeInt(ctx, isUnsigned ? x > y : sx > sy);
    case TokLe:
        return makeInt(ctx, isUnsigned ? x <= y : sx <= sy);
    case TokGe:
        return makeInt(ctx, isUnsigned ? x >= y : sx >= sy);
    default:
        programFail(ps, "invalid operation");
    }
    return r;
}

TokenCode compoundOperator(uint8_t code)
{
    switch (code) {
    case TokAddAssign:
        return TokPlus;
    case TokSubAssign:
        return TokMinus;
    case TokMulAssign:
        return TokStar;
    case TokDivAssign:
        return TokSlash;
    case TokModAssign:
        return TokPercent;
    case TokShlAssign:
        return TokShl;
    case TokShrAssign:
        return TokShr;
    case TokAndAssign:
        return TokAmp;
    case TokOrAssign:
        return TokBitOr;
    case TokXorAssign:
        return TokBitXor;
    default:
        return TokNone;
    }
}

Value assignment(ParseState *ps, bool run);
Value unary(ParseState *ps, bool run);

// Changes the variable behind v; v itself stays a reference, so the caller reads the new value
// with rvalue(). nullMessage tells the prefix from the postfix form.
void incrementInPlace(ParseState *ps, Value *v, int delta, const char *nullMessage)
{
    if (!v->writable)
        programFail(ps, "can't assign to this");
    TypeKind k = v->type->kind;
    if (k == TypeFP)
        storeDouble(ps, v, loadDouble(ps, *v) + delta);
    else if (isInteger(v->type) || k == TypeEnum)
        storeWord(ps, v, uint32_t(loadWord(ps, *v)) + uint32_t(delta));
    else if (k == TypePointer) {
        uint32_t address = uint32_t(loadWord(ps, *v));
        if (address == 0)
            programFail(ps, nullMessage);
        // Pointers move by whole elements; a delta of -1 wraps round and moves back by one.
        storeWord(ps, v, address + uint32_t(delta) * elementSize(v->type));
    } else {
        programFail(ps, "invalid operation");
    }
}

Value castValue(ParseState *ps, Type *type, const Value &v)
{
    // A cast to void drops the value and leaves only the type.
    if (type->kind == TypeVoid)
        return makeTyped(type);
    if (type->kind == TypeStruct || type->kind == TypeUnion || type->kind == TypeArray)
        programFail(ps, "can't cast to %t", type);
    Value r = makeTyped(type);
    Value source = v;
    // Uses the assignment rules, with force because r is no lvalue and with coercion so that
    // pointers and integers convert both ways.
    assignValue(ps, &r, &source, true, nullptr, 0, true);
    return r;
}

// Called after the '.' or '->' has been consumed; it reads the member name itself.
Value memberAccess(ParseState *ps, const Value &base, bool arrow)
{
    PicocContext *ctx = ps->ctx;
    const Token &m = getToken(ps, true);
    if (m.code != TokIdent)
        programFail(ps, "need an structure or union member after '%s'", arrow ? "->" : ".");
    Value target = base;
    if (arrow) {
        if (base.type->kind != TypePointer) {
            programFail(ps, "can't use '%s' on something that's not a struct or union %s : it's a %t", "->",
                        "pointer", base.type);
        }
        uint32_t address = uint32_t(loadWord(ps, base));
        if (address == 0)
            programFail(ps, "NULL pointer dereference");
        // target is rebuilt at the address the pointer holds. It starts without a hint, so the
        // first access to the member looks the object up.
        target = Value();
        target.type = base.type->from;
        target.hasAddr = true;
        target.writable = true;
        target.addr = address;
    }
    Type *st = target.type;
    if (st->kind != TypeStruct && st->kind != TypeUnion)
        programFail(ps, "can't use '%s' on something that's not a struct or union %s : it's a %t",
                    arrow ? "->" : ".", arrow ? "pointer" : "", st);
    if (!st->members)
        programFail(ps, "type '%t' isn't defined", st);
    for (const Member &member : *st->members) {
        // Both names are interned, so comparing the pointers is enough.
        if (member.name == m.name) {
            Value r;
            r.type = member.type;
            r.hasAddr = true;
            // A member of a read-only struct value stays read-only, but one reached through a
            // pointer can be written.
            r.writable = target.writable || arrow;
            r.addr = target.addr + uint32_t(member.offset);
            if (!target.hasAddr)
                programFail(ps, "invalid operation");
            (void)ctx;
            return r;
        }
    }
    programFail(ps, "doesn't have a member called '%s'", m.name->c_str());
}

Value indexValue(ParseState *ps, const Value &base, const Value &index)
{
    // A floating index is accepted and truncated: 2.7 selects element 2.
    if (!isInteger(index.type) && index.type->kind != TypeEnum) {
        if (index.type->kind != TypeFP)
            programFail(ps, "array index must be an integer");
    }
    int32_t i = valueInt(ps, index);
    Value r;
    r.hasAddr = true;
    r.writable = true;
    if (base.type->kind == TypeArray) {
        r.type = base.type->from;
        // The index is not compared with the array size; memAt() checks the access against the
        // whole object. With int a[2][3], a[0][4] lies at offset 16 of 24 bytes and is accepted.
        r.addr = base.addr + uint32_t(i) * uint32_t(r.type->size);
    } else if (base.type->kind == TypePointer) {
        r.type = base.type->from;
        r.addr = uint32_t(loadWord(ps, base)) + uint32_t(i) * uint32_t(r.type->size > 0 ? r.type->size : 1);
    } else {
        programFail(ps, "this %t is not an array", base.type);
    }
    return r;
}

bool nextIsType(ParseState *ps)
{
    // Works on a copy of the parser, so ps stays before the bracket.
    ParseState copy = *ps;
    getToken(&copy, true);
    const Token &t = getToken(&copy, false);
    return isTypeToken(ps, t);
}

Type *parseTypeName(ParseState *ps)
{
    Type *basic = nullptr;
    bool isStatic;
    if (!parseTypeFront(ps, &basic, &isStatic))
        programFail(ps, "type expected");
    Type *type = nullptr;
    Name ident = nullptr;
    // The declarator handles parts such as the star in (char *). A name it reads is ignored, and
    // so is a static in front.
    parseDeclarator(ps, basic, &type, &ident);
    return type;
}

Value evaluateMacro(ParseState *ps, Variable *var, bool run)
{
    // The shared pointer keeps the definition and its tokens in place while the body runs.
    std::shared_ptr<MacroDef> macro = var->macro;
    if (macro->functionLike)
        programFail(ps, "macro arguments missing");
    countMacroExpansion(ps);
    // The body is evaluated as an expression of its own, not pasted into the text: with A defined
    // as 1+2, A*3 gives 9, where a C preprocessor would lead to 7.
    ParseState body;
    initParser(&body, ps->ctx, macro->body.get(), run);
    body.pos = macro->start;
    body.file = macro->file;
    body.scopeId = ps->scopeId;
    Value result;
    if (!parseExpression(&body, &result))
        programFail(ps, "expression expected");
    // The body must be exactly one expression; a token left over, such as a semicolon, is an
    // error.
    if (getToken(&body, false).code != TokEndOfLine)
        programFail(ps, "expression expected");
    return result;
}

Value primary(ParseState *ps, bool run)
{
    PicocContext *ctx = ps->ctx;
    // Every operand passes through here, which makes it the place to notice a long-running
    // expression.
    countEvaluation(ps);
    const Token &t = getToken(ps, true);
    switch (t.code) {
    case TokIdent: {
        // The call is handled before the test of run, because callFunction() must consume the
        // arguments even when nothing is executed.
        if (peekCode(ps) == TokLParen) {
            Value result;
            callFunction(ps, t.name, &result, run);
            return result;
        }
        // Skipped names are not looked up, so an undefined name in an operand that is not executed
        // raises no error.
        if (!run)
            return makeInt(ctx, 0);
        Variable *var = getVariable(ps, t.name);
        if (var->macro)
            return evaluateMacro(ps, var, run);
        if (var->type->kind == TypeVoid)
            programFail(ps, "a void value isn't much use here");
        if (var->type->kind == TypeType)
            programFail(ps, "type not expected here");
        if (var->type->kind == TypeFunction)
            programFail(ps, "a function can't be used as a value here");
        return variableValue(var);
    }
    case TokIntConst: {
        Value v = makeInt(ctx, t.i);
        // Integer constants have type long, which is 4 bytes wide here like int.
        v.type = &ctx->longType;
        return v;
    }
    case TokFPConst:
        return makeDouble(ctx, t.d);
    case TokStrConst:
        return makePointer(ctx->charPtrType, t.addr);
    case TokCharConst: {
        Value v = makeInt(ctx, t.c);
        // A character constant has type char, unlike in C, where it is an int.
        v.type = &ctx->charType;
        return v;
    }
    case TokLParen: {
        // The inner value is passed on with its address, so (x) = 1 still assigns to x.
        Value v = assignment(ps, run);
        if (getToken(ps, true).code != TokRParen)
            programFail(ps, "brackets not closed");
        return v;
    }
    default:
        programFail(ps, "expression expected");
    }
}

// Applies suffixes from left to right, so each works on the result of the one before. Without run
// the same tokens are consumed but v stays as it is.
Value postfix(ParseState *ps, bool run)
{
    PicocContext *ctx = ps->ctx;
    Value v = primary(ps, run);
    while (true) {
        uint8_t code = peekCode(ps);
        if (code == TokLBracket) {
            getToken(ps, true);
            Value index = assignment(ps, run);
            if (getToken(ps, true).code != TokRBracket)
                programFail(ps, "']' expected");
            if (run)
                v = indexValue(ps, v, index);
        } else if (code == TokDot || code == TokArrow) {
            getToken(ps, true);
            // memberAccess() consumes the member name; when skipping, the branch below has to do
            // it.
            if (run)
                v = memberAccess(ps, v, code == TokArrow);
            else if (getToken(ps, true).code != TokIdent)
                programFail(ps, "need an structure or union member after '%s'",
                            code == TokArrow ? "->" : ".");
        } else if (code == TokIncr || code == TokDecr) {
            getToken(ps, true);
            if (run) {
                // Must be read before the increment, since v refers to the variable: with i at 5,
                // i++ stores 6 and yields 5.
                Value before = rvalue(ps, v);
                incrementInPlace(ps, &v, code == TokIncr ? 1 : -1, "b. invalid use of a NULL pointer");
                v = before;
            }
        } else {
            break;
        }
    }
    (void)ctx;
    return v;
}

Value unary(ParseState *ps, bool run)
{
    PicocContext *ctx = ps->ctx;
    // A long row of prefix operators recurses through this function alone, so the depth is checked
    // here as well as in assignment().
    checkHostStack(ps);
    const Token &t = getToken(ps, false);
    switch (t.code) {
    case TokMinus:
    case TokPlus:
    case TokNot:
    case TokCompl: {
        uint8_t op = t.code;
        getToken(ps, true);
        Value v = unary(ps, run);
        // The operand has been consumed by now; its type is checked only when it is really
        // evaluated.
        if (!run)
            return makeInt(ctx, 0);
        if (op == TokNot)
            return makeInt(ctx, !truthOf(ps, v));
        if (v.type->kind == TypeFP) {
            if (op == TokCompl)
                programFail(ps, "invalid operation");
            double d = loadDouble(ps, v);
            return makeDouble(ctx, op == TokMinus ? -d : d);
        }
        if (!isInteger(v.type) && v.type->kind != TypeEnum)
            programFail(ps, "invalid operation");
        // Narrow operands are widened, so negating a char gives an int.
        Value r = makeInt(ctx, 0);
        if (isUnsignedWide(v.type))
            r.type = &ctx->uintType;
        uint32_t x = uint32_t(valueInt(ps, v));
        // Unsigned subtraction also covers the smallest int, which wraps to itself.
        r.v.u = op == TokMinus ? 0u - x : op == TokCompl ? ~x : x;
        return r;
    }
    case TokIncr:
    case TokDecr: {
        uint8_t op = t.code;
        getToken(ps, true);
        Value v = unary(ps, run);
        if (!run)
            return makeInt(ctx, 0);
        incrementInPlace(ps, &v, op == TokIncr ? 1 : -1, "a. invalid use of a NULL pointer");
        // Reads the variable again so that the stored form is returned: ++ on a char holding 127
        // gives -128.
        return rvalue(ps, v);
    }
    case TokStar: {
        getToken(ps, true);
        Value v = unary(ps, run);
        if (!run)
            return makeInt(ctx, 0);
        if (v.type->kind != TypePointer && v.type->kind != TypeArray)
            programFail(ps, "invalid operation");
        uint32_t address = valuePointer(ps, v);
        // Inside sizeof only the type of *p matters, so a null p is allowed there.
        if (address == 0 && !ctx->inSizeof)
            programFail(ps, "NULL pointer dereference");
        Value r;
        r.type = v.type->from;
        r.hasAddr = true;
        r.writable = true;
        // No memory is read yet; the address is checked when the value is loaded or stored.
        r.addr = address;
        return r;
    }
    case TokAmp: {
        getToken(ps, true);
        Value v = unary(ps, run);
        if (!run)
            return makeInt(ctx, 0);
        // Results such as a + b live only in the Value and have no address.
        if (!v.hasAddr)
            programFail(ps, "can't get the address of this");
        return makePointer(pointerTo(ctx, v.type), v.addr);
    }
    case TokSizeof: {
        getToken(ps, true);
        Type *type;
        // A bracket after sizeof may hold a type or begin an expression; the lookahead decides.
        if (peekCode(ps) == TokLParen && nextIsType(ps)) {
            getToken(ps, true);
            type = parseTypeName(ps);
            if (getToken(ps, true).code != TokRParen)
                programFail(ps, "brackets not closed");
        } else {
            // A counter instead of a flag, so the end of an inner sizeof does not end the outer
            // one.
            ctx->inSizeof++;
            Value v;
            try {
                v = unary(ps, run);
            } catch (...) {
                // Needed because a failing script unwinds by exception; otherwise the null check
                // for '*' would stay off in this context.
                ctx->inSizeof--;
                throw;
            }
            ctx->inSizeof--;
            if (!run)
                return makeInt(ctx, 0);
            type = v.type;
        }
        return makeInt(ctx, type->size);
    }
    case TokLParen:
        // A cast applies to the next unary expression only, so (int)x + 1 converts x and then
        // adds.
        if (nextIsType(ps)) {
            getToken(ps, true);
            Type *type = parseTypeName(ps);
            if (getToken(ps, true).code != TokRParen)
                programFail(ps, "brackets not closed");
            Value v = unary(ps, run);
            if (!run)
                return makeInt(ctx, 0);
            return castValue(ps, type, v);
        }
        return postfix(ps, run);
    default:
        return postfix(ps, run);
    }
}

// After an operand only an operator, a closing bracket or the end of the expression follows.
void expectOperatorNext(ParseState *ps)
{
    // Names the kind of token that is in the wrong place, where a caller could only report its own
    // missing bracket or comma. The type test relies on TokInt to TokTypedef being consecutive.
    uint8_t code = peekCode(ps);
    const char *message = nullptr;
    if (code == TokIdent)
        message = "identifier not expected here";
    else if (code == TokIntConst || code == TokFPConst || code == TokStrConst || code == TokCharConst)
        message = "value not expected here";
    else if (code >= TokInt && code <= TokTypedef)
        message = "type not expected here";
    else if (code == TokNot || code == TokCompl || code == TokSizeof || code == TokLParen)
        message = "operator not expected here";
    if (!message)
        return;
    getToken(ps, true);
    programFail(ps, message);
}

// Precedence climbing: in 1+2*3 the right side of '+' is read with minimum 13, takes 2*3 and gives
// 7. Because the right side must bind tighter, 10-4-3 stops after 4 and groups as (10-4)-3, which
// is 3.
Value binary(ParseState *ps, bool run, int minPrecedence)
{
    PicocContext *ctx = ps->ctx;
    Value lhs = unary(ps, run);
    expectOperatorNext(ps);
    while (true) {
        uint8_t code = peekCode(ps);
        int precedence = infixPrecedence(code);
        if (precedence == 0 || precedence < minPrecedence)
            break;
        getToken(ps, true);
        if (code == TokLogOr || code == TokLogAnd) {
            bool left = run && truthOf(ps, lhs);
            // The right side is always parsed, to move past its tokens, but evaluated only if it
            // can change the result. In 0 && f(), f is skipped and the result is the left value,
            // 0.
            bool evaluateRight = run && (code == TokLogOr ? !left : left);
            Value rhs = binary(ps, evaluateRight, precedence + 1);
            if (!run)
                lhs = makeInt(ctx, 0);
            else if (!evaluateRight)
                lhs = makeInt(ctx, left ? 1 : 0);
            else
                lhs = makeInt(ctx, truthOf(ps, rhs));
            continue;
        }
        Value rhs = binary(ps, run, precedence + 1);
        lhs = run ? arithmetic(ps, TokenCode(code), lhs, rhs) : makeInt(ctx, 0);
    }
    return lhs;
}

Value conditional(ParseState *ps, bool run)
{
    PicocContext *ctx = ps->ctx;
    Value condition = binary(ps, run, 4);
    if (peekCode(ps) != TokQuestion)
        return condition;
    getToken(ps, true);
    if (run && !isNumeric(condition.type) && condition.type->kind != TypePointer &&
        condition.type->kind != TypeEnum)
        programFail(ps, "first argument to '?' should be a number");
    bool truth = run && truthOf(ps, condition);
    // Both arms are parsed and only the chosen one runs, so the other has no side effects.
    Value a = assignment(ps, run && truth);
    if (getToken(ps, true).code != TokColon)
        programFail(ps, "':' expected");
    // The second arm is itself a conditional, so a ? b : c ? d : e groups to the right.
    Value b = conditional(ps, run && !truth);
    if (!run)
        return makeInt(ctx, 0);
    // The arms are not brought to a common type: 1 ? 2 : 3.5 yields the integer 2.
    return rvalue(ps, truth ? a : b);
}

// The recursive call for the right side makes a = b = 3 assign b first. The left side is evaluated
// once and keeps its address, so a[i++] += 1 advances i once.
Value assignment(ParseState *ps, bool run)
{
    checkHostStack(ps);
    Value lhs = conditional(ps, run);
    uint8_t code = peekCode(ps);
    // Relies on the assignment tokens being consecutive in the enum, from TokAssign to
    // TokXorAssign.
    if (code < TokAssign || code > TokXorAssign)
        return lhs;
    getToken(ps, true);
    Value rhs = assignment(ps, run);
    if (!run)
        return makeInt(ps->ctx, 0);
    if (!lhs.writable)
        programFail(ps, code == TokAssign ? "not an lvalue" : "can't assign to this");
    if (code == TokAssign) {
        assignValue(ps, &lhs, &rhs, false, nullptr, 0, false);
        // The result is the stored value, not the right side: with a char c, x = c = 300 gives x
        // the value 44.
        return rvalue(ps, lhs);
    }
    if (lhs.type->kind == TypePointer && (code == TokAddAssign || code == TokSubAssign) &&
        loadWord(ps, lhs) == 0)
        programFail(ps, "d. invalid use of a NULL pointer");
    Value result = arithmetic(ps, compoundOperator(code), lhs, rhs);
    // p += 2 leaves an address of the same type, which is stored directly.
    if (lhs.type->kind == TypePointer && result.type->kind == TypePointer) {
        storeWord(ps, &lhs, result.v.u);
    } else {
        // Reached when a pointer operation gives no pointer: p -= q yields an element count, which
        // must not be stored in p.
        if (lhs.type->kind == TypePointer || lhs.type->kind == TypeArray)
            programFail(ps, "invalid operation");
        // The sum is formed in the wider type and converted when stored: an int 5 after *= 1.5 is
        // 7.5 and then 7.
        assignValue(ps, &lhs, &result, false, nullptr, 0, false);
    }
    return rvalue(ps, lhs);
}

} // namespace

// Returns false without consuming a token if no expression starts here; errors inside an
// expression end the program. In any mode but RunModeRun the tokens are consumed without effect.
bool parseExpression(ParseState *ps, Value *result)
{
    const Token &t = getToken(ps, false);
    if (!startsExpression(ps, t))
        return false;
    *result = assignment(ps, ps->mode == RunModeRun);
    return true;
}

int32_t parseIntegerExpression(ParseState *ps, bool run)
{
    const Token &t = getToken(ps, false);
    if (!startsExpression(ps, t))
        programFail(ps, "expression expected");
    Value v = assignment(ps, run);
    if (!run)
        return 0;
    TypeKind k = v.type->kind;
    if (!isNumeric(v.type) && k != TypePointer && k != TypeEnum && k != TypeArray)
        programFail(ps, "integer value expected instead of %t", v.type);
    // Keeps a nonzero double from becoming 0, so that the result still works as a condition: 0.5
    // gives 1, while 2.7 gives 2.
    if (k == TypeFP)
        return loadDouble(ps, v) != 0.0 ? (toInt32(loadDouble(ps, v)) == 0 ? 1 : toInt32(loadDouble(ps, v)))
                                        : 0;
    return valueInt(ps, v);
}

// ---- calls ----

static void skipArguments(ParseState *ps)
{
    RunMode old = ps->mode;
    // Skip mode makes parseExpression() move over each argument without evaluating it. The old
    // mode is put back after the closing bracket.
    ps->mode = RunModeSkip;
    while (peekCode(ps) != TokRParen) {
        Value ignored;
        if (!parseExpression(ps, &ignored))
            programFail(ps, "bad argument");
        const Token &t = getToken(ps, false);
        if (t.code == TokComma)
            getToken(ps, true);
        else if (t.code != TokRParen)
            programFail(ps, "comma expected");
    }
    getToken(ps, true);
    ps->mode = old;
}

// Starts after the opening bracket and consumes the closing one. Arguments are evaluated from left
// to right while the caller's frame is still on top, so their names are looked up there.
static std::vector<Value> readArguments(ParseState *ps, Name name, int declared, bool varArgs)
{
    std::vector<Value> args;
    while (true) {
        if (peekCode(ps) == TokRParen) {
            // A closing bracket is accepted at this point only for an empty list; after a comma,
            // as in f(1,), it is an error.
            if (!args.empty())
                programFail(ps, "bad argument");
            getToken(ps, true);
            break;
        }
        Value a;
        if (!parseExpression(ps, &a))
            programFail(ps, "bad argument");
        // Scalars are fixed at once, so a later argument can't change an earlier one: with i at 1,
        // f(i, i++) passes 1 and 1. Arrays and structs still refer to the caller's bytes.
        args.push_back(rvalue(ps, a));
        if (int(args.size()) > declared && !varArgs)
            programFail(ps, "too many arguments to %s()", name->c_str());
        // This limit matters for functions with variable arguments, which pass the test above with
        // any number.
        if (args.size() > 64)
            programFail(ps, "too many arguments to %s()", name->c_str());
        const Token &t = getToken(ps, true);
        if (t.code == TokRParen)
            break;
        if (t.code != TokComma)
            programFail(ps, "comma expected");
    }
    if (int(args.size()) < declared)
        programFail(ps, "not enough arguments to '%s'", name->c_str());
    return args;
}

static void pushFrame(ParseState *ps, Name name, Value *result, Type *returnType, int params)
{
    PicocContext *ctx = ps->ctx;
    if (ctx->callDepth >= 10000)
        programFail(ps, "(VariableStackFrameAdd) out of memory");
    auto *frame = new Frame();
    frame->function = name;
    frame->returnValue = result;
    frame->returnType = returnType;
    frame->previous = ctx->topFrame;
    // The frame is linked before chargeStack() so that the charge is recorded in it, and so that
    // popAllFrames() finds it if the charge fails.
    ctx->topFrame = frame;
    ctx->callDepth++;
    // A call with 3 parameters charges 172 bytes, besides what its variables take.
    chargeStack(ps, 160 + 4 * params, "(VariableStackFrameAdd) out of memory");
}

void popTopFrame(PicocContext *ctx);

// Runs the macro like a function whose parameters are variables in a new frame. Each argument is
// evaluated once: for SQ(x) defined as x*x, SQ(1+2) gives 9, where text substitution would give 5.
static void macroCall(ParseState *ps, Name name, std::shared_ptr<MacroDef> macro, Value *result)
{
    PicocContext *ctx = ps->ctx;
    std::vector<Value> args = readArguments(ps, name, int(macro->params.size()), false);
    *result = makeDouble(ctx, 0.0);
    if (!macro->body)
        programFail(ps, "ExpressionParseMacroCall MacroName: '%s' is undefined", name->c_str());
    countMacroExpansion(ps);
    pushFrame(ps, name, result, &ctx->fpType, int(args.size()));
    ParseState body;
    initParser(&body, ctx, macro->body.get(), true);
    body.pos = macro->start;
    body.file = macro->file;
    // Scope -1 keeps the parameters out of every block scope, so they are never hidden.
    body.scopeId = -1;
    for (size_t i = 0; i < args.size(); ++i) {
        // A macro declares no parameter types, so each parameter takes the type of its argument,
        // with an array becoming a pointer to its elements.
        Variable *p = defineVariable(
            &body, macro->params[i],
            args[i].type->kind == TypeArray ? pointerTo(ctx, args[i].type->from) : args[i].type, true);
        Value target = variableValue(p);
        assignValue(ps, &target, &args[i], true, name, int(i + 1), false);
    }
    Value value;
    if (!parseExpression(&body, &value))
        programFail(ps, "expression expected");
    // The result was set up as a double, so SQ(3) returns 9.0. This must happen before the frame
    // is popped, because value may still refer to a parameter's storage.
    assignValue(ps, result, &value, true, nullptr, 0, false);
    // Reached only on normal completion; after a throw popAllFrames() does both steps.
    ctx->callDepth--;
    popTopFrame(ctx);
}

// Starts at the opening bracket. It reads the arguments in the caller's frame, then runs a macro,
// a host routine or a script body, and leaves the returned value in *result.
void callFunction(ParseState *ps, Name name, Value *result, bool run)
{
    PicocContext *ctx = ps->ctx;
    getToken(ps, true); // (
    if (!run) {
        skipArguments(ps);
        *result = makeInt(ctx, 0);
        return;
    }
    Variable *fv = getVariable(ps, name);
    if (fv->macro) {
        if (!fv->macro->functionLike)
            programFail(ps, "%t is not a function - can't call", fv->type);
        macroCall(ps, name, fv->macro, result);
        return;
    }
    if (!fv->function)
        programFail(ps, "%t is not a function - can't call", fv->type);
    // Holding the definition keeps its tokens valid until the call ends.
    std::shared_ptr<FunctionDef> f = fv->function;
    std::vector<Value> args = readArguments(ps, name, f->paramCount, f->varArgs);
    *result = makeTyped(f->returnType);
    // An aggregate result needs storage before the call. It gets a temporary, which popTopFrame()
    // does not free, so the caller can still read it.
    if (f->returnType->kind == TypeStruct || f->returnType->kind == TypeUnion)
        ensureStorage(ps, result);
    if (f->routine) {
        std::vector<Value> converted(args.size());
        // The pointers refer to elements of converted, which has its full size from the start and
        // so never moves them.
        std::vector<Value *> argv(args.size());
        for (size_t i = 0; i < args.size(); ++i) {
            if (int(i) < f->paramCount) {
                converted[i] = makeTyped(f->paramTypes[i]);
                if (converted[i].type->kind == TypeStruct || converted[i].type->kind == TypeUnion)
                    ensureStorage(ps, &converted[i]);
                assignValue(ps, &converted[i], &args[i], true, name, int(i + 1), false);
            } else {
                // Arguments beyond the declared ones have no type to convert to and are passed as
                // evaluated.
                converted[i] = args[i];
            }
            argv[i] = &converted[i];
        }
        // No frame is pushed for a host routine, so the caller's frame is still the current one
        // while it runs.
        f->routine(ps, result, argv.data(), int(argv.size()));
        return;
    }
    if (!f->body)
        programFail(ps, "ExpressionParseFunctionCall FuncName: '%s' is undefined", name->c_str());
    pushFrame(ps, name, result, f->returnType, f->paramCount);
    ParseState body;
    initParser(&body, ctx, f->body.get(), true);
    body.pos = f->bodyPos;
    body.file = f->file;
    // Parameters are defined with scoping off, so leaving a block never hides them. Scope 0, set
    // after the loop, makes scopeBegin() work for the blocks of the body.
    body.scopeId = -1;
    for (int i = 0; i < f->paramCount; ++i) {
        Variable *p =
            defineVariable(&body, f->paramNames[size_t(i)] ? f->paramNames[size_t(i)] : ctx->emptyName,
                           f->paramTypes[size_t(i)], true);
        Value target = variableValue(p);
        // Uses ps, not body, so a wrong argument is reported at the call and not inside the
        // function.
        assignValue(ps, &target, &args[size_t(i)], true, name, i + 1, false);
    }
    body.scopeId = 0;
    if (parseStatement(&body, true) != ParseResultOk)
        programFail(&body, "function body expected");
    // A body that is still in run mode went to its end without returning, which only a void
    // function may do.
    if (body.mode == RunModeRun && f->returnType->kind != TypeVoid)
        programFail(&body, "no value returned from a function returning %t", f->returnType);
    // A goto still searching here has passed the end of the body without meeting its label; the
    // search does not go on in the caller.
    if (body.mode == RunModeGoto)
        programFail(&body, "couldn't find goto label '%s'", body.searchLabel->c_str());
    ctx->callDepth--;
    popTopFrame(ctx);
}
