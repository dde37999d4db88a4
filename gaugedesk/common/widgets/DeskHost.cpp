/*
 * Keeps the current host pointer without owning or deleting it.
 */
#include "DeskHost.h"

namespace
{
DeskHost *currentHost = nullptr;
}

DeskHost *deskHost()
{
    return currentHost;
}

void setDeskHost(DeskHost *host)
{
    currentHost = host;
}
