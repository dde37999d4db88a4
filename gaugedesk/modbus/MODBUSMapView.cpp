// Row texts, read requests and answers of the register map editor; the register form's values.
#include "MODBUSMapView.h"

#include "MODBUSMap.h"
#include "MODBUSRegister.h"

#include <QtCore/QHash>
#include <QtCore/QtEndian>

#include <algorithm>
#include <climits>
#include <cstring>

namespace MODBUSMapView
{
namespace
{
// Register classes of a map file beyond input (0) and holding (1).
constexpr int CoilClass = 2;
constexpr int DiscreteInputClass = 3;

// Gives 0 for text and unknown types, which lets any non-empty answer pass the length check in
// replyText().
int bytesNeeded(int valueType)
{
    switch (valueType) {
    case MODBUSRegister::Int16:
        return 2;
    case MODBUSRegister::Int32:
    case MODBUSRegister::Float32:
        return 4;
    default:
        return 0;
    }
}
} // namespace

QString classText(int registerClass)
{
    switch (registerClass) {
    case MODBUSRegister::Input:
        return QStringLiteral("Input");
    case CoilClass:
        return QStringLiteral("Coil");
    case DiscreteInputClass:
        return QStringLiteral("Discrete input");
    default:
        return QStringLiteral("Holding");
    }
}

QString registerTypeText(int type)
{
    switch (type) {
    case 0:
        return QStringLiteral("Reserved");
    case MODBUSRegister::Int16:
        return QStringLiteral("Int16");
    case MODBUSRegister::Int32:
        return QStringLiteral("Int32");
    case MODBUSRegister::Float32:
        return QStringLiteral("Float32");
    case MODBUSRegister::Text:
        return QStringLiteral("Text");
    default:
        return QStringLiteral("<?%1?>").arg(type);
    }
}

// The base is the number of the first register: holding register 40010 lies 40010 - 40001 = 9
// places after it.
ReadRequest readRequest(int registerClass)
{
    switch (registerClass) {
    case MODBUSRegister::Holding:
        return {3, 40001};
    case CoilClass:
        return {1, 10001};
    case DiscreteInputClass:
        return {2, 20001};
    default:
        return {4, 30001};
    }
}

// Has to agree with readRequest(): class 2 gives function 1 with base 10001, and function 1 gives
// 10001 here.
int baseOfFunction(int functionCode)
{
    switch (functionCode) {
    case 1:
        return 10001;
    case 2:
        return 20001;
    case 3:
        return 40001;
    default:
        return 30001;
    }
}

QString exceptionText(int functionByte, int exceptionCode, int registerNumber)
{
    switch (exceptionCode) {
    case 1:
        // An exception answer carries the function code with its top bit set; the mask takes it
        // off, so 0x83 shows as 0x3.
        return QStringLiteral("ERROR: Illegal function code 0x%1").arg(functionByte & 0x7F, 0, 16);
    case 2:
        return QStringLiteral("ERROR: Illegal register address %1").arg(registerNumber);
    case 3:
        return QStringLiteral("ERROR: Illegal data value");
    case 4:
        return QStringLiteral("ERROR: Slave device failure");
    case 5:
        return QStringLiteral("ERROR: Acknowledge");
    case 6:
        return QStringLiteral("ERROR: Slave device busy");
    case 7:
        return QStringLiteral("ERROR: Negative acknowledge");
    case 8:
        return QStringLiteral("ERROR: Memory parity error");
    case 10:
        return QStringLiteral("ERROR: Gateway path unavailable");
    case 11:
        return QStringLiteral("ERROR: Gateway target device failed to respond");
    default:
        // Both bytes show as two hex digits: function byte 0x83 with code 12 gives "ERROR 83:0c".
        return QStringLiteral("ERROR %1:%2")
            .arg(functionByte, 2, 16, QLatin1Char('0'))
            .arg(exceptionCode, 2, 16, QLatin1Char('0'));
    }
}

QString replyText(int valueType, int endianMode, int registerNumber, int registerCount,
                  const QByteArray &data)
{
    // Must come before the length check, which would call an exception a short reply. A
    // registerCount of 0x8302 splits into function byte 0x83 and code 2, an illegal register
    // address.
    if (data.isEmpty())
        return exceptionText((registerCount >> 8) & 0xFF, registerCount & 0xFF, registerNumber);
    if (data.size() < bytesNeeded(valueType))
        return QStringLiteral("ERROR: short reply");
    unsigned char bytes[4] = {};
    // At most four bytes are copied, since a text answer may be longer than the buffer. Bytes
    // beyond a shorter answer stay 0.
    std::memcpy(bytes, data.constData(), size_t(qMin<qsizetype>(data.size(), 4)));
    switch (valueType) {
    case MODBUSRegister::Int16:
        MODBUSMap::swapInt16(endianMode, bytes);
        // Shown unsigned: two bytes of 0xFF give 65535. Reading as little endian makes the result
        // independent of the computer's own byte order.
        return QString::number(qFromLittleEndian<quint16>(bytes));
    case MODBUSRegister::Int32:
        // The unit orders 32-bit integers as it orders floats.
        MODBUSMap::swapFloat(endianMode, bytes);
        return QString::number(qFromLittleEndian<quint32>(bytes));
    case MODBUSRegister::Float32: {
        MODBUSMap::swapFloat(endianMode, bytes);
        const quint32 word = qFromLittleEndian<quint32>(bytes);
        float value;
        // Copies the bit pattern; a numeric conversion would change it. The text has six
        // significant digits, so 1234567 shows as 1.23457e+06.
        std::memcpy(&value, &word, sizeof value);
        return QStringLiteral("%1").arg(double(value), 0, 'g', 6);
    }
    case MODBUSRegister::Text: {
        QString text;
        text.reserve(data.size());
        for (const char byte : data)
            text.append(QChar(uchar(byte)));
        return text;
    }
    default:
        return QString();
    }
}
namespace
{
QString numbersOf(const MODBUSRegister *reg)
{
    return reg->end == reg->start ? QString::number(reg->start)
                                  : QStringLiteral("%1-%2").arg(reg->start).arg(reg->end);
}
} // namespace

// Makes three passes, so problems come in the order range, name, overlap, and one register can
// appear in several. The results point into the given registers, which must outlive them.
QList<MapProblem> mapProblems(const QList<MODBUSRegister *> &registers)
{
    QList<MapProblem> problems;
    for (const MODBUSRegister *reg : registers) {
        const QString outside = reg->classRangeProblem();
        if (!outside.isEmpty())
            problems.append({outside, {reg}});
    }
    // Holds the first register of each name. A third one of the same name is reported against the
    // first, not the second. Empty names count as equal too.
    QHash<QString, const MODBUSRegister *> named;
    for (const MODBUSRegister *reg : registers) {
        const MODBUSRegister *first = named.value(reg->name);
        if (!first) {
            named.insert(reg->name, reg);
            continue;
        }
        problems.append({QStringLiteral("Registers %1 and %2 are both named \"%3\".")
                             .arg(numbersOf(first), numbersOf(reg), reg->name),
                         {first, reg}});
    }
    // Sorting works on a copy, leaving the caller's order alone; stable, so registers with equal
    // starts keep their map order.
    QList<const MODBUSRegister *> byStart(registers.cbegin(), registers.cend());
    std::stable_sort(byStart.begin(), byStart.end(),
                     [](const MODBUSRegister *a, const MODBUSRegister *b) { return a->start < b->start; });
    // Comparing neighbours is not enough: with 40001-40010, 40003-40004 and 40008, the last one
    // overlaps the first and not the one before it. Each register is therefore checked against the
    // furthest end so far, which yields at most one overlap problem per register, not every
    // overlapping pair.
    const MODBUSRegister *reach = nullptr; // the register reaching furthest so far
    for (const MODBUSRegister *reg : byStart) {
        if (reach && reg->start <= reach->end)
            problems.append({QStringLiteral("Register \"%1\" (%2) overlaps register \"%3\" (%4).")
                                 .arg(reg->name, numbersOf(reg), reach->name, numbersOf(reach)),
                             {reach, reg}});
        if (!reach || reg->end > reach->end)
            reach = reg;
    }
    return problems;
}
} // namespace MODBUSMapView

int MODBUSRegisterForm::classOfIndex(int classIndex)
{
    switch (classIndex) {
    case Coils:
        return 2;
    case DiscreteInputs:
        return 3;
    case HoldingRegisters:
        return MODBUSRegister::Holding;
    default:
        return MODBUSRegister::Input;
    }
}

// The reverse of classOfIndex() for classes 0 to 3; the two must be changed together. Unknown
// values fall back to input in both.
int MODBUSRegisterForm::indexOfClass(int registerClass)
{
    switch (registerClass) {
    case MODBUSRegister::Holding:
        return HoldingRegisters;
    case 2:
        return Coils;
    case 3:
        return DiscreteInputs;
    default:
        return InputRegisters;
    }
}

// Fills the form from a register. A type the form does not offer, such as 0, loads as Int16.
void MODBUSRegisterForm::load(const MODBUSRegister &reg)
{
    registerNumber = reg.start;
    name = reg.name;
    description = reg.desc;
    classIndex = indexOfClass(reg.regClass);
    // The word is a width only for text, where a negative one means a single register and leaves
    // length as it was. For a number it is the served value, say 500, and the switch below
    // replaces that length by the type's own.
    if (reg.intval() < 0) {
        singleRegister = true;
    } else {
        singleRegister = false;
        length = reg.intval();
    }
    switch (reg.type) {
    case MODBUSRegister::Int32:
        typeIndex = Int32Index;
        length = 2;
        break;
    case MODBUSRegister::Float32:
        typeIndex = Float32Index;
        length = 2;
        break;
    case MODBUSRegister::Text:
        typeIndex = TextIndex;
        break;
    default:
        typeIndex = Int16Index;
        length = 1;
        break;
    }
}

namespace
{
bool bitClass(int classIndex)
{
    return classIndex == MODBUSRegisterForm::Coils || classIndex == MODBUSRegisterForm::DiscreteInputs;
}

int typeIndexOf(int typeIndex)
{
    // A box without a selection has index -1, which becomes 0 (Int16); anything above 3 becomes
    // text. This keeps the table lookups in bounds.
    return qBound(0, typeIndex, int(MODBUSRegisterForm::TextIndex));
}
} // namespace

// Coils and discrete inputs take one register whatever the type. Otherwise Int16 takes 1, Int32
// and Float32 take 2, and text takes its length, or 1 as a single register.
qint64 MODBUSRegisterForm::lastRegister() const
{
    static const int lengths[] = {1, 2, 2};
    qint64 count = length;
    if (bitClass(classIndex))
        count = 1;
    else if (typeIndexOf(typeIndex) != TextIndex)
        count = lengths[typeIndexOf(typeIndex)];
    else if (singleRegister)
        count = 1;
    // The first register counts itself: a Float32 at 40001 ends at 40002, a text of length 10 at
    // 40010. Widened before adding, so the sum cannot overflow an int.
    return qint64(registerNumber) + count - 1;
}

// To be asked before store(), which clamps the end without reporting it. An Int32 at 2147483647
// would end at 2147483648 and does not fit.
bool MODBUSRegisterForm::fits() const
{
    const qint64 last = lastRegister();
    return last >= INT_MIN && last <= INT_MAX;
}

void MODBUSRegisterForm::store(MODBUSRegister &reg) const
{
    reg.start = registerNumber;
    reg.name = name;
    reg.desc = description;
    reg.regClass = classOfIndex(classIndex);
    // Read before the type is overwritten, as the choice between keeping and clearing the value
    // depends on it.
    const qint32 typeBefore = reg.type;
    bool single = singleRegister;
    int count = length;
    // Bit classes leave reg.type as it was, so the value of a number type is kept too.
    if (bitClass(classIndex)) {
        single = false;
        count = 1;
    } else {
        static const int types[] = {MODBUSRegister::Int16, MODBUSRegister::Int32, MODBUSRegister::Float32,
                                    MODBUSRegister::Text};
        reg.type = types[typeIndexOf(typeIndex)];
        // Only text can be a single register; a flag left over from a negative number must not
        // write -1 over its value.
        if (reg.type != MODBUSRegister::Text)
            single = false;
    }
    if (single) {
        reg.setIntval(-1);
    } else {
        // A text register's word is its width. A number's word is the value the unit serves
        // until a mnemonic feeds it: kept while the type stays, a fresh 0 for a new type.
        if (reg.type == MODBUSRegister::Text)
            reg.setIntval(count);
        else if (reg.type != typeBefore)
            reg.setIntval(0);
    }
    // Counted in 64 bits: a number near the int limit must not wrap to a negative end.
    reg.end = int(qBound(qint64(INT_MIN), lastRegister(), qint64(INT_MAX)));
}
