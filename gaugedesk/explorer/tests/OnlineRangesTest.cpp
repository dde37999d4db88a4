// The online explorer's range buttons, the span of downloaded data it keeps, and the display
// sets an explorer page offers.
#include "DEDisplaySetChoices.h"
#include "DEOnlineRanges.h"
#include "DEPlotSettings.h"
#include "MemoryFragment.h"

#include "DEDataSource.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

namespace
{
// The smallest concrete source: the fragment test below uses only the list handling inherited from
// DEDataSource, so a reload simply reports false.
class PlainSource : public DEDataSource
{
public:
    bool reloadFragment(DEDataFragment *) override { return false; }
};
} // namespace

TEST(OnlineRanges, TheCheckedButtonFollowsTheWidthWithFullRangeFirst)
{
    // Ten minutes accepts 5 % of 600 either way: 570 and 630 match, 569 and 631 give -1. The day
    // button is stricter in proportion: 86700, 300 s over, still matches and 86701 does not. Full
    // range is measured against the span instead, ends included, so 95000 to 105000 of 100000 give
    // 7. With no span only a width of 0 counts as full.
    const struct {
        quint32 width;
        quint32 span;
        int button;
    } cases[] = {
        {600, 100000, 0},
        {570, 100000, 0},
        {630, 100000, 0},
        {569, 100000, -1},
        {631, 100000, -1},
        {1800, 100000, 1},
        {3720, 100000, 2},
        {10680, 100000, 3},
        {21780, 100000, 4},
        {42960, 100000, 5},
        {86700, 100000, 6},
        {86701, 100000, -1},
        // Full range wins inside 5 % of the span, even at a button's own width.
        {86400, 86400, 7},
        {600, 620, 7},
        {95000, 100000, 7},
        {105000, 100000, 7},
        {94999, 100000, -1},
        {105001, 100000, -1},
        {0, 0, 7},
        {1, 0, -1},
        // A 24-hour press over less than a day of data comes back as the source's width.
        {20000, 20000, 7},
    };
    for (const auto &c : cases)
        EXPECT_EQ(DEOnlineRanges::buttonForWidth(c.width, c.span), c.button) << c.width << " of " << c.span;
    EXPECT_STREQ(DEOnlineRanges::buttons[0].text, "10 min");
    // 31536000 is 365 days in seconds. None of the widths that select button 7 above is near it,
    // because that button is matched by the span.
    EXPECT_EQ(DEOnlineRanges::buttons[7].seconds, 31536000);
}

TEST(OnlineRanges, DataIsKeptThreeDaysBeforeTheEarlierOfTheSourcesEndAndTheEndOfToday)
{
    const qint64 noon = 1765929600 + 43200; // 2025-12-17 12:00 UTC
    // The last second of the same UTC day, 23:59:59.
    const quint32 endOfToday = 1765929600 + 86399;
    // 259200 is three days. A source end below that must give 0, since the unsigned subtraction
    // 100 - 259200 would wrap to a huge time and drop everything; 259201 is the first end that
    // leaves a cut above 0.
    const struct {
        quint32 sourceEnd;
        quint32 cut;
    } cases[] = {
        {quint32(noon), quint32(noon - 259200)},
        {endOfToday, endOfToday - 259200},
        // A file dated years ahead does not push today's data out.
        {2000000000u, endOfToday - 259200},
        {100, 0},
        {259200, 0},
        {259201, 1},
    };
    for (const auto &c : cases)
        EXPECT_EQ(DEOnlineRanges::dropBefore(c.sourceEnd, noon), c.cut) << c.sourceEnd;
    // A clock before 1970 keeps everything.
    EXPECT_EQ(DEOnlineRanges::dropBefore(500000, -5), 0u);
}

TEST(OnlineRanges, RemovingOldFragmentsCanKeepTheOnesTheSourceDoesNotOwn)
{
    PlainSource source;
    auto *old = new MemoryFragment(&source, "old", 100, 200);
    old->owned = true;
    // On the stack and therefore not owned: the source must never delete it. Its end of 0 lies
    // before the cut at 500, so only the flag can keep it in the list.
    MemoryFragment live(&source, "live", 0, 0);
    live.owned = false;
    auto *recent = new MemoryFragment(&source, "recent", 1000, 2000);
    recent->owned = true;
    for (DEDataFragment *f : {static_cast<DEDataFragment *>(old), static_cast<DEDataFragment *>(&live),
                              static_cast<DEDataFragment *>(recent)})
        source.addFragment(f);
    // Only "old", ending at 200, goes. "recent" starts after the cut, and "live" is spared by the
    // flag.
    EXPECT_EQ(source.removeFragmentsBefore(500, true), 1);
    ASSERT_EQ(source.fragments().size(), 2);
    EXPECT_EQ(source.fragments()[0], &live);
    EXPECT_EQ(live.source(), &source);
    // Without the flag the borrowed one leaves the list (and is not deleted).
    EXPECT_EQ(source.removeFragmentsBefore(500), 1);
    // A fragment taken from the list must also forget its source, as it outlives its place there.
    EXPECT_EQ(live.source(), nullptr);
    ASSERT_EQ(source.fragments().size(), 1);
}

TEST(DisplaySetChoices, StandardSetsThenSavedFilesSortedByName)
{
    QTemporaryDir dir;
    const QString app = dir.path();
    // Lists afresh on each call, so files created later show up. Headers appear in brackets, and a
    // saved set's key is cut to its file name because the temporary folder differs per run.
    auto texts = [&] {
        QStringList out;
        for (const DEDisplaySetChoice &c : DEDisplaySetChoices::list(app))
            out << (c.header ? "[" + c.text + "]" : c.text + "=" + QFileInfo(c.key).fileName());
        return out;
    };
    // The keys of the built-in sets start with a colon. No saved header is expected while there is
    // nothing to put under it.
    const QStringList standard{"[Standard display sets]",
                               "Default=:Default",
                               "Gauge data only=:Gauge data only",
                               "Pressures only=:Pressures only",
                               "Temperatures only=:Temperatures only",
                               "Detailed=:Detailed",
                               "Everything=:Everything"};
    EXPECT_EQ(texts(), standard);
    // A folder with the right suffix must not be listed. The call also creates DisplaySets itself,
    // which the files below need.
    QDir().mkpath(app + "/DisplaySets/folder.deds");
    // Each temporary QFile closes at once and leaves an empty file, so the listing can depend on
    // names alone. The shown text ends at the first dot: "two.deds.bak.deds" becomes "two".
    for (const char *name : {"zeta.deds", "Alpha.deds", "two.deds.bak.deds", "notes.txt"})
        QFile(app + "/DisplaySets/" + name).open(QIODevice::WriteOnly);
    const QStringList saved{"[Saved display sets]", "Alpha=Alpha.deds", "two=two.deds.bak.deds",
                            "zeta=zeta.deds"};
    EXPECT_EQ(texts(), standard + saved);

    // Everything is -1, all bits set; Detailed is the low thirteen bits without 0x80. "Default"
    // without its colon is no built-in key.
    const struct {
        const char *key;
        bool standard;
        qint32 mask;
    } masks[] = {{":Default", true, 0x7},        {":Gauge data only", true, 0x3},
                 {":Pressures only", true, 0x1}, {":Temperatures only", true, 0x2},
                 {":Detailed", true, 0x1F7F},    {":Everything", true, -1},
                 {":Other", false, 0},           {"Default", false, 0}};
    for (const auto &m : masks) {
        qint32 mask = 0;
        EXPECT_EQ(DEDisplaySetChoices::standardMask(m.key, mask), m.standard) << m.key;
        EXPECT_EQ(mask, m.mask) << m.key;
    }
}

TEST(DisplaySetChoices, ActiveGroupsGiveTheirMembersOnceInOrder)
{
    DEPlotSettings settings;
    DEScaleGroup a("A"), b("B"), off("Off");
    a.setActive(true);
    b.setActive(true);
    off.setActive(false);
    a.setMnemonics({"m1", "m2"});
    b.setMnemonics({"m2", "m3", "m1"});
    off.setMnemonics({"m4"});
    settings.scaleGroups() = {a, b, off};
    // m1 and m2 come from the first group, and the second adds only m3. m4 is absent because its
    // group is inactive.
    EXPECT_EQ(DEDisplaySetChoices::activeMembers(settings), QStringList({"m1", "m2", "m3"}));
    settings.scaleGroups() = {};
    EXPECT_TRUE(DEDisplaySetChoices::activeMembers(settings).isEmpty());
}
