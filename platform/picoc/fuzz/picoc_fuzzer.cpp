// libFuzzer target: random programs through a parse call on small limits. Every input must
// end in a result (an error at worst) without a crash, a leak or undefined behaviour.
#include "picoc.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace
{

void outi(ParseState *call, PicocValue *, PicocValue **args, int)
{
    picoc_print(call, std::to_string(picoc_value_int(args[0])).c_str());
}
void outd(ParseState *call, PicocValue *, PicocValue **args, int)
{
    picoc_print(call, std::to_string(picoc_value_double(args[0])).c_str());
}
void outs(ParseState *call, PicocValue *, PicocValue **args, int)
{
    char c = 1;
    for (uint32_t a = picoc_value_pointer(args[0]); c; ++a)
        picoc_read(call, a, &c, 1);
}
const PicocLibraryFunction kOracle[] = {{outi, "void outi(int);"},
                                        {outd, "void outd(double);"},
                                        {outs, "void outs(char *);"},
                                        {nullptr, nullptr}};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 16384)
        return 0;
    PicocHandle *handle = picoc_initialize(65536, 32768);
    picoc_set_limits(handle, 20000, 2000, 4 << 20);
    picoc_set_output(handle, [](const char *, int) {});
    picoc_add_include(handle, "oracle.h", kOracle);
    QString source = QString::fromLatin1(reinterpret_cast<const char *>(data), int(size));
    picoc_parse(handle, QStringLiteral("fuzz"), source, false, 1000);
    // a second call on the same handle after whatever the first one left
    picoc_parse(handle, QStringLiteral("again"), QStringLiteral("run();"), true, -1);
    picoc_cleanup(handle);
    return 0;
}
