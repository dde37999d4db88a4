/*
 * Makes the whole process ignore SIGPIPE; where the platform does not define that signal, the call
 * does nothing.
 */
#include "BrokenPipes.h"

#include <csignal>

namespace BrokenPipes
{

void reportAsWriteErrors()
{
#ifdef SIGPIPE
    std::signal(SIGPIPE, SIG_IGN);
#endif
}

} // namespace BrokenPipes
