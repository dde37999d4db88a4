// The register number ranges of the register classes.
#include "MODBUSRegister.h"

namespace
{
// Both bounds are inclusive; the name is the plural the refusal text puts after "lies outside
// the".
struct ClassRange {
    qint32 regClass;
    qint32 first;
    qint32 last;
    const char *name;
};
const ClassRange Ranges[] = {
    {MODBUSRegister::Coil, 10001, 19999, "coils"},
    {MODBUSRegister::DiscreteInput, 20001, 29999, "discrete inputs"},
    {MODBUSRegister::Input, 30001, 39999, "input registers"},
    {MODBUSRegister::Holding, 40001, 49999, "holding registers"},
};

// Null for a number outside the four classes, which both callers turn into a refusal.
const ClassRange *rangeOf(qint32 regClass)
{
    for (const ClassRange &range : Ranges)
        if (range.regClass == regClass)
            return &range;
    return nullptr;
}
} // namespace

bool MODBUSRegister::classRange(qint32 regClass, qint32 *first, qint32 *last)
{
    const ClassRange *range = rangeOf(regClass);
    // On false neither output is written, so a caller must test the result before reading them.
    if (!range)
        return false;
    *first = range->first;
    *last = range->last;
    return true;
}

QString MODBUSRegister::classRangeProblem() const
{
    const ClassRange *range = rangeOf(regClass);
    if (!range)
        return QStringLiteral("Register \"%1\" has no known register class (%2).").arg(name).arg(regClass);
    // The third test catches a reversed pair: 40010 to 40005 passes both bounds yet ends before it
    // starts. With it, two bound checks are enough to hold both numbers inside the range.
    if (start >= range->first && end <= range->last && end >= start)
        return QString();
    // A single register reads "40001", a longer one "40001-40002".
    const QString numbers =
        end == start ? QString::number(start) : QStringLiteral("%1-%2").arg(start).arg(end);
    return QStringLiteral("Register \"%1\" at %2 lies outside the %3 (%4-%5).")
        .arg(name, numbers, QLatin1String(range->name))
        .arg(range->first)
        .arg(range->last);
}
