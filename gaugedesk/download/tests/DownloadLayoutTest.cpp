// Unit paths to local paths, download types, fetch order and the short texts of progress.
#include "DownloadFormat.h"
#include "DownloadManager.h"
#include "LocalJobLayout.h"

#include <QtCore/QLocale>

#include <gtest/gtest.h>

TEST(LocalJobLayout, HostilePathsLandNowhere)
{
    // Two kinds of path end in the same empty result. Some break the path rules: relative, an
    // empty, "." or ".." segment, a backslash, a colon or a control character. Others are well
    // formed but have no place in the job: another job's data, a bare job folder, a foreign
    // configuration subfolder, or job.xml and system.xml, which are refused by name although
    // modbus.xml beside them is mirrored below.
    const char *const refused[] = {
        "root/data/wellA/gauges/2025-11-01/slt1_adr1/calcData.gdf", // not absolute
        "/root/data/wellA/gauges/../../../../etc/passwd",
        "/root/data/wellA/gauges/2025-11-01/./calcData.gdf",
        "/root/data/wellA//gauges/2025-11-01/calcData.gdf",
        "/root/data/wellA/gauges/2025-11-01/slt1_adr1/",
        "/root/data/wellA/gauges/2025-11-01/a\\b.gdf",
        "/root/data/wellA/gauges/2025-11-01/C:evil.gdf",
        "/root/data/wellA/gauges/2025-11-01/new\nline.gdf",
        "/root/data/wellA/gauges/2025-11-01/tab\t.gdf",
        "/root/data/wellA/..",
        "/root/data/wellA/",
        "/root/data/wellB/gauges/2025-11-01/slt1_adr1/calcData.gdf", // another job
        "/root/config/wellA",
        "/root/config/sub/x.xml",
        "/root/config/job.xml",
        "/root/config/system.xml",
        "/root/config/notes.XML", // the ending is exact
        "/etc/passwd",
        "/mmc/wellA",
        "",
    };
    for (const char *path : refused)
        EXPECT_TRUE(LocalJobLayout::localName(QString::fromLatin1(path), QStringLiteral("wellA")).isEmpty())
            << path;

    // Data and memory-card paths both lose everything up to the job name, so the two stores merge
    // into one local tree. The job's own configuration loses the job name too but gains "config/",
    // which keeps its gauges folder apart from the data one. In the last row ".." sits inside a
    // longer name; just a whole segment of dots is refused.
    struct Case {
        const char *unit;
        const char *local;
    } const mapped[] = {
        {"/root/data/messages.txt", "messages.txt"},
        {"/root/data/wellA/gauges/2025-11-01/slt1_adr1/calcData.gdf",
         "gauges/2025-11-01/slt1_adr1/calcData.gdf"},
        {"/mmc/wellA/gauges/2025-11-01/slt1_adr1/rawData.gdf", "gauges/2025-11-01/slt1_adr1/rawData.gdf"},
        {"/root/config/wellA/gauges/slt1_adr1/gauge.xml", "config/gauges/slt1_adr1/gauge.xml"},
        {"/root/config/modbus.xml", "config/modbus.xml"},
        {"/root/data/wellA/.files..mmc.wellA", ".files..mmc.wellA"},
    };
    for (const Case &c : mapped)
        EXPECT_EQ(LocalJobLayout::localName(QString::fromLatin1(c.unit), QStringLiteral("wellA")),
                  QString::fromLatin1(c.local))
            << c.unit;

    // Unlike a unit path, a local path may be relative: a leading root is accepted but not
    // required.
    EXPECT_TRUE(LocalJobLayout::isSafeLocalPath(QStringLiteral("/home/u/data/SN_1/wellA/messages.txt")));
    EXPECT_TRUE(LocalJobLayout::isSafeLocalPath(QStringLiteral("data/SN_1/wellA/messages.txt")));
    for (const char *path : {"/home/u/../etc", "../up", "data/../../x", "/a//b", "/a/./b", "/a/b\n", ""})
        EXPECT_FALSE(LocalJobLayout::isSafeLocalPath(QString::fromLatin1(path))) << path;
}

TEST(LocalJobLayout, ClassifiesByFamilyDayAndEnding)
{
    // Types are plain numbers here, so renumbering a DownloadType flag fails the test. The folder
    // after the job picks the family and the file name picks the type within it, ignoring case and
    // a .bz2 ending. Data families need a real calendar day as a whole segment: 2024-02-29 passes,
    // 2026-02-29 and 2026-12-15x are skipped. Diagnostics stay planned with an empty day instead,
    // and a date inside a thumbnail's file name is not taken as its day.
    struct Case {
        const char *path;
        bool planned;
        int type;
        const char *day;
    } const cases[] = {
        {"/root/data/wellA/gauges/thumbnails/2021-03-04_x.thumb", true, 0x80, ""},
        {"/root/data/wellA/gauges/2021-03-04/slt1_adr1/RAWDATA.GDF.BZ2", true, 0x4, "2021-03-04"},
        {"/root/data/wellA/gauges/2021-03-04/slt1_adr1/calcData.gdf", true, 0x1, "2021-03-04"},
        {"/root/data/wellA/gauges/2021-03-04/slt1_adr1/errData.gdf.bz2", true, 0x2, "2021-03-04"},
        {"/root/data/wellA/gauges/2021-03-04/slt1_adr1/capture.bin", true, 0x100, "2021-03-04"},
        {"/root/data/wellA/gauges/calcData.gdf", false, 0, ""},
        {"/mmc/wellA/gaugecards/2021-03-04/slt1/rawData.gdf", true, 0x1000, "2021-03-04"},
        {"/root/data/wellA/gaugecards/2021-03-04/slt1/other.txt", true, 0x2000, "2021-03-04"},
        {"/root/data/wellA/chargewatch/2021-03-04/slt3/rawData.gdf", true, 0x8000, "2021-03-04"},
        {"/root/data/wellA/wireless/2021-03-04/w/x.gdf", true, 0x40000, "2021-03-04"},
        {"/root/data/wellA/tarvix/2021-03-04/slt3/rawData.gdf", true, 0x80000, "2021-03-04"},
        {"/root/data/wellA/inputs/2021-03-04/slt9/rawData.gdf", true, 0x8, "2021-03-04"},
        {"/root/data/wellA/system/2021-03-04/systemData.gdf", true, 0x10, "2021-03-04"},
        {"/root/data/wellA/system/2021-03-04/other.gdf", true, 0x400, "2021-03-04"},
        {"/root/config/wellA/gauges/slt1_adr1/gauge.xml", true, 0x40, ""},
        {"/root/config/modbus.xml", true, 0x40, ""},
        {"/mmc/wellA/diagnostics/2021-03-04/d.txt", true, 0x800, "2021-03-04"},
        {"/mmc/wellA/diagnostics/nextFailure.txt", false, 0, ""},
        {"/mmc/wellA/diagnostics/other.txt", true, 0x800, ""},
        {"/root/data/wellA/unknown/2021-03-04/x", false, 0, ""},
        {"/root/data/wellA/gauges/2024-02-29/slt1_adr1/calcData.gdf", true, 0x1, "2024-02-29"},
        {"/root/data/wellA/gauges/abcd-ef-gh/slt1_adr1/calcData.gdf", false, 0, ""},
        {"/root/data/wellA/gauges/2026-13-45/slt1_adr1/calcData.gdf", false, 0, ""},
        {"/root/data/wellA/system/2026-02-29/systemData.gdf", false, 0, ""},
        {"/root/data/wellA/gauges/2026-12-15x/slt1_adr1/calcData.gdf", false, 0, ""},
        {"/root/data/wellA/system/2026-12-15.gdf", false, 0, ""},
        {"/mmc/wellA/diagnostics/2026-13-45/d.txt", true, 0x800, ""},
        {"/mmc/wellA/diagnostics/2026-12-15x/d.txt", true, 0x800, ""},
    };
    for (const Case &c : cases) {
        const LocalJobLayout::Classification got =
            LocalJobLayout::classify(QString::fromLatin1(c.path), QStringLiteral("wellA"));
        EXPECT_EQ(got.planned, c.planned) << c.path;
        // For a skipped file the type and day are not compared, so the 0 and "" in those rows are
        // fillers.
        if (!c.planned)
            continue;
        EXPECT_EQ(got.type, c.type) << c.path;
        EXPECT_EQ(got.dayText, QString::fromLatin1(c.day)) << c.path;
    }
    // The checks form one strict chain: system log, configuration, calculated gauge data, gauge
    // misc, RD1 raw, data viewer index. The weights themselves may change as long as no neighbours
    // tie or swap.
    EXPECT_GT(LocalJobLayout::downloadPriority(0x20), LocalJobLayout::downloadPriority(0x40));
    EXPECT_GT(LocalJobLayout::downloadPriority(0x40), LocalJobLayout::downloadPriority(0x1));
    EXPECT_GT(LocalJobLayout::downloadPriority(0x1), LocalJobLayout::downloadPriority(0x100));
    EXPECT_GT(LocalJobLayout::downloadPriority(0x100), LocalJobLayout::downloadPriority(0x8000));
    EXPECT_GT(LocalJobLayout::downloadPriority(0x8000), LocalJobLayout::downloadPriority(0x4000));
}

TEST(DownloadTexts, DurationsByteSizesAndTypeNames)
{
    // Fixes the decimal point for text formatted through the default locale, which is shared by
    // the whole process; a comma locale could otherwise turn "1.0 KB" into "1,0 KB".
    QLocale::setDefault(QLocale::c());
    // At most the two largest units appear: 3661 is 1 hour, 1 minute and 1 second, and the second
    // is dropped. Zero units are left out, and a zero duration gives an empty text.
    struct Duration {
        int seconds;
        const char *text;
    } const durations[] = {{0, ""},
                           {1, "1 second"},
                           {59, "59 seconds"},
                           {60, "1 minute"},
                           {61, "1 minute, 1 second"},
                           {3600, "1 hour"},
                           {3661, "1 hour, 1 minute"},
                           {90061, "1 day, 1 hour"},
                           {172800, "2 days"}};
    for (const Duration &d : durations)
        EXPECT_EQ(formatDuration(d.seconds), QString::fromLatin1(d.text)) << d.seconds;

    // Below ten units one decimal is shown, rounded: 10239 / 1024 = 9.999 gives "10.0 KB". From
    // ten on the number is whole and cut, not rounded: 1048575 / 1024 = 1023.999 gives "1023 KB".
    // The last size does not fit in 32 bits.
    struct Size {
        qint64 count;
        const char *text;
    } const sizes[] = {{-5, "-5 bytes"},       {0, "0 bytes"},        {1023, "1023 bytes"},
                       {1024, "1.0 KB"},       {10239, "10.0 KB"},    {10240, "10 KB"},
                       {1048575, "1023 KB"},   {1048576, "1.0 MB"},   {10485760, "10 MB"},
                       {1073741824, "1.0 GB"}, {5368709120, "5.0 GB"}};
    for (const Size &s : sizes)
        EXPECT_EQ(formatByteSize(s.count, true), QString::fromLatin1(s.text)) << s.count;
    EXPECT_EQ(formatByteSize(2048, false), QStringLiteral("2.0"));

    // 3 is two flags together (1 and 2), and a combination has no name of its own.
    EXPECT_EQ(DownloadManager::downloadTypeName(3), QStringLiteral("Unknown(3)"));
    EXPECT_EQ(DownloadManager::downloadTypeName(0), QStringLiteral("Unknown(0)"));
    // The first bit above the highest flag, printed in decimal.
    EXPECT_EQ(DownloadManager::downloadTypeName(0x200000), QStringLiteral("Unknown(2097152)"));
    EXPECT_EQ(DownloadManager::downloadTypeName(0x8000), QStringLiteral("RD1 raw"));
    const QList<int> list = DownloadManager::downloadTypeList();
    ASSERT_EQ(list.size(), 21);
    // The list is not in numeric order: 256, the gauge misc type, follows the other gauge types
    // ahead of the line types.
    EXPECT_EQ(list.mid(0, 6), (QList<int>{1, 2, 4, 256, 4096, 8192}));
    EXPECT_EQ(list.last(), 0x100000);
    int mask = 0;
    for (int type : list)
        mask |= type;
    // 0x1FFFFF is the lowest 21 bits set. With 21 single-flag entries, a repeated type would leave
    // some bit clear, so this catches both a duplicate and a missing type.
    EXPECT_EQ(mask, 0x1FFFFF);
}
