// Words the desktop sends in the link handshake and with guarded commands. The customer word
// is the one the unit accepts, from the shared link constants; the confirmation texts of the
// system commands are LinkConstants' own.
#pragma once

#include "LinkConstants.h"

namespace LinkWords
{
// The desktop program's version text (handshake and device search).
inline constexpr const char *DesktopVersion = "p3.32";
// The customer word the desktop names in the customer-type handshake.
inline constexpr const char *CustomerWord = LinkConstants::CustomerWord;
} // namespace LinkWords
