// Input-line scaling and mnemonics.
#include "Analog420Line.h"

#include "MnemonicManager.h"

#include <QString>

#include <cmath>

namespace Analog420Line {

namespace {

int clampedCount(double value)
{
    const double rounded = std::trunc(value + 0.5);
    if (!(rounded >= 0.0)) // also NaN
        return 0;
    return rounded > 65535.0 ? 65535 : int(rounded);
}

} // namespace

float scaled(float current, float value4mA, float value20mA)
{
    return float(double(value4mA) + (double(current) - 4.0) * (double(value20mA) - double(value4mA)) / 16.0);
}

int currentCount(float current)
{
    return clampedCount(double(current) * 65535.0 / 25.0);
}

int userCount(float scaledValue)
{
    return clampedCount(double(scaledValue));
}

void setMnemonics(MnemonicManager &mnemonics, int number, int slot, int line, float current, float scaledValue)
{
    const QString prefix = QStringLiteral("I%1").arg(number);
    mnemonics.setMnemonicValue(prefix + QStringLiteral("name"), QStringLiteral("s%1l%2").arg(slot).arg(line + 1), 10);
    mnemonics.setMnemonicValue(prefix + QStringLiteral("F"), current);
    mnemonics.setMnemonicValue(prefix + QStringLiteral("Fuser"), scaledValue);
    mnemonics.setMnemonicValue(prefix + QStringLiteral("I"), currentCount(current));
    mnemonics.setMnemonicValue(prefix + QStringLiteral("Iuser"), userCount(scaledValue));
    mnemonics.setMnemonicValue(prefix + QStringLiteral("bitmask"), 0);
}

} // namespace Analog420Line
