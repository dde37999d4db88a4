// Record type ids of the data-file stream.
#pragma once

#include <QtGlobal>

struct DataFileRecord {
    // The first byte of every record. Ids 1 to 3 are time records; other ids are
    // described by the file's own record-type entries or by the built-in lengths.
    enum Type : quint8 {
        Padding = 0,      // one byte, no payload; readers pass over it
        AbsoluteTime = 1, // u32 seconds since 1970 UTC
        TimeStep8 = 2,    // i8 seconds to add
        TimeStep16 = 3,   // i16 seconds to add
        RawF = 4,
        Calc = 5,
        Erro = 10,
        CounterReset = 11, // no payload; gauges write it when their counters restart
        WR = 20,
        Gaug = 90,
        MRD1 = 97,
        MBML = 99,
        Frame = 100,
        PPSW = 101,
        PPSI = 102,
        TVSEN = 103,
        TVFLK = 104,
        D5251 = 105,
        VKDRelay = 106,
        Vkdr = 107,
        RawZN = 195,
        RawHXR = 210,
        RawHXRVib = 211,
        GEN = 240,
        SyE3 = 251,
        SyE2 = 252,
        SyMg = 253,
        SyEx = 254,
        Syst = 255,
    };
};
