// The Mnemonic value class: typed stores, the raw value word, texts and the "m" element.
#include "Mnemonic.h"

#include <gtest/gtest.h>

#include <QXmlStreamReader>

#include <cmath>
#include <cstring>
#include <memory>
#include <ostream>

namespace
{

// Which overload of setValue a case calls.
enum class Store { Float, Int, Text };

struct StoreCase {
    Mnemonic::Type type;
    Store store;
    // True only where the overload matches the type; otherwise the mnemonic must keep its initial
    // zero or empty value.
    bool stored;
};

void PrintTo(const StoreCase &c, std::ostream *out)
{
    // Must follow the order of the Store enumerators, whose values index it.
    static const char *const stores[] = {"float", "int", "text"};
    *out << Mnemonic::typeText(c.type).toStdString() << "<-" << stores[int(c.store)];
}

class MnemonicStore : public ::testing::TestWithParam<StoreCase>
{
};

TEST_P(MnemonicStore, StoresOnlyValuesOfItsOwnType)
{
    const StoreCase c = GetParam();
    Mnemonic mnemonic(QStringLiteral("X"), c.type);
    switch (c.store) {
    case Store::Float:
        mnemonic.setValue(2.5f);
        // The expected value after a refused store is the initial one, because setValue neither
        // converts the argument nor switches the type.
        EXPECT_EQ(mnemonic.floatValue(), c.stored ? 2.5f : 0.0f);
        break;
    case Store::Int:
        mnemonic.setValue(-7);
        EXPECT_EQ(mnemonic.intValue(), c.stored ? -7 : 0);
        break;
    case Store::Text:
        mnemonic.setValue(QStringLiteral("abc"), 12);
        // A text store sets string and width together. When it is refused, both must stay
        // untouched, so an Int mnemonic does not end up with 12 as its value.
        EXPECT_EQ(mnemonic.stringValue(), c.stored ? QStringLiteral("abc") : QString());
        EXPECT_EQ(mnemonic.stringWidth(), c.stored ? 12 : 0);
        break;
    }
    // Holds for refused stores too: a mismatch never turns the mnemonic into the type of the
    // argument.
    EXPECT_EQ(mnemonic.type(), c.type);
}

INSTANTIATE_TEST_SUITE_P(MnemonicTypes, MnemonicStore,
                         ::testing::Values(StoreCase{Mnemonic::Float, Store::Float, true},
                                           StoreCase{Mnemonic::Float, Store::Int, false},
                                           StoreCase{Mnemonic::Float, Store::Text, false},
                                           StoreCase{Mnemonic::Int, Store::Float, false},
                                           StoreCase{Mnemonic::Int, Store::Int, true},
                                           StoreCase{Mnemonic::Int, Store::Text, false},
                                           StoreCase{Mnemonic::Text, Store::Float, false},
                                           StoreCase{Mnemonic::Text, Store::Int, false},
                                           StoreCase{Mnemonic::Text, Store::Text, true}));

TEST(MnemonicTest, NewMnemonicIsSystemOwnedAndEmpty)
{
    const Mnemonic mnemonic(QStringLiteral("G1P"), Mnemonic::Float);
    EXPECT_EQ(mnemonic.name(), QStringLiteral("G1P"));
    EXPECT_EQ(mnemonic.owner(), Mnemonic::System);
    // The integer read returns the raw word, so zero here also means a float value of 0.0f.
    EXPECT_EQ(mnemonic.intValue(), 0);
    EXPECT_TRUE(mnemonic.stringValue().isEmpty());
    EXPECT_TRUE(mnemonic.description().isEmpty());
}

TEST(MnemonicTest, ValueWordIsReadWithoutConversion)
{
    // The expected float is built by copying the bytes of the integer 1, the same reinterpretation
    // that floatValue has to perform.
    Mnemonic integer(QStringLiteral("I"), Mnemonic::Int);
    integer.setValue(1);
    float expected;
    const qint32 one = 1;
    std::memcpy(&expected, &one, sizeof expected);
    EXPECT_EQ(integer.floatValue(), expected);
    // The bit pattern 1 is about 1.4e-45 and lies under this bound, whereas a converted 1.0f would
    // not.
    EXPECT_LT(integer.floatValue(), 1e-44f);

    Mnemonic real(QStringLiteral("F"), Mnemonic::Float);
    real.setValue(1.0f);
    // In IEEE 754 single precision 1.0f has sign 0, biased exponent 127 and mantissa 0, which
    // gives this word. A conversion would give 1.
    EXPECT_EQ(real.intValue(), 0x3F800000);

    Mnemonic text(QStringLiteral("T"), Mnemonic::Text);
    text.setValue(QStringLiteral("x"), 9);
    // For a Text mnemonic the value word holds the width, so the 9 passed to setValue comes back
    // here.
    EXPECT_EQ(text.intValue(), 9);
}

TEST(MnemonicTest, SetValueTypeResetsValueAndText)
{
    Mnemonic mnemonic(QStringLiteral("T"), Mnemonic::Text);
    mnemonic.setValue(QStringLiteral("hello"), 8);
    // The value word is shared between the types. Without the reset, the width 8 would turn into
    // the Int value 8.
    mnemonic.setValueType(Mnemonic::Int);
    EXPECT_EQ(mnemonic.type(), Mnemonic::Int);
    EXPECT_EQ(mnemonic.intValue(), 0);
    EXPECT_TRUE(mnemonic.stringValue().isEmpty());
}

TEST(MnemonicTest, OwnerAndTypeTexts)
{
    EXPECT_EQ(Mnemonic::ownerText(Mnemonic::System), QStringLiteral("System"));
    EXPECT_EQ(Mnemonic::ownerText(Mnemonic::User), QStringLiteral("User"));
    // Numbers outside the enumeration are shown between question marks instead of failing, so an
    // unexpected value stays readable.
    EXPECT_EQ(Mnemonic::ownerText(5), QStringLiteral("?5?"));
    EXPECT_EQ(Mnemonic::typeText(Mnemonic::Float), QStringLiteral("Float"));
    EXPECT_EQ(Mnemonic::typeText(Mnemonic::Int), QStringLiteral("Int"));
    EXPECT_EQ(Mnemonic::typeText(Mnemonic::Text), QStringLiteral("Text"));
    EXPECT_EQ(Mnemonic::typeText(-1), QStringLiteral("?-1?"));

    Mnemonic mnemonic(QStringLiteral("U"), Mnemonic::Text);
    mnemonic.setOwner(Mnemonic::User);
    EXPECT_EQ(mnemonic.ownerText(), QStringLiteral("User"));
    EXPECT_EQ(mnemonic.typeText(), QStringLiteral("Text"));
}

// One "m" element and what fromStream makes of it.
struct ElementCase {
    const char *label;
    const char *element;
    Mnemonic::Type type;
    Mnemonic::Owner owner;
    const char *description;
    // The word holds the float's bits, the integer or the text width, depending on the type.
    qint32 valueWord; // compared as the raw word
    const char *text;
};

// Gives the bits of a float as an integer, for example 0x40200000 for 2.5f, so one intValue check
// can serve elements of all three types.
qint32 floatWord(float value)
{
    qint32 word;
    std::memcpy(&word, &value, sizeof word);
    return word;
}

void PrintTo(const ElementCase &c, std::ostream *out)
{
    *out << c.label;
}

class MnemonicFromStream : public ::testing::TestWithParam<ElementCase>
{
};

TEST_P(MnemonicFromStream, ReadsAttributesWithTheirDefaults)
{
    const ElementCase c = GetParam();
    QXmlStreamReader reader(QByteArray(c.element));
    // The reader begins before the root element, and fromStream expects it to stand on the start
    // tag already.
    ASSERT_TRUE(reader.readNextStartElement());
    // fromStream returns a heap object that the caller owns, hence the unique_ptr.
    std::unique_ptr<Mnemonic> mnemonic(Mnemonic::fromStream(reader));
    ASSERT_TRUE(mnemonic);
    EXPECT_EQ(mnemonic->name(), QStringLiteral("N"));
    EXPECT_EQ(mnemonic->type(), c.type);
    EXPECT_EQ(mnemonic->owner(), c.owner);
    EXPECT_EQ(mnemonic->description(), QString::fromUtf8(c.description));
    // The exact word is compared, so a float must match bit for bit and not just approximately.
    EXPECT_EQ(mnemonic->intValue(), c.valueWord);
    EXPECT_EQ(mnemonic->stringValue(), QString::fromUtf8(c.text));
}

// Unusable input falls back rather than failing: "oops" gives 0.0f, "12x" gives 0 and not 12, and
// the unknown owner "Xyz" reads as User. Only the value attribute of the resulting type counts, so
// t="float" yields an Int with the 5 from i and ignores f. The sixteen-digit number must round to
// the same bits as 0.1f.
INSTANTIATE_TEST_SUITE_P(
    MnemonicElements, MnemonicFromStream,
    ::testing::Values(
        ElementCase{"FloatUser", "<m n=\"N\" o=\"User\" t=\"Float\" d=\"p\" f=\"2.5\"/>", Mnemonic::Float,
                    Mnemonic::User, "p", floatWord(2.5f), ""},
        ElementCase{"IntSystem", "<m n=\"N\" o=\"System\" t=\"Int\" i=\"-3\"/>", Mnemonic::Int,
                    Mnemonic::System, "", -3, ""},
        ElementCase{"TextLowerCaseOwner", "<m n=\"N\" o=\"sys\" t=\"Text\" w=\"10\" s=\"abc\"/>",
                    Mnemonic::Text, Mnemonic::System, "", 10, "abc"},
        ElementCase{"StringIsText", "<m n=\"N\" t=\"String\" w=\"4\" s=\"x\"/>", Mnemonic::Text,
                    Mnemonic::User, "", 4, "x"},
        // No "t" reads as Int, no "o" as User.
        ElementCase{"NoTypeNoOwner", "<m n=\"N\" i=\"7\"/>", Mnemonic::Int, Mnemonic::User, "", 7, ""},
        // The type's first letter is case-sensitive.
        ElementCase{"LowerCaseTypeIsInt", "<m n=\"N\" t=\"float\" f=\"1\" i=\"5\"/>", Mnemonic::Int,
                    Mnemonic::User, "", 5, ""},
        ElementCase{"FloatNotANumber", "<m n=\"N\" o=\"Xyz\" t=\"F\" f=\"oops\"/>", Mnemonic::Float,
                    Mnemonic::User, "", 0, ""},
        ElementCase{"IntNotANumber", "<m n=\"N\" t=\"I\" i=\"12x\"/>", Mnemonic::Int, Mnemonic::User, "", 0,
                    ""},
        ElementCase{"FloatSixteenDigits", "<m n=\"N\" t=\"F\" f=\"0.1000000014901161\"/>", Mnemonic::Float,
                    Mnemonic::User, "", floatWord(0.1f), ""}));

TEST(MnemonicTest, FromStreamRefusesOtherElements)
{
    QXmlStreamReader reader(QByteArray("<x n=\"N\"/>"));
    ASSERT_TRUE(reader.readNextStartElement());
    EXPECT_EQ(Mnemonic::fromStream(reader), nullptr);

    // The element itself would be acceptable, but the reader has not been advanced and still
    // stands before it. fromStream does not move forward to look for an element; it returns null.
    QXmlStreamReader atStart(QByteArray("<m n=\"N\"/>"));
    EXPECT_EQ(Mnemonic::fromStream(atStart), nullptr);
}

} // namespace
