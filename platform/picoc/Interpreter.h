// Internal state of the script interpreter: tokens, types, script memory, variables, frames.
#pragma once

#include "picoc.h"

#include <chrono>
#include <cstdarg>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

using Name = const std::string *; // interned text: equal texts share one pointer

enum TokenCode : uint8_t {
    TokNone,
    TokComma,
    TokAssign,
    TokAddAssign,
    TokSubAssign,
    TokMulAssign,
    TokDivAssign,
    TokModAssign,
    TokShlAssign,
    TokShrAssign,
    TokAndAssign,
    TokOrAssign,
    TokXorAssign,
    TokQuestion,
    TokColon,
    TokLogOr,
    TokLogAnd,
    TokBitOr,
    TokBitXor,
    TokAmp,
    TokEq,
    TokNe,
    TokLt,
    TokGt,
    TokLe,
    TokGe,
    TokShl,
    TokShr,
    TokPlus,
    TokMinus,
    TokStar,
    TokSlash,
    TokPercent,
    TokIncr,
    TokDecr,
    TokNot,
    TokCompl,
    TokSizeof,
    TokCast,
    TokLBracket,
    TokRBracket,
    TokDot,
    TokArrow,
    TokLParen,
    TokRParen,
    TokIdent,
    TokIntConst,
    TokFPConst,
    TokStrConst,
    TokCharConst,
    TokSemicolon,
    TokEllipsis,
    TokLBrace,
    TokRBrace,
    TokInt,
    TokChar,
    TokFloat,
    TokDouble,
    TokVoid,
    TokEnum,
    TokLong,
    TokSigned,
    TokShort,
    TokStatic,
    TokAuto,
    TokRegister,
    TokExtern,
    TokStruct,
    TokUnion,
    TokUnsigned,
    TokTypedef,
    TokContinue,
    TokDo,
    TokElse,
    TokFor,
    TokGoto,
    TokIf,
    TokWhile,
    TokBreak,
    TokSwitch,
    TokCase,
    TokDefault,
    TokReturn,
    TokHashDefine,
    TokHashInclude,
    TokHashIf,
    TokHashIfdef,
    TokHashIfndef,
    TokHashElse,
    TokHashEndif,
    TokNew,
    TokDelete,
    TokOpenMacroBracket,
    TokEOF,
    TokEndOfLine,
    TokEndOfFunction,
    TokBackslash
};

struct Token {
    uint8_t code;
    int32_t line;
    int32_t column;
    union {
        Name name;
        int32_t i;
        double d;
        uint32_t addr;
        char c;
    };
};

struct TokenStream : std::enable_shared_from_this<TokenStream> {
    std::vector<Token> tokens;
    Name file = nullptr;
    std::string source; // kept for the source line of messages
    uint32_t id = 0;
    int64_t accounted = 0;
    PicocContext *owner = nullptr;
    ~TokenStream();
};
using StreamRef = std::shared_ptr<TokenStream>;

enum TypeKind {
    TypeVoid,
    TypeInt,
    TypeShort,
    TypeChar,
    TypeLong,
    TypeUnsignedInt,
    TypeUnsignedShort,
    TypeUnsignedChar,
    TypeUnsignedLong,
    TypeFP,
    TypeFunction,
    TypeMacro,
    TypePointer,
    TypeArray,
    TypeStruct,
    TypeUnion,
    TypeEnum,
    TypeGotoLabel,
    TypeType
};

struct Type;
struct Member {
    Name name;
    Type *type;
    int offset;
};

struct Type {
    explicit Type(TypeKind k = TypeVoid) : kind(k) {}
    TypeKind kind;
    int arraySize = 0;
    int size = 0;
    int align = 1;
    Name ident = nullptr;
    Type *from = nullptr;
    std::vector<Type *> derived;
    std::unique_ptr<std::vector<Member>> members; // null while a struct is only declared
};

inline bool isInteger(const Type *t)
{
    return t->kind >= TypeInt && t->kind <= TypeUnsignedLong;
}
inline bool isNumeric(const Type *t)
{
    return t->kind >= TypeInt && t->kind <= TypeFP;
}
inline bool isUnsignedWide(const Type *t)
{
    return t->kind == TypeUnsignedInt || t->kind == TypeUnsignedLong;
}

// A block of script memory: a variable, a literal, a temporary aggregate or a malloc block.
struct MemObject {
    uint32_t base = 0;
    uint32_t size = 0;
    uint8_t *data = nullptr;
    bool live = false;
    bool hostOwned = false;  // data belongs to the host (bound variable)
    bool scriptHeap = false; // from the script's malloc family
};

class ScriptMemory
{
public:
    ~ScriptMemory();
    MemObject *create(uint32_t size, uint8_t *hostData = nullptr);
    void release(MemObject *object);
    // Host pointer for [address, address + length) when it lies inside one live object.
    uint8_t *at(uint32_t address, uint32_t length, MemObject **hint = nullptr);
    MemObject *find(uint32_t address);
    void releaseAll();

private:
    std::map<uint32_t, MemObject *> byBase_;
    std::vector<std::unique_ptr<MemObject>> pool_;
    std::vector<MemObject *> spare_;
    MemObject *cache_ = nullptr;
    uint64_t next_ = 0x10000;
};

struct ParseState;
struct FunctionDef;
struct MacroDef;

struct Variable {
    Name name = nullptr;
    Type *type = nullptr;
    uint32_t addr = 0;
    MemObject *object = nullptr; // owned storage (released with the variable), or null
    MemObject *hint = nullptr;
    bool writable = true;
    bool hidden = false;
    int64_t scopeId = -1;
    uint32_t declStream = 0;
    int32_t declToken = -1;
    std::shared_ptr<FunctionDef> function;
    std::shared_ptr<MacroDef> macro;
    Type *typedefType = nullptr;
    Variable *shadow = nullptr; // older variable of the same name in a table
};

struct FunctionDef {
    Type *returnType = nullptr;
    int paramCount = 0;
    bool varArgs = false;
    std::vector<Type *> paramTypes;
    std::vector<Name> paramNames;
    PicocLibraryRoutine routine = nullptr;
    StreamRef body; // null for a prototype
    int bodyPos = 0;
    Name file = nullptr;
};

struct MacroDef {
    std::vector<Name> params;
    bool functionLike = false;
    StreamRef body;
    int start = 0; // first token of the body; the body ends at the end-of-line token
    Name file = nullptr;
};

// Variables of one scope level: the globals, or a call frame's locals.
class VariableTable
{
public:
    Variable *find(Name name) const;       // visible variable
    Variable *findHidden(Name name) const; // a hidden one of that name
    Variable *findDecl(Name name, uint32_t stream, int32_t token) const;
    void add(Variable *v);       // takes ownership
    Variable *remove(Name name); // the visible one; caller owns it afterwards
    void setScopeHidden(int64_t scopeId, bool hidden);
    std::vector<std::unique_ptr<Variable>> &all() { return owned_; }
    void clear();

private:
    std::unordered_map<Name, Variable *> byName_;
    std::unordered_map<int64_t, std::vector<Variable *>> byScope_;
    std::vector<std::unique_ptr<Variable>> owned_;
};

enum RunMode {
    RunModeRun,
    RunModeSkip,
    RunModeReturn,
    RunModeCaseSearch,
    RunModeBreak,
    RunModeContinue,
    RunModeGoto
};

struct ParseState {
    PicocContext *ctx = nullptr;
    TokenStream *stream = nullptr;
    int pos = 0;
    Name file = nullptr;
    int line = 0;
    int column = 0;
    RunMode mode = RunModeRun;
    int32_t searchCase = 0;
    Name searchLabel = nullptr;
    int hashIfLevel = 0;
    int hashIfEvaluatedTo = 0;
    int64_t scopeId = 0;
};

// A value while an expression is evaluated: storage in script memory (an lvalue, and every
// array, struct or union), or an immediate scalar.
struct PicocValue {
    Type *type = nullptr;
    bool hasAddr = false;
    bool writable = false;
    uint32_t addr = 0;
    MemObject *hint = nullptr;
    union {
        int32_t i;
        uint32_t u;
        double d;
    } v{};
    Type *typeValue = nullptr; // for a value of the type of types
};
using Value = PicocValue;

struct Frame {
    Name function = nullptr;
    VariableTable locals;
    Value *returnValue = nullptr;
    Type *returnType = nullptr;
    Frame *previous = nullptr;
    int stackCharge = 0;
    std::vector<MemObject *> objects; // storage of locals, released on return
};

struct Header {
    Name name;
    void (*setup)(PicocContext *) = nullptr;
    const PicocLibraryFunction *functions = nullptr;
    const char *setupSource = nullptr;
};

struct PicocExit {
};

struct PicocContext {
    PicocHandle *handle = nullptr;
    int statementCounter = 0;
    int errorFlag = 0;
    int exitValue = 0;
    int macroExpansions = 0; // of this parse call; they count against the statement budget
    int evaluations = 0;     // operands read in this parse call; the time bound is checked on them

    // While a source is being split into tokens: where the lexer is, for its error messages.
    bool tokenizing = false;
    ParseState lexerPosition;

    // limits
    int memoryLimit = 0;   // script malloc
    int stackSize = 0;     // frames and lexer working space
    int64_t memoryCap = 0; // everything the handle holds
    int statementBudget = 1000000;
    int timeBoundMs = 250;
    int64_t bytesHeld = 0;
    int stackUsed = 0;
    std::chrono::steady_clock::time_point deadline;
    const char *hostStackBase = nullptr;
    size_t hostStackBudget = 2 * 1024 * 1024;
    int callDepth = 0;
    int inSizeof = 0; // operands of sizeof are typed, not read

    std::unordered_set<std::string> strings;
    Name emptyName = nullptr;
    std::unordered_map<std::string, uint32_t> literals; // literal text -> its char array
    std::unordered_map<Name, TokenCode> reserved;

    VariableTable globals;
    Frame *topFrame = nullptr;
    std::vector<StreamRef> kept;
    uint32_t nextStreamId = 1;
    std::vector<Header> headers;
    ScriptMemory memory;
    std::map<uint32_t, int> allocations; // script malloc blocks -> size
    int memoryInUse = 0;
    std::vector<MemObject *> temporaries; // aggregate temporaries of running statements

    // types
    Type root{TypeVoid}; // parent of the base types and of every struct, union and enum
    Type intType{TypeInt}, shortType{TypeShort}, charType{TypeChar}, longType{TypeLong};
    Type uintType{TypeUnsignedInt}, ushortType{TypeUnsignedShort}, ulongType{TypeUnsignedLong};
    Type ucharType{TypeUnsignedChar}, fpType{TypeFP}, voidType{TypeVoid}, typeType{TypeType};
    Type functionType{TypeFunction}, macroType{TypeMacro}, gotoLabelType{TypeGotoLabel};
    Type *charPtrType = nullptr;
    Type *charPtrPtrType = nullptr;
    Type *charArrayType = nullptr;
    Type *voidPtrType = nullptr;
    std::vector<std::unique_ptr<Type>> derivedTypes;

    PicocOutput output;
    void *appData = nullptr;
    Name versionName = nullptr;

    ~PicocContext();
};

// strings and tables
Name intern(PicocContext *ctx, const char *text, size_t length);
inline Name intern(PicocContext *ctx, const std::string &text)
{
    return intern(ctx, text.data(), text.size());
}
void account(PicocContext *ctx, int64_t bytes, ParseState *ps = nullptr);

// output and errors
void emitText(PicocContext *ctx, const std::string &text);
std::string formatMessage(const char *format, va_list args);
[[noreturn]] void programFail(ParseState *ps, const char *format, ...);
[[noreturn]] void failNoParser(PicocContext *ctx, const char *format, ...);
[[noreturn]] void assignFail(ParseState *ps, const char *format, Type *t1, Type *t2, int n1, int n2,
                             Name funcName, int argNo);
[[noreturn]] void exitInterpreter(PicocContext *ctx, int value);
void checkHostStack(ParseState *ps);
void countStatement(ParseState *ps);
void countMacroExpansion(ParseState *ps);
void countEvaluation(ParseState *ps);
void checkLimits(ParseState *ps);

// lexer
StreamRef tokenize(PicocContext *ctx, Name file, const std::string &source, ParseState *errorAt);
void initParser(ParseState *ps, PicocContext *ctx, TokenStream *stream, bool run);
const Token &getTokenSlow(ParseState *ps, bool advance);
// The next token; conditional-compilation lines are carried out on the way.
inline const Token &getToken(ParseState *ps, bool advance)
{
    const Token &t = ps->stream->tokens[size_t(ps->pos)];
    if ((t.code < TokHashIf || t.code > TokHashEndif) && ps->hashIfEvaluatedTo >= ps->hashIfLevel) {
        if (advance) {
            ps->line = t.line;
            ps->column = t.column;
            if (t.code != TokEOF)
                ps->pos++;
        }
        return t;
    }
    return getTokenSlow(ps, advance);
}
inline TokenCode peekCode(ParseState *ps)
{
    return TokenCode(getToken(ps, false).code);
}
uint32_t literalAddress(PicocContext *ctx, const std::string &text);
void initReservedWords(PicocContext *ctx);

// types
void initTypes(PicocContext *ctx);
Type *derivedType(ParseState *ps, Type *parent, TypeKind kind, int arraySize, Name ident, bool allowExisting);
Type *pointerTo(PicocContext *ctx, Type *t);
Type *arrayOf(PicocContext *ctx, Type *t, int count);
bool parseTypeFront(ParseState *ps, Type **type, bool *isStatic);
void parseDeclarator(ParseState *ps, Type *basic, Type **type, Name *ident);
void parseType(ParseState *ps, Type **type, Name *ident, bool *isStatic);
bool isTypeToken(ParseState *ps, const Token &t);
int typeSize(const Type *t);
Type *createOpaqueStruct(PicocContext *ctx, const char *name, int size);
std::string typeName(const Type *t);

// variables and frames
Variable *defineVariable(ParseState *ps, Name name, Type *type, bool writable, uint32_t hostAddr = 0);
Variable *defineForDeclaration(ParseState *ps, Name name, Type *type, bool isStatic, bool *firstVisit);
Variable *lookupVariable(PicocContext *ctx, Name name);
Variable *getVariable(ParseState *ps, Name name);
VariableTable &currentTable(PicocContext *ctx);
int64_t scopeBegin(ParseState *ps, int64_t *previous);
void scopeEnd(ParseState *ps, int64_t scopeId, int64_t previous);
void releaseVariable(PicocContext *ctx, Variable *v);
MemObject *allocObject(ParseState *ps, int64_t size, PicocContext *ctx = nullptr);
void freeObject(PicocContext *ctx, MemObject *object);
void popAllFrames(PicocContext *ctx);
void chargeStack(ParseState *ps, int bytes, const char *message);

// statements
enum ParseResult { ParseResultEOF, ParseResultError, ParseResultOk };
ParseResult parseStatement(ParseState *ps, bool checkTrailingSemicolon);
void parseLibraryPrototype(ParseState *ps);
int parseSource(PicocContext *ctx, Name file, const std::string &source, bool run, bool releaseNow,
                int statementLimit);

// expressions
bool parseExpression(ParseState *ps, Value *result);
int32_t parseIntegerExpression(ParseState *ps, bool run);
void assignValue(ParseState *ps, Value *dest, Value *source, bool force, Name funcName, int argNo,
                 bool allowPointerCoercion);
int32_t valueInt(ParseState *ps, const Value &v);
uint32_t valueUInt(ParseState *ps, const Value &v);
double valueDouble(ParseState *ps, const Value &v);
uint32_t valuePointer(ParseState *ps, const Value &v);
Value makeInt(PicocContext *ctx, int32_t i);
Value makeTyped(Type *t);
Value variableValue(Variable *v);
uint8_t *memAt(ParseState *ps, uint32_t address, uint32_t length, MemObject **hint = nullptr);
void callFunction(ParseState *ps, Name name, Value *result, bool run);
std::string readCString(ParseState *ps, uint32_t address);
uint32_t newTemporary(ParseState *ps, Type *t, MemObject **object);

// library
void initLibrary(PicocContext *ctx);
void includeHeader(ParseState *ps, Name name);
void addLibrary(PicocContext *ctx, ParseState *ps, const PicocLibraryFunction *functions);
std::string formatOutput(ParseState *ps, uint32_t format, Value **args, int argCount);
