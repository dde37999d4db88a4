// Byte reordering of MODBUS values by endian mode: the one implementation that scada's
// register map, its slave types and the serial MODBUS processes share.
#pragma once

// Endian modes 0-7 (any other value, negative ones too, leaves the bytes alone). With the
// bytes b0 b1 b2 b3 in memory order:
//   modes 0 and 2: b3 b2 b1 b0    modes 1 and 3: b1 b0 b3 b2
//   modes 4 and 6: b2 b3 b0 b1    modes 5 and 7: unchanged
// Bit 2 set keeps the bytes within each 16-bit word, bit 0 set keeps the order of the
// two words; bit 1 has no effect here.
void swapFloat(int mode, unsigned char *bytes);
// Exactly swapFloat on the same four bytes.
void swapInt32(int mode, unsigned char *bytes);
// Exchanges the two bytes in modes 0-3; leaves them otherwise.
void swapInt16(int mode, unsigned char *bytes);
