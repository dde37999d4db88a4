// The unit overview page: its topics in order, and buttons and choices that change nothing.
#include "DesktopTestEnvironment.h"
#include "GrabArtifact.h"

#include "wgtOverview.h"

#include <QtWidgets/QPushButton>
#include <QtWidgets/QTreeWidget>

#include <functional>

#include <gtest/gtest.h>

namespace
{
// Flattens the tree depth first, each parent before its children, with two spaces per level:
// "Battery jumper" at depth 2 gets four. One list comparison then checks texts, order and nesting.
QStringList outline(QTreeWidget *tree)
{
    QStringList lines;
    // A std::function, captured by reference, because the lambda has to call itself by name for
    // the children.
    std::function<void(QTreeWidgetItem *, int)> walk = [&](QTreeWidgetItem *item, int depth) {
        lines << QString(depth * 2, QLatin1Char(' ')) + item->text(0);
        for (int i = 0; i < item->childCount(); ++i)
            walk(item->child(i), depth + 1);
    };
    for (int i = 0; i < tree->topLevelItemCount(); ++i)
        walk(tree->topLevelItem(i), 0);
    return lines;
}

TEST(OverviewPage, ListsTheTopicsAndStaysAsItIs)
{
    wgtOverview page;
    page.resize(796, 366);
    page.show();
    QTreeWidget *tree = page.findChild<QTreeWidget *>(QStringLiteral("treeWidget"));
    ASSERT_NE(tree, nullptr);
    EXPECT_EQ(tree->headerItem()->text(0), QStringLiteral("Page"));
    const QStringList expected = {"Top level",       "LEDs",
                                  "MMC socket",      "Serial ports",
                                  "  Serial port 1", "  Serial port 2",
                                  "  Serial port 3", "  Serial port 4",
                                  "  Serial port 5", "USB",
                                  "MicroUSB OTG",    "Troubleshooting",
                                  "  Clock battery", "    Battery jumper",
                                  "  Power switch",  "  Fuse",
                                  "  Boot selector", "  Reset switch"};
    EXPECT_EQ(outline(tree), expected);
    // Taken before the clicks as the picture to compare with; the page keeps its fixed size
    // throughout, so the two grabs can be equal.
    const QImage before = page.grab().toImage();
    DesktopTest::saveGrab(&page, QStringLiteral("overview_page"));
    page.findChild<QPushButton *>(QStringLiteral("btnNextPage"))->click();
    page.findChild<QPushButton *>(QStringLiteral("btnPrevPage"))->click();
    EXPECT_EQ(outline(tree), expected);
    // QImage compares pixel by pixel, so even a moved selection in the tree would show.
    EXPECT_EQ(page.grab().toImage(), before);
    // The picture may not grow past 400 by 400, however large the page gets.
    EXPECT_EQ(page.findChild<QWidget *>(QStringLiteral("image"))->maximumSize(), QSize(400, 400));
}
} // namespace
