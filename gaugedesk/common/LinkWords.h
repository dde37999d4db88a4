// Words the desktop sends in the link handshake and with guarded commands. Kept in this one
// place until the unit and the desktop share them from the message library.
#pragma once

namespace LinkWords
{
// The desktop program's version text (handshake and device search).
inline constexpr const char *DesktopVersion = "p3.32";
// The customer word the desktop names in the customer-type handshake.
inline constexpr const char *CustomerWord = "TOLVAR";
// Confirmation texts of the program restart and reboot commands.
inline constexpr const char *QuitProgramConfirmation = "QUIT-PROGRAM";
inline constexpr const char *RebootConfirmation = "REBOOT-UNIT";
} // namespace LinkWords
