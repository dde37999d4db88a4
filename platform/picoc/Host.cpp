// The host layer: handles, parse calls with their bounds, the accounted allocator, bindings.
#include "Interpreter.h"

#include <QtCore/QByteArray>

#include <cstring>
#include <new>

// A handle and its context live and die together: picoc_initialize creates both and links them
// each way, and picoc_cleanup deletes both.
struct PicocHandle {
    PicocContext *context = nullptr;
};

namespace
{

// Runs host work that may raise an interpreter error outside a parse call.
template <typename F> bool guarded(PicocContext *ctx, F &&work)
{
    try {
        work();
        return true;
    } catch (const PicocExit &) {
        // A failed host call is reported through the false result alone, so the flag is put back
        // to 0 and picoc_error_flag will not show it.
        ctx->errorFlag = 0;
        return false;
    } catch (const std::bad_alloc &) {
        return false;
    }
}

// Builds the minimal parse state that error reporting and variable definition need when no source
// is being parsed. It relies on emptyName, which picoc_initialize interns before anything else.
ParseState hostState(PicocContext *ctx)
{
    ParseState ps;
    ps.ctx = ctx;
    ps.file = ctx->emptyName;
    ps.scopeId = -1;
    return ps;
}

// Accepts 1 to 255 ASCII letters, digits and underscores, with no digit in front: "a1" passes,
// "1a" and "" do not. Because only ASCII gets through, the later toLatin1 in defineHost loses
// nothing.
bool validName(const QString &name)
{
    if (name.isEmpty() || name.size() > 255)
        return false;
    for (int i = 0; i < name.size(); ++i) {
        QChar c = name[i];
        bool ok =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || (i > 0 && c >= '0' && c <= '9');
        if (!ok)
            return false;
    }
    return true;
}

// Shared end of the picoc_define functions. The type's size sets the extent of the memory object,
// so storage must hold at least that many bytes; four ints need 16.
bool defineHost(PicocHandle *handle, const QString &name, Type *type, void *storage, bool writable)
{
    if (!handle || !storage || !validName(name))
        return false;
    PicocContext *ctx = handle->context;
    QByteArray n = name.toLatin1();
    return guarded(ctx, [&] {
        ParseState ps = hostState(ctx);
        Frame *saved = ctx->topFrame;
        // The definition is made with no frame active, so that it belongs to the top level even if
        // frames are still present. The saved frame is put back afterwards.
        ctx->topFrame = nullptr;
        Name ident = intern(ctx, n.constData(), size_t(n.size()));
        if (ctx->globals.find(ident)) {
            // Restored before programFail, because that call leaves by exception and would skip
            // the restore at the end.
            ctx->topFrame = saved;
            programFail(&ps, "'%s' is already defined", ident->c_str());
        }
        MemObject *object = ctx->memory.create(uint32_t(type->size), static_cast<uint8_t *>(storage));
        if (!object)
            failNoParser(ctx, "(VariableAlloc) out of memory");
        Variable *v = defineVariable(&ps, ident, type, writable, object->base);
        v->object = object;
        v->hint = object;
        ctx->topFrame = saved;
    });
}

} // namespace

PicocHandle *picoc_initialize(int memoryLimit, int stackSize)
{
    auto *handle = new PicocHandle();
    auto *ctx = new PicocContext();
    handle->context = ctx;
    ctx->handle = handle;
    ctx->memoryLimit = memoryLimit;
    ctx->stackSize = stackSize;
    // Widening to 64 bits first keeps the sum from overflowing int. A limit of 1048576 with a
    // stack of 65536 gives a cap of 9502720.
    ctx->memoryCap = int64_t(memoryLimit) + stackSize + 8 * 1024 * 1024;
    try {
        ctx->emptyName = intern(ctx, "", 0);
        initReservedWords(ctx);
        initTypes(ctx);
        initLibrary(ctx);
        ctx->versionName = intern(ctx, "v2.3.2", 6);
    } catch (...) {
        // Any failure during setup drops both objects, so the caller gets either a fully set up
        // handle or null.
        delete ctx;
        delete handle;
        return nullptr;
    }
    return handle;
}

// Returns the statement count of this call. A refused call returns 1000000, and a call ended by an
// exception has 1000000 added to its count.
int picoc_parse(PicocHandle *handle, const QString &fileName, const QString &source, bool releaseNow,
                int statementLimit)
{
    if (!handle)
        return 1000000;
    PicocContext *ctx = handle->context;
    // A non-null hostStackBase doubles as the mark that a parse is running; it is cleared again
    // once the call ends.
    if (ctx->hostStackBase)
        return 1000000; // no parse call inside another on one handle
    ctx->statementCounter = 0;
    ctx->errorFlag = 0;
    ctx->macroExpansions = 0;
    ctx->evaluations = 0;
    ctx->tokenizing = false;
    popAllFrames(ctx); // a failed call may have left frames: start at the top level
    // Computed afresh here, so a time bound changed by picoc_set_limits applies from the next
    // parse call.
    ctx->deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ctx->timeBoundMs);
    ctx->hostStackBase = static_cast<const char *>(__builtin_frame_address(0));
    QByteArray name = fileName.toLatin1();
    QByteArray text = source.toLatin1();
    try {
        parseSource(ctx, intern(ctx, name.constData(), size_t(name.size())),
                    std::string(text.constData(), size_t(text.size())), true, releaseNow, statementLimit);
    } catch (const PicocExit &) {
        emitText(ctx, "picoc_add_include EXCEPTION!\n");
        ctx->statementCounter += 1000000;
    } catch (const std::bad_alloc &) {
        // Running out of host memory does not pass through the interpreter's own error path, so
        // the flag is set here; the check below then drops the frames.
        ctx->errorFlag = 1;
        std::string where;
        // The lexer position is used only if tokenizing was under way, giving a prefix such as
        // "main.c:12: ".
        if (ctx->tokenizing && ctx->lexerPosition.file)
            where = *ctx->lexerPosition.file + ":" + std::to_string(ctx->lexerPosition.line) + ": ";
        emitText(ctx, where + "out of memory\npicoc_add_include EXCEPTION!\n");
        ctx->statementCounter += 1000000;
    }
    ctx->hostStackBase = nullptr;
    ctx->tokenizing = false;
    if (ctx->errorFlag)
        popAllFrames(ctx);
    return ctx->statementCounter;
}

void picoc_cleanup(PicocHandle *handle)
{
    if (!handle)
        return;
    delete handle->context;
    delete handle;
}

int picoc_error_flag(PicocHandle *handle)
{
    return handle ? handle->context->errorFlag : 1;
}

// Replaces the cap computed in picoc_initialize. A memoryCap of zero or less turns that check off
// in picoc_alloc, while memoryLimit still applies.
void picoc_set_limits(PicocHandle *handle, int statementBudget, int timeBoundMs, int64_t memoryCap)
{
    if (!handle)
        return;
    handle->context->statementBudget = statementBudget;
    handle->context->timeBoundMs = timeBoundMs;
    handle->context->memoryCap = memoryCap;
}

void picoc_set_output(PicocHandle *handle, PicocOutput output)
{
    if (handle)
        handle->context->output = std::move(output);
}

void picoc_set_app_data(PicocHandle *handle, void *appData)
{
    if (handle)
        handle->context->appData = appData;
}

void *picoc_app_data(PicocHandle *handle)
{
    return handle ? handle->context->appData : nullptr;
}

bool picoc_add_include(PicocHandle *handle, const char *name, const PicocLibraryFunction *functions,
                       const char *setupSource)
{
    if (!handle || !name)
        return false;
    PicocContext *ctx = handle->context;
    return guarded(ctx, [&] {
        Header header;
        header.name = intern(ctx, name, strlen(name));
        header.functions = functions;
        header.setupSource = setupSource;
        // The newest header goes to the front of the list, ahead of those registered earlier.
        ctx->headers.insert(ctx->headers.begin(), header);
    });
}

bool picoc_defineInteger(PicocHandle *handle, const QString &name, int *storage, bool writable, int count)
{
    if (!handle)
        return false;
    PicocContext *ctx = handle->context;
    Type *type = &ctx->intType;
    // A count of 1 or less defines a plain int; a count of 4 defines an array of four.
    if (count > 1)
        type = arrayOf(ctx, type, count);
    return defineHost(handle, name, type, storage, writable);
}

bool picoc_defineDouble(PicocHandle *handle, const QString &name, double *storage, bool writable, int count)
{
    if (!handle)
        return false;
    PicocContext *ctx = handle->context;
    Type *type = &ctx->fpType;
    if (count > 1)
        type = arrayOf(ctx, type, count);
    return defineHost(handle, name, type, storage, writable);
}

bool picoc_defineString(PicocHandle *handle, const QString &name, char *buffer, bool writable, int maxLength)
{
    if (!handle || maxLength < 0)
        return false;
    PicocContext *ctx = handle->context;
    // One extra element leaves room for the terminating zero, so buffer must have maxLength + 1
    // bytes.
    return defineHost(handle, name, arrayOf(ctx, &ctx->charType, maxLength + 1), buffer, writable);
}

// Checks two budgets: memoryInUse counts the requested bytes, bytesHeld adds 32 per block. A
// request for 100 adds 100 to one and 132 to the other. Zero means failure, and nothing is charged
// until the block exists.
uint32_t picoc_alloc(PicocHandle *handle, int size)
{
    if (!handle || size < 0)
        return 0;
    PicocContext *ctx = handle->context;
    if (int64_t(ctx->memoryInUse) + size > ctx->memoryLimit)
        return 0;
    if (ctx->memoryCap > 0 && ctx->bytesHeld + size + 32 > ctx->memoryCap)
        return 0;
    MemObject *o = ctx->memory.create(uint32_t(size));
    if (!o)
        return 0;
    o->scriptHeap = true;
    ctx->bytesHeld += size + 32;
    ctx->allocations[o->base] = size;
    ctx->memoryInUse += size;
    return o->base;
}

void picoc_free(PicocHandle *handle, uint32_t block)
{
    if (!handle)
        return;
    PicocContext *ctx = handle->context;
    // Blocks are keyed by base address, so 0, an address inside a block or one that is not
    // currently allocated is ignored.
    auto it = ctx->allocations.find(block);
    if (it == ctx->allocations.end())
        return;
    ctx->memoryInUse -= it->second;
    ctx->bytesHeld -= it->second + 32;
    ctx->allocations.erase(it);
    ctx->memory.release(ctx->memory.find(block));
}

uint32_t picoc_realloc(PicocHandle *handle, uint32_t block, int size)
{
    if (!handle)
        return 0;
    if (block == 0)
        return picoc_alloc(handle, size);
    PicocContext *ctx = handle->context;
    auto it = ctx->allocations.find(block);
    if (it == ctx->allocations.end() || size < 0)
        return 0;
    // Copied out now, since picoc_alloc adds an entry to the same map before the old size is used
    // again.
    int old = it->second;
    if (old == size)
        return block;
    if (int64_t(ctx->memoryInUse) - old + size > ctx->memoryLimit)
        return 0;
    uint32_t fresh = picoc_alloc(handle, size);
    if (!fresh)
        return 0;
    // Only the part common to both sizes is copied: going from 100 to 40 keeps 40 bytes. The old
    // block is freed last, so a failed allocation leaves it intact.
    int keep = old < size ? old : size;
    if (keep > 0)
        memcpy(ctx->memory.at(fresh, uint32_t(keep)), ctx->memory.at(block, uint32_t(keep)), size_t(keep));
    picoc_free(handle, block);
    return fresh;
}

int picoc_memory_in_use(PicocHandle *handle)
{
    return handle ? handle->context->memoryInUse : 0;
}

PicocHandle *picoc_call_handle(ParseState *call)
{
    return call->ctx->handle;
}
int picoc_value_int(PicocValue *value)
{
    // Converting an out-of-range double to int is undefined in C++, so such values give 0, as does
    // NaN, which fails both comparisons. 2147483647.9 still fits and truncates to 2147483647.
    if (value->type->kind == TypeFP)
        return value->v.d >= -2147483648.0 && value->v.d < 2147483648.0 ? int(value->v.d) : 0;
    return value->v.i;
}
double picoc_value_double(PicocValue *value)
{
    if (value->type->kind == TypeFP)
        return value->v.d;
    // Without this branch an unsigned value with its top bit set would come out negative.
    if (isUnsignedWide(value->type))
        return double(value->v.u);
    return double(value->v.i);
}
uint32_t picoc_value_pointer(PicocValue *value)
{
    return value->hasAddr ? value->addr : value->v.u;
}
// Writes only the value, not the type, so the setter has to match the result type the binding was
// declared with; the same holds for picoc_set_double.
void picoc_set_int(PicocValue *result, int value)
{
    result->v.i = value;
}
void picoc_set_double(PicocValue *result, double value)
{
    result->v.d = value;
}

void picoc_read(ParseState *call, uint32_t address, void *data, int length)
{
    // Stops a negative length before the cast below, where -1 would turn into 4294967295.
    // picoc_write has the same guard.
    if (length <= 0)
        return;
    memcpy(data, memAt(call, address, uint32_t(length)), size_t(length));
}

void picoc_write(ParseState *call, uint32_t address, const void *data, int length)
{
    if (length <= 0)
        return;
    memcpy(memAt(call, address, uint32_t(length)), data, size_t(length));
}

void picoc_check_limits(ParseState *call)
{
    checkLimits(call);
}

void picoc_print(ParseState *call, const char *text)
{
    emitText(call->ctx, text);
}
