// Byte reordering of MODBUS values by endian mode.
#include "EndianSwap.h"

// Reorders bytes in place, working from a copy so that no byte is overwritten before it is read.
// In mode 1, 11 22 33 44 becomes 22 11 44 33.
void swapFloat(int mode, unsigned char *b)
{
    const unsigned char t[4] = {b[0], b[1], b[2], b[3]};
    switch (mode) {
    case 0:
    case 2:
        b[0] = t[3], b[1] = t[2], b[2] = t[1], b[3] = t[0];
        break;
    case 1:
    case 3:
        b[0] = t[1], b[1] = t[0], b[2] = t[3], b[3] = t[2];
        break;
    case 4:
    case 6:
        b[0] = t[2], b[1] = t[3], b[2] = t[0], b[3] = t[1];
        break;
    default:
        break; // 5, 7 and unknown modes: already in order
    }
}

void swapInt32(int mode, unsigned char *bytes)
{
    swapFloat(mode, bytes);
}

void swapInt16(int mode, unsigned char *b)
{
    // The lower bound keeps negative modes from swapping.
    if (mode >= 0 && mode <= 3) {
        const unsigned char t = b[0];
        b[0] = b[1];
        b[1] = t;
    }
}
