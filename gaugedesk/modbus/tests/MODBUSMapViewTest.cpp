// The register map editor's decisions: row texts, read requests, answer texts, and the
// register form's values into and out of a register.
#include "MODBUSMapView.h"
#include "MODBUSRegister.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

#include <climits>

using namespace MODBUSMapView;

// Each register class has its own function code and first register number. Class 7 stands for an
// unknown value: it is read like an input register, yet classText calls it Holding, so the two
// fall back differently.
TEST(MODBUSMapView, RegistersAreReadWithTheirClassesFunctionAndOffset)
{
    const struct {
        int registerClass;
        int functionCode;
        int base;
        QString text;
    } cases[] = {
        {MODBUSRegister::Input, 4, 30001, "Input"},
        {MODBUSRegister::Holding, 3, 40001, "Holding"},
        {2, 1, 10001, "Coil"},
        {3, 2, 20001, "Discrete input"},
        {7, 4, 30001, "Holding"},
    };
    for (const auto &c : cases) {
        const ReadRequest request = readRequest(c.registerClass);
        EXPECT_EQ(request.functionCode, c.functionCode) << c.registerClass;
        EXPECT_EQ(request.base, c.base) << c.registerClass;
        EXPECT_EQ(classText(c.registerClass), c.text) << c.registerClass;
        // The way back from function code to base is checked for the four known classes; the
        // unknown function 9 follows below.
        if (c.registerClass <= 3) {
            EXPECT_EQ(baseOfFunction(c.functionCode), c.base);
        }
    }
    EXPECT_EQ(baseOfFunction(9), 30001);
    EXPECT_EQ(registerTypeText(0), QStringLiteral("Reserved"));
    EXPECT_EQ(registerTypeText(3), QStringLiteral("Float32"));
    EXPECT_EQ(registerTypeText(9), QStringLiteral("<?9?>"));
}

// The same four bytes give three numbers. For 00 01 00 02, mode 0 reads 0x00010002 = 65538, mode 3
// takes the low word first for 0x00020001 = 131073, and mode 7 reverses all bytes for 0x02000100 =
// 33554688. In a 16-bit value only mode 7 swaps: ff38 is 65336 in mode 3 and 14591 in mode 7.
TEST(MODBUSMapView, AnswersShowTheirValueInTheSlavesByteOrder)
{
    const QByteArray int32Bytes = QByteArray::fromHex("00010002");
    // Integers are shown unsigned, so ffffffff is 4294967295 and not -1. Floats get six
    // significant digits. Text keeps an embedded zero byte, which is why its length is given
    // explicitly. A reply with fewer bytes than the type needs gives an error text instead of a
    // value.
    const struct {
        int type;
        int endian;
        QByteArray data;
        QString shown;
    } cases[] = {
        {MODBUSRegister::Int32, 3, int32Bytes, "131073"},
        {MODBUSRegister::Int32, 0, int32Bytes, "65538"},
        {MODBUSRegister::Int32, 7, int32Bytes, "33554688"},
        {MODBUSRegister::Int32, 3, QByteArray::fromHex("ffffffff"), "4294967295"},
        {MODBUSRegister::Int16, 3, QByteArray::fromHex("ff38"), "65336"},
        {MODBUSRegister::Int16, 7, QByteArray::fromHex("ff38"), "14591"},
        // 3012.75 (0x453c4c00): mode 0 whole big-endian, mode 3 low word first, mode 7 as in memory.
        {MODBUSRegister::Float32, 0, QByteArray::fromHex("453c4c00"), "3012.75"},
        {MODBUSRegister::Float32, 3, QByteArray::fromHex("4c00453c"), "3012.75"},
        {MODBUSRegister::Float32, 7, QByteArray::fromHex("004c3c45"), "3012.75"},
        {MODBUSRegister::Float32, 0, QByteArray::fromHex("3faaaaab"), "1.33333"},
        {MODBUSRegister::Text, 3, QByteArray("AB\0C", 4), QString::fromLatin1("AB\0C", 4)},
        {0, 3, QByteArray::fromHex("0001"), ""},
        {MODBUSRegister::Int16, 3, QByteArray::fromHex("01"), "ERROR: short reply"},
        {MODBUSRegister::Float32, 3, QByteArray::fromHex("453c4c"), "ERROR: short reply"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(replyText(c.type, c.endian, 40001, 1, c.data), c.shown)
            << c.type << " " << c.endian << " " << c.data.toHex().toStdString();
}

// An exception reaches replyText as function byte * 256 + code, so 0x83 with code 2 is passed as
// 33538. The high bit marks the exception and is removed before the function is named, giving 0x3.
// The register number appears only in the text for code 2, and codes without a text are shown as
// two hex bytes.
TEST(MODBUSMapView, ExceptionsNameTheirCodeAndTheRegister)
{
    const struct {
        int functionByte;
        int code;
        QString shown;
    } cases[] = {
        {0x83, 1, "ERROR: Illegal function code 0x3"},
        {0x83, 2, "ERROR: Illegal register address 40005"},
        {0x84, 3, "ERROR: Illegal data value"},
        {0x83, 4, "ERROR: Slave device failure"},
        {0x83, 8, "ERROR: Memory parity error"},
        {0x83, 11, "ERROR: Gateway target device failed to respond"},
        {0x83, 9, "ERROR 83:09"},
        {0x81, 0, "ERROR 81:00"},
        {0x8a, 12, "ERROR 8a:0c"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(replyText(MODBUSRegister::Int16, 3, 40005, c.functionByte * 256 + c.code, QByteArray()),
                  c.shown)
            << c.code;
}

TEST(MODBUSRegisterForm, SavedValuesBecomeTheRegistersExtentAndValueWord)
{
    using F = MODBUSRegisterForm;
    // A new register's number starts at 0; a text register's word is its width.
    const struct {
        // The first four columns are what the user picks, the other four what the register must
        // hold afterwards. A 32-bit type takes two registers whatever length was typed, hence
        // 40018. A text of length 8 ends at 40017 + 8 - 1 = 40024 and keeps 8 as its word; as a
        // single register it ends where it starts and holds -1.
        int classIndex, typeIndex;
        bool single;
        int length;
        int regClass, type, end, valueWord;
    } cases[] = {
        // Coils: no value type, one register, whatever length was typed.
        {F::Coils, F::Float32Index, false, 9, 2, 0, 40017, 0},
        {F::DiscreteInputs, F::TextIndex, true, 9, 3, 0, 40017, 0},
        {F::HoldingRegisters, F::Float32Index, false, 5, 1, 3, 40018, 0},
        {F::InputRegisters, F::Int32Index, true, 5, 0, 2, 40018, 0},
        {F::InputRegisters, F::Int16Index, false, 0, 0, 1, 40017, 0},
        {F::InputRegisters, F::TextIndex, true, 8, 0, 4, 40017, -1},
        {F::InputRegisters, F::TextIndex, false, 8, 0, 4, 40024, 8},
    };
    for (const auto &c : cases) {
        F form;
        form.registerNumber = 40017;
        form.name = QStringLiteral("R");
        form.classIndex = c.classIndex;
        form.typeIndex = c.typeIndex;
        form.singleRegister = c.single;
        form.length = c.length;
        MODBUSRegister reg;
        // The form has no part in these two values, so store must leave them as they were.
        reg.mnemonic = QStringLiteral("G1P");
        reg.scale = 2.5f;
        form.store(reg);
        EXPECT_EQ(reg.start, 40017);
        EXPECT_EQ(reg.regClass, c.regClass) << c.classIndex;
        EXPECT_EQ(reg.type, c.type) << c.classIndex << " " << c.typeIndex;
        EXPECT_EQ(reg.end, c.end) << c.classIndex << " " << c.typeIndex;
        EXPECT_EQ(reg.intval(), c.valueWord) << c.classIndex << " " << c.typeIndex;
        EXPECT_EQ(reg.mnemonic, QStringLiteral("G1P"));
        EXPECT_EQ(reg.scale, 2.5f);
    }
}

// The last register is number + length - 1, worked out in 64 bits: 40001 with a text of INT_MAX
// registers ends at INT_MAX + 40000. A text of length 0 ends one before its start, at 40000, and
// still fits.
TEST(MODBUSRegisterForm, ALastRegisterPastTheIntLimitIsCountedNotWrapped)
{
    using F = MODBUSRegisterForm;
    const struct {
        int number, typeIndex;
        int length;
        qint64 last;
        bool fits;
    } cases[] = {
        {INT_MAX, F::Int16Index, 1, INT_MAX, true},
        {INT_MAX, F::Float32Index, 1, qint64(INT_MAX) + 1, false},
        {INT_MAX, F::Int32Index, 1, qint64(INT_MAX) + 1, false},
        {40001, F::TextIndex, INT_MAX, qint64(INT_MAX) + 40000, false},
        {1, F::TextIndex, INT_MAX, INT_MAX, true},
        {INT_MIN, F::TextIndex, -5, qint64(INT_MIN) - 6, false},
        {40001, F::TextIndex, 0, 40000, true},
    };
    for (const auto &c : cases) {
        F form;
        form.registerNumber = c.number;
        form.name = QStringLiteral("R");
        form.classIndex = F::HoldingRegisters;
        form.typeIndex = c.typeIndex;
        form.length = c.length;
        EXPECT_EQ(form.lastRegister(), c.last) << c.number << " " << c.length;
        EXPECT_EQ(form.fits(), c.fits) << c.number << " " << c.length;
        MODBUSRegister reg;
        // store is called even when the form does not fit; the end is then clamped to the nearest
        // int limit.
        form.store(reg);
        // Never a wrapped end on the other side of the int range.
        EXPECT_EQ(reg.end, qBound(qint64(INT_MIN), c.last, qint64(INT_MAX))) << c.number << " " << c.length;
    }
}

// For a text register the value word is a width, with -1 for a single register; for numbers it is
// the value itself. Loading must not confuse the two, and saving an untouched form must give the
// same word back.
TEST(MODBUSRegisterForm, ARegisterFillsTheFormAndSavesBackUnchanged)
{
    // The length comes from the extent, so 40001..40002 gives 2. The single flag follows the sign
    // of the word: -5 and -1.5, whose float bits have the top bit set, load as single, and the
    // numbers still have to survive the save. Type 7 and class 9 are unknown and load as the first
    // type and as input.
    const struct {
        int regClass, type;
        qint32 valueWord;
        int end;
        int classIndex, typeIndex, length;
        bool single;
    } cases[] = {
        {1, MODBUSRegister::Float32, 2, 40002, 3, 2, 2, false},
        {0, MODBUSRegister::Int32, 2, 40002, 2, 1, 2, false},
        {2, 0, 1, 40001, 0, 0, 1, false},
        {3, 1, 1, 40001, 1, 0, 1, false},
        // The values the unit serves come back as they were, whatever the word holds.
        {1, MODBUSRegister::Float32, qint32(0x3FC00000), 40002, 3, 2, 2, false}, // 1.5
        {1, MODBUSRegister::Float32, qint32(0xBFC00000), 40002, 3, 2, 2, true},  // -1.5
        {0, MODBUSRegister::Int32, -5, 40002, 2, 1, 2, true},
        {1, MODBUSRegister::Int16, 1234, 40001, 3, 0, 1, false},
        {2, 0, 0, 40001, 0, 0, 1, false},
        {9, 7, 1, 40001, 2, 0, 1, false},
        {0, MODBUSRegister::Text, -1, 40001, 2, 3, 1, true},
        {1, MODBUSRegister::Text, 6, 40006, 3, 3, 6, false},
    };
    for (const auto &c : cases) {
        MODBUSRegister reg;
        reg.name = QStringLiteral("R");
        reg.desc = QStringLiteral("d");
        reg.start = 40001;
        reg.end = c.end;
        reg.regClass = c.regClass;
        reg.type = c.type;
        reg.setIntval(c.valueWord);
        MODBUSRegisterForm form;
        form.load(reg);
        EXPECT_EQ(form.registerNumber, 40001);
        EXPECT_EQ(form.classIndex, c.classIndex) << c.regClass;
        EXPECT_EQ(form.typeIndex, c.typeIndex) << c.type;
        EXPECT_EQ(form.length, c.length) << c.type;
        EXPECT_EQ(form.singleRegister, c.single) << c.type;
        if (c.regClass > 3)
            continue; // an unknown class reads as input
        // The form is stored into a copy of the loaded register because the old value is kept from
        // there; the form itself does not carry it.
        MODBUSRegister back = reg;
        form.store(back);
        EXPECT_EQ(back.regClass, reg.regClass);
        EXPECT_EQ(back.end, reg.end) << c.type;
        EXPECT_EQ(back.intval(), reg.intval()) << c.type << " " << c.valueWord;
    }
}

// The word of 1.5 is 0x3FC00000, which means nothing as an Int16. A changed type therefore resets
// the value to 0, and the extent shrinks from two registers to one.
TEST(MODBUSRegisterForm, AnotherValueTypeStartsFromZero)
{
    MODBUSRegister reg;
    reg.name = QStringLiteral("R");
    reg.regClass = MODBUSRegister::Holding;
    reg.start = 40001;
    reg.end = 40002;
    reg.type = MODBUSRegister::Float32;
    reg.setFloatval(1.5f);
    MODBUSRegisterForm form;
    // The form is loaded first, so the type index is the one thing that changes before the save.
    form.load(reg);
    form.typeIndex = MODBUSRegisterForm::Int16Index;
    form.store(reg);
    EXPECT_EQ(reg.type, int(MODBUSRegister::Int16));
    EXPECT_EQ(reg.end, 40001);
    EXPECT_EQ(reg.intval(), 0);
}
