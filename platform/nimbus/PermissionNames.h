// Names of the rights the desktop program asks the current identity about, and the two roles
// that imply further rights (see ImpliedPermissions.h).
#pragma once

#include <QtCore/QLatin1String>

namespace PermissionNames
{
inline constexpr QLatin1String advancedFunctions("advancedFunctions");
inline constexpr QLatin1String control("control");
inline constexpr QLatin1String AVTest("AVTest");
inline constexpr QLatin1String diagnostics("diagnostics");
inline constexpr QLatin1String shell("shell");
inline constexpr QLatin1String debug("debug");
inline constexpr QLatin1String testFunctionality("testFunctionality");
inline constexpr QLatin1String viewData("viewData");
inline constexpr QLatin1String downloadData("downloadData");
inline constexpr QLatin1String changeNetwork("changeNetwork");
inline constexpr QLatin1String viewSystemTab("viewSystemTab");
// Held by signing authorities.
inline constexpr QLatin1String authorizeUsers("authorizeUsers");

// Roles.
inline constexpr QLatin1String fieldUser("fieldUser");
inline constexpr QLatin1String endUser("endUser");

// Description of a right that a role implies; such rights are never stored.
inline constexpr QLatin1String impliedDescription("<implied>");
} // namespace PermissionNames
