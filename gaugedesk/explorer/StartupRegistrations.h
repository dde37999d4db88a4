// What the desktop program registers before it builds its first window, as one ordered list.
// The order is part of the behaviour: in the plot defaults the first registration of a key,
// prefix or group name holds, and of two prefixes the earlier is tried first.
#pragma once

#include <QtCore/QList>

struct StartupRegistration {
    // What is registered ("default mnemonic types", "permission name control", ...).
    const char *what;
    // Runs the registration; none for tables that exist from their first use (the permission
    // names and the units catalogue's tables), which keep their place in the order.
    void (*run)();
};

// The 25 registrations in start-up order.
const QList<StartupRegistration> &startupRegistrations();
// Runs them in order; main calls it once, before the main window exists.
void runStartupRegistrations();
