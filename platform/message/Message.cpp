// Message: building, parsing and reading the frame described in Message.h.
#include "Message.h"

#include <cstring>

namespace
{

const char EmptyText[] = "";

// Doubles as the validity test for format letters: building and parsing both refuse a letter that
// gives TypeInvalid here, so a new letter must be known to this switch and to the value code of
// both directions.
int letterType(char letter)
{
    switch (letter) {
    case 'c':
        return Message::TypeInt8;
    case 's':
        return Message::TypeInt16;
    case 'i':
        return Message::TypeInt32;
    case 'f':
        return Message::TypeFloat;
    case 'S':
        return Message::TypeString;
    case 'B':
        return Message::TypeBlob;
    case 'A':
        return Message::TypeInt32Array;
    default:
        return Message::TypeInvalid;
    }
}

// Each byte is widened before its shift, because p[3] << 24 done in int could run into the sign
// bit. Bytes 01 02 00 00 give 1 + 2 x 256 = 513. Reading single bytes also means p needs no
// alignment, and fields can start at odd offsets.
quint32 readU32(const uchar *p)
{
    return quint32(p[0]) | quint32(p[1]) << 8 | quint32(p[2]) << 16 | quint32(p[3]) << 24;
}

quint16 readU16(const uchar *p)
{
    return quint16(p[0] | p[1] << 8);
}

// Appends little-endian bytes to a frame under construction.
class Writer
{
public:
    explicit Writer(QByteArray &out) : m_out(out) {}
    void u8(quint32 v) { m_out.append(char(v & 0xFF)); }
    // Keeps only the low 16 bits, since u8 masks each byte: 0x1234 goes out as 34 12. Callers must
    // have checked the range beforehand.
    void u16(quint32 v)
    {
        u8(v);
        u8(v >> 8);
    }
    void u32(quint32 v)
    {
        u16(v);
        u16(v >> 16);
    }
    void bytes(const void *p, int n)
    {
        // An empty value may come with a null pointer, so nothing is passed on for it.
        if (n > 0)
            m_out.append(static_cast<const char *>(p), n);
    }
    int size() const { return int(m_out.size()); }

private:
    QByteArray &m_out;
};

// The lower bound is the signed one and the upper bound the unsigned one, so either reading of the
// same bits is accepted. For "c", 200 is stored as C8, and parameterAsInt8 later returns 200 - 256
// = -56. The default case serves "i", the only other letter passed in.
bool fitsLetter(qint64 value, char letter)
{
    switch (letter) {
    case 'c':
        return value >= -128 && value <= 0xFF;
    case 's':
        return value >= -32768 && value <= 0xFFFF;
    default:
        return value >= qint64(INT32_MIN) && value <= qint64(UINT32_MAX);
    }
}

// Hard ceiling while building, so a huge value is refused before it is copied.
constexpr int BodyRoom = Message::MaxFrameLength - Message::HeaderLength - Message::TrailerLength;

} // namespace

// Memberwise copies are enough because each Parameter holds offsets into the frame and into
// m_arrays, not pointers, so the entries stay right when the bytes sit in another buffer.
Message::Message() = default;
Message::Message(const Message &other) = default;
Message::Message(Message &&other) noexcept = default;
Message &Message::operator=(const Message &other) = default;
Message &Message::operator=(Message &&other) noexcept = default;
Message::~Message() = default;

// Leaves m_spare alone; its old content does not matter, because both ways of constructing resize
// it before writing.
void Message::clear()
{
    m_frame.resize(0); // keeps the allocation for the next message
    m_command = 0;
    m_parameters.clear();
    m_arrays.clear();
    m_tag = NoTag;
    m_error = "";
}

bool Message::fail(const char *why)
{
    // Must come before the assignment below, since clear() also resets m_error. Only the pointer
    // is kept, so why has to outlive the message; the callers here pass string literals.
    clear();
    m_error = why;
    return false;
}

quint8 Message::checksum(const void *bytes, int length)
{
    // Eight bytes at a time into four 16-bit lanes (even and odd bytes apart). Only the sum
    // modulo 256 counts, so each lane is cut back to its low byte before it could carry.
    const uchar *p = static_cast<const uchar *>(bytes);
    constexpr quint64 LowBytes = 0x00FF00FF00FF00FFull;
    constexpr int WordsPerCut = 128; // 255 + 128 x 510 still fits a lane
    quint64 lanes = 0;
    int at = 0;
    while (length - at >= 8) {
        // Full words left, capped at 128 per round: each word adds at most 255 + 255 = 510 to a
        // lane, and the lane starts a round at 255 or less.
        const int words = qMin((length - at) / 8, WordsPerCut);
        for (int k = 0; k < words; ++k, at += 8) {
            quint64 word;
            // Copied rather than read through a cast pointer, as p + at may be unaligned. The
            // host's byte order is irrelevant because every byte ends up in the same sum.
            std::memcpy(&word, p + at, sizeof word);
            lanes += (word & LowBytes) + ((word >> 8) & LowBytes);
        }
        lanes &= LowBytes;
    }
    // The multiplication adds all four lanes into the top one, which the shift brings down: lanes
    // 1, 2, 3, 4 give 10. After the last cut each lane is at most 255, so the total is at most
    // 1020 and nothing carries between lanes.
    quint32 sum = quint32((lanes * 0x0001000100010001ull) >> 48);
    // The last 0 to 7 bytes, which do not fill a word.
    for (; at < length; ++at)
        sum += p[at];
    return quint8(sum & 0xFF);
}

int Message::declaredLength(const void *twoBytes)
{
    return readU16(static_cast<const uchar *>(twoBytes));
}

bool Message::constructFromArguments(int command, const char *format, const Argument *arguments,
                                     int argumentCount)
{
    // Built aside: the values may point into this message's own bytes.
    if (!format)
        return fail("no format");
    // The scan stops one past BodyRoom (65535 - 2 - 2 = 65531), so an overlong or unterminated
    // format is recognised without reading further. The same limit is used for text values below.
    const int letters = int(strnlen(format, BodyRoom + 1));
    if (letters > BodyRoom)
        return fail("format too long");

    // Until adoptSpare runs, m_frame and m_arrays stay untouched, so values taken from this
    // message's own accessors can still be read while the new frame grows here.
    QByteArray &frame = m_spare;
    frame.resize(0);
    Writer w(frame);
    w.u16(0); // total length, filled in at the end
    w.u32(quint32(command));
    // All letters are checked before any value is used; the value switch below relies on this, as
    // it has no default case.
    for (int i = 0; i < letters; ++i) {
        if (letterType(format[i]) == TypeInvalid)
            return fail("unknown format letter");
    }
    w.bytes(format, letters);
    w.u8(0);

    int next = 0;
    // Hands out the values in order and gives null once they run out. A letter may take two: "iB"
    // with 5, 3, pointer takes 5 for "i", then 3 and the pointer for "B".
    auto take = [&]() -> const Argument * { return next < argumentCount ? &arguments[next++] : nullptr; };
    for (int i = 0; i < letters; ++i) {
        const char letter = format[i];
        const Argument *a = take();
        if (!a)
            return fail("missing value");
        switch (letter) {
        case 'c':
        case 's':
        case 'i': {
            if (a->kind != Argument::Integer || !fitsLetter(a->integer, letter))
                return fail("integer value expected in range");
            // Going through unsigned types keeps the two's complement bits: -2 becomes 0xFFFFFFFE,
            // and "s" writes its low half as FE FF, which reads back as -2.
            const quint32 v = quint32(quint64(a->integer));
            if (letter == 'c')
                w.u8(v);
            else if (letter == 's')
                w.u16(v);
            else
                w.u32(v);
            break;
        }
        case 'f': {
            double d;
            if (a->kind == Argument::Real)
                d = a->real;
            else if (a->kind == Argument::Integer)
                d = double(a->integer);
            else
                return fail("number expected");
            const float f = float(d);
            // The float's bits are copied into an integer so that they go out in the same byte
            // order as every other field.
            quint32 bits;
            std::memcpy(&bits, &f, sizeof bits);
            w.u32(bits);
            break;
        }
        case 'S': {
            const char *text;
            int n;
            if (a->kind == Argument::Text) {
                // A null text pointer counts as empty text, whereas counted bytes are refused if
                // null with a count above 0.
                text = static_cast<const char *>(a->pointer);
                if (!text)
                    text = EmptyText;
                n = int(strnlen(text, BodyRoom + 1));
            } else if (a->kind == Argument::Bytes) {
                text = static_cast<const char *>(a->pointer);
                n = a->count;
                if (n < 0 || (n > 0 && !text))
                    return fail("bad text");
                // A zero byte inside would make the text end early for readers of
                // parameterAsString, and adoptSpare refuses it as well. Oversized counts skip the
                // scan and fail at the length test below.
                if (n <= BodyRoom && n > 0 && std::memchr(text, 0, size_t(n)))
                    return fail("text holds a zero byte");
            } else {
                return fail("text expected");
            }
            // The 3 stands for the u16 count and the closing zero. HeaderLength + BodyRoom is
            // 65533, the most a frame may hold before its two check bytes, so the test runs before
            // anything is copied.
            if (n > BodyRoom || w.size() + 3 + n > HeaderLength + BodyRoom)
                return fail("message too long");
            w.u16(quint32(n));
            w.bytes(text, n);
            w.u8(0);
            break;
        }
        case 'B': {
            const void *data;
            int n;
            if (a->kind == Argument::Bytes) {
                data = a->pointer;
                n = a->count;
            } else if (a->kind == Argument::Integer) {
                const Argument *p = take();
                if (!p)
                    return fail("missing block pointer");
                if (p->kind != Argument::Pointer && p->kind != Argument::Text &&
                    p->kind != Argument::Int32Pointer)
                    return fail("block pointer expected");
                // Tested as a 64-bit value first, so the conversion to int below cannot cut a huge
                // length down to a plausible one.
                if (a->integer < 0 || a->integer > BodyRoom)
                    return a->integer < 0 ? fail("negative block length") : fail("message too long");
                data = p->pointer;
                n = int(a->integer);
            } else {
                return fail("block expected");
            }
            if (n < 0 || (n > 0 && !data))
                return fail("bad block");
            if (n > BodyRoom || w.size() + 2 + n > HeaderLength + BodyRoom)
                return fail("message too long");
            w.u16(quint32(n));
            w.bytes(data, n);
            break;
        }
        case 'A': {
            const qint32 *values;
            qint64 n;
            if (a->kind == Argument::Int32s) {
                values = static_cast<const qint32 *>(a->pointer);
                n = a->count;
            } else if (a->kind == Argument::Integer) {
                const Argument *p = take();
                if (!p)
                    return fail("missing array pointer");
                // An untyped pointer passes only when null, which then works only with a count of
                // 0; any other must be known to point at int32 values.
                if (p->kind != Argument::Int32Pointer && !(p->kind == Argument::Pointer && !p->pointer))
                    return fail("int32 array pointer expected");
                values = static_cast<const qint32 *>(p->pointer);
                n = a->integer;
            } else {
                return fail("array expected");
            }
            if (n < 0 || (n > 0 && !values))
                return fail("bad array");
            // The first test caps n at 65531 / 4 = 16382, which also keeps 4 * n small in the
            // second.
            if (n > BodyRoom / 4 || w.size() + 2 + 4 * n > HeaderLength + BodyRoom)
                return fail("message too long");
            w.u16(quint32(n));
            // Written value by value, not as one block, so the frame stays little-endian on any
            // host.
            for (qint64 k = 0; k < n; ++k)
                w.u32(quint32(values[k]));
            break;
        }
        }
    }
    // Surplus values mean that format and arguments disagree, so the message is refused rather
    // than sent without them.
    if (next != argumentCount)
        return fail("values left over");

    // Number fields are not measured as they are written, so this is where a long run of them is
    // caught. For command 1, "s" and 258 the size is 2 + 4 + 2 + 2 = 10, and total is 12.
    const int total = w.size() + TrailerLength;
    if (total > MaxFrameLength)
        return fail("message too long");
    frame[0] = char(total & 0xFF);
    frame[1] = char((total >> 8) & 0xFF);
    // Must follow the length bytes, which are part of the sum, and precede the check bytes, which
    // are not. In the example above the sum is 12 + 1 + 115 + 2 + 1 = 131, so 83 7C is appended.
    const quint8 sum = checksum(frame.constData(), int(frame.size()));
    w.u8(sum);
    w.u8(quint8(~sum));

    // Index what was built through the parser: one path for both directions.
    return adoptSpare(SumKnownGood);
}

bool Message::construct(const void *bytes, int length)
{
    if (!bytes || length < MinFrameLength || length > MaxFrameLength)
        return fail("bad frame length");
    // Copied before anything is examined, so the caller's buffer is not needed afterwards and may
    // even be this message's own frame.
    m_spare.resize(length);
    std::memcpy(m_spare.data(), bytes, size_t(length));
    return adoptSpare(SumToCheck);
}

// Walks m_spare with a cursor that may never pass the check bytes, records where each value lies,
// and swaps the buffer in only when everything fits. m_parameters is overwritten on the way while
// m_frame is still the old one, so every refusal must go through fail(), which empties both.
bool Message::adoptSpare(SpareSum sum)
{
    const uchar *p = reinterpret_cast<const uchar *>(m_spare.constData());
    const int length = int(m_spare.size());
    // The minimum of 9 also guarantees that the length and command can be read without further
    // tests.
    if (length < MinFrameLength || length > MaxFrameLength)
        return fail("bad frame length");
    if (readU16(p) != length)
        return fail("declared length differs");
    if (sum == SumToCheck) {
        const quint8 expected = checksum(p, length - TrailerLength);
        if (p[length - 2] != expected || p[length - 1] != quint8(~expected))
            return fail("bad checksum");
    }

    const int end = length - TrailerLength; // first byte after the fields
    int at = HeaderLength;
    const qint32 command = qint32(readU32(p + at));
    at += 4;
    const int formatAt = at;
    // Stops at end as well as at the zero, so an unterminated format cannot run into the check
    // bytes.
    while (at < end && p[at] != 0) {
        if (letterType(char(p[at])) == TypeInvalid)
            return fail("unknown format letter");
        ++at;
    }
    if (at >= end)
        return fail("format not terminated");
    const int letters = at - formatAt;
    ++at; // terminator

    std::vector<Parameter> &parameters = m_parameters;
    parameters.clear();
    int arrayValues = 0;
    for (int i = 0; i < letters; ++i) {
        const int type = letterType(char(p[formatAt + i]));
        Parameter par{quint8(type), 0, 0, 0};
        int fixed = 0;
        switch (type) {
        case TypeInt8:
            fixed = 1;
            break;
        case TypeInt16:
            fixed = 2;
            break;
        case TypeInt32:
        case TypeFloat:
            fixed = 4;
            break;
        default:
            break;
        }
        // Numbers have a size set by their letter; the others start with a u16 count, for which
        // fixed stays 0.
        if (fixed) {
            if (end - at < fixed)
                return fail("parameter runs past the frame");
            par.offset = at;
            par.size = fixed;
            at += fixed;
        } else {
            if (end - at < 2)
                return fail("parameter runs past the frame");
            const int n = readU16(p + at);
            at += 2;
            // An array needs 4 bytes per element, and a text one more for its closing zero. The
            // room is tested before p[at + n] is read or the cursor moves.
            const qint64 bytesNeeded = type == TypeInt32Array ? qint64(n) * 4
                                       : type == TypeString   ? qint64(n) + 1
                                                              : qint64(n);
            if (end - at < bytesNeeded)
                return fail("parameter runs past the frame");
            par.offset = at;
            par.size = type == TypeInt32Array ? n * 4 : n;
            if (type == TypeString) {
                if (p[at + n] != 0 || (n > 0 && std::memchr(p + at, 0, size_t(n))))
                    return fail("bad text terminator");
            }
            if (type == TypeInt32Array) {
                // Arrays share one vector, so each notes its start: arrays of 3 and 2 values get
                // arrayAt 0 and 3, and m_arrays is sized to 5.
                par.arrayAt = arrayValues;
                arrayValues += n;
            }
            at += int(bytesNeeded);
        }
        parameters.push_back(par);
    }
    if (at != end)
        return fail("bytes left after the parameters");

    // From here on nothing can be refused. The old frame's buffer becomes the spare for the next
    // construct.
    m_frame.swap(m_spare);
    m_command = command;
    m_arrays.resize(size_t(arrayValues));
    indexArrays();
    m_tag = NoTag;
    m_error = "";
    return true;
}

// Expects m_frame, m_parameters and the size of m_arrays to be in place already. Values are
// decoded into a vector because an array in the frame can start at any offset and so cannot be
// handed out as qint32 directly.
void Message::indexArrays()
{
    const uchar *p = reinterpret_cast<const uchar *>(m_frame.constData());
    for (const Parameter &par : m_parameters) {
        if (par.type != TypeInt32Array)
            continue;
        for (int k = 0; k < par.size / 4; ++k)
            m_arrays[size_t(par.arrayAt + k)] = qint32(readU32(p + par.offset + 4 * k));
    }
}

// Points straight into the frame, past the length and command; the format's own zero byte ends the
// string.
const char *Message::formatString() const
{
    return m_frame.isEmpty() ? EmptyText : m_frame.constData() + HeaderLength + 4;
}

bool Message::formatIs(const char *format) const
{
    return std::strcmp(formatString(), format ? format : EmptyText) == 0;
}

bool Message::formatBegins(const char *prefix) const
{
    if (!prefix)
        return true;
    return std::strncmp(formatString(), prefix, std::strlen(prefix)) == 0;
}

const Message::Parameter *Message::parameter(int index) const
{
    if (index < 0 || index >= int(m_parameters.size()))
        return nullptr;
    return &m_parameters[size_t(index)];
}

int Message::parameterType(int index) const
{
    const Parameter *par = parameter(index);
    return par ? int(par->type) : int(TypeInvalid);
}

int Message::parameterSize(int index) const
{
    const Parameter *par = parameter(index);
    return par ? par->size : 0;
}

// Sets *value to 0 before any test, so the callers can return it even on failure. Narrow values
// are sign-extended: byte FF gives -1.
bool Message::integerAt(int index, qint32 *value) const
{
    const Parameter *par = parameter(index);
    *value = 0;
    if (!par)
        return false;
    const uchar *p = reinterpret_cast<const uchar *>(m_frame.constData()) + par->offset;
    switch (par->type) {
    case TypeInt8:
        *value = qint8(p[0]);
        return true;
    case TypeInt16:
        *value = qint16(readU16(p));
        return true;
    case TypeInt32:
        *value = qint32(readU32(p));
        return true;
    default:
        return false;
    }
}

qint8 Message::parameterAsInt8(int index, bool *ok) const
{
    qint32 v;
    bool good = integerAt(index, &v);
    // A stored 300 fails here, and the cast below then returns 300 - 256 = 44 with *ok false.
    if (good && (v < -128 || v > 127))
        good = false;
    if (ok)
        *ok = good;
    return qint8(v);
}

qint16 Message::parameterAsInt16(int index, bool *ok) const
{
    qint32 v;
    bool good = integerAt(index, &v);
    if (good && (v < -32768 || v > 32767))
        good = false;
    if (ok)
        *ok = good;
    return qint16(v);
}

qint32 Message::parameterAsInt32(int index, bool *ok) const
{
    qint32 v;
    const bool good = integerAt(index, &v);
    if (ok)
        *ok = good;
    return v;
}

float Message::parameterAsFloat(int index, bool *ok) const
{
    const Parameter *par = parameter(index);
    if (par && par->type == TypeFloat) {
        const quint32 bits = readU32(reinterpret_cast<const uchar *>(m_frame.constData()) + par->offset);
        float f;
        std::memcpy(&f, &bits, sizeof f);
        if (ok)
            *ok = true;
        return f;
    }
    // Any integer letter is converted instead. Beyond 2^24 a float cannot hold every integer, so
    // 16777217 comes back as 16777216 with *ok still true.
    qint32 v;
    const bool good = integerAt(index, &v);
    if (ok)
        *ok = good;
    return float(v);
}

const char *Message::parameterAsString(int index, bool *ok) const
{
    const Parameter *par = parameter(index);
    const bool good = par && par->type == TypeString;
    if (ok)
        *ok = good;
    return good ? m_frame.constData() + par->offset : EmptyText;
}

const char *Message::parameterAsBLOB(int index, int *length) const
{
    const Parameter *par = parameter(index);
    const bool good = par && (par->type == TypeBlob || par->type == TypeString);
    if (length)
        *length = good ? par->size : 0;
    return good ? m_frame.constData() + par->offset : nullptr;
}

// Relies on parameterAsBLOB giving null only on failure, which tells an empty block from a wrong
// index. The bytes are copied, so the result outlives the message.
QByteArray Message::parameterAsByteArray(int index, bool *ok) const
{
    int n = 0;
    const char *data = parameterAsBLOB(index, &n);
    if (ok)
        *ok = data != nullptr;
    return data ? QByteArray(data, n) : QByteArray();
}

const qint32 *Message::parameterAsInt32Array(int index, int *count) const
{
    static const qint32 EmptyArray[1] = {0};
    const Parameter *par = parameter(index);
    const bool good = par && par->type == TypeInt32Array;
    if (count)
        *count = good ? par->size / 4 : 0;
    if (!good)
        return nullptr;
    // With only empty arrays m_arrays has no elements and its data() may be null, which would look
    // like a failure; the static element gives a non-null pointer instead.
    return par->size ? m_arrays.data() + par->arrayAt : EmptyArray;
}
