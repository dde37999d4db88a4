// script-run: runs C script files, then snippets, on one interpreter handle.
//
//   script-run [--memory BYTES] [--stack BYTES] [--budget STATEMENTS] [--time-ms MS]
//              [--cap BYTES] [--limit TOP_LEVEL] [--stats] FILE... [--snippet TEXT]...
//
// Standard output carries only the scripts' output and the interpreter's messages; the exit
// status is 1 when a run ended in an interpreter error, 2 on a usage or file error. --stats
// writes the total statement count to standard error.
#include "picoc.h"

#include <QtCore/QFile>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace
{

// "oracle.h": the output calls a test script shares with its compiled twin.
void outi(ParseState *call, PicocValue *, PicocValue **args, int)
{
    // The longest int, -2147483648, needs 13 bytes with its newline and terminator.
    char line[32];
    snprintf(line, sizeof line, "%d\n", picoc_value_int(args[0]));
    picoc_print(call, line);
}

void outd(ParseState *call, PicocValue *, PicocValue **args, int)
{
    char line[64];
    // 17 significant digits tell any two different doubles apart, and the format matches the
    // compiled oracle.h, so equal values print equal bytes.
    snprintf(line, sizeof line, "%.17g\n", picoc_value_double(args[0]));
    picoc_print(call, line);
}

void outs(ParseState *call, PicocValue *, PicocValue **args, int)
{
    // The argument is an address in the interpreter's memory, not a host pointer, so the string is
    // fetched byte by byte through picoc_read until its terminator.
    uint32_t address = picoc_value_pointer(args[0]);
    std::string text;
    for (uint32_t a = address;; ++a) {
        char c;
        picoc_read(call, a, &c, 1);
        if (!c)
            break;
        text += c;
    }
    text += '\n';
    picoc_print(call, text.c_str());
}

// The table is passed on without a length, so the null pair has to stay last. The prototypes match
// the functions in the compiled shim header.
const PicocLibraryFunction kOracle[] = {{outi, "void outi(int);"},
                                        {outd, "void outd(double);"},
                                        {outs, "void outs(char *);"},
                                        {nullptr, nullptr}};

// Returns the exit status, so that main can print the help and leave in one statement.
int usage()
{
    fprintf(stderr,
            "usage: script-run [--memory BYTES] [--stack BYTES] [--budget STATEMENTS] [--time-ms MS]\n"
            "                  [--cap BYTES] [--limit TOP_LEVEL] [--stats] FILE... [--snippet TEXT]...\n");
    return 2;
}

// Accepts a decimal number only if it fills the whole text: "12" passes, while "12x" and an empty
// string fail.
bool number(const char *text, long long *value)
{
    char *end = nullptr;
    *value = strtoll(text, &end, 10);
    return end && *end == 0 && end != text;
}

} // namespace

int main(int argc, char **argv)
{
    // cap = -1 marks a value not given; it is worked out once memory and stack are known.
    long long memory = 1048576, stack = 65536, budget = 1000000, timeMs = 250, cap = -1, limit = 100000;
    QStringList files, snippets;
    bool stats = false;
    long long statements = 0;
    // Options, files and snippets may be mixed on the command line, but all files run before the
    // first snippet.
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // Captures i by reference and moves it past the number, so the loop doesn't read the value
        // again as a file name.
        auto value = [&](long long *out) {
            if (i + 1 >= argc || !number(argv[i + 1], out))
                return false;
            ++i;
            return true;
        };
        if (arg == "--memory") {
            if (!value(&memory))
                return usage();
        } else if (arg == "--stack") {
            if (!value(&stack))
                return usage();
        } else if (arg == "--budget") {
            if (!value(&budget))
                return usage();
        } else if (arg == "--time-ms") {
            if (!value(&timeMs))
                return usage();
        } else if (arg == "--cap") {
            if (!value(&cap))
                return usage();
        } else if (arg == "--limit") {
            if (!value(&limit))
                return usage();
        } else if (arg == "--stats")
            stats = true;
        else if (arg == "--snippet") {
            if (i + 1 >= argc)
                return usage();
            // The next argument is taken as it stands, so snippet text may begin with a dash.
            snippets << QString::fromLatin1(argv[++i]);
        } else if (arg.size() > 1 && arg[0] == '-')
            return usage();
        else
            files << QString::fromLocal8Bit(argv[i]);
    }
    if (files.isEmpty() && snippets.isEmpty())
        return usage();
    // Checked before the casts to int below, which could otherwise cut off a larger value.
    if (memory < 0 || memory > 0x7FFFFFFF || stack < 64 || stack > 0x7FFFFFFF)
        return usage();

    PicocHandle *handle = picoc_initialize(int(memory), int(stack));
    if (!handle)
        return 2;
    // With the default sizes this is 1048576 + 65536 + 8388608 = 9502720 bytes.
    if (cap < 0)
        cap = memory + stack + 8 * 1024 * 1024;
    picoc_set_limits(handle, int(budget), int(timeMs), cap);
    // Registered before any source is parsed, so that a script's #include "oracle.h" finds these
    // functions.
    picoc_add_include(handle, "oracle.h", kOracle);

    int status = 0;
    for (const QString &path : files) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            fprintf(stderr, "script-run: can't read %s\n", qPrintable(path));
            status = 2;
            break;
        }
        // Latin-1 maps each byte to one character, so no byte sequence in a script is rejected or
        // merged.
        QString source = QString::fromLatin1(file.readAll());
        statements +=
            picoc_parse(handle, path, source, false, int(limit)) - (picoc_error_flag(handle) ? 1000000 : 0);
        if (picoc_error_flag(handle)) {
            status = 1;
            break;
        }
    }
    // The status test skips the snippets after a failed file and also stops after the first
    // failing snippet.
    for (int i = 0; status == 0 && i < snippets.size(); ++i) {
        statements += picoc_parse(handle, QStringLiteral("snippet"), snippets[i], true, -1);
        // Takes off 1000000 when the run ended in an error, so that the total stays a count of
        // statements.
        if (picoc_error_flag(handle))
            statements -= 1000000;
        if (picoc_error_flag(handle))
            status = 1;
    }
    fflush(stdout);
    if (stats)
        fprintf(stderr, "statements %lld\n", statements);
    // Reached after a read or script error too, because the loops break instead of returning.
    picoc_cleanup(handle);
    return status;
}
