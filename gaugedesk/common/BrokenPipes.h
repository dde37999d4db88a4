// Writes to a pipe whose reader went away fail with EPIPE, which the writer reports as an
// error, instead of ending the whole program by SIGPIPE.
#pragma once

namespace BrokenPipes
{
// Called once at the start of each desktop program, before any thread writes.
void reportAsWriteErrors();
} // namespace BrokenPipes
