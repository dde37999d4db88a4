// Message: a command number with typed parameters, and its serialized frame.
#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QList>
#include <QtCore/QtGlobal>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <type_traits>
#include <vector>

// Serialized form (the desktop link frame, also the payload of a bus record).
// Every multi-byte number is little-endian and is read and written byte by byte.
//
//   offset  size  content
//   0       2     u16 L: total frame length, these two bytes and the two check bytes included
//   2       4     i32 command number
//   6       n+1   format: n letters from "csifSBA", then one 0x00
//   7+n     ...   one field per letter, in format order:
//                   c  1 byte, two's complement
//                   s  2 bytes, two's complement
//                   i  4 bytes, two's complement
//                   f  4 bytes, IEEE-754 binary32
//                   S  u16 k, then k text bytes (none of them 0x00), then 0x00
//                   B  u16 k, then k bytes
//                   A  u16 k, then k x i32
//   L-2     1     check byte: sum of bytes 0 .. L-3 modulo 256
//   L-1     1     bitwise complement of the check byte
//
// A frame never exceeds 65,535 bytes; building a larger message fails (no truncation).
// The fields must fill the frame exactly; anything else is refused when parsing.
class Message
{
public:
    // Parameter types; the value is the letter's position in "csifSBA".
    enum ParameterType {
        TypeInvalid = -1,
        TypeInt8 = 0,       // "c"
        TypeInt16 = 1,      // "s"
        TypeInt32 = 2,      // "i"
        TypeFloat = 3,      // "f"
        TypeString = 4,     // "S"
        TypeBlob = 5,       // "B"
        TypeInt32Array = 6, // "A"
    };

    static constexpr const char *FormatLetters = "csifSBA";
    static constexpr int MaxFrameLength = 65535;
    static constexpr int MinFrameLength = 9; // length, command, empty format, check bytes
    static constexpr int HeaderLength = 2;   // the u16 total length
    static constexpr int TrailerLength = 2;  // check byte and its complement
    static constexpr int NoTag = 0;          // tag of a message nobody tagged

    // Value of a "B" parameter when building: bytes and their count.
    struct Blob {
        const void *data;
        int length;
    };
    // Value of an "A" parameter when building: int32 values and their count.
    struct Int32Array {
        const qint32 *data;
        int count;
    };

    // One building value, made by Argument::from from the values construct() accepts.
    struct Argument {
        enum Kind { Integer, Real, Text, Pointer, Int32Pointer, Bytes, Int32s, Unsupported };
        Kind kind = Unsupported;
        qint64 integer = 0;
        double real = 0.0;
        const void *pointer = nullptr; // Text (zero-terminated) and every pointer kind
        int count = 0;                 // Bytes, Int32s: element count

        template <typename T> static Argument from(const T &value);
    };

    Message();
    Message(const Message &other);
    Message(Message &&other) noexcept;
    Message &operator=(const Message &other);
    Message &operator=(Message &&other) noexcept;
    ~Message();

    // Builds a message from a command number, a format of letters from "csifSBA" and one
    // value per letter: "c", "s", "i" an integer; "f" a number (stored as float); "S" a
    // zero-terminated const char*, a QByteArray or a std::string; "B" a length then a
    // pointer, or a QByteArray, a Message::Blob or a Message (its frame); "A" a count then
    // a const qint32*, or a QList<qint32>, std::vector<qint32> or Message::Int32Array.
    // Returns false and leaves the message empty when a value is missing, of the wrong
    // kind or out of range for its letter, a letter is unknown, values are left over, or
    // the frame would exceed 65,535 bytes. Integers may be given signed or unsigned
    // ("c" takes -128..255). The tag is reset.
    template <typename... Args> bool construct(int command, const char *format, Args &&...values)
    {
        const Argument arguments[] = {Argument::from(values)..., Argument()};
        return constructFromArguments(command, format, arguments, sizeof...(Args));
    }

    // Same as above with the values already gathered.
    bool constructFromArguments(int command, const char *format, const Argument *arguments,
                                int argumentCount);

    // Parses a serialized frame of exactly `length` bytes (untrusted input). Returns false,
    // and leaves the message empty, when the bytes are not one well-formed frame. The tag
    // is reset.
    bool construct(const void *bytes, int length);
    bool construct(const QByteArray &frame) { return construct(frame.constData(), int(frame.size())); }

    // Empties the message (no frame, no parameters, tag reset).
    void clear();

    // True after a successful construct.
    bool isValid() const { return !m_frame.isEmpty(); }
    // Why the last construct failed, or "" after a success.
    const char *errorString() const { return m_error; }

    // The serialized frame and its length; nullptr and 0 for an empty message.
    const char *buffer() const { return m_frame.isEmpty() ? nullptr : m_frame.constData(); }
    int length() const { return int(m_frame.size()); }
    QByteArray frame() const { return m_frame; }

    int command() const { return m_command; }
    // The format letters, zero-terminated; "" for an empty message.
    const char *formatString() const;
    // Whether the format string is exactly format, or begins with prefix (null: "").
    bool formatIs(const char *format) const;
    bool formatBegins(const char *prefix) const;
    int parameterCount() const { return int(m_parameters.size()); }

    // ParameterType of the parameter, TypeInvalid for a bad index.
    int parameterType(int index) const;
    // Bytes the parameter holds: 1, 2, 4, 4 for numbers, the text length without its
    // terminator, the block length, 4 x the array count; 0 for a bad index.
    int parameterSize(int index) const;

    // Number accessors accept any integer letter ("c", "s", "i"); parameterAsFloat also
    // "f". A bad index or another type gives 0 and *ok = false; a value that does not fit
    // the narrower result gives it truncated and *ok = false.
    qint8 parameterAsInt8(int index, bool *ok = nullptr) const;
    qint16 parameterAsInt16(int index, bool *ok = nullptr) const;
    qint32 parameterAsInt32(int index, bool *ok = nullptr) const;
    float parameterAsFloat(int index, bool *ok = nullptr) const;
    // Zero-terminated text of an "S", valid while the message lives unchanged; "" and
    // *ok = false for a bad index or another type.
    const char *parameterAsString(int index, bool *ok = nullptr) const;
    // Bytes of a "B" (also accepted: "S", its text bytes), valid while the message lives
    // unchanged. A bad index or another type gives nullptr and *length = 0; an empty
    // block gives a non-null pointer and *length = 0.
    const char *parameterAsBLOB(int index, int *length = nullptr) const;
    QByteArray parameterAsByteArray(int index, bool *ok = nullptr) const;
    // Values of an "A", aligned and in host order, valid while the message lives
    // unchanged. A bad index or another type gives nullptr and *count = 0.
    const qint32 *parameterAsInt32Array(int index, int *count = nullptr) const;

    // A number carried beside the message, never serialized (for instance the desktop
    // connection a request came from). NoTag until set; every construct resets it.
    void setTag(int tag) { m_tag = tag; }
    int tag() const { return m_tag; }

    // Frame helpers shared with the stream framer.
    // Sum of `length` bytes modulo 256.
    static quint8 checksum(const void *bytes, int length);
    // Declared frame length in the first two bytes (which the caller must have).
    static int declaredLength(const void *twoBytes);

private:
    struct Parameter {
        quint8 type; // ParameterType
        int offset;  // first byte of the value in the frame (after any u16 count)
        int size;    // value bytes (text without terminator; array count x 4)
        int arrayAt; // TypeInt32Array: first element in m_arrays
    };

    // Whether adoptSpare must verify the check bytes (a frame just built has them right).
    enum SpareSum { SumToCheck, SumKnownGood };

    bool fail(const char *why);
    bool adoptSpare(SpareSum sum);
    void indexArrays();
    const Parameter *parameter(int index) const;
    bool integerAt(int index, qint32 *value) const;

    QByteArray m_frame;
    QByteArray m_spare; // where the next frame is built or copied before it is checked
    int m_command = 0;
    std::vector<Parameter> m_parameters;
    std::vector<qint32> m_arrays; // decoded "A" values of every array parameter
    int m_tag = NoTag;
    const char *m_error = "";
};

namespace MessageDetail
{
template <typename T> struct IsInt32Container : std::false_type {
};
template <> struct IsInt32Container<QList<qint32>> : std::true_type {
};
template <> struct IsInt32Container<std::vector<qint32>> : std::true_type {
};
} // namespace MessageDetail

template <typename T> Message::Argument Message::Argument::from(const T &value)
{
    using V = std::decay_t<T>;
    Argument a;
    if constexpr (std::is_same_v<V, bool>) {
        a.kind = Integer;
        a.integer = value ? 1 : 0;
    } else if constexpr (std::is_integral_v<V> || std::is_enum_v<V>) {
        a.kind = Integer;
        a.integer = qint64(value);
        if constexpr (std::is_unsigned_v<V> && sizeof(V) >= sizeof(qint64)) {
            if (value > V(std::numeric_limits<qint64>::max()))
                a.kind = Unsupported; // would wrap
        }
    } else if constexpr (std::is_floating_point_v<V>) {
        a.kind = Real;
        a.real = double(value);
    } else if constexpr (std::is_same_v<V, const char *> || std::is_same_v<V, char *>) {
        a.kind = Text;
        a.pointer = value;
    } else if constexpr (std::is_same_v<V, std::nullptr_t>) {
        a.kind = Pointer;
        a.pointer = nullptr;
    } else if constexpr (std::is_same_v<V, const qint32 *> || std::is_same_v<V, qint32 *>) {
        a.kind = Int32Pointer;
        a.pointer = static_cast<const void *>(value);
    } else if constexpr (std::is_pointer_v<V>) {
        a.kind = Pointer;
        a.pointer = static_cast<const void *>(value);
    } else if constexpr (std::is_same_v<V, QByteArray>) {
        a.kind = Bytes;
        a.pointer = value.constData();
        a.count = int(qMin<qsizetype>(value.size(), MaxFrameLength + 1));
    } else if constexpr (std::is_same_v<V, std::string>) {
        a.kind = Bytes;
        a.pointer = value.c_str();
        a.count = int(std::min<size_t>(value.size(), size_t(MaxFrameLength) + 1));
    } else if constexpr (std::is_same_v<V, Blob>) {
        a.kind = Bytes;
        a.pointer = value.data;
        a.count = value.length;
    } else if constexpr (std::is_same_v<V, Message>) {
        a.kind = Bytes;
        a.pointer = value.buffer();
        a.count = value.length();
    } else if constexpr (std::is_same_v<V, Int32Array>) {
        a.kind = Int32s;
        a.pointer = value.data;
        a.count = value.count;
    } else if constexpr (MessageDetail::IsInt32Container<V>::value) {
        a.kind = Int32s;
        a.pointer = value.data();
        a.count = int(std::min<size_t>(size_t(value.size()), size_t(MaxFrameLength) + 1));
    } else {
        static_assert(sizeof(V) == 0, "Message::construct: unsupported value type");
    }
    return a;
}
