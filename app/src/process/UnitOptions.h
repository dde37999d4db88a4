// The unit's option lines ("key=value" in "/root/config/options.txt", as scada writes
// them), read by the processes that take a setting from there.
#pragma once

#include <QByteArray>

namespace UnitOptions
{

// The option's whole number when it lies within lowest..highest; otherwise, or when the
// file or the line is missing, the fallback.
int number(const QByteArray &key, int fallback, int lowest, int highest);

} // namespace UnitOptions
