// The application side the layer's tests give it: ten holding and ten input registers,
// coils refused, and a record of every call.
#pragma once

#include "mb.h"

#include <string>
#include <vector>

struct SlaveCallbacks {
    static SlaveCallbacks &instance();
    void reset();

    unsigned short holding[10];
    unsigned short input[10];
    std::vector<std::string> calls; // "holding write 1 2", "coils read 1 8", ...
    eMBErrorCode writeResult = MB_ENOERR;
};
