// Error texts of the batch download stream that the desktop reads for what they mean.
#pragma once

namespace BatchDownloadText
{
// An entry the unit stopped sending because the user's right to read it went; the entries
// after it in the same download carry it too.
constexpr char RightWithdrawn[] = "No right to read";
} // namespace BatchDownloadText
