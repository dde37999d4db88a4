// The registrations of mnemonic types and scale groups made at start-up: the explorer's own
// tables and those of the card families whose records it plots.
#pragma once

// The built-in mnemonic types (gauge readings, line, system status, errors).
void registerDefaultMnemonicTypes();
// The built-in scale groups with their smallest spans and colours.
void registerDefaultScaleGroups();
// The card families' record types.
void registerDGHD5251Mnemonics();
void registerVKDRelayMnemonics();
void registerMorningstarRD1Mnemonics();
void registerTarvixMnemonics();
void registerWirelessMnemonics();
