// Words the desktop sends in the link handshake and with guarded commands. The customer word
// and the confirmation texts are the ones the unit accepts, from the shared link constants.
#pragma once

#include "LinkConstants.h"

namespace LinkWords
{
// The desktop program's version text (handshake and device search).
inline constexpr const char *DesktopVersion = "p3.32";
// The customer word the desktop names in the customer-type handshake.
inline constexpr const char *CustomerWord = LinkConstants::CustomerWord;
// Confirmation texts of the system commands, the ones scada compares them with.
inline constexpr const char *QuitProgramConfirmation = LinkConstants::RestartConfirmation;
inline constexpr const char *RebootConfirmation = LinkConstants::RebootConfirmation;
inline constexpr const char *HaltConfirmation = LinkConstants::HaltConfirmation;
inline constexpr const char *PowerCycleConfirmation = LinkConstants::PowerCycleConfirmation;
} // namespace LinkWords
