// The start screen's device list through its context menu, offscreen: the entries offered for
// the clicked row and what each move does to the list and to the device-list file; a list
// that cannot be written.
#include "DesktopTestEnvironment.h"
#include "DeviceListFile.h"
#include "LinkConstants.h"
#include "MainWindow.h"
#include "wgtMainScreen.h"
#include "wgtNotification.h"

#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTimer>
#include <QtGui/QAction>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMenu>
#include <QtWidgets/QTreeWidget>

namespace
{
// Returns a raw pointer that the caller has to delete; in these tests the fixture's load() does so
// for the top-level entries.
DeviceListEntry *unit(const QString &name, const QString &address)
{
    auto *e = new DeviceListEntry;
    e->name = name;
    e->address = address;
    e->host = address;
    e->port = LinkConstants::linkPort();
    return e;
}

// A folder is an ordinary entry with an empty address and the special folder host.
DeviceListEntry *folder(const QString &name, const DeviceList &children = {})
{
    DeviceListEntry *f = unit(name, QString());
    f->host = DeviceListEntry::folderHost();
    f->serialNumber = QStringLiteral("e"); // shown expanded
    f->children = children;
    return f;
}

// "A,Rigs{B}": names in list order, a folder's children in braces.
QString shape(const DeviceList &list)
{
    // Nested lists are rendered first: B inside Rigs yields "B", then "Rigs{B}", and joined with A
    // the result is "A,Rigs{B}". An empty folder gives "rigs{}".
    QStringList parts;
    for (const DeviceListEntry *e : list)
        parts << (e->isFolder() ? e->name + QLatin1Char('{') + shape(e->children) + QLatin1Char('}')
                                : e->name);
    return parts.join(QLatin1Char(','));
}

// Searches depth first and returns the first match, or null. The comparison respects case, which
// lets the tests address "Rigs" and "rigs" as two different rows.
DeviceListEntry *named(const QString &name, const DeviceList &list)
{
    for (DeviceListEntry *e : list) {
        if (e->name == name)
            return e;
        if (DeviceListEntry *inner = named(name, e->children))
            return inner;
    }
    return nullptr;
}

class DeviceListMenu : public ::testing::Test
{
protected:
    void SetUp() override
    {
        main = std::make_unique<MainWindow>(StartOptions{});
        ASSERT_TRUE(main->isReady());
        main->show();
        screen = qobject_cast<wgtMainScreen *>(main->mainScreen());
        ASSERT_NE(screen, nullptr);
        // The file that the window rewrites after a change; savedShape() reads it back.
        listFile = main->applicationDataLocation() + QLatin1Char('/') + main->deviceListFilename();
    }
    void TearDown() override
    {
        // The screen belongs to the main window, so it has to be used before main.reset(). The
        // file is removed last, so that nothing the closing window may still write reaches the
        // next test.
        screen->clearDeviceList();
        main.reset();
        QFile::remove(listFile);
    }
    void load(DeviceList list)
    {
        // The starting list goes into a file of its own, not into listFile, so what savedShape()
        // finds there does not come from this setup.
        const QString path =
            DesktopTest::freshFolder(QStringLiteral("menu-list")) + QStringLiteral("/start.dl");
        QString error;
        ASSERT_TRUE(DeviceListFile::save(path, list, &error)) << error.toStdString();
        // The entries passed in are gone from here on; the screen reads its own from the file.
        // Tests therefore look rows up again with named() instead of keeping pointers.
        qDeleteAll(list);
        ASSERT_TRUE(screen->loadDeviceList(path));
    }
    // Opens the context menu on the named row, records its entries and chooses one.
    QStringList choose(const QString &row, const QString &choice)
    {
        DeviceListEntry *entry = named(row, screen->deviceList());
        QTreeWidgetItem *item = entry ? screen->findItemForEntry(entry) : nullptr;
        // A missing row is returned as text, so the caller's comparison fails with a readable
        // message instead of a null pointer being used.
        if (!item)
            return {QStringLiteral("no row ") + row};
        QTreeWidget *tree = screen->tree();
        // visualItemRect depends on the scroll position, so the row is brought into view before
        // its centre is taken as the click point.
        tree->scrollToItem(item);
        const QPoint at = tree->visualItemRect(item).center();
        QStringList offered;
        // The timer is queued before the menu is requested, because it has to fire in the event
        // loop that runs while the menu is open. It captures the locals by reference, which is
        // valid only as long as choose() has not returned.
        QTimer::singleShot(0, [&] {
            auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
            if (!menu)
                return;
            QAction *chosen = nullptr;
            for (QAction *action : menu->actions()) {
                offered << action->text();
                if (action->text() == choice)
                    chosen = action;
            }
            // Closing the menu first lets the chosen action run without an active popup. A choice
            // that was not offered triggers nothing, and the list stays as it was.
            menu->close();
            if (chosen)
                chosen->trigger();
        });
        screen->on_treeWidget_customContextMenuRequested(at);
        return offered;
    }
    QString savedShape()
    {
        DeviceList saved;
        DeviceListFile::load(listFile, &saved, LinkConstants::linkPort());
        // The text is taken before the loaded entries are deleted, since shape() reads them.
        const QString text = shape(saved);
        qDeleteAll(saved);
        return text;
    }

    std::unique_ptr<MainWindow> main;
    wgtMainScreen *screen = nullptr;
    QString listFile;
};
} // namespace

TEST_F(DeviceListMenu, MovesOfferTheSiblingFoldersAndRewriteTheFile)
{
    load({unit(QStringLiteral("A"), QStringLiteral("10.0.0.1")),
          folder(QStringLiteral("Rigs"), {unit(QStringLiteral("B"), QStringLiteral("10.0.0.2"))}),
          folder(QStringLiteral("rigs")), folder(QStringLiteral("Spare"))});
    ASSERT_EQ(shape(screen->deviceList()), QStringLiteral("A,Rigs{B},rigs{},Spare{}"));
    const QString removeFolder = QStringLiteral("Remove folder (folder items are moved not deleted)");
    // The steps build on one another: each starts from the list the previous one left, so they
    // cannot be reordered or run singly. The first takes "A,Rigs{B},rigs{},Spare{}" to
    // "Rigs{B},rigs{},Spare{A}". In the second, B is offered only the top level, because Rigs
    // holds no other folder.
    const struct {
        const char *row;
        QStringList offered;
        QString choice;
        const char *after;
    } steps[] = {
        {"A",
         {"Delete entry", "Move to folder \"Rigs\"", "Move to folder \"rigs\"", "Move to folder \"Spare\"",
          "Create folder"},
         "Move to folder \"Spare\"",
         "Rigs{B},rigs{},Spare{A}"},
        {"B",
         {"Delete entry", "Move to top level", "Create folder"},
         "Move to top level",
         "Rigs{},rigs{},Spare{A},B"},
        // Folder names are compared ignoring case: the first "rigs" is the moved folder itself.
        {"Rigs",
         {removeFolder, "Move to folder \"rigs\"", "Move to folder \"Spare\"", "Create folder"},
         "Move to folder \"rigs\"",
         "Rigs{},rigs{},Spare{A},B"},
        {"rigs",
         {removeFolder, "Move to folder \"Rigs\"", "Move to folder \"Spare\"", "Create folder"},
         "Move to folder \"Rigs\"",
         "Rigs{rigs{}},Spare{A},B"},
        {"Spare",
         {removeFolder, "Move to folder \"Rigs\"", "Create folder"},
         "Move to folder \"Rigs\"",
         "Rigs{rigs{},Spare{A}},B"},
        // A removed folder's contents go to the list that held it, not to the top level.
        {"Spare",
         {removeFolder, "Move to top level", "Move to folder \"rigs\"", "Create folder"},
         removeFolder,
         "Rigs{rigs{},A},B"},
    };
    for (const auto &step : steps) {
        SCOPED_TRACE(std::string(step.row) + " -> " + step.choice.toStdString());
        EXPECT_EQ(choose(QLatin1String(step.row), step.choice), step.offered);
        // The list in memory and the file are compared separately, so a move that is shown but not
        // saved fails too.
        EXPECT_EQ(shape(screen->deviceList()), QLatin1String(step.after));
        EXPECT_EQ(savedShape(), QLatin1String(step.after));
    }
}

// A device list that cannot be written (its name is taken by a folder) is said once in the main
// window's strip however often the list is saved; the list in memory is kept.
TEST_F(DeviceListMenu, AFailedAutomaticSaveIsShownOnceInTheStrip)
{
    load({unit(QStringLiteral("A"), QStringLiteral("10.0.0.1")),
          unit(QStringLiteral("B"), QStringLiteral("10.0.0.2"))});
    // An existing file has to go first, since mkpath cannot create a folder over it.
    QFile::remove(listFile);
    ASSERT_TRUE(QDir().mkpath(listFile));
    // The strip may already hold rows from the start of the window, so only the increase is
    // checked.
    const int rowsBefore = main->notificationStrip()->rowCount();
    // B is the last of two rows, so moving it up gives "B,A" and moving it down restores "A,B".
    // Three rounds make six moves that end in the starting order, yet only one new row may appear
    // in the strip.
    screen->tree()->setCurrentItem(
        screen->findItemForEntry(named(QStringLiteral("B"), screen->deviceList())));
    for (int i = 0; i < 3; ++i) {
        screen->on_btnMoveUp_clicked();
        screen->on_btnMoveDown_clicked();
    }
    EXPECT_EQ(shape(screen->deviceList()), QStringLiteral("A,B"));
    EXPECT_EQ(main->notificationStrip()->rowCount(), rowsBefore + 1);
    const QList<QLabel *> rows =
        main->notificationStrip()->findChildren<QLabel *>(QStringLiteral("notificationText"));
    // Stops the test here when no label is found, because last() must not be called on an empty
    // list.
    ASSERT_FALSE(rows.isEmpty());
    EXPECT_TRUE(rows.last()->text().contains(QStringLiteral("The device list could not be saved")));
    // TearDown uses QFile::remove, which does not delete folders, so the blocking folder is
    // removed here. rmdir succeeds only on an empty folder, which also shows that the failed saves
    // left nothing inside it.
    EXPECT_TRUE(QDir().rmdir(listFile));
}
