// Wait statuses of children that the frame's SIGCHLD handler reaped, for processes that ask
// after children they launched themselves.
#pragma once

#include <sys/types.h>

namespace ReapedChildren
{

// The status of pid if the handler reaped it (the last few are kept); taken once. False when
// the handler has none for pid.
bool takeStatus(pid_t pid, int *status);

} // namespace ReapedChildren
