// Changes of stored identities and their chains: a refused write leaves the store as it was,
// the rights of the identity in use follow every change, a right removed stays removed whatever
// chain the cloud sends, and look-alikes of one path are rows of their own.
#include "Clock.h"
#include "CloudRequests.h"
#include "FakeCloud.h"
#include "IdentityAuthorization.h"
#include "IdentityStore.h"
#include "ImpliedPermissions.h"
#include "Jab.h"
#include "ModalSteps.h"
#include "NewUserIdentity.h"
#include "StagedFile.h"
#include "UserPrompt.h"
#include "WidgetApplication.h"
#include "wgtCertificateManager.h"
#include "wgtTLAuthorizeUser.h"
#include "wgtTLManagePermissions.h"

#include <QtCore/QDirIterator>
#include <QtNetwork/QNetworkAccessManager>
#include <QtNetwork/QNetworkReply>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTreeWidget>
#include <algorithm>

#include <gtest/gtest.h>

namespace
{
using UserPrompt::Kind;

// Finds a button by its object name and gives null when there is none. The helpers below click the
// result directly, so they need a form that has the button.
QPushButton *buttonOf(QWidget *form, const char *name)
{
    return form->findChild<QPushButton *>(QLatin1String(name));
}

// Every file under the folder, by its path below it, with its bytes.
QMap<QString, QByteArray> filesUnder(const QString &folder)
{
    // Paths relative to the folder are the keys, so two snapshots can be compared with ==, and a
    // file added, lost or changed makes them differ. A file that cannot be opened is left out, and
    // so is an empty folder.
    QMap<QString, QByteArray> files;
    // Hidden files are taken too, so a leftover file whose name begins with a dot also counts as a
    // change of the store.
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile file(it.next());
        if (file.open(QIODevice::ReadOnly))
            files.insert(QDir(folder).relativeFilePath(file.fileName()), file.readAll());
    }
    return files;
}

// Writes into the chains folder fail at their last step, as on a full or read-only disk.
void refuseChainWrites(const QString &temporary)
{
    // The hook gets the path of the finished temporary file just before it is put in place. With
    // the file gone that step fails, while writes outside the chains folder go through untouched.
    if (temporary.contains(QLatin1String("/chains/")))
        QFile::remove(temporary);
}

// The names come in the order heldRights() gives them and are not sorted, so expected lists must
// be in the order of granting, such as endUser before shell.
QStringList heldNames(const QString &md5)
{
    QStringList names;
    for (const TLPermission &right : IdentityAuthorization::heldRights(md5))
        names << right.name();
    return names;
}

// The authority is the identity in use, and the request is a new user's identity not yet in the
// store. grant() authorizes it without any form, while addRight() and removeRight() work the
// buttons of an open form. Tests use grant() to reach a state and the forms for the step they
// check.
class IdentityChanges : public AuthorityIdentityStore
{
protected:
    void SetUp() override
    {
        AuthorityIdentityStore::SetUp();
        // Granting needs an identity in use that holds "authorizeUsers". Without this line grant()
        // would be refused, as the test of the rights of the identity in use shows.
        TLCloudEngine::engine().setIdentity(authority);
        request = TLIdentity::create(TLIdentity::User, QStringLiteral("/newIdentities/4711"),
                                     QStringLiteral("Kari Nordmann"), QStringLiteral("Nordal"),
                                     QStringLiteral("Rig 7"), {}, {}, {}, false, {});
        // Signed with the requester's own key and not by the authority: this is a request to be
        // authorized, and it holds no rights yet.
        ASSERT_TRUE(request.sign(requester));
    }
    void TearDown() override
    {
        // The hook is static and outlives the test. It is cleared here as well, because an ASSERT
        // that fails between setting and clearing it would leave the writes of later tests
        // failing.
        StagedFile::setCommitHook(nullptr);
        AuthorityIdentityStore::TearDown();
    }

    // Reads the member request at the time of the call, so a test that puts another identity there
    // grants to that one. With replace left false, a second grant to the same request adds to the
    // first: viewData, then diagnostics, ends with both.
    IdentityAuthorization::Result grant(const QStringList &rights, bool replace = false)
    {
        IdentityAuthorization::Request asked;
        asked.authorityMD5 = authority.md5();
        asked.path = request.velmorPath();
        asked.name = request.name();
        asked.organisation = request.organisation();
        asked.group = request.group();
        asked.publicKey = request.publicKey();
        asked.replaceGrants = replace;
        for (const QString &right : rights)
            asked.grants.append(TLPermission(right, QString()));
        return IdentityAuthorization::authorize(asked);
    }

    // Picks the right in the selection form that the button opens.
    static void addRight(QWidget *form, const QString &right)
    {
        // The handler is in place before the click, because the click opens a modal dialog and
        // returns after it is closed.
        whileModal(form, [right](QDialog *select) {
            auto *list = select->findChild<QTreeWidget *>(QStringLiteral("treeWidget"));
            const QList<QTreeWidgetItem *> rows = list->findItems(right, Qt::MatchExactly);
            ASSERT_EQ(rows.size(), 1) << right.toStdString();
            // Emitting the signal takes the place of a user's double click on the row, which picks
            // the right and ends the dialog.
            list->itemDoubleClicked(rows.first(), 0);
        });
        buttonOf(form, "btnAddPermission")->click();
    }

    static void removeRight(QWidget *form, const QString &right)
    {
        // The selection of each row is set, to true or false, so rows selected earlier are cleared
        // and Remove takes just the named right. If the right has no row, nothing is selected.
        auto *tree = form->findChild<QTreeWidget *>(QStringLiteral("treeWidget"));
        for (int i = 0; i < tree->topLevelItemCount(); ++i)
            tree->topLevelItem(i)->setSelected(tree->topLevelItem(i)->text(0) == right);
        buttonOf(form, "btnRemovePermission")->click();
    }

    QString store() const { return folder.filePath(QStringLiteral("store")); }

    TLKey_Private requester = TLKey_Private::generate();
    TLIdentity request;
};

// A chain that cannot be written, on each path that stores an identity with its chain: the
// store's files stay byte for byte, the user is told, and nothing is lost on the next start.
TEST_F(IdentityChanges, AFailedChainWriteLeavesTheStoreByteForByte)
{
    // Granted while writes still work. This is the state that the three attempts below must leave
    // as it was: one trusted identity holding endUser.
    const IdentityAuthorization::Result made = grant({QStringLiteral("endUser")});
    ASSERT_TRUE(made.error.isEmpty()) << made.error.toStdString();
    const QString md5 = made.identity.md5();
    TLKeyStorage::keyStorage().storePubKey(md5, made.identity.publicKey());

    // One way of storing an identity with its chain: attempt() does it through the forms, and
    // title is the caption of the box the user must then see.
    struct Path {
        const char *name;
        std::function<void(UserPrompt::Script &)> attempt;
        const char *title;
    };
    const Path paths[] = {
        {"permission editor",
         [&](UserPrompt::Script &) {
             // One right is added and one removed in the same edit, so either half taking effect
             // would show in the names checked after the reload: diagnostics present or endUser
             // gone.
             wgtTLManagePermissions editor(md5);
             addRight(&editor, QStringLiteral("diagnostics"));
             removeRight(&editor, QStringLiteral("endUser"));
             buttonOf(&editor, "btnApply")->click();
         },
         "Failed!"},
        {"authorize again",
         [&](UserPrompt::Script &) {
             wgtTLAuthorizeUser form(made.identity.serialize());
             addRight(&form, QStringLiteral("shell"));
             buttonOf(&form, "btnAuthorize")->click();
         },
         "Failed"},
        {"import and authorize",
         [&](UserPrompt::Script &) {
             // The request of another path, imported as it is stored, then authorized.
             TLIdentity other = TLIdentity::create(TLIdentity::User, QStringLiteral("/newIdentities/99"),
                                                   QStringLiteral("Per"), QStringLiteral("Nordal"), {}, {},
                                                   {}, {}, false, {});
             ASSERT_TRUE(other.sign(TLKey_Private::generate()));
             // The commit hook is already in force here. The save succeeds all the same, because
             // it has no write into the chains folder to finish.
             ASSERT_TRUE(other.save());
             // The outer snapshot was taken before the request was saved, so a second one is
             // needed for the comparison inside this step. The request is removed at the end to
             // make the outer comparison hold again.
             const QMap<QString, QByteArray> withRequest = filesUnder(store());
             wgtCertificateManager manager;
             // Two modal dialogs are nested here: the manager opens the authorize form, and
             // addRight() opens the selection form from inside it.
             whileModal(&manager, [](QDialog *dialog) {
                 auto *form = dialog->findChild<wgtTLAuthorizeUser *>();
                 ASSERT_TRUE(form);
                 addRight(form, QStringLiteral("viewData"));
                 buttonOf(form, "btnAuthorize")->click();
             });
             manager.authorizeIdentity(other.serialize());
             EXPECT_EQ(filesUnder(store()), withRequest);
             // The tree was filled again from the store: the request is still listed.
             auto *tree = manager.findChild<QTreeWidget *>(QStringLiteral("treeWidget"));
             EXPECT_EQ(tree->findItems(QStringLiteral("99"), Qt::MatchExactly | Qt::MatchRecursive).size(),
                       1);
             ASSERT_TRUE(TLKeyStorage::keyStorage().removeIdentity(other.md5()));
         },
         "Failed"},
    };
    for (const Path &path : paths) {
        SCOPED_TRACE(path.name);
        // Taken anew for each path, so that a change left by one attempt is not counted against
        // the next.
        const QMap<QString, QByteArray> before = filesUnder(store());
        ASSERT_FALSE(before.isEmpty());
        UserPrompt::Script script;
        StagedFile::setCommitHook(refuseChainWrites);
        path.attempt(script);
        // Cleared straight after the attempt, so that the checks, the reload and the next path's
        // preparations run with a store that can write.
        StagedFile::setCommitHook(nullptr);
        ASSERT_EQ(script.asked(Kind::Critical).size(), 1);
        EXPECT_EQ(script.asked(Kind::Critical).first().title, QLatin1String(path.title));
        EXPECT_TRUE(script.asked(Kind::Information).isEmpty());
        EXPECT_EQ(filesUnder(store()), before);
        // The reload replaces what is in memory with what the files say. The identity must still
        // be trusted and hold endUser alone, so a change kept only in memory would not hide a
        // damaged store.
        reload();
        EXPECT_TRUE(TLKeyStorage::keyStorage().findIdentityByMD5(md5).trusted());
        EXPECT_EQ(heldNames(md5), QStringList{QStringLiteral("endUser")});
    }

    // The identity file refused instead: the chain already written is put back.
    const QMap<QString, QByteArray> before = filesUnder(store());
    // The other half of the pair is refused this time. Since the chain is written before the
    // identity file, leaving the store as it was means undoing a write that had succeeded.
    StagedFile::setCommitHook([](const QString &temporary) {
        if (temporary.contains(QLatin1String("/identities/")))
            QFile::remove(temporary);
    });
    EXPECT_FALSE(grant({QStringLiteral("viewData")}).error.isEmpty());
    StagedFile::setCommitHook(nullptr);
    EXPECT_EQ(filesUnder(store()), before);
}

// The identity in use loses "authorizeUsers" in the editor: from that moment it may neither
// manage identities nor sign; deleted, the program has no identity in use.
TEST_F(IdentityChanges, RightsOfTheIdentityInUseFollowTheEditorAndTheDelete)
{
    UserPrompt::Script script;
    // Two rights are granted so that the edit can take one away and leave the other: viewData must
    // survive the loss of authorizeUsers.
    const IdentityAuthorization::Result made =
        grant({QStringLiteral("authorizeUsers"), QStringLiteral("viewData")});
    ASSERT_TRUE(made.error.isEmpty()) << made.error.toStdString();
    TLCloudEngine &engine = TLCloudEngine::engine();
    engine.setIdentity(made.identity);
    // Called after setIdentity() wherever this test puts the granted identity in use, and before
    // its rights are asked for.
    StartupIdentity::expandCurrentIdentity();
    ASSERT_TRUE(engine.hasPermission(QStringLiteral("authorizeUsers")));
    int told = 0;
    // The listener writes to a local variable by reference. Its number is kept so that it can be
    // taken off again before the variable goes away.
    const int listener = engine.addIdentityListener([&told] { ++told; });

    {
        wgtTLManagePermissions editor(made.identity.md5());
        removeRight(&editor, QStringLiteral("authorizeUsers"));
        buttonOf(&editor, "btnApply")->click();
    }
    ASSERT_EQ(script.asked(Kind::Information).size(), 1);
    // At least one notice is asked for; how many an edit sends is left open.
    EXPECT_GE(told, 1);
    EXPECT_FALSE(engine.hasPermission(QStringLiteral("authorizeUsers")));
    EXPECT_TRUE(engine.hasPermission(QStringLiteral("viewData")));
    EXPECT_FALSE(IdentityAuthorization::maySign());
    EXPECT_FALSE(wgtCertificateManager::mayManage(nullptr));
    // Both ways to a signature are tried, a new grant and a change of rights. Each must be refused
    // for the missing "authorizeUsers", although the authority's key is still on this computer.
    const IdentityAuthorization::Result refused = grant({QStringLiteral("viewData")});
    EXPECT_TRUE(refused.error.contains(QLatin1String("authorizeUsers"))) << refused.error.toStdString();
    EXPECT_TRUE(IdentityAuthorization::changeRights(authority.md5(), made.identity.md5(), {})
                    .error.contains(QLatin1String("authorizeUsers")));

    // Deleted from the manager, with a question that names it as the identity in use.
    engine.removeIdentityListener(listener);
    // A copy of the authority with its implied permissions is put in use, so that the manager can
    // be opened and filled with full rights.
    TLIdentity admin = authority;
    addImpliedPermissions(admin);
    engine.setIdentity(admin);
    wgtCertificateManager manager;
    auto *tree = manager.findChild<QTreeWidget *>(QStringLiteral("treeWidget"));
    tree->setCurrentItem(
        tree->findItems(QStringLiteral("4711"), Qt::MatchExactly | Qt::MatchRecursive).value(0));
    ASSERT_TRUE(tree->currentItem());
    // The identity in use changes after the manager was opened and the row chosen. The refusal
    // that follows therefore comes from a check made at the click, not from one made when the
    // manager opened.
    engine.setIdentity(made.identity);
    StartupIdentity::expandCurrentIdentity();
    // The editor took the right: the manager refuses.
    manager.on_btnDeleteIdentity_clicked();
    EXPECT_EQ(script.asked(Kind::Critical).last().title, QStringLiteral("No Permission"));
    // With the right given back by a new grant, deleting it asks as it should.
    engine.setIdentity(admin);
    ASSERT_TRUE(grant({QStringLiteral("authorizeUsers")}).error.isEmpty());
    // Read from the store again, because made.identity dates from before the edit and the new
    // grant.
    engine.setIdentity(TLKeyStorage::keyStorage().findIdentityByMD5(made.identity.md5()));
    StartupIdentity::expandCurrentIdentity();
    ASSERT_TRUE(engine.hasPermission(QStringLiteral("authorizeUsers")));
    tree->setCurrentItem(
        tree->findItems(QStringLiteral("4711"), Qt::MatchExactly | Qt::MatchRecursive).value(0));
    // The answer must be scripted before the click that asks. The title differs from the plain
    // "Delete Identity?" that the look-alike test answers, so this also proves which of the two
    // questions was asked.
    script.answer(Kind::Question, QStringLiteral("Delete Identity In Use?"), int(QMessageBox::Yes));
    manager.on_btnDeleteIdentity_clicked();
    ASSERT_EQ(script.asked(Kind::Question).size(), 1);
    EXPECT_TRUE(script.asked(Kind::Question).first().text.contains(QLatin1String("is the one in use")));
    // Deleting the identity in use leaves the engine with none, and the rights it gave go with it
    // at once, without a restart.
    EXPECT_TRUE(engine.identity().isNull());
    EXPECT_FALSE(engine.hasPermission(QStringLiteral("viewData")));
    EXPECT_TRUE(TLKeyStorage::keyStorage().findIdentityByMD5(made.identity.md5()).isNull());
}

// Re-authorizing to a new path while the old identity's file cannot be removed: the user is told
// that the old identity stays with its rights, not "SUCCESS!".
TEST_F(IdentityChanges, ReauthorizingToANewPathSaysWhenTheOldIdentityStays)
{
    UserPrompt::Script script;
    const IdentityAuthorization::Result made = grant({QStringLiteral("diagnostics")});
    ASSERT_TRUE(made.error.isEmpty()) << made.error.toStdString();
    const QString old = made.identity.md5();
    // A folder stands where the old identity's file was: it cannot be removed.
    const QString file = store() + QStringLiteral("/identities/") + old + QStringLiteral(".identity");
    // A file delete does not remove a folder, and the entry "held" inside keeps it from being an
    // empty one. The identity itself is still in memory, so the form can work with it while its
    // file cannot be taken away.
    ASSERT_TRUE(QFile::remove(file));
    ASSERT_TRUE(QDir().mkpath(file + QStringLiteral("/held")));

    wgtTLAuthorizeUser form(made.identity.serialize());
    // Another path makes another identity with an MD5 of its own, so the old one has to be removed
    // as a separate step after the new one is stored. That second step is the one that fails here.
    form.findChild<QLineEdit *>(QStringLiteral("txtVelmorPath"))->setText(QStringLiteral("/crew/kari"));
    addRight(&form, QStringLiteral("viewData"));
    buttonOf(&form, "btnAuthorize")->click();
    EXPECT_TRUE(script.asked(Kind::Information).isEmpty());
    ASSERT_EQ(script.asked(Kind::Warning).size(), 1);
    const UserPrompt::Asked told = script.asked(Kind::Warning).first();
    EXPECT_EQ(told.title, QStringLiteral("Previous Identity Not Removed"));
    EXPECT_TRUE(told.text.contains(QLatin1String("has been authenticated"))) << told.text.toStdString();
    EXPECT_TRUE(told.text.contains(QLatin1String("\"/newIdentities/4711\" could not be removed")))
        << told.text.toStdString();
    EXPECT_TRUE(told.text.contains(QLatin1String("still holds its permissions"))) << told.text.toStdString();
    // As said: the old identity is still there with its rights, the new one stored beside it.
    EXPECT_TRUE(TLKeyStorage::keyStorage().findIdentityByMD5(old).trusted());
    EXPECT_EQ(heldNames(old), QStringList{QStringLiteral("diagnostics")});
    EXPECT_FALSE(
        TLKeyStorage::keyStorage().findIdentityByVelmorPathName(QStringLiteral("/crew/kari")).isNull());

    // Removable again: the next authorization to another path removes it and says "SUCCESS!".
    ASSERT_TRUE(QDir(file).removeRecursively());
    wgtTLAuthorizeUser again(TLKeyStorage::keyStorage().findIdentityByMD5(old).serialize());
    again.findChild<QLineEdit *>(QStringLiteral("txtVelmorPath"))->setText(QStringLiteral("/crew/kari2"));
    addRight(&again, QStringLiteral("shell"));
    buttonOf(&again, "btnAuthorize")->click();
    // The first authorization gave a warning and no information box, so a count of 1 means that
    // this second one reported success.
    EXPECT_EQ(script.asked(Kind::Information).size(), 1);
    EXPECT_TRUE(TLKeyStorage::keyStorage().findIdentityByMD5(old).isNull());
}

// Re-authorizing offers only rights the identity does not hold yet.
TEST_F(IdentityChanges, ReauthorizingOffersOnlyRightsNotHeld)
{
    const IdentityAuthorization::Result made =
        grant({QStringLiteral("endUser"), QStringLiteral("diagnostics")});
    ASSERT_TRUE(made.error.isEmpty());
    wgtTLAuthorizeUser form(made.identity.serialize());
    QStringList offered;
    // The handler just reads the list and picks nothing, so the identity and its rights stay as
    // they are.
    whileModal(&form, [&offered](QDialog *select) {
        auto *list = select->findChild<QTreeWidget *>(QStringLiteral("treeWidget"));
        for (int i = 0; i < list->topLevelItemCount(); ++i)
            offered << list->topLevelItem(i)->text(0);
    });
    buttonOf(&form, "btnAddPermission")->click();
    ASSERT_FALSE(offered.isEmpty());
    // viewData and downloadData were not granted by name, yet they must be missing from the offer
    // too: a right that comes with a granted one counts as held.
    for (const char *held : {"endUser", "diagnostics", "viewData", "downloadData"})
        EXPECT_FALSE(offered.contains(QLatin1String(held))) << held;
    EXPECT_TRUE(offered.contains(QStringLiteral("shell")));
}

// Two identities of one path are two rows, each saying whether it is trusted and its key; each
// row acts on its own identity.
TEST_F(IdentityChanges, LookAlikesOfOnePathAreRowsOfTheirOwn)
{
    // Type, path, name, organisation and group are copied from the authority. What differs is the
    // key, and with it the MD5, and that the look-alike is signed with its own key instead of by
    // an authority.
    const TLKey_Private fakeKey = TLKey_Private::generate();
    TLIdentity fake =
        TLIdentity::create(TLIdentity::SigningAuthority, authority.velmorPath(), authority.name(),
                           authority.organisation(), authority.group(), {}, {}, {}, false, {});
    fake.setPublicKey(fakeKey.publicKey());
    ASSERT_TRUE(fake.sign(fakeKey));
    ASSERT_TRUE(fake.save());
    ASSERT_NE(fake.md5(), authority.md5());

    wgtCertificateManager manager;
    auto *tree = manager.findChild<QTreeWidget *>(QStringLiteral("treeWidget"));
    const QString leaf = authority.velmorPath().section(QLatin1Char('/'), -1);
    const QList<QTreeWidgetItem *> rows = tree->findItems(leaf, Qt::MatchExactly | Qt::MatchRecursive);
    ASSERT_EQ(rows.size(), 2);
    // Keyed by the identity's MD5 and holding the text of column 1, because both rows show the
    // same leaf of the path and cannot be told apart by column 0.
    QMap<QString, QString> byKey;
    for (const QTreeWidgetItem *row : rows)
        byKey.insert(row->data(0, Qt::UserRole).toString(), row->text(1));
    ASSERT_TRUE(byKey.contains(authority.md5()) && byKey.contains(fake.md5()));
    EXPECT_TRUE(byKey.value(authority.md5())
                    .endsWith(QStringLiteral(" TRUSTED (key %1)")
                                  .arg(IdentityAuthorization::fingerprint(authority.publicKey()))));
    EXPECT_TRUE(byKey.value(fake.md5())
                    .endsWith(QStringLiteral(" NOT TRUSTED (key %1)")
                                  .arg(IdentityAuthorization::fingerprint(fake.publicKey()))));
    EXPECT_TRUE(saveImage(&manager, QStringLiteral("manager-look-alike")));

    // Deleting the look-alike's row removes the look-alike only.
    UserPrompt::Script script;
    // The row is chosen by its MD5. A search by text would find both, and the first could be the
    // real authority.
    for (QTreeWidgetItem *row : rows)
        if (row->data(0, Qt::UserRole).toString() == fake.md5())
            tree->setCurrentItem(row);
    script.answer(Kind::Question, QStringLiteral("Delete Identity?"), int(QMessageBox::Yes));
    manager.on_btnDeleteIdentity_clicked();
    EXPECT_TRUE(TLKeyStorage::keyStorage().findIdentityByMD5(fake.md5()).isNull());
    EXPECT_FALSE(TLKeyStorage::keyStorage().findIdentityByMD5(authority.md5()).isNull());
    // One row of that leaf is left, so the tree was brought up to date and the authority's row is
    // still in it.
    EXPECT_EQ(tree->findItems(leaf, Qt::MatchExactly | Qt::MatchRecursive).size(), 1);
}
} // namespace

namespace
{
// Answers a ReadBlocks request with a whole chain: offset 0 and the full body. The MD5 names the
// identity that the chain is said to be for.
QJsonObject chainReply(const QByteArray &body, const QString &md5)
{
    return FakeCloud::reply(200, body,
                            {{QStringLiteral("Content-Type"), QLatin1String(CloudRequests::ChainContentType)},
                             {QStringLiteral("Content-Offset"), QStringLiteral("0")},
                             {QStringLiteral("TLIdentityMD5"), md5}});
}

// Reads the identity's chain from the cloud into the store; *notices gets what the user is told.
CloudRequests::ChainOutcome readFromCloud(const QString &md5, QStringList *notices = nullptr)
{
    // The network manager and the answer live in this call and are captured by reference, so the
    // function must not return before the reply is in. The wait below keeps it here while the
    // event loop runs.
    QNetworkAccessManager network;
    CloudRequests::Reply answer;
    bool answered = false;
    QObject::connect(&network, &QNetworkAccessManager::finished, [&](QNetworkReply *reply) {
        answer = CloudRequests::receive(reply, &network);
        // A redirect does not count as the answer. The flag stays false and the wait goes on to
        // the next finished reply.
        answered = answer.kind != CloudRequests::Reply::Redirected;
    });
    QString error;
    EXPECT_NE(CloudRequests::postReadBlocks(&network, md5, &error), nullptr) << error.toStdString();
    EXPECT_TRUE(waitUntil([&] { return answered; }));
    // What became of the chain is returned, and not whether the server answered. The notices list
    // may be left out when a test does not look at what the user is told.
    return CloudRequests::storeChain(answer, notices);
}

// The editor removes a right; the cloud then sends the chain as it was before, and the old grant
// replayed after the edit: the right stays removed. A chain of additive grants, as every chain
// written before, still grants all it did.
TEST_F(IdentityChanges, ARightRemovedStaysRemovedWhateverChainTheCloudSends)
{
    UserPrompt::Script script;
    const IdentityAuthorization::Result made =
        grant({QStringLiteral("endUser"), QStringLiteral("diagnostics")});
    ASSERT_TRUE(made.error.isEmpty());
    const QString md5 = made.identity.md5();
    TLBlockChain before;
    ASSERT_TRUE(TLKeyStorage::keyStorage().retrieveBlockChain(md5, before));
    // The bytes of the chain before the edit, one grant of endUser and diagnostics. They are what
    // a cloud that lost the edit would send.
    const QByteArray oldChain = before.serialize();

    FakeCloud cloud;
    TLBlockChain replayed = before;
    {
        // The editor's grant goes to the cloud first.
        cloud.start(
            {FakeCloud::reply(200, "SUCCESS"), chainReply(oldChain, md5), FakeCloud::reply(200, "later")});
        wgtTLManagePermissions editor(md5);
        removeRight(&editor, QStringLiteral("diagnostics"));
        auto *waiting = editor.findChild<QLabel *>(QStringLiteral("lblWaiting"));
        ASSERT_TRUE(waiting);
        EXPECT_TRUE(waiting->isHidden());
        // The click returns while the request is still under way, since the answer needs the event
        // loop. That gives the test a moment to look at the waiting text before waitUntil() lets
        // the answer in.
        buttonOf(&editor, "btnApply")->click();
        // While the request runs the form says what it waits for.
        EXPECT_FALSE(waiting->isHidden());
        EXPECT_EQ(waiting->text(), QStringLiteral("Waiting for the cloud server…"));
        ASSERT_TRUE(waitUntil([&] { return !script.asked(Kind::Information).isEmpty(); }));
        EXPECT_TRUE(waiting->isHidden());
        EXPECT_EQ(heldNames(md5), QStringList{QStringLiteral("endUser")});

        // The cloud forgot the edit: its chain holds only the first grant.
        EXPECT_EQ(readFromCloud(md5), CloudRequests::ChainOutcome::Stored);
        EXPECT_EQ(heldNames(md5), QStringList{QStringLiteral("endUser")});
        TLBlockChain stored;
        ASSERT_TRUE(TLKeyStorage::keyStorage().retrieveBlockChain(md5, stored));
        EXPECT_EQ(stored.blocks().size(), 2);
        ASSERT_TRUE(stored.blocks().last().supersedes());
        replayed = stored;
        cloud.stop();
    }
    // The old grant block appended again after the edit, as AddBlock would append it.
    ASSERT_TRUE(replayed.addBlock(before.blocks().first()));
    cloud.start({chainReply(replayed.serialize(), md5)});
    EXPECT_EQ(readFromCloud(md5), CloudRequests::ChainOutcome::Stored);
    EXPECT_EQ(heldNames(md5), QStringList{QStringLiteral("endUser")});
    cloud.stop();

    // Re-authorizing after the edit adds to it.
    ASSERT_TRUE(grant({QStringLiteral("shell")}).error.isEmpty());
    EXPECT_EQ(heldNames(md5), (QStringList{QStringLiteral("endUser"), QStringLiteral("shell")}));

    // A chain of additive grants only (the form of every chain stored so far) grants them all.
    request = TLIdentity::create(TLIdentity::User, QStringLiteral("/newIdentities/4712"),
                                 QStringLiteral("Per"), QStringLiteral("Nordal"), {}, {}, {}, {}, false, {});
    // From here on grant() works on a second identity, whose chain has no edit in it. Two grants
    // one after the other give it two blocks.
    ASSERT_TRUE(request.sign(TLKey_Private::generate()));
    const QString older = grant({QStringLiteral("viewData")}).identity.md5();
    ASSERT_TRUE(grant({QStringLiteral("diagnostics")}).error.isEmpty());
    TLBlockChain additive;
    ASSERT_TRUE(TLKeyStorage::keyStorage().retrieveBlockChain(older, additive));
    ASSERT_EQ(additive.blocks().size(), 2);
    // Empty data marks an additive block; a superseding one carries SupersedingData. Checking this
    // first makes sure that the chain really has the additive form before its rights are compared.
    for (const TLBlock &block : additive.blocks())
        EXPECT_TRUE(block.data().isEmpty());
    reload();
    EXPECT_EQ(heldNames(older), (QStringList{QStringLiteral("viewData"), QStringLiteral("diagnostics")}));
}
} // namespace

#include "WidgetDialog.h"
#include "dlgEditLocalUser.h"
#include "wgtCertificateCreateGroup.h"
#include "wgtTLBlockChainEditor.h"
#include "wgtTLImportQR.h"
#include "wgtTLSelectIdentity.h"

#include <QtGui/QScreen>
#include <QtTest/QSignalSpy>
#include <QtWidgets/QLineEdit>

namespace
{
// Whether the window lies on its screen and within 1280 x 768.
::testing::AssertionResult fitsTheScreen(const QWidget *window)
{
    // The available geometry leaves out areas such as a taskbar, and the frame geometry includes
    // the title bar and borders, so the check covers the window as the user sees it.
    const QRect screen = window->screen()->availableGeometry();
    const QRect frame = window->frameGeometry();
    // Both limits count: a window of 1200 x 700 passes the size test but still fails if it is
    // placed partly off the screen. The failure text gives width x height + x + y.
    if (frame.width() > 1280 || frame.height() > 768 || !screen.contains(frame))
        return ::testing::AssertionFailure()
               << window->windowTitle().toStdString() << " " << frame.width() << "x" << frame.height() << "+"
               << frame.x() << "+" << frame.y() << " on a screen of " << screen.width() << "x"
               << screen.height();
    return ::testing::AssertionSuccess();
}

// Every identity window, with the longest values the store accepts, fits the screen; the
// manager stays on it when a long-named identity is added while it is open.
TEST_F(IdentityChanges, EveryIdentityWindowFitsTheScreenWithTheLongestValues)
{
    UserPrompt::Script script;
    // 4096 wide letters for each text field. Such a value makes a label or column that grows with
    // its content push the window far past any screen.
    const QString longest(4096, QLatin1Char('W'));
    request = TLIdentity::create(TLIdentity::User,
                                 QStringLiteral("/newIdentities/") + QString(1000, QLatin1Char('9')), longest,
                                 longest, longest, longest, longest, longest, true, {});
    // create() gives a null identity for values it does not accept, so this proves that values of
    // this length can really be stored.
    ASSERT_FALSE(request.isNull());
    ASSERT_TRUE(request.sign(requester));
    // Filled by hand instead of through grant(), which passes on no notes, email or phone and
    // would leave those fields short.
    IdentityAuthorization::Request asked;
    asked.authorityMD5 = authority.md5();
    asked.path = request.velmorPath();
    asked.name = asked.organisation = asked.group = asked.notes = asked.email = asked.phone = longest;
    asked.publicKey = request.publicKey();
    asked.grants = {TLPermission(QStringLiteral("endUser"), QString())};
    const IdentityAuthorization::Result made = IdentityAuthorization::authorize(asked);
    ASSERT_TRUE(made.error.isEmpty()) << made.error.toStdString();
    const QString md5 = made.identity.md5();

    // Functions and not finished widgets, so that each form is made in its own turn of the loop,
    // with the store as it is then, and put into its own dialog.
    const std::pair<QString, std::function<QWidget *()>> forms[] = {
        {QStringLiteral("Authorize User"), [&] { return new wgtTLAuthorizeUser(made.identity.serialize()); }},
        {QStringLiteral("Manage Permissions"), [&] { return new wgtTLManagePermissions(md5); }},
        {QStringLiteral("Block Chain Editor"), [&] { return new wgtTLBlockChainEditor(md5); }},
        {QStringLiteral("Import QR Code"), [] { return new wgtTLImportQR; }},
        {QStringLiteral("Create Group Identity"),
         [] { return new wgtCertificateCreateGroup(nullptr, TLIdentity::Group); }},
        {QStringLiteral("Select User Digital Identity"), [] { return new wgtTLSelectIdentity; }},
        {QStringLiteral("Certificate Manager"), [] { return new wgtCertificateManager; }},
    };
    for (const auto &[title, make] : forms) {
        auto *dialog = new WidgetDialog(nullptr, title, make(), 400, 450);
        dialog->show();
        // The event loop runs once, so that the window's layout and placing are done before its
        // frame is measured.
        QCoreApplication::processEvents();
        EXPECT_TRUE(fitsTheScreen(dialog));
        // The title becomes the picture's name: "Block Chain Editor" is saved as
        // "fits-block-chain-editor".
        EXPECT_TRUE(saveImage(dialog, QStringLiteral("fits-") +
                                          title.toLower().replace(QLatin1Char(' '), QLatin1Char('-'))));
        delete dialog;
    }
    dlgEditLocalUser details(longest, longest, longest, longest, longest, longest, longest, true);
    details.show();
    EXPECT_TRUE(fitsTheScreen(&details));

    // A long-named identity added while the manager is open.
    auto *manager = new wgtCertificateManager;
    WidgetDialog dialog(nullptr, QStringLiteral("Certificate Manager"), manager, 400, 450);
    dialog.show();
    // Made after the dialog is on the screen, so fillTree() meets a window that already has its
    // size. A tree that asks for more room with its longest row would push the window out at this
    // point.
    TLIdentity wide =
        TLIdentity::create(TLIdentity::User, QStringLiteral("/crew/") + QString(300, QLatin1Char('x')),
                           QString(2000, QLatin1Char('N')), longest, longest, {}, {}, {}, false, {});
    ASSERT_TRUE(wide.sign(TLKey_Private::generate()));
    ASSERT_TRUE(wide.save());
    manager->fillTree();
    EXPECT_TRUE(fitsTheScreen(&dialog));
    for (const QPushButton *button : manager->findChildren<QPushButton *>()) {
        if (button->isVisible()) {
            // Each button's corner is translated into the dialog's coordinates, so a button pushed
            // past the edge by wide content is found even if it sits deep in nested widgets.
            // Hidden buttons are skipped, since the user has no need to reach them.
            EXPECT_TRUE(dialog.rect().contains(QRect(button->mapTo(&dialog, QPoint(0, 0)), button->size())))
                << button->objectName().toStdString();
        }
    }
}

// The import form can be left with Cancel.
TEST_F(IdentityChanges, TheImportFormClosesWithCancel)
{
    wgtTLImportQR import;
    QSignalSpy closed(&import, &wgtTLImportQR::closed);
    auto *cancel = buttonOf(&import, "btnCancel");
    ASSERT_TRUE(cancel);
    // closed() must come from the click itself, as no event loop runs before it is counted.
    cancel->click();
    EXPECT_EQ(closed.count(), 1);
}

// A name longer than one request code carries is refused in the dialog itself: it stays open
// with everything typed.
TEST_F(IdentityChanges, DetailsBeyondOneCodeAreRefusedInTheDialog)
{
    UserPrompt::Script script;
    dlgEditLocalUser details(QStringLiteral("kari"), QString(), QString(), QString(), QString(), QString(),
                             QString(), false);
    details.show();
    // 2400 letters are too many for one code, and the 2000 used further down still fit. The two
    // values stand on either side of the limit.
    const QString name(2400, QLatin1Char('K'));
    details.findChild<QLineEdit *>(QStringLiteral("txtName"))->setText(name);
    details.findChild<QLineEdit *>(QStringLiteral("txtCompany"))->setText(QStringLiteral("Nordal"));
    details.findChild<QLineEdit *>(QStringLiteral("txtPass"))->setText(QStringLiteral("night-shift"));
    details.findChild<QLineEdit *>(QStringLiteral("txtPassConf"))->setText(QStringLiteral("night-shift"));
    // The slot is called directly, as pressing OK would do. On a refusal it must return with the
    // dialog still open and its result still 0.
    details.on_buttonBox_accepted();
    ASSERT_EQ(script.asked(Kind::Critical).size(), 1);
    EXPECT_EQ(script.asked(Kind::Critical).first().title, QStringLiteral("Details Too Long"));
    EXPECT_TRUE(details.isVisible());
    EXPECT_EQ(details.result(), 0);
    EXPECT_EQ(details.findChild<QLineEdit *>(QStringLiteral("txtName"))->text(), name);
    // The password is checked too, so that a refusal does not make the user type it again.
    EXPECT_EQ(details.findChild<QLineEdit *>(QStringLiteral("txtPass"))->text(),
              QStringLiteral("night-shift"));

    // Within one code: accepted, and its picture's code holds it.
    NewUserIdentity::Fields fields;
    // The same fields are counted first with requestBytes(), so the test states its own condition:
    // this name is within the limit. If the limit were lowered, the ASSERT would say so before the
    // dialog is tried.
    fields.name = QString(2000, QLatin1Char('K'));
    fields.company = QStringLiteral("Nordal");
    ASSERT_LE(NewUserIdentity::requestBytes(fields), NewUserIdentity::MaxRequestBytes);
    // Just the name is replaced. Company and both passwords are still there from the refused
    // attempt, and the dialog is accepted with them.
    details.findChild<QLineEdit *>(QStringLiteral("txtName"))->setText(fields.name);
    details.on_buttonBox_accepted();
    EXPECT_EQ(details.result(), int(QDialog::Accepted));
    // The number in the path is the lowest a signed 64-bit integer can hold, and with its sign and
    // 19 digits it is the longest to write. The request made with it has to be exactly as long as
    // requestBytes() said, so that count covers any number in this place.
    TLIdentity biggest =
        TLIdentity::create(TLIdentity::User, QStringLiteral("/newIdentities/-9223372036854775808"),
                           fields.name, fields.company, {}, {}, {}, {}, false, {});
    ASSERT_TRUE(biggest.sign(TLKey_Private::generate()));
    EXPECT_EQ(int(biggest.serialize().size()), NewUserIdentity::requestBytes(fields));
    // The largest request counted as fitting must also give a picture; a null image would mean
    // that the limit promises more than a code can carry.
    EXPECT_FALSE(createJab(biggest.serialize(), 8, 1, 1, 1, 1).isNull());
}
} // namespace

#include "DeskLog.h"
#include "TLSignPair.h"

#include <QtWidgets/QComboBox>

#include <limits>

namespace
{
// Asks TLTrust what the chain grants and sorts the names, so the comparison does not hang on block
// order. Expected lists must be sorted as well: diagnostics, endUser, shell, viewData.
QStringList grantedNames(const QString &md5)
{
    QStringList names;
    for (const TLPermission &right :
         TLTrust::grantedPermissions(TLKeyStorage::keyStorage().findIdentityByMD5(md5)))
        names << right.name();
    names.sort();
    return names;
}

// The serialized chain, for comparing byte for byte before and after a refused change. An identity
// without a chain gives an empty array.
QByteArray storedChain(const QString &md5)
{
    TLBlockChain chain;
    return TLKeyStorage::keyStorage().retrieveBlockChain(md5, chain) ? chain.serialize() : QByteArray();
}

// What removed rights meet: the authority that removed them going, a grant stamped by a clock
// that runs ahead, a chain padded with replays, two edits of one second in the cloud's order.
class RemovedRights : public IdentityChanges
{
protected:
    void SetUp() override
    {
        // The clock is fixed and handed to the engine before the base SetUp(), so that what is
        // signed there is stamped by the same clock as the blocks made in the tests.
        clock.setNow(QDateTime(QDate(2026, 6, 1), QTime(12, 0), Qt::UTC));
        TLCloudEngine::engine().setClock(&clock);
        IdentityChanges::SetUp();
        // block() signs as the test authority without going through a form, and for that it needs
        // the private key itself.
        ASSERT_TRUE(TLKeyStorage::keyStorage()
                        .findSignPairByPublicKey(authority.publicKey())
                        .loadPrivateKey(authorityKey));
        m_previousLog = DeskLog::setHandler([this](const QString &line) { log << line; });
    }
    void TearDown() override
    {
        // The handler writes into this fixture's log and must be gone before the fixture is. The
        // clock is a member too, so the engine's pointer to it is cleared, but after the base
        // TearDown(), which may still ask for the time.
        DeskLog::setHandler(m_previousLog);
        IdentityChanges::TearDown();
        TLCloudEngine::engine().setClock(nullptr);
    }

    // Block times are unsigned 32-bit seconds, so the clock's seconds are brought to that type
    // here, and tests can add offsets to them directly.
    quint32 now() const { return quint32(clock.secondsSinceEpoch()); }
    // The clock moves on.
    void later(qint64 seconds)
    {
        // The clock takes milliseconds. Moving it can change which blocks count, since a block
        // stamped ahead starts to count when its time comes, so the engine is told that trust has
        // to be worked out again.
        clock.advance(seconds * 1000);
        TLCloudEngine::engine().trustChanged();
    }

    // Another authority with its key here, "authorizeUsers" granted by the test authority.
    void addSecondAuthority(const QString &name)
    {
        // The key pair is made on this computer, so the new authority can sign here as well as be
        // trusted. Its trust rests on the grant of "authorizeUsers" by the test authority, and
        // taking that grant away is how the cases demote it.
        const TLSignPair pair = TLSignPair::create(QStringLiteral("<SECOND AUTHORITY>"), QStringLiteral("pc"),
                                                   QStringLiteral("u"));
        ASSERT_FALSE(pair.isNull());
        IdentityAuthorization::Request asked;
        asked.authorityMD5 = authority.md5();
        asked.type = TLIdentity::SigningAuthority;
        asked.path = QStringLiteral("/") + name;
        asked.name = name;
        asked.organisation = QStringLiteral("Nordal");
        asked.group = QStringLiteral("Office");
        asked.publicKey = pair.publicKey();
        asked.grants = {TLPermission(QStringLiteral("authorizeUsers"), QString())};
        const IdentityAuthorization::Result made = IdentityAuthorization::authorize(asked);
        ASSERT_TRUE(made.error.isEmpty()) << made.error.toStdString();
        // The member holds the latest authority added. A test that adds two has to copy the first
        // before the second call, as the case of two authorities revoking each other does.
        second = made.identity;
        ASSERT_TRUE(IdentityAuthorization::usableAuthority(second));
    }

    // A new user identity that the test authority grants the rights.
    QString granted(const QString &name, const QStringList &rights)
    {
        // Replaces the member request with one that has its own path and a new key. Each name
        // therefore gives a fresh identity with its own chain, and cases in one test do not meet
        // each other's blocks.
        request =
            TLIdentity::create(TLIdentity::User, QStringLiteral("/newIdentities/") + name, name,
                               QStringLiteral("Nordal"), QStringLiteral("Rig 7"), {}, {}, {}, false, {});
        EXPECT_TRUE(request.sign(TLKey_Private::generate()));
        const IdentityAuthorization::Result made = grant(rights);
        EXPECT_TRUE(made.error.isEmpty()) << made.error.toStdString();
        return made.identity.md5();
    }

    // A grant block for the identity of the key, signed by the test authority or the key given.
    TLBlock block(const QString &md5, const QStringList &rights, quint32 time, bool supersedes,
                  const TLKey_Private *key = nullptr) const
    {
        // The identity comes first and the rights follow. It is looked up in the store that is
        // open, so the MD5 must be known there. With no rights and supersedes set, the block takes
        // away what was granted before and gives nothing.
        QList<TLBlockElement> elements{TLBlockElement(TLKeyStorage::keyStorage().findIdentityByMD5(md5))};
        for (const QString &right : rights)
            elements.append(TLBlockElement(TLPermission(right, QString())));
        // The data tells the two kinds apart: SupersedingData makes the block replace earlier
        // grants, and an empty array makes it add to them.
        TLBlock made(supersedes ? QByteArray(TLBlock::SupersedingData) : QByteArray(), TLBlock::Grant, time,
                     elements);
        EXPECT_TRUE(made.sign(key ? *key : authorityKey));
        return made;
    }

    // The identity's chain as the cloud sends it: whole, with the blocks given.
    static CloudRequests::ChainOutcome cloudSends(const QString &md5, const QList<TLBlock> &blocks)
    {
        // The blocks are put into a new chain in the order given, without a look at what the store
        // holds. A test can therefore send repeats, other orders or blocks that the store has not
        // seen.
        TLBlockChain chain(md5);
        for (const TLBlock &block : blocks)
            EXPECT_TRUE(chain.addBlock(block));
        FakeCloud cloud;
        cloud.start({chainReply(chain.serialize(), md5)});
        return readFromCloud(md5);
    }

    // Edits the rights in the permission editor, signed by the authority; the block goes to the
    // cloud, which takes it. during() runs while the cloud's answer is on its way.
    void edit(const QString &md5, const TLIdentity &by, const QStringList &remove, const QStringList &add,
              const std::function<void()> &during = {})
    {
        FakeCloud cloud;
        cloud.start({FakeCloud::reply(200, "SUCCESS")});
        // Boxes of any kind are counted, since an edit may end in success, a warning or a failure.
        // The wait below ends at the first new one.
        const qsizetype answered = script.asked().size();
        wgtTLManagePermissions editor(md5);
        auto *authorities = editor.findChild<QComboBox *>(QStringLiteral("cmbAuthority"));
        // The signer is chosen by MD5 in the list of authorities. One that is not offered gives
        // index -1, and the ASSERT after it ends the edit before anything is signed.
        authorities->setCurrentIndex(authorities->findData(by.md5()));
        ASSERT_GE(authorities->currentIndex(), 0);
        for (const QString &right : add)
            addRight(&editor, right);
        for (const QString &right : remove)
            removeRight(&editor, right);
        buttonOf(&editor, "btnApply")->click();
        // At this point the request is out and its answer has not been handled, because no event
        // loop has run since the click. What during() stores is therefore in the chain when the
        // editor comes to finish its change.
        if (during)
            during();
        ASSERT_TRUE(waitUntil([&] { return script.asked().size() > answered; }));
    }

    QString lastTitle() const { return script.asked().isEmpty() ? QString() : script.asked().last().title; }
    QString lastText() const { return script.asked().isEmpty() ? QString() : script.asked().last().text; }

    UserPrompt::Script script;
    ManualClock clock;
    TLKey_Private authorityKey;
    TLIdentity second;
    QStringList log;

private:
    DeskLog::Handler m_previousLog;
};

// Every case starts with a new identity holding diagnostics and endUser, runs its steps, and is
// checked three ways: the last box shown, the rights granted now, and the rights after a reload.
// The box must agree with the rights, so success is said just where the edit took hold.
TEST_F(RemovedRights, EndWithTheEditedRightsOrSayWhatIsStillGranted)
{
    const quint32 now = this->now();
    const QStringList both{QStringLiteral("diagnostics"), QStringLiteral("endUser")};
    const QStringList endUser{QStringLiteral("endUser")};
    struct Case {
        const char *name;
        std::function<void(const QString &md5)> steps;
        QStringList held;
        const char *title; // of the last box the user saw; none when no box is shown
        const char *told;  // a part of its text
    };
    const Case cases[] = {
        {"the revoker deleted",
         [&](const QString &md5) {
             // The removal is signed by the second authority, whose identity is then deleted here.
             // The block's signer is now unknown, and diagnostics must still stay away: losing the
             // revoker does not undo what it took.
             addSecondAuthority(QStringLiteral("Deleted Authority"));
             edit(md5, second, {QStringLiteral("diagnostics")}, {});
             ASSERT_EQ(lastTitle(), QStringLiteral("SUCCESS!"));
             ASSERT_TRUE(TLKeyStorage::keyStorage().removeIdentity(second.md5()));
         },
         endUser, "SUCCESS!", "Successfully changed permissions"},
        {"the revoker demoted",
         [&](const QString &md5) {
             addSecondAuthority(QStringLiteral("Demoted Authority"));
             edit(md5, second, {QStringLiteral("diagnostics")}, {});
             ASSERT_EQ(lastTitle(), QStringLiteral("SUCCESS!"));
             // This time the revoker's identity stays but loses "authorizeUsers" by an edit of the
             // test authority. Its earlier removal goes on working although its key is no longer
             // trusted to sign.
             edit(second.md5(), authority, {QStringLiteral("authorizeUsers")}, {});
             ASSERT_EQ(lastTitle(), QStringLiteral("SUCCESS!"));
             ASSERT_FALSE(TLTrust::isTrustedSigner(second.publicKey()));
         },
         endUser, "SUCCESS!", "Successfully changed permissions"},
        {"a trusted grant stamped by a clock an hour ahead",
         [&](const QString &md5) {
             TLBlockChain chain;
             ASSERT_TRUE(TLKeyStorage::keyStorage().retrieveBlockChain(md5, chain));
             // The chain the cloud sends is the stored one plus a grant stamped 3600 seconds
             // ahead. The edit made afterwards bears on that grant too, and diagnostics must be
             // gone even though its block is stamped later than the clock.
             ASSERT_EQ(
                 cloudSends(md5, chain.blocks() + QList<TLBlock>{block(md5, {QStringLiteral("diagnostics")},
                                                                       now + 3600, false)}),
                 CloudRequests::ChainOutcome::Stored);
             edit(md5, authority, {QStringLiteral("diagnostics")}, {});
         },
         endUser, "SUCCESS!", "Successfully changed permissions"},
        {"a trusted grant stamped at the last second a block holds",
         [&](const QString &md5) {
             TLBlockChain chain;
             ASSERT_TRUE(TLKeyStorage::keyStorage().retrieveBlockChain(md5, chain));
             // No block can be stamped later than the largest quint32, so an edit cannot win here
             // by taking a later time. The removal has to hold all the same.
             ASSERT_EQ(cloudSends(md5, chain.blocks() +
                                           QList<TLBlock>{block(md5, {QStringLiteral("diagnostics")},
                                                                std::numeric_limits<quint32>::max(), false)}),
                       CloudRequests::ChainOutcome::Stored);
             edit(md5, authority, {QStringLiteral("diagnostics")}, {});
         },
         endUser, "SUCCESS!", "Successfully changed permissions"},
        {"a grant stamped later stored while the change is on its way",
         [&](const QString &md5) {
             // Stored between the click and the answer, so the editor could not know of it when it
             // signed. A stamp at AheadTolerance still counts as of now and is later than the
             // edit's, so diagnostics stays granted and the user is told by whom.
             edit(md5, authority, {QStringLiteral("diagnostics")}, {}, [&] {
                 TLBlockChain chain;
                 ASSERT_TRUE(TLKeyStorage::keyStorage().retrieveBlockChain(md5, chain));
                 ASSERT_TRUE(chain.addBlock(
                     block(md5, {QStringLiteral("diagnostics")}, now + TLTrust::AheadTolerance, false)));
                 ASSERT_TRUE(TLKeyStorage::keyStorage().storeBlockChain(md5, chain));
             });
         },
         both, "Permissions Not Changed As Asked", "\"diagnostics\" is still granted by Test Authority"},
        {"a grant stamped a day ahead stored while the change is on its way",
         [&](const QString &md5) {
             // The same step with a stamp 86400 seconds ahead, which is past the tolerance. Such a
             // grant does not count now, so the edit holds and success is the right thing to say.
             edit(md5, authority, {QStringLiteral("diagnostics")}, {}, [&] {
                 TLBlockChain chain;
                 ASSERT_TRUE(TLKeyStorage::keyStorage().retrieveBlockChain(md5, chain));
                 ASSERT_TRUE(chain.addBlock(block(md5, {QStringLiteral("diagnostics")}, now + 86400, false)));
                 ASSERT_TRUE(TLKeyStorage::keyStorage().storeBlockChain(md5, chain));
             });
         },
         endUser, "SUCCESS!", "Successfully changed permissions"},
        {"a right added where a superseding grant at the clock's tolerance ends it",
         [&](const QString &md5) {
             TLBlockChain chain;
             ASSERT_TRUE(TLKeyStorage::keyStorage().retrieveBlockChain(md5, chain));
             // A superseding block at the edge of the tolerance counts already, and it is later
             // than a grant stamped now. The shell added by the edit is thus ended by it, and the
             // box must say so.
             ASSERT_EQ(cloudSends(md5, chain.blocks() + QList<TLBlock>{block(
                                                            md5, both, now + TLTrust::AheadTolerance, true)}),
                       CloudRequests::ChainOutcome::Stored);
             edit(md5, authority, {}, {QStringLiteral("shell")});
         },
         both, "Permissions Not Changed As Asked", "\"shell\" is not granted"},
        {"a right added after a superseding grant stamped at the last second a block holds",
         [&](const QString &md5) {
             TLBlockChain chain;
             ASSERT_TRUE(TLKeyStorage::keyStorage().retrieveBlockChain(md5, chain));
             // Compare the case before: this superseding block is stamped far past the tolerance,
             // so it does not count and cannot end the new grant. The rights are the two from the
             // start plus shell.
             ASSERT_EQ(cloudSends(md5, chain.blocks() +
                                           QList<TLBlock>{
                                               block(md5, both, std::numeric_limits<quint32>::max(), true)}),
                       CloudRequests::ChainOutcome::Stored);
             edit(md5, authority, {}, {QStringLiteral("shell")});
         },
         QStringList{QStringLiteral("diagnostics"), QStringLiteral("endUser"), QStringLiteral("shell")},
         "SUCCESS!", "Successfully changed permissions"},
        {"a chain padded with replays to the limit",
         [&](const QString &md5) {
             edit(md5, authority, {QStringLiteral("diagnostics")}, {});
             TLBlockChain chain;
             ASSERT_TRUE(TLKeyStorage::keyStorage().retrieveBlockChain(md5, chain));
             // The chain has two blocks, the first grant and the edit. The first grant is repeated
             // until there are 1024, that is 1022 more copies, which would leave no room for
             // another edit if they were kept.
             QList<TLBlock> padded = chain.blocks();
             while (padded.size() < TLBlockChain::MaxBlocks)
                 padded.append(chain.blocks().first());
             ASSERT_EQ(cloudSends(md5, padded), CloudRequests::ChainOutcome::Stored);
             ASSERT_TRUE(TLKeyStorage::keyStorage().retrieveBlockChain(md5, chain));
             // The repeats are dropped on storing, so two blocks remain and the edits that follow
             // have room.
             EXPECT_EQ(chain.blocks().size(), 2);
             // Editing still works: diagnostics back, then away again.
             edit(md5, authority, {}, {QStringLiteral("diagnostics")});
             ASSERT_EQ(lastTitle(), QStringLiteral("SUCCESS!"));
             edit(md5, authority, {QStringLiteral("diagnostics")}, {});
         },
         endUser, "SUCCESS!", "Successfully changed permissions"},
        {"two edits of one second swapped by the cloud",
         [&](const QString &md5) {
             // As an earlier version wrote them: stamped with the same second, in this order.
             TLBlockChain chain;
             ASSERT_TRUE(TLKeyStorage::keyStorage().retrieveBlockChain(md5, chain));
             // After every block the chain holds, however long the cases before took.
             quint32 latest = 0;
             for (const TLBlock &held : chain.blocks())
                 latest = std::max(latest, held.time());
             // Both blocks supersede and bear the same second, so their time cannot decide. Here
             // the one stored later, granting just endUser, wins. The cloud then sends them the
             // other way round, and the rights must not change with that order.
             const TLBlock first = block(md5, both, latest + 10, true);
             const TLBlock then = block(md5, endUser, latest + 10, true);
             ASSERT_TRUE(chain.addBlock(first) && chain.addBlock(then));
             ASSERT_TRUE(TLKeyStorage::keyStorage().storeBlockChain(md5, chain));
             EXPECT_EQ(grantedNames(md5), endUser);
             ASSERT_EQ(cloudSends(md5, {chain.blocks().first(), then, first}),
                       CloudRequests::ChainOutcome::Stored);
         },
         endUser, nullptr, nullptr},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The running number gives each case its own path and identity, so the cases share the
        // clock and the store but not a chain.
        const QString md5 = granted(QString::number(++n), both);
        ASSERT_EQ(grantedNames(md5), both);
        const qsizetype shown = script.asked().size();
        c.steps(md5);
        // A failed ASSERT inside a step just leaves that lambda or helper. Without this check the
        // loop would go on with a case that is half done and report errors that follow from it.
        if (HasFatalFailure())
            return;
        if (c.title) {
            EXPECT_EQ(lastTitle(), QLatin1String(c.title)) << lastText().toStdString();
            EXPECT_TRUE(lastText().contains(QLatin1String(c.told))) << lastText().toStdString();
        } else {
            // A case without a title does its work without the editor, so the number of boxes must
            // be what it was before the steps.
            EXPECT_EQ(script.asked().size(), shown);
        }
        EXPECT_EQ(grantedNames(md5), c.held);
        // The rights are asked for again after the store was read from its files, so a result that
        // held just in memory would fail here.
        reload();
        EXPECT_EQ(grantedNames(md5), c.held) << "after a restart";
    }
}

// Copies the folder with its files and their modes.
void copyFolder(const QString &from, const QString &to)
{
    // Goes through files, hidden ones included, and makes the folders as it meets them. An empty
    // folder of the source is therefore not made in the copy.
    QDirIterator it(from, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString file = it.next();
        const QString target = to + QLatin1Char('/') + QDir(from).relativeFilePath(file);
        // QFile::copy() makes no folders and does not overwrite, so the target's folder is made
        // first, and the copy must go to a place where the file is not there yet.
        ASSERT_TRUE(QDir().mkpath(QFileInfo(target).path()));
        ASSERT_TRUE(QFile::copy(file, target)) << target.toStdString();
    }
    // The folders were made with the default mode of the process and not with that of the source.
    // They are set to owner access here; for one that does not exist the call just fails and is
    // ignored.
    for (const QString &each : {to, to + QStringLiteral("/identities"), to + QStringLiteral("/signpairs"),
                                to + QStringLiteral("/chains")})
        QFile::setPermissions(each, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

// The rule on every desktop: what the editor's desktop did reaches two other desktops, which
// started from the same store, in two orders; each ends with the rights the rule gives, as the
// editor's desktop does, and after a restart.
TEST_F(RemovedRights, EveryDesktopEndsWithTheRightsTheRuleGivesInEitherOrder)
{
    const QString diagnostics = QStringLiteral("diagnostics"), endUser = QStringLiteral("endUser"),
                  shell = QStringLiteral("shell"), viewData = QStringLiteral("viewData");
    const QStringList both{diagnostics, endUser};
    // One answer of the cloud: the identity it is for and the blocks in the order they are sent. A
    // desktop gets its deliveries one after the other, each by a read of its own.
    struct Delivery {
        QString md5;
        QList<TLBlock> blocks;
    };
    // What one case sets: the deliveries in the cloud's two orders, and what every desktop ends
    // with.
    struct Outcome {
        // The two lists need not hold the same blocks. They differ in the order of deliveries, in
        // the order of blocks within one, or in a block left out, while the rights expected at the
        // end are the same for both.
        QList<Delivery> inOrder, reversed;
        QStringList held;
        QStringList untrusted; // authorities no desktop trusts at the end
        QString told;          // a part of what the user is told on the other desktops
        qint64 thenLater = 0;  // the clock moves on this far, and then...
        QStringList heldThen;  // ...every desktop holds this
    };
    const auto chainOf = [](const QString &md5) {
        TLBlockChain chain;
        EXPECT_TRUE(TLKeyStorage::keyStorage().retrieveBlockChain(md5, chain));
        return chain.blocks();
    };
    // Works just for an identity whose key pair is in the store now open. The cases call it on the
    // editor's desktop, where the second authorities were made.
    const auto keyOf = [](const TLIdentity &identity) {
        TLKey_Private key;
        EXPECT_TRUE(
            TLKeyStorage::keyStorage().findSignPairByPublicKey(identity.publicKey()).loadPrivateKey(key));
        return key;
    };
    // The store is copied between the two functions. What before() does is thus known to all three
    // desktops, and what then() does is known to the editor's alone until the deliveries bring it
    // to the others.
    struct Case {
        const char *name;
        // On the editor's desktop: what the other desktops start with, then what happens.
        std::function<void(const QString &md5)> before;
        std::function<void(const QString &md5, Outcome &)> then;
    };
    // Filled by before() and read by then(), because the member second has room for just one of
    // the two authorities.
    QStringList authorities; // of the case, by key
    const Case cases[] = {
        {"the revoker absent from the other desktops, then a trusted later edit",
         {},
         [&](const QString &md5, Outcome &out) {
             // Added after the copy was made, so the other desktops have neither this authority's
             // identity nor its key. They must act on its removal all the same.
             addSecondAuthority(QStringLiteral("Absent Authority"));
             later(10);
             edit(md5, second, {diagnostics}, {});
             ASSERT_EQ(lastTitle(), QStringLiteral("SUCCESS!"));
             // The chain is kept at two points: the grant with the removal 10 seconds later, then
             // both with shell added after another 10. In reverse order a desktop first gets all
             // three blocks and then the shorter chain, which must not take shell away again.
             const QList<TLBlock> removed = chainOf(md5);
             later(10);
             edit(md5, authority, {}, {shell});
             ASSERT_EQ(lastTitle(), QStringLiteral("SUCCESS!"));
             const QList<TLBlock> edited = chainOf(md5);
             out.inOrder = {{md5, removed}, {md5, edited}};
             out.reversed = {{md5, edited}, {md5, removed}};
             out.held = {endUser, shell};
             out.told = QStringLiteral("signed by an authority not on this computer (key %1), a signer not "
                                       "trusted on this computer, taken only to take permissions away")
                            .arg(IdentityAuthorization::fingerprint(second.publicKey()));
         }},
        {"a grant of a signer no desktop trusts beside a trusted removal",
         {},
         [&](const QString &md5, Outcome &out) {
             const TLKey_Private stranger = TLKey_Private::generate();
             const QList<TLBlock> first = chainOf(md5);
             // The three blocks are the first grant, the stranger's shell at 5 seconds and the
             // trusted removal at 10. Shell must not appear on any desktop, and the user is told
             // of the one block not taken. The reversed delivery has the same blocks from last to
             // first.
             const QList<TLBlock> sent =
                 first + QList<TLBlock>{block(md5, {shell}, now() + 5, false, &stranger),
                                        block(md5, {endUser}, now() + 10, true)};
             out.inOrder = {{md5, sent}};
             out.reversed = {{md5, {sent.at(2), sent.at(1), sent.at(0)}}};
             out.held = {endUser};
             out.told =
                 QStringLiteral("1 block signed by an authority not on this computer (key %1) not taken")
                     .arg(IdentityAuthorization::fingerprint(stranger.publicKey()));
         }},
        {"an unsigned block and a stranger's block of another identity beside a trusted removal",
         {},
         [&](const QString &md5, Outcome &out) {
             const TLKey_Private stranger = TLKey_Private::generate();
             const QList<TLBlockElement> elements{
                 TLBlockElement(TLKeyStorage::keyStorage().findIdentityByMD5(md5)),
                 TLBlockElement(TLPermission(shell, QString()))};
             // Never signed, so there is no key to judge it by. The block after it is signed, but
             // by a stranger and for the authority's identity instead of the user's; neither may
             // add shell or keep the trusted removal from being taken.
             const TLBlock unsignedGrant(QByteArray(), TLBlock::Grant, now() + 5, elements);
             const QList<TLBlock> sent =
                 chainOf(md5) + QList<TLBlock>{unsignedGrant,
                                               block(authority.md5(), {shell}, now() + 5, false, &stranger),
                                               block(md5, {endUser}, now() + 10, true)};
             out.inOrder = {{md5, sent}};
             out.reversed = {{md5, {sent.at(3), sent.at(2), sent.at(1), sent.at(0)}}};
             out.held = {endUser};
             out.told =
                 QStringLiteral("1 block signed by an authority not on this computer (key %1) not taken: "
                                "not verified, or of another identity")
                     .arg(IdentityAuthorization::fingerprint(stranger.publicKey()));
         }},
        {"a block of another identity held here, then a trusted removal",
         [&](const QString &md5) {
             TLBlockChain chain(md5);
             for (const TLBlock &held : chainOf(md5))
                 chain.addBlock(held);
             // Signed by the test authority, but it names the authority and not the user whose
             // chain it lies in. It is stored before the copy, so each desktop starts with it, and
             // it must not get in the way of the removal that comes later.
             chain.addBlock(block(authority.md5(), {shell}, now() + 1, false));
             ASSERT_TRUE(TLKeyStorage::keyStorage().storeBlockChain(md5, chain));
         },
         [&](const QString &md5, Outcome &out) {
             const QList<TLBlock> sent =
                 chainOf(md5) + QList<TLBlock>{block(md5, {endUser}, now() + 10, true)};
             out.inOrder = {{md5, sent}};
             // The misplaced block, at index 1, is left out of this delivery, so the desktop fed
             // in reverse has it just from its own store.
             out.reversed = {{md5, {sent.at(2), sent.at(0)}}};
             out.held = {endUser};
         }},
        {"two authorities revoking each other in one second",
         [&](const QString &md5) {
             addSecondAuthority(QStringLiteral("Authority B"));
             const TLIdentity b = second;
             addSecondAuthority(QStringLiteral("Authority C"));
             // Both keys are noted now, since the second call of addSecondAuthority() has replaced
             // the member that held the first authority.
             authorities = QStringList{b.md5(), second.md5()};
             const TLKey_Private bKey = keyOf(b), cKey = keyOf(second);
             // Each grants the user a right of its own.
             TLBlockChain chain(md5);
             for (const TLBlock &held : chainOf(md5))
                 chain.addBlock(held);
             chain.addBlock(block(md5, {shell}, now() + 1, false, &bKey));
             chain.addBlock(block(md5, {viewData}, now() + 1, false, &cKey));
             ASSERT_TRUE(TLKeyStorage::keyStorage().storeBlockChain(md5, chain));
             // Checked before the revocations, so that the loss of shell and viewData at the end
             // is known to come from them: shell rests on authority B alone and viewData on C
             // alone.
             ASSERT_EQ(grantedNames(md5), (QStringList{diagnostics, endUser, shell, viewData}));
         },
         [&](const QString &, Outcome &out) {
             const TLIdentity b = TLKeyStorage::keyStorage().findIdentityByMD5(authorities.at(0));
             const TLIdentity c = TLKeyStorage::keyStorage().findIdentityByMD5(authorities.at(1));
             const TLKey_Private bKey = keyOf(b), cKey = keyOf(c);
             later(10);
             // C signs an empty superseding block against B, and B one against C, both in the same
             // second. Neither can claim to have come first, so both take effect, and whichever
             // delivery arrives first must not save its sender.
             const Delivery toB{b.md5(),
                                chainOf(b.md5()) + QList<TLBlock>{block(b.md5(), {}, now(), true, &cKey)}};
             const Delivery toC{c.md5(),
                                chainOf(c.md5()) + QList<TLBlock>{block(c.md5(), {}, now(), true, &bKey)}};
             out.inOrder = {toB, toC};
             out.reversed = {toC, toB};
             // With both authorities gone, shell and viewData go too, as they rested on their
             // signatures. The two rights from the test authority stay.
             out.held = both;
             out.untrusted = {b.md5(), c.md5()};
         }},
        {"a grant stamped an hour ahead arriving after the edit",
         {},
         [&](const QString &md5, Outcome &out) {
             later(10);
             edit(md5, authority, {diagnostics}, {});
             ASSERT_EQ(lastTitle(), QStringLiteral("SUCCESS!"));
             const QList<TLBlock> edited = chainOf(md5);
             // Made 10 seconds after the start and stamped 3600 seconds past that. The others get
             // it after the edit in one order and before it in the other, and at this time it
             // counts in neither.
             const TLBlock ahead = block(md5, {diagnostics}, now() + 3600, false);
             later(10);
             out.inOrder = {{md5, edited}, {md5, edited + QList<TLBlock>{ahead}}};
             out.reversed = {{md5, {edited.first(), ahead}}, {md5, edited}};
             out.held = {endUser};
             out.told = QStringLiteral("1 block signed by %1 stamped up to %2, past this computer's clock")
                            .arg(IdentityAuthorization::authorityText(authority),
                                 QDateTime::fromSecsSinceEpoch(ahead.time(), Qt::UTC)
                                     .toString(QStringLiteral("yyyy-MM-dd hh:mm:ss 'UTC'")));
             // Its time come, it counts as a grant of that time.
             out.thenLater = 3600;
             out.heldThen = both;
         }},
        {"a far-future removal by a demoted authority",
         [&](const QString &) { addSecondAuthority(QStringLiteral("Demoted Authority")); },
         [&](const QString &md5, Outcome &out) {
             const TLIdentity demoted = second;
             const TLKey_Private key = keyOf(demoted);
             // Ten years of 365 days are 315360000 seconds. Added to the clock of 2026 that still
             // fits the 32 bits of a block time, so the stamp lies truly in the future and has not
             // wrapped round to the past.
             const TLBlock removal = block(md5, {endUser}, now() + 10u * 365u * 86400u, true, &key);
             later(10);
             edit(demoted.md5(), authority, {QStringLiteral("authorizeUsers")}, {});
             ASSERT_EQ(lastTitle(), QStringLiteral("SUCCESS!"));
             ASSERT_FALSE(TLTrust::isTrustedSigner(demoted.publicKey()));
             // The removal reaches the editor's desktop through the cloud after its signer was
             // demoted. It is stored, yet it lies past the clock, so endUser stays, and the chain
             // passed on to the other desktops holds it as well.
             ASSERT_EQ(cloudSends(md5, chainOf(md5) + QList<TLBlock>{removal}),
                       CloudRequests::ChainOutcome::Stored);
             later(10);
             edit(md5, authority, {}, {shell});
             ASSERT_EQ(lastTitle(), QStringLiteral("SUCCESS!"));
             const Delivery toUser{md5, chainOf(md5)};
             const Delivery toAuthority{demoted.md5(), chainOf(demoted.md5())};
             // The user's chain and the authority's chain travel apart. One desktop reads the
             // far-future block while it still trusts the signer, the other after it has learned
             // of the demotion, and both must end with the same three rights.
             out.inOrder = {toUser, toAuthority};
             out.reversed = {toAuthority, toUser};
             out.held = {diagnostics, endUser, shell};
             out.untrusted = {demoted.md5()};
             out.told = QStringLiteral("past this computer's clock");
         }},
    };
    const QString editorStore = store();
    // A start of the program on the store.
    const auto open = [](const QString &store) {
        TLKeyStorage::keyStorage().setFolder(store);
        TLKeyStorage::keyStorage().loadIdentities();
        TLKeyStorage::keyStorage().loadSignPairs();
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ++n;
        const QString md5 = granted(QStringLiteral("every-%1").arg(n), both);
        if (c.before)
            c.before(md5);
        if (HasFatalFailure())
            return;
        // The common start of the two other desktops, copied before then() changes the editor's
        // store. The number keeps the copies of different cases apart, since copyFolder() cannot
        // write over a file.
        const QString start = folder.filePath(QStringLiteral("start-%1").arg(n));
        copyFolder(editorStore, start);
        Outcome out;
        c.then(md5, out);
        if (HasFatalFailure())
            return;
        // grantedNames() returns sorted names, so the lists written in the cases are sorted here
        // and can be given in any order there.
        QStringList expected = out.held;
        expected.sort();
        QStringList expectedThen = out.heldThen;
        expectedThen.sort();
        // The editor's desktop takes what the cloud sends too; the other two start as it was.
        const struct {
            const char *name;
            QString store;
            QList<Delivery> deliveries;
        } desktops[] = {
            {"the editor's desktop", editorStore, out.inOrder},
            {"a desktop fed in order", folder.filePath(QStringLiteral("in-order-%1").arg(n)), out.inOrder},
            {"a desktop fed in reverse", folder.filePath(QStringLiteral("reversed-%1").arg(n)), out.reversed},
        };
        const qint64 at = clock.secondsSinceEpoch();
        for (const auto &desktop : desktops) {
            SCOPED_TRACE(desktop.name);
            // Each desktop begins at the same moment. Without this the clock would stay where the
            // desktop before had moved it, and a grant stamped ahead would count from the start.
            clock.setNow(QDateTime::fromSecsSinceEpoch(at, Qt::UTC));
            if (desktop.store != editorStore)
                copyFolder(start, desktop.store);
            open(desktop.store);
            QJsonArray replies;
            // The chains are built from the blocks kept in the case and not read from a store, so
            // each desktop is sent the same bytes whatever it holds itself.
            for (const Delivery &delivery : desktop.deliveries) {
                TLBlockChain chain(delivery.md5);
                for (const TLBlock &each : delivery.blocks)
                    ASSERT_TRUE(chain.addBlock(each));
                replies.append(chainReply(chain.serialize(), delivery.md5));
            }
            FakeCloud cloud;
            // One server run serves the deliveries in order. The reads below must follow the same
            // order, or a chain would arrive for another identity than the one asked for.
            cloud.start(replies);
            QStringList told;
            for (const Delivery &delivery : desktop.deliveries) {
                QStringList notices;
                // Stored is expected of each delivery, even of one that brings nothing new or has
                // blocks that are not taken. What was left out is told in the notices and not by
                // the outcome.
                EXPECT_EQ(readFromCloud(delivery.md5, &notices), CloudRequests::ChainOutcome::Stored);
                told += notices;
            }
            cloud.stop();
            // The text is asked just of the two other desktops: the editor's may already hold the
            // blocks in question and then has nothing to tell.
            if (desktop.store != editorStore && !out.told.isEmpty()) {
                EXPECT_TRUE(told.join(QLatin1Char('\n')).contains(out.told)) << told.join('\n').toStdString();
            }
            EXPECT_EQ(grantedNames(md5), expected);
            for (const QString &untrusted : out.untrusted)
                EXPECT_FALSE(TLTrust::isTrustedSigner(
                    TLKeyStorage::keyStorage().findIdentityByMD5(untrusted).publicKey()));
            open(desktop.store);
            EXPECT_EQ(grantedNames(md5), expected) << "after a restart";
            // Done after the restart, so the grant whose time has come is counted from the stored
            // chain. It must have been kept there while it did not count yet.
            if (out.thenLater > 0) {
                later(out.thenLater);
                EXPECT_EQ(grantedNames(md5), expectedThen) << "later";
            }
        }
        // Back to the moment before the desktops ran, so that a case that moved the clock on does
        // not shift the stamps of the next one.
        clock.setNow(QDateTime::fromSecsSinceEpoch(at, Qt::UTC));
        reload();
    }
}

// An APPLY in the permission editor reads the chains it counts a few times, however long they
// are: the identity's 40 blocks signed by a second authority, whose 40 blocks the test
// authority signed.
TEST_F(RemovedRights, AnApplyReadsEachChainAFewTimesWhateverItsLength)
{
    // Checking a block by a second authority means working out whether that authority is trusted,
    // which needs the authority's own chain. Doing that afresh for 40 blocks would read the chain
    // 40 times, and this test keeps the number down.
    addSecondAuthority(QStringLiteral("Long Authority"));
    TLKey_Private secondKey;
    ASSERT_TRUE(
        TLKeyStorage::keyStorage().findSignPairByPublicKey(second.publicKey()).loadPrivateKey(secondKey));
    const QString md5 = granted(QStringLiteral("long"), {QStringLiteral("endUser")});
    constexpr int n = 40;
    TLBlockChain authorityChain(second.md5()), userChain(md5);
    TLBlockChain held;
    ASSERT_TRUE(TLKeyStorage::keyStorage().retrieveBlockChain(second.md5(), held));
    // The blocks already held are taken over first. The one that grants "authorizeUsers" is among
    // them, and without it the user's blocks signed by this authority would count for nothing.
    for (const TLBlock &each : held.blocks())
        authorityChain.addBlock(each);
    ASSERT_TRUE(TLKeyStorage::keyStorage().retrieveBlockChain(md5, held));
    for (const TLBlock &each : held.blocks())
        userChain.addBlock(each);
    // Counting from 1 adds 39 blocks to the one taken over, 40 in each chain. The times run from
    // 99 to 61 seconds ago for the authority and from 49 to 11 for the user, so they are in the
    // past and differ from each other within a chain.
    for (int i = 1; i < n; ++i) {
        authorityChain.addBlock(
            block(second.md5(), {QStringLiteral("right%1").arg(i)}, now() - 100 + quint32(i), false));
        userChain.addBlock(
            block(md5, {QStringLiteral("right%1").arg(i)}, now() - 50 + quint32(i), false, &secondKey));
    }
    ASSERT_TRUE(TLKeyStorage::keyStorage().storeBlockChain(second.md5(), authorityChain));
    ASSERT_TRUE(TLKeyStorage::keyStorage().storeBlockChain(md5, userChain));
    // endUser and right1 to right39 make 40 names. This shows that the blocks of the second
    // authority do count before the reads are measured.
    ASSERT_EQ(grantedNames(md5).size(), n);
    later(10);
    // The counter runs on from the start of the store, so its value before the edit is taken off.
    // Ten reads at most are allowed for the whole edit, far fewer than the 80 blocks in the two
    // chains.
    const quint64 before = TLKeyStorage::keyStorage().chainReads();
    edit(md5, authority, {QStringLiteral("right7")}, {});
    EXPECT_EQ(lastTitle(), QStringLiteral("SUCCESS!")) << lastText().toStdString();
    EXPECT_LE(TLKeyStorage::keyStorage().chainReads() - before, 10u);
    EXPECT_EQ(grantedNames(md5).size(), n - 1);
}

// Re-authorizing to add a right that a superseding grant stamped at the clock's tolerance ends:
// the form says the right is not granted instead of "SUCCESS!".
TEST_F(RemovedRights, ReauthorizingSaysWhatTheGrantCouldNotGive)
{
    const QString md5 = granted(QStringLiteral("late"), {QStringLiteral("endUser")});
    TLBlockChain chain;
    ASSERT_TRUE(TLKeyStorage::keyStorage().retrieveBlockChain(md5, chain));
    ASSERT_TRUE(
        chain.addBlock(block(md5, {QStringLiteral("endUser")}, now() + TLTrust::AheadTolerance, true)));
    ASSERT_TRUE(TLKeyStorage::keyStorage().storeBlockChain(md5, chain));
    wgtTLAuthorizeUser form(TLKeyStorage::keyStorage().findIdentityByMD5(md5).serialize());
    addRight(&form, QStringLiteral("shell"));
    buttonOf(&form, "btnAuthorize")->click();
    // The grant was signed and stored, but it gave nothing. No success box may come; a warning
    // names the right that is missing.
    EXPECT_TRUE(script.asked(Kind::Information).isEmpty());
    ASSERT_EQ(script.asked(Kind::Warning).size(), 1);
    EXPECT_EQ(script.asked(Kind::Warning).first().title, QStringLiteral("Permissions Not Granted As Asked"));
    EXPECT_TRUE(script.asked(Kind::Warning).first().text.contains(QLatin1String("\"shell\" is not granted.")))
        << script.asked(Kind::Warning).first().text.toStdString();
    EXPECT_EQ(grantedNames(md5), QStringList{QStringLiteral("endUser")});
}

// A chain that would pass the limit is refused, saying so, and the stored chain stays; an edit
// of a full chain says the chain is full and changes nothing.
TEST_F(RemovedRights, AChainPastTheLimitIsRefusedAndSaysSo)
{
    const QString md5 = granted(QStringLiteral("full"), {QStringLiteral("endUser")});
    const quint32 now = this->now();
    QList<TLBlock> distinct;
    // The 1024 blocks bear different times, from 1 to 1024 seconds ago, so none can be dropped as
    // a repeat. With the grant already stored the merged chain would have 1025 blocks, one too
    // many.
    for (int i = 0; i < TLBlockChain::MaxBlocks; ++i)
        distinct.append(block(md5, {QStringLiteral("viewData")}, now - quint32(i) - 1, false));
    const QByteArray before = storedChain(md5);
    EXPECT_EQ(cloudSends(md5, distinct), CloudRequests::ChainOutcome::Failed);
    // A refused chain is refused whole: no part of the new blocks is kept, and the stored bytes
    // are as before.
    EXPECT_EQ(storedChain(md5), before);
    EXPECT_TRUE(log.filter(QStringLiteral("more than the 1024 a chain can hold")).size() == 1)
        << log.join(QLatin1Char('\n')).toStdString();

    // The same blocks stored here: the chain is full.
    TLBlockChain full(md5);
    // Stored directly, without the grant of endUser that was there, the same blocks come to
    // exactly 1024, which is allowed. The next block is the one that does not fit.
    for (const TLBlock &block : std::as_const(distinct))
        ASSERT_TRUE(full.addBlock(block));
    ASSERT_TRUE(TLKeyStorage::keyStorage().storeBlockChain(md5, full));
    const QByteArray fullForm = storedChain(md5);
    // An edit has to add a block and finds no room. It must fail with the reason and leave the
    // stored bytes alone, and not make room by dropping a block that still grants something.
    edit(md5, authority, {}, {QStringLiteral("shell")});
    EXPECT_EQ(lastTitle(), QStringLiteral("Failed"));
    EXPECT_TRUE(lastText().contains(QLatin1String("holds 1024 blocks, the most a chain can hold")))
        << lastText().toStdString();
    EXPECT_EQ(storedChain(md5), fullForm);
}

// Chains written before the rule grant what they granted: additive grants of one second, and a
// superseding grant followed by a later one.
TEST_F(RemovedRights, ChainsWrittenBeforeGrantWhatTheyGranted)
{
    const QString md5 = granted(QStringLiteral("old"), {QStringLiteral("viewData")});
    TLBlockChain chain;
    ASSERT_TRUE(TLKeyStorage::keyStorage().retrieveBlockChain(md5, chain));
    const quint32 at = chain.blocks().first().time();
    // Given the same second as the first grant. Additive blocks do not compete, so both rights
    // count and equal times need no winner.
    ASSERT_TRUE(chain.addBlock(block(md5, {QStringLiteral("diagnostics")}, at, false)));
    ASSERT_TRUE(TLKeyStorage::keyStorage().storeBlockChain(md5, chain));
    EXPECT_EQ(grantedNames(md5), (QStringList{QStringLiteral("diagnostics"), QStringLiteral("viewData")}));
    // The superseding block at 5 seconds ends viewData and diagnostics and gives endUser. The
    // additive one at 10 seconds comes after it and adds shell, so endUser and shell are what is
    // left.
    ASSERT_TRUE(chain.addBlock(block(md5, {QStringLiteral("endUser")}, at + 5, true)));
    ASSERT_TRUE(chain.addBlock(block(md5, {QStringLiteral("shell")}, at + 10, false)));
    ASSERT_TRUE(TLKeyStorage::keyStorage().storeBlockChain(md5, chain));
    reload();
    EXPECT_EQ(grantedNames(md5), (QStringList{QStringLiteral("endUser"), QStringLiteral("shell")}));
}
} // namespace
