// The programs a test's processes started, as /proc shows them.
#pragma once

#include <QByteArray>
#include <QList>

#include <sys/types.h>

// The live (not zombie) children of parent that run the program name.
QList<pid_t> childrenOf(pid_t parent, const QByteArray &name);
// True while the process exists and is not a zombie.
bool alive(pid_t pid);
