// Types: base types, derived types shared by address, and the reading of type declarations.
#include "Interpreter.h"

#include <atomic>
#include <cstdio>
#include <cstring>

namespace
{
// Shared by the contexts of the whole process; being atomic, the counters can be drawn from by
// interpreters on several threads without a data race.
std::atomic<unsigned> anonymousStructs{0};
std::atomic<unsigned> anonymousEnums{0};

// Base types live inside the context itself, so they are listed under root but not handed to
// derivedTypes, which owns the types made later. The kind is left as it is.
void setBase(PicocContext *ctx, Type &t, int size, int align)
{
    t.size = size;
    t.align = align;
    t.ident = ctx->emptyName;
    t.from = nullptr;
    ctx->root.derived.push_back(&t);
}
} // namespace

void initTypes(PicocContext *ctx)
{
    ctx->root.ident = ctx->emptyName;
    setBase(ctx, ctx->intType, 4, 4);
    setBase(ctx, ctx->shortType, 2, 2);
    setBase(ctx, ctx->charType, 1, 1);
    // long has the same 4 bytes as int but stays a type of its own, so the two differ when types
    // are compared by address.
    setBase(ctx, ctx->longType, 4, 4);
    setBase(ctx, ctx->uintType, 4, 4);
    setBase(ctx, ctx->ushortType, 2, 2);
    setBase(ctx, ctx->ulongType, 4, 4);
    setBase(ctx, ctx->ucharType, 1, 1);
    setBase(ctx, ctx->voidType, 0, 1);
    setBase(ctx, ctx->functionType, 4, 4);
    setBase(ctx, ctx->macroType, 4, 4);
    setBase(ctx, ctx->gotoLabelType, 0, 1);
    setBase(ctx, ctx->fpType, 8, 8);
    setBase(ctx, ctx->typeType, 8, 8);
    // Must follow the base types, since a derived type takes its size and alignment from its
    // parent at this moment. A count of 0 stands for an unstated size.
    ctx->charArrayType = arrayOf(ctx, &ctx->charType, 0);
    ctx->charPtrType = pointerTo(ctx, &ctx->charType);
    ctx->charPtrPtrType = pointerTo(ctx, ctx->charPtrType);
    ctx->voidPtrType = pointerTo(ctx, &ctx->voidType);
}

static Type *findOrMake(PicocContext *ctx, ParseState *ps, Type *parent, TypeKind kind, int arraySize,
                        Name ident, bool allowExisting)
{
    // Parent, kind, array size and name together identify a type, and an equal one is handed out
    // again. Two declarations of int * thus share one Type, which is why other code may compare
    // types by pointer.
    for (Type *t : parent->derived) {
        if (t->kind == kind && t->arraySize == arraySize && t->ident == ident) {
            if (!allowExisting) {
                // ps is null when a type is made from the host side, through pointerTo, arrayOf or
                // createOpaqueStruct; errors then have no source position to go with.
                if (ps)
                    programFail(ps, "data type '%s' is already defined", ident->c_str());
                failNoParser(ctx, "data type '%s' is already defined", ident->c_str());
            }
            return t;
        }
    }
    account(ctx, int64_t(sizeof(Type)) + 32, ps);
    auto owned = std::make_unique<Type>();
    Type *t = owned.get();
    t->kind = kind;
    t->arraySize = arraySize;
    t->ident = ident;
    t->from = parent;
    switch (kind) {
    case TypePointer:
        // Interpreter addresses are 32 bits wide, so a pointer takes 4 bytes whatever the host
        // uses.
        t->size = 4;
        t->align = 4;
        break;
    case TypeArray: {
        // Computed in 64 bits so that the product cannot wrap: 70000 elements of 40000 bytes give
        // 2800000000, which is over the limit and fails before the type is listed anywhere.
        int64_t size = int64_t(arraySize) * parent->size;
        if (size > 0x7FFFFFF0) {
            if (ps)
                programFail(ps, "array too large");
            failNoParser(ctx, "array too large");
        }
        t->size = int(size);
        t->align = parent->align;
        break;
    }
    case TypeEnum:
        t->size = 4;
        t->align = 4;
        break;
    default:
        // A struct or union starts out incomplete; parseStructBody or createOpaqueStruct fills in
        // size and alignment.
        t->size = 0;
        t->align = 0;
        break;
    }
    // The parent keeps a plain pointer and the context owns the object. Moving the unique_ptr does
    // not move the Type, so t stays valid.
    parent->derived.push_back(t);
    ctx->derivedTypes.push_back(std::move(owned));
    return t;
}

Type *derivedType(ParseState *ps, Type *parent, TypeKind kind, int arraySize, Name ident, bool allowExisting)
{
    return findOrMake(ps->ctx, ps, parent, kind, arraySize, ident, allowExisting);
}

Type *pointerTo(PicocContext *ctx, Type *t)
{
    return findOrMake(ctx, nullptr, t, TypePointer, 0, ctx->emptyName, true);
}
Type *arrayOf(PicocContext *ctx, Type *t, int count)
{
    return findOrMake(ctx, nullptr, t, TypeArray, count, ctx->emptyName, true);
}

int typeSize(const Type *t)
{
    return t->size;
}

Type *createOpaqueStruct(PicocContext *ctx, const char *name, int size)
{
    Name ident = intern(ctx, name, strlen(name));
    Type *t = findOrMake(ctx, nullptr, &ctx->root, TypeStruct, 0, ident, false);
    // An empty list, unlike a null one, marks the struct as defined. Programs can then use it as a
    // member type, and giving it a body fails as a second definition.
    t->members = std::make_unique<std::vector<Member>>();
    t->size = size;
    t->align = 4;
    return t;
}

std::string typeName(const Type *t)
{
    if (!t)
        return "?";
    switch (t->kind) {
    case TypeVoid:
        return "void";
    case TypeInt:
        return "int";
    case TypeShort:
        return "short";
    case TypeChar:
        return "char";
    case TypeLong:
        return "long";
    case TypeUnsignedInt:
        return "unsigned int";
    case TypeUnsignedShort:
        return "unsigned short";
    case TypeUnsignedChar:
        return "unsigned char";
    case TypeUnsignedLong:
        return "unsigned long";
    case TypeFP:
        return "double";
    case TypeFunction:
        return "function";
    case TypeMacro:
        return "macro";
    case TypePointer:
        // Built from the inside out: an array of 4 pointers to int becomes int, then int*, then
        // int*[4]. An unstated size prints as empty brackets.
        return typeName(t->from) + "*";
    case TypeArray:
        return typeName(t->from) + "[" + (t->arraySize ? std::to_string(t->arraySize) : std::string()) + "]";
    case TypeStruct:
        return "struct " + *t->ident;
    case TypeUnion:
        return "union " + *t->ident;
    case TypeEnum:
        return "enum " + *t->ident;
    case TypeGotoLabel:
        return "goto label ";
    case TypeType:
        return "type ";
    }
    return "?";
}

static Name anonymousName(PicocContext *ctx, char letter, std::atomic<unsigned> &counter)
{
    // A C identifier cannot contain ^, so these names do not collide with tags written in the
    // source. Six characters and the terminator fit easily.
    char buffer[16];
    // the first name is ^s0001; the four digits roll over like an odometer
    snprintf(buffer, sizeof buffer, "^%c%04u", letter, (counter.fetch_add(1) + 1) % 10000);
    return intern(ctx, buffer, strlen(buffer));
}

static void parseStructBody(ParseState *ps, Type **type, bool isStruct)
{
    PicocContext *ctx = ps->ctx;
    Name tag;
    const Token &t = getToken(ps, false);
    if (t.code == TokIdent) {
        tag = t.name;
        getToken(ps, true);
    } else {
        tag = anonymousName(ctx, 's', anonymousStructs);
    }
    // An existing type is accepted, because the tag may have been mentioned before its body. The
    // result is set before the body is read, so a struct can hold a pointer to itself.
    Type *st = derivedType(ps, &ctx->root, isStruct ? TypeStruct : TypeUnion, 0, tag, true);
    *type = st;
    if (peekCode(ps) != TokLBrace)
        return;
    if (ctx->topFrame)
        programFail(ps, "struct/union definitions can only be globals");
    // A non-null member list means that a body has been read already; a tag that was just
    // mentioned still has none.
    if (st->members)
        programFail(ps, "data type '%t' is already defined", st);
    getToken(ps, true);
    // Collected apart and attached after the closing brace. Until then the type counts as
    // incomplete, so the check below rejects a struct that contains itself by value.
    auto members = std::make_unique<std::vector<Member>>();
    int size = 0, align = 1;
    while (peekCode(ps) != TokRBrace) {
        checkHostStack(ps);
        Type *memberType = nullptr;
        Name memberName = nullptr;
        bool isStatic = false;
        parseType(ps, &memberType, &memberName, &isStatic);
        if (!memberType || memberName == ctx->emptyName || !memberName)
            programFail(ps, "invalid type in struct");
        if (memberType->kind == TypeVoid ||
            ((memberType->kind == TypeStruct || memberType->kind == TypeUnion) && !memberType->members))
            programFail(ps, "invalid type in struct");
        for (const Member &m : *members)
            if (m.name == memberName)
                programFail(ps, "member '%s' already defined", memberName->c_str());
        // An alignment of 0 would make the rounding below divide by zero.
        int malign = memberType->align > 0 ? memberType->align : 1;
        int offset;
        if (isStruct) {
            // Rounds up to the next multiple of the alignment. After a char the size is 1, so an
            // int goes to (1 + 3) / 4 * 4 = 4 and the size becomes 8.
            int64_t at = (int64_t(size) + malign - 1) / malign * malign;
            if (at + memberType->size > 0x7FFFFFF0)
                programFail(ps, "array too large");
            offset = int(at);
            size = int(at + memberType->size);
        } else {
            // Union members all start at 0, and the largest one sets the size.
            offset = 0;
            if (memberType->size > size)
                size = memberType->size;
        }
        if (malign > align)
            align = malign;
        members->push_back(Member{memberName, memberType, offset});
        account(ctx, 32, ps);
        // One name per member declaration: parseType stops at a comma, which then fails here.
        if (getToken(ps, true).code != TokSemicolon)
            programFail(ps, "semicolon expected");
    }
    getToken(ps, true);
    // Padding at the end keeps the elements of an array aligned. A char, a double and a char sit
    // at 0, 8 and 16; the size of 17 is rounded up to 24.
    size = int((int64_t(size) + align - 1) / align * align);
    st->members = std::move(members);
    st->size = size;
    st->align = align;
}

static void parseEnumBody(ParseState *ps, Type **type)
{
    PicocContext *ctx = ps->ctx;
    Name tag;
    const Token &t = getToken(ps, false);
    if (t.code == TokIdent) {
        tag = t.name;
        getToken(ps, true);
    } else {
        tag = anonymousName(ctx, 'e', anonymousEnums);
    }
    // The enum type serves to remember the tag. What the declaration gets is plain int, so enum
    // variables are handled as ints.
    Type *et = derivedType(ps, &ctx->root, TypeEnum, 0, tag, true);
    *type = &ctx->intType;
    if (peekCode(ps) != TokLBrace) {
        if (!et->members)
            programFail(ps, "enum '%s' isn't defined", tag->c_str());
        return;
    }
    if (ctx->topFrame)
        programFail(ps, "enum definitions can only be globals");
    getToken(ps, true);
    // Stays empty and only marks the enum as defined for later uses of the tag. The enumerators
    // themselves become int variables.
    et->members = std::make_unique<std::vector<Member>>();
    // Value of the next enumerator: {A, B = 5, C} gives 0, 5 and 6.
    int32_t value = 0;
    while (true) {
        const Token &n = getToken(ps, true);
        // Tested at the start of each round as well as after a name, so an empty list and a
        // trailing comma are both accepted.
        if (n.code == TokRBrace)
            break;
        if (n.code != TokIdent)
            programFail(ps, "identifier expected");
        Name name = n.name;
        if (peekCode(ps) == TokAssign) {
            getToken(ps, true);
            value = parseIntegerExpression(ps, true);
        }
        if (ps->mode == RunModeRun || ps->mode == RunModeGoto) {
            Variable *v = defineVariable(ps, name, &ctx->intType, false);
            memcpy(v->object->data, &value, 4);
        }
        // Adding in unsigned arithmetic avoids signed overflow after an enumerator of 2147483647.
        value = int32_t(uint32_t(value) + 1);
        const Token &sep = getToken(ps, true);
        if (sep.code == TokRBrace)
            break;
        if (sep.code != TokComma)
            programFail(ps, "comma expected");
    }
}

bool isTypeToken(ParseState *ps, const Token &t)
{
    // The keywords are the same set that parseStatement takes as the start of a declaration, so a
    // new type word has to be added in both places and in parseTypeFront.
    switch (t.code) {
    case TokInt:
    case TokChar:
    case TokFloat:
    case TokDouble:
    case TokVoid:
    case TokEnum:
    case TokLong:
    case TokSigned:
    case TokShort:
    case TokStatic:
    case TokAuto:
    case TokRegister:
    case TokExtern:
    case TokStruct:
    case TokUnion:
    case TokUnsigned:
        return true;
    case TokIdent: {
        Variable *v = lookupVariable(ps->ctx, t.name);
        return v && v->type->kind == TypeType;
    }
    default:
        return false;
    }
}

bool parseTypeFront(ParseState *ps, Type **type, bool *isStatic)
{
    PicocContext *ctx = ps->ctx;
    *isStatic = false;
    *type = nullptr;
    // Kept so that the words read can be given back if no type follows.
    int start = ps->pos;
    int line = ps->line, column = ps->column;
    const Token *t = &getToken(ps, true);
    // These words may come in any order and number, but only static is passed on to the caller.
    while (t->code == TokStatic || t->code == TokAuto || t->code == TokRegister || t->code == TokExtern) {
        if (t->code == TokStatic)
            *isStatic = true;
        t = &getToken(ps, true);
    }
    bool isUnsigned = false;
    if (t->code == TokSigned || t->code == TokUnsigned) {
        isUnsigned = t->code == TokUnsigned;
        // Alone, signed or unsigned means int. The following token is peeked at first, because in
        // unsigned n it is the name and belongs to the declarator.
        TokenCode next = peekCode(ps);
        if (next == TokInt || next == TokChar || next == TokLong || next == TokShort) {
            t = &getToken(ps, true);
        } else {
            *type = isUnsigned ? &ctx->uintType : &ctx->intType;
            return true;
        }
    }
    switch (t->code) {
    case TokInt:
        *type = isUnsigned ? &ctx->uintType : &ctx->intType;
        break;
    case TokChar:
        *type = isUnsigned ? &ctx->ucharType : &ctx->charType;
        break;
    case TokFloat:
    case TokDouble:
        *type = &ctx->fpType;
        break;
    case TokVoid:
        *type = &ctx->voidType;
        break;
    case TokLong:
        *type = isUnsigned ? &ctx->ulongType : &ctx->longType;
        // "long int", "long long", "long double" read as one word
        if (peekCode(ps) == TokLong)
            getToken(ps, true);
        if (peekCode(ps) == TokInt)
            getToken(ps, true);
        else if (peekCode(ps) == TokDouble) {
            getToken(ps, true);
            *type = &ctx->fpType;
        }
        break;
    case TokShort:
        *type = isUnsigned ? &ctx->ushortType : &ctx->shortType;
        if (peekCode(ps) == TokInt)
            getToken(ps, true);
        break;
    case TokStruct:
    case TokUnion:
        parseStructBody(ps, type, t->code == TokStruct);
        break;
    case TokEnum:
        parseEnumBody(ps, type);
        break;
    case TokIdent: {
        Variable *v = lookupVariable(ctx, t->name);
        if (v && v->type->kind == TypeType) {
            *type = v->typedefType;
            break;
        }
    }
    // fall through
    default:
        // Reached also by an identifier that is not a typedef name. Storage words are given back
        // along with it, and *type stays null.
        ps->pos = start;
        ps->line = line;
        ps->column = column;
        return false;
    }
    return true;
}

void parseDeclarator(ParseState *ps, Type *basic, Type **type, Name *ident)
{
    PicocContext *ctx = ps->ctx;
    checkHostStack(ps);
    Type *t = basic;
    *ident = ctx->emptyName;
    bool done = false;
    while (!done) {
        const Token &tok = getToken(ps, false);
        switch (tok.code) {
        case TokStar:
            getToken(ps, true);
            if (!t)
                programFail(ps, "bad type declaration");
            // Each star wraps the type so far, so char **p goes from char to char* to char**.
            t = derivedType(ps, t, TypePointer, 0, ctx->emptyName, true);
            break;
        case TokLParen: {
            if (t)
                programFail(ps, "bad type declaration");
            getToken(ps, true);
            Type *inner = nullptr;
            Name innerName = nullptr;
            bool isStatic;
            parseType(ps, &inner, &innerName, &isStatic);
            if (getToken(ps, true).code != TokRParen)
                programFail(ps, "')' expected");
            t = inner;
            *ident = innerName;
            break;
        }
        case TokIdent:
            if (!t || *ident != ctx->emptyName)
                programFail(ps, "bad type declaration");
            *ident = tok.name;
            getToken(ps, true);
            done = true;
            break;
        default:
            // Any other token stays unread and *ident keeps emptyName, by which callers recognise
            // a declarator without a name.
            done = true;
            break;
        }
    }
    if (!t)
        programFail(ps, "bad type declaration");
    // array suffixes nest from the right
    std::vector<int> counts;
    while (peekCode(ps) == TokLBracket) {
        getToken(ps, true);
        if (peekCode(ps) == TokRBracket) {
            counts.push_back(0);
        } else {
            RunMode old = ps->mode;
            // A size must be a real number even in skipped code, such as a function body on its
            // first reading, because the type is built in either case.
            ps->mode = RunModeRun;
            int32_t n = parseIntegerExpression(ps, true);
            ps->mode = old;
            if (n < 0)
                programFail(ps, "array size can't be negative");
            counts.push_back(n);
        }
        if (getToken(ps, true).code != TokRBracket)
            programFail(ps, "']' expected");
    }
    // Applied last to first. For int m[2][3] the 3 makes int[3] with 12 bytes, then the 2 makes an
    // array of two of those with 24, so m[1] starts at offset 12.
    for (size_t i = counts.size(); i-- > 0;) {
        if (t->kind == TypeVoid)
            programFail(ps, "bad type declaration");
        t = derivedType(ps, t, TypeArray, counts[i], ctx->emptyName, true);
    }
    *type = t;
}

void parseType(ParseState *ps, Type **type, Name *ident, bool *isStatic)
{
    Type *basic = nullptr;
    // Failure is told by the null type alone, so callers have to test it before using the type.
    if (!parseTypeFront(ps, &basic, isStatic)) {
        *type = nullptr;
        *ident = ps->ctx->emptyName;
        return;
    }
    parseDeclarator(ps, basic, type, ident);
}
