// Test helper shared by the unit tests and the fuzzer: a parsed frame's arguments read
// back through its accessors, to rebuild the frame and compare it with the original.
#pragma once

#include "Message.h"

#include <vector>

namespace messagerebuild
{

// The arguments that give m again through constructFromArguments. The string, blob and
// array arguments point into m, so m must outlive them. exact, when given, is set false
// if a float is NaN: such a value may come back with other payload bits.
inline std::vector<Message::Argument> argumentsOf(const Message &m, bool *exact = nullptr)
{
    if (exact)
        *exact = true;
    std::vector<Message::Argument> args;
    for (int i = 0; i < m.parameterCount(); ++i) {
        switch (m.parameterType(i)) {
        case Message::TypeFloat: {
            const float f = m.parameterAsFloat(i);
            if (f != f && exact)
                *exact = false;
            args.push_back(Message::Argument::from(double(f)));
            break;
        }
        case Message::TypeString:
            args.push_back(Message::Argument::from(m.parameterAsString(i)));
            break;
        case Message::TypeBlob: {
            int n = 0;
            const char *p = m.parameterAsBLOB(i, &n);
            args.push_back(Message::Argument::from(Message::Blob{p, n}));
            break;
        }
        case Message::TypeInt32Array: {
            int n = 0;
            const qint32 *p = m.parameterAsInt32Array(i, &n);
            args.push_back(Message::Argument::from(Message::Int32Array{p, n}));
            break;
        }
        default:
            args.push_back(Message::Argument::from(m.parameterAsInt32(i)));
            break;
        }
    }
    return args;
}

} // namespace messagerebuild
