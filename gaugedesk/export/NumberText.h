// Number and time texts of the CSV writer, made without the general-purpose formatters where
// the result is certain to be the same.
#pragma once

#include <cstdint>

namespace NumberText
{
// Writes `value` as printf's "%.<precision>g" does in the C locale; the characters written
// (at most 32; `out` holds at least 48).
int general(char *out, double value, int precision);
// Writes `value` in decimal as printf's "%lld" does; the characters written (at most 20;
// `out` holds at least 24).
int decimal(char *out, long long value);
} // namespace NumberText
