// The unit's authorisation items and who holds them.
#pragma once

#include "UserObject.h"

#include <QLatin1String>
#include <QtGlobal>

namespace UnitItems
{

constexpr const char *UserAdmin = "UserAdmin";         // manages users; implies Control
constexpr const char *Control = "Control";             // changes the unit's settings and state
constexpr const char *DebugMessages = "DebugMessages"; // watches the unit's debug output
constexpr const char *LaunchShell = "LaunchShell";     // runs shells on the unit

// The user's level of the item as the unit applies it: "Control" is held at least at the
// level of "UserAdmin".
inline qint32 effectiveLevel(const UserObject &user, const QString &item)
{
    const qint32 own = user.authorizationLevel(item);
    if (item == QLatin1String(Control))
        return qMax(own, user.authorizationLevel(QLatin1String(UserAdmin)));
    return own;
}

// Level 1 or more allows.
inline bool holds(const UserObject &user, const char *item)
{
    return effectiveLevel(user, QLatin1String(item)) >= 1;
}

} // namespace UnitItems
