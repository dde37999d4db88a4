// Tests of the Message codec: encoding contract, round trips, refusals and the size limit.
#include "Message.h"
#include "FrameBytes.h"
#include "MessageRebuild.h"

#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QFile>

#include <climits>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

using namespace framebytes;

namespace
{

// Copies the whole frame with its explicit length, so zero bytes inside it are kept and a
// comparison covers every byte.
QByteArray bytesOf(const Message &m)
{
    return QByteArray(m.buffer(), m.length());
}

// Frame of Message 0x1234 "csifSBA" (-2, 0x1234, -5, 1.5, "hi", {1,2}, {7,-1}),
// assembled by hand from the documented layout.
const unsigned char GoldenAllLetters[] = {
    0x2E, 0x00, 0x34, 0x12, 0x00, 0x00, 0x63, 0x73, 0x69, 0x66, 0x53, 0x42, 0x41, 0x00, 0xFE, 0x34,
    0x12, 0xFB, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0xC0, 0x3F, 0x02, 0x00, 0x68, 0x69, 0x00, 0x02, 0x00,
    0x01, 0x02, 0x02, 0x00, 0x07, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0x07, 0xF8};

} // namespace

// Walks the golden frame by hand. Its first two bytes give its own length low byte first, 0x2E =
// 46, and the format text starts at byte 6. "hi" is stored as count 2, two characters and a zero
// that the count leaves out. The 44 bytes before the check byte add up to 3591, which is 14 * 256
// + 7, so the check byte is 0x07 and the last byte is its complement, 0xF8.
TEST(Message, BuildsTheDocumentedBytes)
{
    Message m;
    const char blob[] = {1, 2};
    // Eight values fill seven letters, because "B" takes a length and a pointer here while "A"
    // takes a single list.
    ASSERT_TRUE(m.construct(0x1234, "csifSBA", -2, 0x1234, -5, 1.5, "hi", 2, blob, QList<qint32>{7, -1}))
        << m.errorString();
    EXPECT_EQ(bytesOf(m),
              QByteArray(reinterpret_cast<const char *>(GoldenAllLetters), sizeof GoldenAllLetters));
}

// Reads the same hand-made bytes without building them first, so a mistake shared by builder and
// parser cannot cancel itself out as it could in a round trip.
TEST(Message, ParsesTheDocumentedBytes)
{
    Message m;
    ASSERT_TRUE(m.construct(GoldenAllLetters, int(sizeof GoldenAllLetters))) << m.errorString();
    EXPECT_EQ(m.command(), 0x1234);
    EXPECT_STREQ(m.formatString(), "csifSBA");
    ASSERT_EQ(m.parameterCount(), 7);
    EXPECT_EQ(m.parameterAsInt8(0), -2);
    EXPECT_EQ(m.parameterAsInt16(1), 0x1234);
    EXPECT_EQ(m.parameterAsInt32(2), -5);
    EXPECT_EQ(m.parameterAsFloat(3), 1.5f);
    EXPECT_STREQ(m.parameterAsString(4), "hi");
    // The counts start at -1, a value no block can have, so the checks prove that the accessor
    // wrote them.
    int n = -1;
    const char *blob = m.parameterAsBLOB(5, &n);
    ASSERT_EQ(n, 2);
    EXPECT_EQ(blob[0], 1);
    EXPECT_EQ(blob[1], 2);
    int count = -1;
    const qint32 *values = m.parameterAsInt32Array(6, &count);
    ASSERT_EQ(count, 2);
    EXPECT_EQ(values[0], 7);
    EXPECT_EQ(values[1], -1);
    EXPECT_EQ(m.parameterType(6), 6); // the int32-array type the desktop tests for
}

// One round trip per letter, with the edge values of each.
struct LetterCase {
    // Becomes the last part of the test's name. GoogleTest wants such names to be unique within
    // the suite and made of letters, digits and underscores.
    const char *name;
    const char *format;
    Message::Argument value;
    Message::Argument extra; // second value of "B" and "A" given as length and pointer
    int type;
    // Expected parameterSize: the bytes of the value alone, without the count or a text's
    // terminator. "pcVersion 1.2" gives 13 and five array elements give 20.
    int size;
};

class MessageLetterRoundTrip : public ::testing::TestWithParam<LetterCase>
{
};

// Zero bytes at the start and in the middle show that a block is carried by its length and not cut
// at the first zero.
const char BlobBytes[] = {0, 1, char(0xFF), 0, 7};
const qint32 ArrayValues[] = {0, 1, -1, INT32_MIN, INT32_MAX};

// Builds a one-letter frame, parses it into a second Message and compares frame bytes, type, size
// and value. The value is read through an accessor chosen by the expected type, and each branch
// must leave ok true for the final check.
TEST_P(MessageLetterRoundTrip, ValueSurvivesBuildAndParse)
{
    const LetterCase &c = GetParam();
    Message built;
    const Message::Argument args[] = {c.value, c.extra};
    // The array has two slots in every case, but the second is passed on only when it holds a
    // value. An Unsupported second argument handed over as well would count as one value too many
    // for the letter.
    const int argc = c.extra.kind == Message::Argument::Unsupported ? 1 : 2;
    ASSERT_TRUE(built.constructFromArguments(77, c.format, args, argc)) << built.errorString();

    Message parsed;
    ASSERT_TRUE(parsed.construct(built.buffer(), built.length())) << parsed.errorString();
    EXPECT_EQ(bytesOf(parsed), bytesOf(built));
    EXPECT_EQ(parsed.command(), 77);
    EXPECT_STREQ(parsed.formatString(), c.format);
    ASSERT_EQ(parsed.parameterCount(), 1);
    EXPECT_EQ(parsed.parameterType(0), c.type);
    EXPECT_EQ(parsed.parameterSize(0), c.size);

    bool ok = false;
    // The integer cases compare after narrowing to the stored width, because "c" and "i" also take
    // unsigned values. 255 given to "c" is stored as 0xFF and reads back as -1, just as UINT32_MAX
    // does for "i".
    switch (c.type) {
    case Message::TypeInt8:
        EXPECT_EQ(parsed.parameterAsInt32(0, &ok), qint32(qint8(c.value.integer)));
        break;
    case Message::TypeInt16:
        EXPECT_EQ(parsed.parameterAsInt32(0, &ok), qint32(qint16(c.value.integer)));
        break;
    case Message::TypeInt32:
        EXPECT_EQ(parsed.parameterAsInt32(0, &ok), qint32(c.value.integer));
        break;
    case Message::TypeFloat:
        EXPECT_EQ(parsed.parameterAsFloat(0, &ok), float(c.value.real));
        break;
    case Message::TypeString:
        EXPECT_STREQ(parsed.parameterAsString(0, &ok), static_cast<const char *>(c.value.pointer));
        break;
    // For "B" and "A" the first value is the count and the second the data. The pointer must be
    // non-null even when the count is 0, since ok is taken from it.
    case Message::TypeBlob: {
        int n = -1;
        const char *p = parsed.parameterAsBLOB(0, &n);
        ok = p != nullptr;
        ASSERT_EQ(n, int(c.value.integer));
        EXPECT_EQ(0, std::memcmp(p, c.extra.pointer, size_t(n)));
        break;
    }
    case Message::TypeInt32Array: {
        int n = -1;
        const qint32 *p = parsed.parameterAsInt32Array(0, &n);
        ok = p != nullptr;
        ASSERT_EQ(n, int(c.value.integer));
        for (int i = 0; i < n; ++i)
            EXPECT_EQ(p[i], static_cast<const qint32 *>(c.extra.pointer)[i]);
        break;
    }
    }
    EXPECT_TRUE(ok);
}

// The table casts its integers to qint64 because a plain int converts equally well to qint64 and
// to double, which would make the call to arg ambiguous.
Message::Argument arg(qint64 v)
{
    return Message::Argument::from(v);
}
Message::Argument arg(double v)
{
    return Message::Argument::from(v);
}
Message::Argument arg(const char *v)
{
    return Message::Argument::from(v);
}
Message::Argument argArray(const qint32 *v)
{
    return Message::Argument::from(v);
}
// Fills the second slot for letters that take one value. The test body recognises it by its
// Unsupported kind.
Message::Argument none()
{
    return Message::Argument();
}

// Each letter gets its extreme or empty values. The Latin-1 text is written as two adjacent
// literals because "\xB0C" would be read as one hexadecimal escape that swallows the C. The empty
// block and array still pass a real pointer with a count of 0.
INSTANTIATE_TEST_SUITE_P(
    EveryLetter, MessageLetterRoundTrip,
    ::testing::Values(
        LetterCase{"int8_min", "c", arg(qint64(-128)), none(), Message::TypeInt8, 1},
        LetterCase{"int8_unsigned_max", "c", arg(qint64(255)), none(), Message::TypeInt8, 1},
        LetterCase{"int16_min", "s", arg(qint64(-32768)), none(), Message::TypeInt16, 2},
        LetterCase{"int16_max", "s", arg(qint64(32767)), none(), Message::TypeInt16, 2},
        LetterCase{"int32_min", "i", arg(qint64(INT32_MIN)), none(), Message::TypeInt32, 4},
        LetterCase{"int32_unsigned_max", "i", arg(qint64(UINT32_MAX)), none(), Message::TypeInt32, 4},
        LetterCase{"float", "f", arg(-3.25), none(), Message::TypeFloat, 4},
        LetterCase{"float_tiny", "f", arg(1e-30), none(), Message::TypeFloat, 4},
        LetterCase{"text", "S", arg("pcVersion 1.2"), none(), Message::TypeString, 13},
        LetterCase{"text_latin1", "S",
                   arg("\xB0"
                       "C"),
                   none(), Message::TypeString, 2},
        LetterCase{"text_empty", "S", arg(""), none(), Message::TypeString, 0},
        LetterCase{"blob", "B", arg(qint64(5)), arg(BlobBytes), Message::TypeBlob, 5},
        LetterCase{"blob_empty", "B", arg(qint64(0)), arg(BlobBytes), Message::TypeBlob, 0},
        LetterCase{"array", "A", arg(qint64(5)), argArray(ArrayValues), Message::TypeInt32Array, 20},
        LetterCase{"array_empty", "A", arg(qint64(0)), argArray(ArrayValues), Message::TypeInt32Array, 0}),
    [](const ::testing::TestParamInfo<LetterCase> &info) { return std::string(info.param.name); });

// With no letters and no fields the frame shrinks to its fixed 9 bytes, which is the smallest one
// the parser takes.
TEST(Message, CommandAloneWithEmptyFormat)
{
    Message m;
    ASSERT_TRUE(m.construct(0x1003, ""));
    EXPECT_EQ(m.length(), Message::MinFrameLength);
    EXPECT_STREQ(m.formatString(), "");
    EXPECT_EQ(m.parameterCount(), 0);
    Message back;
    ASSERT_TRUE(back.construct(m.frame()));
    EXPECT_EQ(back.command(), 0x1003);
}

// Texts, blocks and arrays can be given as containers, as standard strings or as pointer and count
// structures. Each of these fills its letter alone, unlike the separate length and pointer.
TEST(Message, AcceptsEveryValueSpelling)
{
    // The length 3 is spelled out because the zero in the middle would otherwise end the data
    // after one byte.
    const QByteArray bytes("\x01\x00\x02", 3);
    const std::vector<qint32> ints{4, 5};
    const std::string text("std text");
    Message m;
    ASSERT_TRUE(m.construct(5, "SSBBBAA", QByteArray("qt text"), text, bytes,
                            Message::Blob{bytes.constData(), 2}, std::string("\x00z", 2), ints,
                            Message::Int32Array{ints.data(), 1}))
        << m.errorString();
    EXPECT_STREQ(m.parameterAsString(0), "qt text");
    EXPECT_STREQ(m.parameterAsString(1), "std text");
    EXPECT_EQ(m.parameterAsByteArray(2), bytes);
    EXPECT_EQ(m.parameterAsByteArray(3), bytes.left(2));
    EXPECT_EQ(m.parameterAsByteArray(4), QByteArray("\x00z", 2));
    // The vector's two elements make 8 bytes, while the Int32Array over the same data names only
    // one element and so makes 4.
    EXPECT_EQ(m.parameterSize(5), 8);
    EXPECT_EQ(m.parameterSize(6), 4);
}

// Nests three frames, handing the inner one over as a Message and the middle one as length and
// pointer, then unwraps them in the opposite order. Each inner frame has zero bytes of its own and
// must come out with its own length and checksum intact.
TEST(Message, CarriesAMessageInABlock)
{
    Message inner;
    ASSERT_TRUE(inner.construct(0x1410, "Sii", "/root/data/job/a.gdf", 0, 4096));
    Message middle;
    ASSERT_TRUE(middle.construct(11, "iB", 7, inner));
    Message outer;
    ASSERT_TRUE(outer.construct(12, "B", middle.length(), middle.buffer()));

    Message parsedOuter;
    ASSERT_TRUE(parsedOuter.construct(outer.buffer(), outer.length()));
    int n = 0;
    // The pointer is used while parsedOuter is still alive and unchanged. The same holds for
    // parsedMiddle below, where p and n are overwritten for the next level.
    const char *p = parsedOuter.parameterAsBLOB(0, &n);
    Message parsedMiddle;
    ASSERT_TRUE(parsedMiddle.construct(p, n));
    EXPECT_EQ(parsedMiddle.parameterAsInt32(0), 7);
    p = parsedMiddle.parameterAsBLOB(1, &n);
    Message parsedInner;
    ASSERT_TRUE(parsedInner.construct(p, n));
    EXPECT_EQ(parsedInner.command(), 0x1410);
    EXPECT_STREQ(parsedInner.parameterAsString(0), "/root/data/job/a.gdf");
    EXPECT_EQ(parsedInner.parameterAsInt32(2), 4096);
}

// Frames that must be refused, each a small change to a well-formed one.
struct MalformedCase {
    const char *name;
    QByteArray bytes;
    int length; // bytes handed to construct
};

// A separate marker is needed because the table also passes a real negative length, -5, which has
// to reach construct as it is.
constexpr int All = INT_MIN; // hand over every byte of the case

class MessageRefusesMalformed : public ::testing::TestWithParam<MalformedCase>
{
};

// The message is valid and tagged before the bad bytes arrive, so the checks show that a failed
// parse discards the old contents instead of keeping them or leaving a mixture.
TEST_P(MessageRefusesMalformed, LeavesTheMessageEmpty)
{
    const MalformedCase &c = GetParam();
    Message m;
    ASSERT_TRUE(m.construct(1, "i", 1));
    m.setTag(9);
    EXPECT_FALSE(m.construct(c.bytes.constData(), c.length == All ? int(c.bytes.size()) : c.length));
    EXPECT_STRNE(m.errorString(), "");
    EXPECT_FALSE(m.isValid());
    EXPECT_EQ(m.length(), 0);
    EXPECT_EQ(m.buffer(), nullptr);
    EXPECT_EQ(m.parameterCount(), 0);
    EXPECT_STREQ(m.formatString(), "");
    EXPECT_EQ(m.tag(), Message::NoTag);
}

// Seals whatever fields it is given, so a frame with wrong fields still has a correct length and
// checksum and is refused for its fields.
QByteArray good(const char *format, const QByteArray &fields)
{
    return seal(head(1, format) + fields);
}

// Takes the frame by value, so the shared WellFormedI stays as it was. With fixChecksum false the
// old check bytes remain, which is what the three checksum cases rely on.
QByteArray withByte(QByteArray frame, int at, char value, bool fixChecksum = true)
{
    frame[at] = value;
    return fixChecksum ? reseal(frame) : frame;
}

// Writes the declared length low byte first and reseals, leaving the wrong length as the only
// fault. Without the reseal the checksum would fail as well and could hide a missing length check.
QByteArray withLength(QByteArray frame, int length)
{
    frame[0] = char(length & 0xFF);
    frame[1] = char(length >> 8);
    return reseal(frame);
}

QByteArray fields(std::initializer_list<int> bytes)
{
    QByteArray b;
    for (int v : bytes)
        b.append(char(v));
    return b;
}

// This frame has 14 bytes: the fixed 9, one letter and a 4-byte integer. The check byte is
// therefore at index 12 and its complement at index 13, which the table reaches as size - 2 and
// size - 1.
const QByteArray WellFormedI = good("i", fields({1, 0, 0, 0}));

// The cases go from the frame's length through its checksum and format to the single fields.
// "text_runs_past_frame" claims 9 characters and brings 2, "text_without_terminator" has 'c' where
// the zero belongs, and "array_count_huge" claims 65535 elements, or 262140 bytes, with no data at
// all.
INSTANTIATE_TEST_SUITE_P(
    Table, MessageRefusesMalformed,
    ::testing::Values(
        MalformedCase{"empty", QByteArray(), All}, MalformedCase{"null_length_zero", QByteArray(), 0},
        MalformedCase{"shorter_than_smallest_frame", seal(QByteArray("\0\0\0", 3)), All},
        MalformedCase{"negative_length", WellFormedI, -5},
        MalformedCase{"declared_longer_than_given", withLength(WellFormedI, int(WellFormedI.size()) + 1),
                      All},
        MalformedCase{"declared_shorter_than_given", withLength(WellFormedI, int(WellFormedI.size()) - 1),
                      All},
        MalformedCase{"given_fewer_than_frame", WellFormedI, int(WellFormedI.size()) - 1},
        MalformedCase{"bad_check_byte", withByte(WellFormedI, int(WellFormedI.size()) - 2, 0, false), All},
        MalformedCase{"bad_complement", withByte(WellFormedI, int(WellFormedI.size()) - 1, 0, false), All},
        MalformedCase{"body_byte_flipped", withByte(WellFormedI, 3, 0x55, false), All},
        MalformedCase{"unknown_letter", good("x", QByteArray()), All},
        MalformedCase{"unknown_letter_after_good_ones", good("iq", fields({1, 0, 0, 0})), All},
        MalformedCase{"format_not_terminated", seal(fields({1, 0, 0, 0, 'c', 'c'})), All},
        MalformedCase{"int8_missing", good("c", QByteArray()), All},
        MalformedCase{"int16_truncated", good("s", fields({1})), All},
        MalformedCase{"int32_truncated", good("i", fields({1, 2, 3})), All},
        MalformedCase{"float_truncated", good("f", fields({0, 0})), All},
        MalformedCase{"text_count_truncated", good("S", fields({3})), All},
        MalformedCase{"text_runs_past_frame", good("S", fields({9, 0, 'a', 'b', 0})), All},
        MalformedCase{"text_without_terminator", good("S", fields({2, 0, 'a', 'b', 'c'})), All},
        MalformedCase{"text_with_zero_inside", good("S", fields({2, 0, 'a', 0, 0})), All},
        MalformedCase{"blob_runs_past_frame", good("B", fields({3, 0, 1, 2})), All},
        MalformedCase{"blob_count_huge", good("B", fields({0xFF, 0xFF, 1})), All},
        MalformedCase{"array_runs_past_frame", good("A", fields({2, 0, 1, 0, 0, 0, 2, 0, 0})), All},
        MalformedCase{"array_count_huge", good("A", fields({0xFF, 0xFF})), All},
        MalformedCase{"bytes_left_after_fields", good("c", fields({1, 2})), All},
        MalformedCase{"fields_without_letters", good("", fields({1})), All}),
    [](const ::testing::TestParamInfo<MalformedCase> &info) { return std::string(info.param.name); });

TEST(Message, RefusesMoreThanAFrameOfBytes)
{
    QByteArray big(Message::MaxFrameLength + 1, 'x');
    Message m;
    EXPECT_FALSE(m.construct(big.constData(), int(big.size())));
}

// The 65,535-byte limit, at the boundary, for every variable-size letter.
TEST(Message, BuildsAFrameOfExactlyTheLimit)
{
    // "B": 9 bytes of frame without fields, 1 letter, 2 count bytes.
    const int blobRoom = Message::MaxFrameLength - Message::MinFrameLength - 1 - 2;
    // The room for a block is 65535 - 9 - 1 - 2 = 65523 bytes.
    QByteArray payload(blobRoom, 'b');
    Message m;
    ASSERT_TRUE(m.construct(3, "B", payload)) << m.errorString();
    EXPECT_EQ(m.length(), Message::MaxFrameLength);
    Message parsed;
    ASSERT_TRUE(parsed.construct(m.buffer(), m.length())) << parsed.errorString();
    EXPECT_EQ(parsed.parameterAsByteArray(0), payload);

    // A text also stores its terminator, so it gets one character less than a block: 65522
    // characters and the zero fill the same 65523 bytes.
    QByteArray text(blobRoom - 1, 't');
    ASSERT_TRUE(m.construct(3, "S", text.constData())) << m.errorString();
    EXPECT_EQ(m.length(), Message::MaxFrameLength);

    // "A" fits 4-byte steps: the largest array leaves 3 bytes unused.
    std::vector<qint32> ints(size_t(blobRoom / 4), 0x01020304);
    // 65523 / 4 gives 16380 elements, or 65520 bytes, so the frame ends at 65532. One more element
    // would need 65536.
    ASSERT_TRUE(m.construct(3, "A", ints)) << m.errorString();
    EXPECT_EQ(m.length(), Message::MaxFrameLength - blobRoom % 4);
}

struct OversizeCase {
    const char *name;
    const char *format;
    // Added to the byte count for "B" and "S" but to the element count for "A".
    int extra; // bytes over the limit
};

class MessageRefusesOversize : public ::testing::TestWithParam<OversizeCase>
{
};

// Starts from a valid message so that a refused build is seen to clear it. The exact error text is
// checked to make sure that size is the reason for the refusal.
TEST_P(MessageRefusesOversize, ReportsFailureInsteadOfTruncating)
{
    const OversizeCase &c = GetParam();
    const int room = Message::MaxFrameLength - Message::MinFrameLength - 1 - 2;
    Message m;
    ASSERT_TRUE(m.construct(1, "c", 1));
    bool built = false;
    // With extra = 1 each letter comes to a frame of 65536 bytes, one over the limit: 65524 block
    // bytes, 65523 characters plus terminator, or 16381 elements of 4 bytes.
    const QByteArray bytes(room + c.extra, 'z');
    const std::vector<qint32> ints(size_t(room / 4 + c.extra), 0);
    switch (c.format[0]) {
    case 'B':
        built = m.construct(1, "B", bytes);
        break;
    case 'S':
        built = m.construct(1, "S", bytes.left(room - 1 + c.extra).constData());
        break;
    case 'A':
        built = m.construct(1, "A", ints);
        break;
    }
    EXPECT_FALSE(built);
    EXPECT_FALSE(m.isValid());
    EXPECT_EQ(m.length(), 0);
    EXPECT_STREQ(m.errorString(), "message too long");
}

INSTANTIATE_TEST_SUITE_P(
    Limit, MessageRefusesOversize,
    ::testing::Values(OversizeCase{"blob_one_over", "B", 1}, OversizeCase{"blob_far_over", "B", 1 << 20},
                      OversizeCase{"text_one_over", "S", 1}, OversizeCase{"array_one_over", "A", 1}),
    [](const ::testing::TestParamInfo<OversizeCase> &info) { return std::string(info.param.name); });

TEST(Message, RefusesALimitFrameOncePartsAreSummed)
{
    // Each block fits alone; together they pass the limit.
    QByteArray half(40000, 'h');
    // Two blocks of 40000 bytes make 80000 bytes of data, so a limit applied to each field
    // separately would let them through.
    Message m;
    EXPECT_FALSE(m.construct(1, "BB", half, half));
    EXPECT_STREQ(m.errorString(), "message too long");
}

// Building refusals: wrong, missing or surplus values.
struct BuildCase {
    const char *name;
    // A plain function pointer is enough because the lambdas in the table capture nothing. Each
    // makes one construct call on the message it is given and returns the result.
    bool (*build)(Message &);
};

class MessageRefusesBadValues : public ::testing::TestWithParam<BuildCase>
{
};

// The message is new here, so this checks that a refused build leaves nothing half built behind
// and gives a reason.
TEST_P(MessageRefusesBadValues, ReturnsFalseAndStaysEmpty)
{
    Message m;
    EXPECT_FALSE(GetParam().build(m));
    EXPECT_FALSE(m.isValid());
    EXPECT_STRNE(m.errorString(), "");
}

const qint32 SomeInts[] = {1, 2};

// Values are not converted between kinds: "1" is no integer, and neither is 1.0. The range cases
// sit just outside what the round trips accept, as "c" takes -128 to 255 and refuses -129 and 256.
// A text with a zero inside is refused because parameterAsString hands out a zero-terminated
// string, which would end after the "a".
INSTANTIATE_TEST_SUITE_P(
    Table, MessageRefusesBadValues,
    ::testing::Values(
        BuildCase{"unknown_letter", [](Message &m) { return m.construct(1, "ix", 1, 2); }},
        BuildCase{"null_format",
                  [](Message &m) { return m.construct(1, static_cast<const char *>(nullptr)); }},
        BuildCase{"missing_value", [](Message &m) { return m.construct(1, "ii", 1); }},
        BuildCase{"value_left_over", [](Message &m) { return m.construct(1, "i", 1, 2); }},
        BuildCase{"text_for_int", [](Message &m) { return m.construct(1, "i", "1"); }},
        BuildCase{"real_for_int", [](Message &m) { return m.construct(1, "i", 1.0); }},
        BuildCase{"int_for_text", [](Message &m) { return m.construct(1, "S", 1); }},
        BuildCase{"int8_too_big", [](Message &m) { return m.construct(1, "c", 256); }},
        BuildCase{"int8_too_small", [](Message &m) { return m.construct(1, "c", -129); }},
        BuildCase{"int16_too_big", [](Message &m) { return m.construct(1, "s", 65536); }},
        BuildCase{"int32_too_big", [](Message &m) { return m.construct(1, "i", qint64(1) << 32); }},
        BuildCase{"blob_negative_length", [](Message &m) { return m.construct(1, "B", -1, "x"); }},
        BuildCase{"blob_null_with_length", [](Message &m) { return m.construct(1, "B", 3, nullptr); }},
        BuildCase{"blob_missing_pointer", [](Message &m) { return m.construct(1, "B", 3); }},
        BuildCase{"array_of_wrong_pointer", [](Message &m) { return m.construct(1, "A", 1, "abcd"); }},
        BuildCase{"array_negative_count", [](Message &m) { return m.construct(1, "A", -1, SomeInts); }},
        BuildCase{"text_with_zero_inside",
                  [](Message &m) { return m.construct(1, "S", QByteArray("a\0b", 3)); }}),
    [](const ::testing::TestParamInfo<BuildCase> &info) { return std::string(info.param.name); });

// A wrong index or type gives a neutral result instead of an error: 0, an empty string or a null
// pointer, with ok false or the count set to 0. The message has three parameters, so index 3 is
// the first one past the end.
TEST(Message, AccessorsOnWrongIndexOrTypeAreSafe)
{
    Message m;
    ASSERT_TRUE(m.construct(1, "iSB", 300, "t", 1, "b"));
    bool ok = true;
    EXPECT_EQ(m.parameterAsInt32(3, &ok), 0);
    EXPECT_FALSE(ok);
    EXPECT_EQ(m.parameterAsInt32(-1, &ok), 0);
    EXPECT_FALSE(ok);
    EXPECT_EQ(m.parameterAsInt32(1, &ok), 0); // a text is not a number
    EXPECT_FALSE(ok);
    EXPECT_EQ(m.parameterAsFloat(2, &ok), 0.0f);
    EXPECT_FALSE(ok);
    EXPECT_STREQ(m.parameterAsString(0, &ok), "");
    EXPECT_FALSE(ok);
    EXPECT_STREQ(m.parameterAsString(9, &ok), "");
    EXPECT_FALSE(ok);
    int n = 5;
    EXPECT_EQ(m.parameterAsBLOB(0, &n), nullptr);
    EXPECT_EQ(n, 0);
    // Set again so that the 0 checked below must come from this call and not from the one before.
    n = 5;
    EXPECT_EQ(m.parameterAsInt32Array(2, &n), nullptr);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(m.parameterType(3), Message::TypeInvalid);
    EXPECT_EQ(m.parameterSize(3), 0);

    // A narrower read of a wider integer says when the value does not fit.
    EXPECT_EQ(m.parameterAsInt16(0, &ok), 300);
    EXPECT_TRUE(ok);
    // 300 does not fit into 8 bits, so only ok is checked and the returned value is left open.
    m.parameterAsInt8(0, &ok);
    EXPECT_FALSE(ok);

    const Message empty;
    EXPECT_EQ(empty.parameterAsInt32(0, &ok), 0);
    EXPECT_FALSE(ok);
    EXPECT_STREQ(empty.formatString(), "");
}

TEST(Message, WiderReadsOfNarrowIntegersKeepTheSign)
{
    Message m;
    ASSERT_TRUE(m.construct(1, "cs", 200, -2));
    EXPECT_EQ(m.parameterAsInt32(0), -56); // stored as the byte 0xC8
    EXPECT_EQ(quint8(m.parameterAsInt8(0)), 200);
    EXPECT_EQ(m.parameterAsInt32(1), -2);
    // An integer may be read as a float, unlike the block in the test above, for which the same
    // accessor reports failure.
    EXPECT_EQ(m.parameterAsFloat(1), -2.0f);
}

// The tag belongs to the object and is not part of the frame. Copying the object keeps it, parsing
// the frame elsewhere yields NoTag, and a successful construct resets it, so a caller has to set
// the tag after building.
TEST(Message, TagTravelsWithCopiesButNotWithBytes)
{
    Message m;
    EXPECT_EQ(m.tag(), Message::NoTag);
    ASSERT_TRUE(m.construct(0x1400, "S", "/root/data"));
    m.setTag(7);
    const Message copy = m;
    EXPECT_EQ(copy.tag(), 7);
    Message parsed;
    ASSERT_TRUE(parsed.construct(m.buffer(), m.length()));
    EXPECT_EQ(parsed.tag(), Message::NoTag);
    m.setTag(7);
    ASSERT_TRUE(m.construct(1, ""));
    EXPECT_EQ(m.tag(), Message::NoTag);
}

TEST(Message, OneObjectServesMessageAfterMessage)
{
    Message m;
    ASSERT_TRUE(m.construct(1, "A", QList<qint32>{1, 2, 3}));
    // This pointer is checked before the next construct and not used afterwards, since the rebuild
    // replaces the contents it refers to.
    const qint32 *first = m.parameterAsInt32Array(0);
    ASSERT_NE(first, nullptr);
    // The text moves the array: its values start at byte 15 of this frame, after 6 bytes, "SA"
    // with its zero, 4 bytes of text and the 2-byte count. They must still be readable as qint32
    // although 15 is no multiple of 4.
    ASSERT_TRUE(m.construct(2, "SA", "x", QList<qint32>{9}));
    int n = 0;
    const qint32 *second = m.parameterAsInt32Array(1, &n);
    ASSERT_EQ(n, 1);
    EXPECT_EQ(second[0], 9);
    EXPECT_EQ(m.command(), 2);
    EXPECT_EQ(m.parameterCount(), 2);
}

// All sources of the new frame lie in the message being rebuilt: its text, its array and its whole
// old frame as the block. This holds only if construct finishes reading its arguments before it
// replaces the old contents.
TEST(Message, MayBeRebuiltFromItsOwnParameters)
{
    Message m;
    ASSERT_TRUE(m.construct(1, "SA", "keep me", QList<qint32>{4, 5}));
    int n = 0;
    const qint32 *values = m.parameterAsInt32Array(1, &n);
    ASSERT_TRUE(m.construct(2, "SAB", m.parameterAsString(0), n, values, m)) << m.errorString();
    EXPECT_STREQ(m.parameterAsString(0), "keep me");
    EXPECT_EQ(m.parameterAsInt32Array(1)[1], 5);
    // The block holds the frame as it was before the rebuild, so its command is 1 and not 2.
    Message inner;
    ASSERT_TRUE(inner.construct(m.parameterAsByteArray(2)));
    EXPECT_EQ(inner.command(), 1);
    // Parsing has the same duty when it is handed the object's own buffer.
    ASSERT_TRUE(m.construct(m.buffer(), m.length())) << m.errorString();
    EXPECT_EQ(m.command(), 2);
    EXPECT_STREQ(m.parameterAsString(0), "keep me");
}

// Rebuilding the original with a longer text must not show through in the copy. After the move
// only the new object is read.
TEST(Message, CopiesOwnTheirBytes)
{
    Message m;
    ASSERT_TRUE(m.construct(1, "SA", "abc", QList<qint32>{5}));
    Message copy(m);
    ASSERT_TRUE(m.construct(2, "S", "zzzzzz"));
    EXPECT_STREQ(copy.parameterAsString(0), "abc");
    EXPECT_EQ(copy.parameterAsInt32Array(1)[0], 5);
    Message moved(std::move(copy));
    EXPECT_STREQ(moved.parameterAsString(0), "abc");
}

// Every frame in the golden folder parses and rebuilds byte for byte. The same files seed
// the parser fuzzer.
TEST(Message, GoldenFramesParseAndRebuildExactly)
{
    const QDir dir(QStringLiteral(MESSAGE_GOLDEN_DIR));
    const QStringList files = dir.entryList({QStringLiteral("*.frame")}, QDir::Files, QDir::Name);
    // Without a minimum, an empty or misplaced folder would skip the loop and the test would pass
    // having checked nothing.
    ASSERT_GE(files.size(), 4);
    for (const QString &name : files) {
        QFile file(dir.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << name.toStdString();
        const QByteArray bytes = file.readAll();
        Message m;
        ASSERT_TRUE(m.construct(bytes)) << name.toStdString() << ": " << m.errorString();

        // Goes through separate values instead of copying the frame, so a field that is lost or
        // changed by parsing shows up as a difference from the file. m stays alive and unchanged
        // until the rebuild is done.
        const std::vector<Message::Argument> args = messagerebuild::argumentsOf(m);
        Message rebuilt;
        ASSERT_TRUE(
            rebuilt.constructFromArguments(m.command(), m.formatString(), args.data(), int(args.size())))
            << name.toStdString();
        EXPECT_EQ(rebuilt.frame(), bytes) << name.toStdString();
    }
}

// The word-at-a-time sum agrees with a plain byte sum at every length and start offset,
// also past the point where its lanes are cut back and with every byte at 0xFF.
TEST(Message, ChecksumMatchesAByteSum)
{
    // The longest read starts at offset 7 and covers 65535 bytes, ending at 65542, well inside the
    // buffer.
    std::vector<unsigned char> bytes(70000);
    // The fixed seed gives the same bytes on every run. The unsigned product wraps around by
    // design, and bits 16 to 23 are taken because the lowest bits of such a generator repeat after
    // short periods.
    quint32 seed = 12345;
    for (unsigned char &b : bytes) {
        seed = seed * 1103515245u + 12345u;
        b = static_cast<unsigned char>(seed >> 16);
    }
    const auto byteSum = [](const unsigned char *p, int n) {
        // Even 65535 bytes of 0xFF add up to only 16711425, so the 32-bit sum cannot overflow.
        quint32 sum = 0;
        for (int i = 0; i < n; ++i)
            sum += p[i];
        return quint8(sum & 0xFF);
    };
    for (int start = 0; start < 8; ++start) {
        // The lengths lie on and around multiples of 8 and 1024, where whole words give way to
        // single leftover bytes. 1031, for example, is 1024 plus 7.
        for (int length : {0, 1, 7, 8, 9, 15, 16, 17, 1023, 1024, 1025, 1031, 2048, 60000, 65535}) {
            EXPECT_EQ(Message::checksum(bytes.data() + start, length), byteSum(bytes.data() + start, length))
                << "start " << start << " length " << length;
        }
    }
    // Bytes of 0xFF give the largest possible sums. Each counts as -1 modulo 256, so 1024 of them
    // give 0, 1032 give 248 and 65535 give 1.
    const std::vector<unsigned char> ones(65535, 0xFF);
    for (int length : {1024, 1032, 2056, 65535})
        EXPECT_EQ(Message::checksum(ones.data(), length), byteSum(ones.data(), length)) << length;
}

// A null format counts as the empty one here, so it matches an empty message but not "csS". A
// prefix longer than the format never matches.
TEST(Message, FormatIsExactAndFormatBeginsTakesAPrefix)
{
    Message m;
    ASSERT_TRUE(m.construct(0x2000, "csS", 1, 2, "x"));
    EXPECT_TRUE(m.formatIs("csS"));
    EXPECT_FALSE(m.formatIs("cs"));
    EXPECT_FALSE(m.formatIs("csSS"));
    EXPECT_FALSE(m.formatIs(nullptr));
    EXPECT_TRUE(m.formatBegins("cs"));
    EXPECT_TRUE(m.formatBegins(""));
    EXPECT_FALSE(m.formatBegins("csSi"));
    const Message empty;
    EXPECT_TRUE(empty.formatIs(""));
    EXPECT_TRUE(empty.formatIs(nullptr));
    EXPECT_FALSE(empty.formatBegins("c"));
}
