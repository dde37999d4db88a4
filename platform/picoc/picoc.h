// Host interface of the C script interpreter shared by the desktop and the unit's MODBUS master.
//
// A script sees 4-byte int, long and pointers and an 8-byte double on every host. Script
// pointers are 32-bit addresses in the interpreter's own address space; every access through
// them is checked against the live object it lies in. Each parse call is bounded by a
// statement budget, a time bound, a memory cap and a nesting bound, so no script can crash,
// hang or exhaust the process running it.
#pragma once

#include <QtCore/QString>

#include <cstdint>
#include <functional>

struct PicocContext;
struct PicocValue;
struct ParseState;

// A routine behind a library function: the call's parse state, the result value (of the
// prototype's return type), the argument values converted to the prototype's types (extra
// arguments of a variable-argument function as they were passed) and their count.
typedef void (*PicocLibraryRoutine)(ParseState *call, PicocValue *result, PicocValue **args, int argCount);

// One row of a header's function table; a row without prototype ends the table.
struct PicocLibraryFunction {
    PicocLibraryRoutine routine;
    const char *prototype;
};

struct PicocHandle;

// Where interpreter messages and script output go (default: the process's standard output).
using PicocOutput = std::function<void(const char *text, int length)>;

// Handle lifecycle. Desktop: picoc_initialize(1048576, 65536).
PicocHandle *picoc_initialize(int memoryLimit, int stackSize);
// Parses and runs source as the file fileName in the handle's global scope. Returns the
// number of statements parsed, plus 1000000 when the call ended in an error (then the error
// flag is set). statementLimit > 0 bounds the top-level statements (at most limit + 1 run).
int picoc_parse(PicocHandle *handle, const QString &fileName, const QString &source, bool releaseNow,
                int statementLimit);
void picoc_cleanup(PicocHandle *handle);

// Error (exit) flag of the last parse call: non-zero after an error or a top-level return.
int picoc_error_flag(PicocHandle *handle);

// Bounds of every parse call: total statements, wall time in milliseconds, and the bytes the
// handle may hold in all (globals, arrays, tokens, texts, types, script allocations).
void picoc_set_limits(PicocHandle *handle, int statementBudget, int timeBoundMs, int64_t memoryCap);
void picoc_set_output(PicocHandle *handle, PicocOutput output);
void picoc_set_app_data(PicocHandle *handle, void *appData);
void *picoc_app_data(PicocHandle *handle);

// Registers a header that scripts can #include; functions (may be null) ends with a row whose
// prototype is null; setupSource (may be null) is parsed when the header is first included.
bool picoc_add_include(PicocHandle *handle, const char *name, const PicocLibraryFunction *functions,
                       const char *setupSource = nullptr);

// Global variables over host storage: the script and the host see the same value. count > 1
// makes an array. A string variable is a char array of maxLength + 1 over the host's buffer.
bool picoc_defineInteger(PicocHandle *handle, const QString &name, int *storage, bool writable, int count);
bool picoc_defineDouble(PicocHandle *handle, const QString &name, double *storage, bool writable, int count);
bool picoc_defineString(PicocHandle *handle, const QString &name, char *buffer, bool writable, int maxLength);

// Accounted allocator behind the script's malloc family. Blocks are script addresses; 0 is null.
uint32_t picoc_alloc(PicocHandle *handle, int size);
void picoc_free(PicocHandle *handle, uint32_t block);
uint32_t picoc_realloc(PicocHandle *handle, uint32_t block, int size);
int picoc_memory_in_use(PicocHandle *handle);

// For library routines: reach the handle, read arguments, set the result, touch script memory.
// Every failing access ends the parse call with an interpreter error at the call's position.
PicocHandle *picoc_call_handle(ParseState *call);
int picoc_value_int(PicocValue *value);
double picoc_value_double(PicocValue *value);
uint32_t picoc_value_pointer(PicocValue *value);
void picoc_set_int(PicocValue *result, int value);
void picoc_set_double(PicocValue *result, double value);
void picoc_read(ParseState *call, uint32_t address, void *data, int length);
void picoc_write(ParseState *call, uint32_t address, const void *data, int length);
// Ends the call with an error when the statement budget or the time bound has been reached.
void picoc_check_limits(ParseState *call);
// Sends a line to the handle's output.
void picoc_print(ParseState *call, const char *text);
