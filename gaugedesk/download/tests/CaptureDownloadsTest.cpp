// The local names of a unit's capture files: plain names only, inside the capture folder.
#include "CaptureDownloads.h"

#include <gtest/gtest.h>

#include <QtCore/QDateTime>

namespace
{
TEST(CaptureNames, CaptureFilesStayInTheCaptureFolder)
{
    // Single-digit minutes and seconds keep their zero, so 21:05:09 becomes 210509 in the name.
    const QDateTime time(QDate(2026, 12, 17), QTime(21, 5, 9));
    struct Case {
        const char *unitFile;
        const char *local;
    };
    // What follows the last slash names the file, so a full path and a bare name agree; an empty
    // rest, ".." or a backslash gives an empty result.
    const Case cases[] = {{"/mmc/capture/line1.rec", "/c/slt2-20261217210509-line1.rec"},
                          {"line1.rec", "/c/slt2-20261217210509-line1.rec"},
                          {"/mmc/capture/..", ""},
                          {"/mmc/capture/", ""},
                          {"/mmc/a\\..\\..\\x", ""}};
    for (const Case &c : cases)
        EXPECT_EQ(CaptureDownloads::localFileName(QStringLiteral("/c"), 2, time, QLatin1String(c.unitFile)),
                  QLatin1String(c.local))
            << c.unitFile;
}
} // namespace
