// The built-in register groups the desktop offers for the unit's register map.
#pragma once

#include "MODBUSRegisterGroup.h"

// Appends the 83 built-in groups, children of parent, in catalogue order; the list is not
// emptied first.
void buildDefaultRegisterGroups(QList<MODBUSRegisterGroup *> &list, QObject *parent);
