// The group membership editor offscreen: its refusals, the rows from the key store, Remove and
// what Save lists, and the identity manager opening it for groups only.
#include "IdentityStore.h"
#include "ModalSteps.h"
#include "UserPrompt.h"
#include "WidgetApplication.h"
#include "wgtCertificateManager.h"
#include "wgtTLManageGroupMembership.h"

#include <QtTest/QSignalSpy>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTreeWidget>

#include <gtest/gtest.h>

namespace
{
using UserPrompt::Kind;

// Each test starts from a stored group of four members of whom three have identities here. The
// group lists Ola, the absent one, Kari, Per, while the identities were made as Kari, Ola, Per, so
// a list in the store's order would show.
class GroupMembership : public DeviceIdentityStore
{
protected:
    void SetUp() override
    {
        DeviceIdentityStore::SetUp();
        QString error;
        ASSERT_FALSE(SeedAuthority::ensure(&error).isNull()) << error.toStdString();
        kari = authorizedIdentity(QStringLiteral("Kari"), TLKey_Private::generate());
        ola = authorizedIdentity(QStringLiteral("Ola"), TLKey_Private::generate());
        per = authorizedIdentity(QStringLiteral("Per"), TLKey_Private::generate());
        // A member whose identity this store does not hold.
        absent = TLCloudEngine::calcMD5("absent");
        group = savedGroup({ola.md5(), absent, kari.md5(), per.md5()});
    }

    // A new key is made on each call, so a test can save a second group of the same path beside
    // the fixture's and tell them apart by MD5. Members are set before signing, so the signature
    // is made over them.
    static TLIdentity savedGroup(const QStringList &members)
    {
        TLIdentity identity = TLIdentity::create(TLIdentity::Group, QStringLiteral("/groups/rig7"),
                                                 QStringLiteral("Rig 7 crew"), QStringLiteral("Nordal Wells"),
                                                 QStringLiteral("Drilling"), {}, {}, {}, false, {});
        identity.setPublicKey(TLKey_Private::generate().publicKey());
        identity.setMembers(members);
        QString error;
        EXPECT_TRUE(SeedAuthority::signByAuthority(identity, &error)) << error.toStdString();
        EXPECT_TRUE(identity.save());
        return identity;
    }

    // The MD5 kept in column 0 under UserRole says which identity a row stands for; the visible
    // text could be the same for two identities. The keys are returned from top to bottom.
    static QStringList rowKeys(QTreeWidget *tree)
    {
        QStringList keys;
        for (int i = 0; i < tree->topLevelItemCount(); ++i)
            keys << tree->topLevelItem(i)->data(0, Qt::UserRole).toString();
        return keys;
    }

    // The name is the label's object name and must exist in the form, since the result of
    // findChild() is used without a check.
    static QString text(QWidget *form, const char *name)
    {
        return form->findChild<QLabel *>(QLatin1String(name))->text();
    }
    static QPushButton *button(QWidget *form, const char *name)
    {
        return form->findChild<QPushButton *>(QLatin1String(name));
    }

    TLIdentity kari, ola, per, group;
    QString absent;
};

// Four members give three rows: the absent one is skipped without a box, and the others keep the
// group's order Ola, Kari, Per.
TEST_F(GroupMembership, ListsTheStoredMembersInTheGroupsOrder)
{
    UserPrompt::Script script;
    wgtTLManageGroupMembership form(group.md5());
    form.resize(520, 360);
    form.show();
    EXPECT_EQ(text(&form, "lblGroupName"), QStringLiteral("Group name: Rig 7 crew"));
    EXPECT_EQ(text(&form, "lblCompanyName"), QStringLiteral("Company name: Nordal Wells"));
    EXPECT_EQ(text(&form, "label_2"), QStringLiteral("Group members"));
    EXPECT_TRUE(form.findChild<QLabel *>(QStringLiteral("label_2"))->alignment() & Qt::AlignHCenter);
    auto *tree = form.findChild<QTreeWidget *>(QStringLiteral("treeWidget"));
    EXPECT_EQ(tree->selectionMode(), QAbstractItemView::ExtendedSelection);
    EXPECT_EQ(tree->headerItem()->text(0), QStringLiteral("Name"));
    EXPECT_EQ(tree->headerItem()->text(1), QStringLiteral("Company"));
    EXPECT_EQ(tree->headerItem()->text(2), QStringLiteral("Group"));
    EXPECT_EQ(rowKeys(tree), (QStringList{ola.md5(), kari.md5(), per.md5()}));
    EXPECT_EQ(tree->topLevelItem(0)->text(0), QStringLiteral("Ola"));
    EXPECT_EQ(tree->topLevelItem(0)->text(1), QStringLiteral("Nordal"));
    EXPECT_EQ(tree->topLevelItem(0)->text(2), QStringLiteral("Crew"));
    EXPECT_EQ(button(&form, "btnSaveSettings")->text(), QStringLiteral("SAVE SETTINGS"));
    // isVisible() says something about the button itself just because the form was shown above; in
    // a form not shown it would be false for any child.
    EXPECT_FALSE(button(&form, "btnClose")->isVisible());
    EXPECT_FALSE(button(&form, "btnAdd")->isEnabled());
    EXPECT_TRUE(button(&form, "btnRemove")->isEnabled());
    EXPECT_TRUE(saveImage(&form, QStringLiteral("group-membership")));
    EXPECT_TRUE(script.asked().isEmpty());
}

// Rows equal to the members mean no change, so closed() comes during the click itself, with no
// chain asked for. No event loop needs to run before the count is checked.
TEST_F(GroupMembership, SavingWithoutChangesClosesAndSendsNothing)
{
    UserPrompt::Script script;
    const TLIdentity whole = savedGroup({ola.md5(), kari.md5()});
    wgtTLManageGroupMembership form(whole.md5());
    QSignalSpy closed(&form, &wgtTLManageGroupMembership::closed);
    button(&form, "btnSaveSettings")->click();
    EXPECT_EQ(closed.count(), 1);
    EXPECT_EQ(form.walk().chainRequests(), 0);
    EXPECT_TRUE(form.walk().toAdd().isEmpty());
    EXPECT_TRUE(form.walk().toRemove().isEmpty());

    // A member missing from the store has no row, so saving untouched rows removes it.
    wgtTLManageGroupMembership withAbsent(group.md5());
    QSignalSpy absentClosed(&withAbsent, &wgtTLManageGroupMembership::closed);
    button(&withAbsent, "btnSaveSettings")->click();
    // One member to remove is a change, so the form stays open and the walk stands at the group,
    // waiting for its chain.
    EXPECT_EQ(absentClosed.count(), 0);
    EXPECT_TRUE(withAbsent.walk().toAdd().isEmpty());
    EXPECT_EQ(withAbsent.walk().toRemove(), QStringList{absent});
    EXPECT_EQ(withAbsent.walk().currentIdentity(), group.md5());
}

// The first half removes row 1 of Ola and Kari, which leaves Kari to remove. The second half
// clears the whole list.
TEST_F(GroupMembership, RemovedRowsAndMissingMembersAreTheMembersToRemove)
{
    UserPrompt::Script script;
    const TLIdentity whole = savedGroup({ola.md5(), kari.md5()});
    wgtTLManageGroupMembership form(whole.md5());
    QSignalSpy closed(&form, &wgtTLManageGroupMembership::closed);
    auto *tree = form.findChild<QTreeWidget *>(QStringLiteral("treeWidget"));
    tree->topLevelItem(1)->setSelected(true);
    button(&form, "btnRemove")->click();
    EXPECT_EQ(rowKeys(tree), QStringList{ola.md5()});
    button(&form, "btnSaveSettings")->click();
    EXPECT_EQ(closed.count(), 0);
    EXPECT_TRUE(form.walk().groupFirst());
    EXPECT_EQ(form.walk().currentIdentity(), whole.md5());
    EXPECT_EQ(form.walk().toRemove(), QStringList{kari.md5()});

    wgtTLManageGroupMembership all(group.md5());
    auto *allTree = all.findChild<QTreeWidget *>(QStringLiteral("treeWidget"));
    allTree->selectAll();
    button(&all, "btnRemove")->click();
    EXPECT_EQ(allTree->topLevelItemCount(), 0);
    button(&all, "btnSaveSettings")->click();
    // The list follows the group's member order and not the rows: the absent member, which had no
    // row to select, stands second, between Ola and Kari.
    EXPECT_EQ(all.walk().toRemove(), (QStringList{ola.md5(), absent, kari.md5(), per.md5()}));
    EXPECT_EQ(all.walk().currentIdentity(), group.md5());
}

// The refusal is raised while the form is being constructed, when nobody can be connected to
// closed() yet. The signal is therefore left to the event loop, and the test sees 0 before
// processEvents() and 1 after it.
TEST_F(GroupMembership, RefusesWithoutAnAuthorityOrAGroupAndClosesFromTheEventLoop)
{
    struct Case {
        const char *name;
        bool withAuthority;
        QString md5;
        QString title, text;
    };
    // The case without an authority comes last because it points the key store at another folder,
    // and nothing in the loop points it back.
    const Case cases[] = {
        {"unknown group", true, TLCloudEngine::calcMD5("nothing"), QStringLiteral("Failed"),
         QStringLiteral("Failed to load the group!")},
        {"no authority", false, group.md5(), QStringLiteral("No Signing Authority"),
         QStringLiteral("No identity with signing authority found!")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.withAuthority) {
            // Another store without the authority's private key.
            TLKeyStorage::keyStorage().setFolder(folder.filePath(QStringLiteral("other")));
            TLKeyStorage::keyStorage().loadIdentities();
            TLKeyStorage::keyStorage().loadSignPairs();
        }
        // A new script for each case starts with no boxes, so exactly one critical box can be
        // asked of both cases.
        UserPrompt::Script script;
        wgtTLManageGroupMembership form(c.md5);
        QSignalSpy closed(&form, &wgtTLManageGroupMembership::closed);
        const QList<UserPrompt::Asked> boxes = script.asked(Kind::Critical);
        ASSERT_EQ(boxes.size(), 1);
        EXPECT_EQ(boxes.first().title, c.title);
        EXPECT_EQ(boxes.first().text, c.text);
        EXPECT_EQ(closed.count(), 0);
        QCoreApplication::processEvents();
        EXPECT_EQ(closed.count(), 1);
        // The label keeps its bare caption, as no group was loaded to fill it.
        EXPECT_EQ(text(&form, "lblGroupName"), QStringLiteral("Group name"));
        // Save on a refused form does nothing more: closed() is not sent a second time.
        button(&form, "btnSaveSettings")->click();
        EXPECT_EQ(closed.count(), 1);
    }
}

// The same button is pressed on two rows. A user's row gives a critical box and no dialog; the
// group's row opens the editor in a modal dialog and adds no box.
TEST_F(GroupMembership, ManagerOpensTheEditorForGroupsOnly)
{
    UserPrompt::Script script;
    QString error;
    TLCloudEngine::engine().setIdentity(SeedAuthority::ensure(&error)); // may manage identities
    wgtCertificateManager manager;
    manager.show();
    auto *tree = manager.findChild<QTreeWidget *>(QStringLiteral("treeWidget"));
    EXPECT_TRUE(button(&manager, "btnManageGroup")->isEnabled());
    EXPECT_EQ(button(&manager, "btnManageGroup")->text(), QStringLiteral("Mange group"));

    tree->setCurrentItem(
        tree->findItems(QStringLiteral("Kari"), Qt::MatchExactly | Qt::MatchRecursive).first());
    button(&manager, "btnManageGroup")->click();
    ASSERT_EQ(script.asked(Kind::Critical).size(), 1);
    EXPECT_EQ(script.asked(Kind::Critical).first().title, QStringLiteral("Not A Group"));
    EXPECT_EQ(script.asked(Kind::Critical).first().text,
              QStringLiteral("You must select a group to modify group memberships!"));

    tree->setCurrentItem(
        tree->findItems(QStringLiteral("rig7"), Qt::MatchExactly | Qt::MatchRecursive).first());
    QString rows;
    // Set up before the click, because the click does not return until the modal dialog is closed.
    // The handler runs while the dialog is open and copies the first row's text out, so it can be
    // checked after the dialog is gone.
    whileModal(
        &manager,
        [&rows](QDialog *dialog) {
            auto *form = dialog->findChild<wgtTLManageGroupMembership *>();
            // A failed ASSERT leaves just this handler. The rows text then stays empty, and the
            // check after the click fails as well.
            ASSERT_NE(form, nullptr);
            rows = form->findChild<QTreeWidget *>(QStringLiteral("treeWidget"))->topLevelItem(0)->text(0);
            saveImage(dialog, QStringLiteral("group-membership-dialog"));
        },
        QStringLiteral("Manage Group Memberships"));
    button(&manager, "btnManageGroup")->click();
    EXPECT_EQ(rows, QStringLiteral("Ola"));
    EXPECT_EQ(script.asked(Kind::Critical).size(), 1);
}
} // namespace
