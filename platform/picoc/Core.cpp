// Interpreter state: script memory, interned names, messages, variables, scopes and frames.
#include "Interpreter.h"

#include <cstdio>
#include <cstring>

// ---- script memory ----

ScriptMemory::~ScriptMemory()
{
    releaseAll();
}

// Detaches every object at once but leaves the records in pool_ with live cleared, so a MemObject
// pointer still held elsewhere can be read and shows a dead object. next_ is not reset, so
// addresses keep rising afterwards.
void ScriptMemory::releaseAll()
{
    for (auto &entry : byBase_) {
        MemObject *o = entry.second;
        // Host-owned data belongs to whoever passed it to create(), so it is only detached here.
        if (!o->hostOwned)
            delete[] o->data;
        o->data = nullptr;
        o->live = false;
    }
    byBase_.clear();
    cache_ = nullptr;
}

// Returns null when script addresses or host memory run out. With next_ at 100 and size 5, base
// rounds up to 104 and end is 117, so the following object starts at 120.
MemObject *ScriptMemory::create(uint32_t size, uint8_t *hostData)
{
    // Addresses are never reused, so a pointer to a released object never reaches a new one;
    // a gap after every object keeps a one-past-the-end pointer outside its neighbour.
    uint64_t base = (next_ + 7) & ~uint64_t(7);
    // The sum is made in 64 bits; in 32 bits a huge size could wrap round and pass the limit test.
    uint64_t end = base + uint64_t(size) + 8;
    // Below this limit both base and base + size fit in 32 bits, which the casts here and the sums
    // in find() rely on.
    if (end >= 0xFFFF0000ull)
        return nullptr;
    uint8_t *data = hostData;
    if (!data) {
        // A zero-size object still gets one byte, so data is non-null for every live object.
        data = new (std::nothrow) uint8_t[size ? size : 1];
        if (!data)
            return nullptr;
        std::memset(data, 0, size ? size : 1);
    }
    MemObject *o;
    // A reused record may still be the hint of some older Value. at() copes with that by testing
    // the address against the record's present range.
    if (!spare_.empty()) {
        o = spare_.back();
        spare_.pop_back();
    } else {
        pool_.push_back(std::make_unique<MemObject>());
        o = pool_.back().get();
    }
    o->base = uint32_t(base);
    o->size = size;
    o->data = data;
    o->live = true;
    o->hostOwned = hostData != nullptr;
    // Reset explicitly because a record taken from spare_ keeps the flag of its former object.
    o->scriptHeap = false;
    // next_ moves only on success; a failed create() uses up no address space.
    next_ = end;
    byBase_[o->base] = o;
    return o;
}

void ScriptMemory::release(MemObject *o)
{
    if (!o || !o->live)
        return;
    byBase_.erase(o->base);
    if (!o->hostOwned)
        delete[] o->data;
    o->data = nullptr;
    o->live = false;
    o->size = 0;
    if (cache_ == o)
        cache_ = nullptr;
    // The record is recycled, not deleted, because variables and values may still hold it as a
    // hint and at() reads its fields.
    spare_.push_back(o);
}

MemObject *ScriptMemory::find(uint32_t address)
{
    // upper_bound finds the first object that starts above the address, so the one before it is
    // the only candidate. With objects at 104 (size 5) and 120, address 108 steps back to 104 and
    // matches at offset 4, while 112 matches nothing.
    auto it = byBase_.upper_bound(address);
    if (it == byBase_.begin())
        return nullptr;
    --it;
    MemObject *o = it->second;
    if (address - o->base < o->size || (o->size == 0 && address == o->base))
        return o;
    if (address == o->base + o->size)
        return o; // one past the end: a zero-length access may start there
    return nullptr;
}

// Turns a script address into a host pointer if the whole range of length bytes lies in one live
// object, else returns null. It tries the caller's hint, or cache_ when there is none, and
// searches only if that fails.
uint8_t *ScriptMemory::at(uint32_t address, uint32_t length, MemObject **hint)
{
    MemObject *o = hint && *hint ? *hint : cache_;
    // The hint may be dead or describe another object by now, so liveness and range are tested on
    // each use. The 64-bit sums keep address + length from wrapping.
    if (!(o && o->live && address >= o->base && uint64_t(address) + length <= uint64_t(o->base) + o->size)) {
        o = find(address);
        // find() also accepts the address one past the end; this test then lets only a length of 0
        // through.
        if (!o || uint64_t(address) + length > uint64_t(o->base) + o->size)
            return nullptr;
        cache_ = o;
        if (hint)
            *hint = o;
    }
    return o->data + (address - o->base);
}

// ---- names, accounting, output ----

Name intern(PicocContext *ctx, const char *text, size_t length)
{
    // Equal texts give the same element, so a Name can be compared as a pointer, as memberAccess()
    // does.
    auto result = ctx->strings.emplace(text, length);
    // Only a new text is charged: a name of 5 characters costs 53 bytes the first time and nothing
    // later.
    if (result.second)
        account(ctx, int64_t(length) + 48);
    return &*result.first;
}

// A negative amount gives memory back and cannot fail. A cap of 0 or less means no limit.
void account(PicocContext *ctx, int64_t bytes, ParseState *ps)
{
    ctx->bytesHeld += bytes;
    if (bytes > 0 && ctx->memoryCap > 0 && ctx->bytesHeld > ctx->memoryCap) {
        // The charge is undone before failing, since the allocation it stood for will not take
        // place.
        ctx->bytesHeld -= bytes;
        // Callers without a parser can still get a source position in the message while the lexer
        // is running.
        if (!ps && ctx->tokenizing)
            ps = &ctx->lexerPosition;
        if (ps)
            programFail(ps, "(VariableAlloc) out of memory");
        failNoParser(ctx, "out of memory");
    }
}

void emitText(PicocContext *ctx, const std::string &text)
{
    if (ctx->output) {
        ctx->output(text.data(), int(text.size()));
    } else {
        fwrite(text.data(), 1, text.size(), stdout);
        fflush(stdout);
    }
}

// Knows %s, %d, %c, %f, %t (a Type pointer) and %%, without widths or flags. Another letter is
// dropped and takes no argument: "%5d" prints just "d".
std::string formatMessage(const char *format, va_list args)
{
    std::string out;
    for (const char *f = format; *f; ++f) {
        if (*f != '%') {
            out += *f;
            continue;
        }
        ++f;
        switch (*f) {
        case 's': {
            const char *s = va_arg(args, const char *);
            out += s ? s : "(null)";
            break;
        }
        case 'd':
            out += std::to_string(va_arg(args, int));
            break;
        case 'c':
            out += char(va_arg(args, int));
            break;
        case 'f': {
            char buffer[64];
            snprintf(buffer, sizeof buffer, "%f", va_arg(args, double));
            out += buffer;
            break;
        }
        case 't':
            out += typeName(va_arg(args, Type *));
            break;
        case '%':
            out += '%';
            break;
        // A lone % at the end must return here, or the loop would step past the terminator.
        case 0:
            return out;
        default:
            break;
        }
    }
    return out;
}

// The source line of the position, a caret under its column and "file:line:column ".
static std::string sourcePosition(ParseState *ps)
{
    std::string out;
    const std::string *src = ps->stream ? &ps->stream->source : nullptr;
    if (src && !src->empty()) {
        size_t start = 0;
        for (int l = 1; l < ps->line && start < src->size(); ++l) {
            size_t nl = src->find('\n', start);
            if (nl == std::string::npos) {
                start = src->size();
                break;
            }
            start = nl + 1;
        }
        size_t end = src->find('\n', start);
        if (end == std::string::npos)
            end = src->size();
        std::string lineText = src->substr(start, end - start);
        // Drops the carriage return of a CRLF line end, which would otherwise be printed inside
        // the message.
        if (!lineText.empty() && lineText.back() == '\r')
            lineText.pop_back();
        if (lineText.size() > 400)
            lineText.resize(400);
        out += lineText;
        out += '\n';
        // Tabs are repeated as tabs so that the caret lines up whatever the tab width.
        for (int c = 0; c < ps->column && c < 400; ++c)
            out += (size_t(c) < lineText.size() && lineText[c] == '\t') ? '\t' : ' ';
    } else {
        out += std::string(size_t(ps->column) + 7, ' ');
    }
    out += "^\n";
    out += (ps->file ? *ps->file : std::string()) + ":" + std::to_string(ps->line) + ":" +
           std::to_string(ps->column) + " ";
    return out;
}

// Does not return. The throw leaves the script's frames and temporaries in place; popAllFrames()
// clears them.
void exitInterpreter(PicocContext *ctx, int value)
{
    ctx->exitValue = value;
    ctx->errorFlag = 1;
    throw PicocExit();
}

// Never returns, and callers such as getVariable() depend on that by having no return after it.
// The text is complete before the throw, so va_end is always reached.
void programFail(ParseState *ps, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    std::string text = sourcePosition(ps) + formatMessage(format, args) + "\n";
    va_end(args);
    emitText(ps->ctx, text);
    exitInterpreter(ps->ctx, 1);
}

void failNoParser(PicocContext *ctx, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    std::string text = formatMessage(format, args) + "\n";
    va_end(args);
    emitText(ctx, text);
    exitInterpreter(ctx, 1);
}

// With t1 null, format is a printf format for n1 and n2; otherwise it may hold only %t. A funcName
// turns "assign" into "set" and adds the argument number.
void assignFail(ParseState *ps, const char *format, Type *t1, Type *t2, int n1, int n2, Name funcName,
                int argNo)
{
    std::string text = sourcePosition(ps) + "can't " + (funcName ? "set " : "assign ");
    if (t1 == nullptr) {
        char buffer[160];
        snprintf(buffer, sizeof buffer, format, n1, n2);
        text += buffer;
    } else {
        // format holds one or two %t
        for (const char *f = format; *f; ++f) {
            if (f[0] == '%' && f[1] == 't') {
                text += typeName(t1);
                // The second %t prints t2. With a single %t, t2 may be null because it is never
                // printed.
                t1 = t2;
                ++f;
            } else {
                text += *f;
            }
        }
    }
    if (funcName)
        text += " in argument " + std::to_string(argNo) + " of call to " + *funcName + "()";
    text += "\n";
    emitText(ps->ctx, text);
    exitInterpreter(ps->ctx, 1);
}

void checkHostStack(ParseState *ps)
{
    // The frame address, not a local's: under a sanitizer locals may live on a separate stack.
    const char *here = static_cast<const char *>(__builtin_frame_address(0));
    const char *base = ps->ctx->hostStackBase;
    // Assumes a stack that grows downwards, so base - here is the depth in use. A null base turns
    // the check off.
    if (base && base > here && size_t(base - here) > ps->ctx->hostStackBudget)
        programFail(ps, "nesting too deep");
}

// A budget of 0 or less is unlimited. With a budget of 1000, 900 statements and 101 macro
// expansions are over it.
static bool overBudget(const PicocContext *ctx)
{
    return ctx->statementBudget > 0 &&
           int64_t(ctx->statementCounter) + ctx->macroExpansions > int64_t(ctx->statementBudget);
}

void checkLimits(ParseState *ps)
{
    PicocContext *ctx = ps->ctx;
    if (overBudget(ctx))
        programFail(ps, "statement budget of %d exceeded", ctx->statementBudget);
    if (ctx->timeBoundMs > 0 && std::chrono::steady_clock::now() > ctx->deadline)
        programFail(ps, "time bound of %d ms exceeded", ctx->timeBoundMs);
}

void countStatement(ParseState *ps)
{
    PicocContext *ctx = ps->ctx;
    ++ctx->statementCounter;
    // The budget is tested at every statement, but the clock is normally read only when the
    // counter is a multiple of 1024, to keep the cost down.
    if (overBudget(ctx) || (ctx->statementCounter & 1023) == 0)
        checkLimits(ps);
}

// A macro body is evaluated again at every use, so nested macros can cost far more than their
// statements: each expansion counts against the statement budget.
void countMacroExpansion(ParseState *ps)
{
    PicocContext *ctx = ps->ctx;
    ++ctx->macroExpansions;
    if (overBudget(ctx) || (ctx->macroExpansions & 1023) == 0)
        checkLimits(ps);
}

// One long expression can outlast the time bound between two statements.
void countEvaluation(ParseState *ps)
{
    // Evaluations do not use up the budget; they only trigger a check every 1024 operands.
    if ((++ps->ctx->evaluations & 1023) == 0)
        checkLimits(ps);
}

// ---- variable tables ----

Variable *VariableTable::find(Name name) const
{
    auto it = byName_.find(name);
    if (it == byName_.end())
        return nullptr;
    // The shadow chain runs from the newest variable of this name to the oldest. Variables of
    // closed scopes stay in it with hidden set and are passed over.
    for (Variable *v = it->second; v; v = v->shadow)
        if (!v->hidden)
            return v;
    return nullptr;
}

Variable *VariableTable::findHidden(Name name) const
{
    auto it = byName_.find(name);
    if (it == byName_.end())
        return nullptr;
    for (Variable *v = it->second; v; v = v->shadow)
        if (v->hidden)
            return v;
    return nullptr;
}

// Identifies a variable by the place of its declaration, so a declaration that runs again finds
// the variable it made before.
Variable *VariableTable::findDecl(Name name, uint32_t stream, int32_t token) const
{
    auto it = byName_.find(name);
    if (it == byName_.end())
        return nullptr;
    for (Variable *v = it->second; v; v = v->shadow)
        if (!v->hidden && v->declStream == stream && v->declToken == token)
            return v;
    return nullptr;
}

// Takes ownership of v. A variable with scope -1 is not entered in byScope_, so setScopeHidden()
// never hides it.
void VariableTable::add(Variable *v)
{
    owned_.emplace_back(v);
    Variable *&head = byName_[v->name];
    v->shadow = head;
    head = v;
    if (v->scopeId != -1)
        byScope_[v->scopeId].push_back(v);
}

// Unlinks the variable that find() would return and hands ownership to the caller; null if there
// is none.
Variable *VariableTable::remove(Name name)
{
    auto it = byName_.find(name);
    if (it == byName_.end())
        return nullptr;
    Variable **link = &it->second;
    while (*link && (*link)->hidden)
        link = &(*link)->shadow;
    Variable *v = *link;
    if (!v)
        return nullptr;
    *link = v->shadow;
    if (!it->second)
        byName_.erase(it);
    if (v->scopeId != -1) {
        auto &list = byScope_[v->scopeId];
        for (size_t i = 0; i < list.size(); ++i)
            if (list[i] == v) {
                list.erase(list.begin() + long(i));
                break;
            }
    }
    for (size_t i = 0; i < owned_.size(); ++i)
        if (owned_[i].get() == v) {
            // Ownership is given up before the erase, which would otherwise delete the variable
            // being returned.
            owned_[i].release();
            owned_.erase(owned_.begin() + long(i));
            break;
        }
    return v;
}

void VariableTable::setScopeHidden(int64_t scopeId, bool hidden)
{
    auto it = byScope_.find(scopeId);
    if (it == byScope_.end())
        return;
    for (Variable *v : it->second)
        v->hidden = hidden;
}

void VariableTable::clear()
{
    byName_.clear();
    byScope_.clear();
    owned_.clear();
}

// ---- variables ----

VariableTable &currentTable(PicocContext *ctx)
{
    return ctx->topFrame ? ctx->topFrame->locals : ctx->globals;
}

// Either ps or ctx must be given. Every failure ends the program, so the result is never null.
MemObject *allocObject(ParseState *ps, int64_t size, PicocContext *ctx)
{
    if (!ctx)
        ctx = ps->ctx;
    if (!ps && ctx->tokenizing)
        ps = &ctx->lexerPosition;
    if (size < 0 || size > 0x7FFFFFFF) {
        if (ps)
            programFail(ps, "(VariableAlloc) out of memory");
        failNoParser(ctx, "(VariableAlloc) out of memory");
    }
    account(ctx, size + 32, ps);
    MemObject *o = ctx->memory.create(uint32_t(size));
    if (!o) {
        // No object exists that could later return this charge through freeObject(), so it is
        // returned here.
        account(ctx, -(size + 32));
        if (ps)
            programFail(ps, "(VariableAlloc) out of memory");
        failNoParser(ctx, "(VariableAlloc) out of memory");
    }
    return o;
}

void freeObject(PicocContext *ctx, MemObject *o)
{
    if (!o || !o->live)
        return;
    // Must come before release(), which sets size to 0. Host-owned objects were never charged by
    // allocObject().
    if (!o->hostOwned)
        account(ctx, -(int64_t(o->size) + 32));
    ctx->memory.release(o);
}

// The frame records what it was charged so that popFrame() can return it. message serves as a
// format, so a literal % in it must be doubled.
void chargeStack(ParseState *ps, int bytes, const char *message)
{
    PicocContext *ctx = ps->ctx;
    if (int64_t(ctx->stackUsed) + bytes > ctx->stackSize)
        programFail(ps, message);
    ctx->stackUsed += bytes;
    if (ctx->topFrame)
        ctx->topFrame->stackCharge += bytes;
}

// v must already be out of its table, for instance through remove(), or the table would delete it
// again.
void releaseVariable(PicocContext *ctx, Variable *v)
{
    if (v->object)
        freeObject(ctx, v->object);
    v->object = nullptr;
    account(ctx, -int64_t(sizeof(Variable)));
    delete v;
}

Variable *defineVariable(ParseState *ps, Name name, Type *type, bool writable, uint32_t hostAddr)
{
    PicocContext *ctx = ps->ctx;
    VariableTable &table = currentTable(ctx);
    // Only a visible variable of the current table clashes; a local may have the name of a global.
    if (table.find(name))
        programFail(ps, "'%s' is already defined", name->c_str());
    account(ctx, sizeof(Variable), ps);
    // chargeStack() and allocObject() can throw, so a unique_ptr holds the variable until the
    // table takes it.
    auto owned = std::make_unique<Variable>();
    Variable *v = owned.get();
    v->name = name;
    v->type = type;
    v->writable = writable;
    v->scopeId = ps->scopeId;
    v->declStream = ps->stream ? ps->stream->id : 0;
    v->declToken = ps->pos - 1;
    // A given address makes the variable an alias of existing storage: it gets no object and
    // nothing is freed for it.
    if (hostAddr) {
        v->addr = hostAddr;
    } else if (type->kind != TypeFunction && type->kind != TypeMacro && type->kind != TypeType &&
               type->kind != TypeGotoLabel && type->kind != TypeVoid) {
        int size = typeSize(type);
        // Only locals count against the script stack; a 4-byte variable charges 36 bytes.
        if (ctx->topFrame)
            chargeStack(ps, size + 32, "(VariableAlloc) out of memory");
        v->object = allocObject(ps, size);
        v->addr = v->object->base;
        v->hint = v->object;
        if (ctx->topFrame)
            ctx->topFrame->objects.push_back(v->object);
    }
    table.add(owned.release());
    return v;
}

// The stream id fills the high half and the token position the low half: stream 2, position 5
// gives 0x200000005.
static int64_t scopeKey(ParseState *ps)
{
    return (int64_t(ps->stream ? ps->stream->id : 0) << 32) | uint32_t(ps->pos);
}

// firstVisit becomes true only when this call created the storage, so the caller can tell a first
// run of the declaration from a repeat.
Variable *defineForDeclaration(ParseState *ps, Name name, Type *type, bool isStatic, bool *firstVisit)
{
    PicocContext *ctx = ps->ctx;
    Type *base = type;
    while (base->kind == TypeArray)
        base = base->from;
    if ((base->kind == TypeStruct || base->kind == TypeUnion) && !base->members)
        programFail(ps, "type '%t' isn't defined", base);
    *firstVisit = false;
    uint32_t streamId = ps->stream ? ps->stream->id : 0;
    int32_t token = ps->pos - 1;
    if (!isStatic) {
        // In a loop the same declaration runs again; without this lookup defineVariable() would
        // reject the name as already defined.
        if (Variable *v = currentTable(ctx).findDecl(name, streamId, token))
            return v;
        *firstVisit = true;
        return defineVariable(ps, name, type, true);
    }
    // A static lives among the globals under a key such as "/a.c/f/n". An identifier holds no
    // slash, so a plain global name cannot match it.
    std::string key = "/" + (ps->file ? ps->file->substr(0, 254) : std::string()) + "/";
    if (ctx->topFrame)
        key += *ctx->topFrame->function + "/";
    key += *name;
    if (key.size() > 255)
        key.resize(255);
    Name staticName = intern(ctx, key);
    Variable *global = ctx->globals.find(staticName);
    if (!global) {
        account(ctx, sizeof(Variable), ps);
        // Built without defineVariable(), so the object is neither charged to the stack nor listed
        // in the frame, and it survives the call.
        auto owned = std::make_unique<Variable>();
        owned->object = allocObject(ps, typeSize(type));
        global = owned.release();
        global->name = staticName;
        global->type = type;
        global->addr = global->object->base;
        global->declStream = streamId;
        global->declToken = token;
        ctx->globals.add(global);
        *firstVisit = true;
    }
    if (Variable *v = currentTable(ctx).findDecl(name, streamId, token))
        return v;
    // Each frame gets its own alias to the static's address. It owns no object, so popping the
    // frame leaves the value alone.
    Variable *local = defineVariable(ps, name, type, true, global->addr);
    return local;
}

Variable *lookupVariable(PicocContext *ctx, Name name)
{
    if (ctx->topFrame)
        if (Variable *v = ctx->topFrame->locals.find(name))
            return v;
    return ctx->globals.find(name);
}

Variable *getVariable(ParseState *ps, Name name)
{
    Variable *v = lookupVariable(ps->ctx, name);
    if (v)
        return v;
    // The hidden lookup only chooses the message: a name from a closed scope is reported
    // differently from an unknown one.
    if (currentTable(ps->ctx).findHidden(name))
        programFail(ps, "'%s' is out of scope", name->c_str());
    programFail(ps, "VariableGet Ident: '%s' is undefined", name->c_str());
}

int64_t scopeBegin(ParseState *ps, int64_t *previous)
{
    *previous = ps->scopeId;
    // Scope -1 switches block scoping off; the -1 returned makes the matching scopeEnd() do
    // nothing.
    if (ps->scopeId == -1)
        return -1;
    int64_t id = scopeKey(ps);
    // A block entered again from the same position has the same id, so its earlier variables
    // reappear with their storage.
    currentTable(ps->ctx).setScopeHidden(id, false);
    ps->scopeId = id;
    return id;
}

// Needs the id and previous value from the matching scopeBegin(). Variables are only hidden; their
// memory lasts until the frame is popped.
void scopeEnd(ParseState *ps, int64_t scopeId, int64_t previous)
{
    if (scopeId == -1)
        return;
    currentTable(ps->ctx).setScopeHidden(scopeId, true);
    ps->scopeId = previous;
}

static void popFrame(PicocContext *ctx)
{
    Frame *f = ctx->topFrame;
    ctx->topFrame = f->previous;
    // The list holds the objects of locals and also arrays that assignValue() sized during the
    // call.
    for (MemObject *o : f->objects)
        freeObject(ctx, o);
    account(ctx, -int64_t(sizeof(Variable) * f->locals.all().size()));
    ctx->stackUsed -= f->stackCharge;
    if (ctx->stackUsed < 0)
        ctx->stackUsed = 0;
    delete f;
}

void popAllFrames(PicocContext *ctx)
{
    while (ctx->topFrame)
        popFrame(ctx);
    ctx->stackUsed = 0;
    // A throw skips the decrements in callFunction() and macroCall(), so the depth is reset here.
    ctx->callDepth = 0;
    for (MemObject *o : ctx->temporaries)
        freeObject(ctx, o);
    ctx->temporaries.clear();
}

void popTopFrame(PicocContext *ctx)
{
    popFrame(ctx);
}

PicocContext::~PicocContext()
{
    popAllFrames(this);
    kept.clear();
    // releaseAll() frees the storage below, so the variables just drop their pointers.
    for (auto &v : globals.all())
        v->object = nullptr;
    globals.clear();
    memory.releaseAll();
}

TokenStream::~TokenStream()
{
    if (owner)
        account(owner, -accounted);
}
