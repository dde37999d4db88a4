// Creating a group identity offscreen against the fake HTTPS cloud: its public key and then its
// signed grant block are uploaded, and the group is stored here only once the server has both.
#include "CloudRequests.h"
#include "FakeCloud.h"
#include "IdentityStore.h"
#include "ModalSteps.h"
#include "TLBlock.h"
#include "UserPrompt.h"
#include "WidgetApplication.h"
#include "wgtCertificateCreateGroup.h"

#include <QtTest/QSignalSpy>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTreeWidget>

#include <gtest/gtest.h>

namespace
{
using UserPrompt::Kind;

// Looks the button up by its object name in the form. findChild returns null when nothing carries
// that name, and the callers use the result at once, so renaming a button in the form means
// renaming it here too.
QPushButton *buttonOf(QWidget *form, const char *name)
{
    return form->findChild<QPushButton *>(QLatin1String(name));
}

// Shared ground for the tests below: the inherited key store, the authority set as the engine's
// identity, and a cloud that stays off until a test calls start(). The engine and the key store
// are process-wide, so what a test changes in them outlives its forms.
class CreateGroup : public AuthorityIdentityStore
{
protected:
    void SetUp() override
    {
        AuthorityIdentityStore::SetUp();
        // Only an identity in use that may authorize users signs.
        TLCloudEngine::engine().setIdentity(authority);
    }
    void TearDown() override
    {
        // stop() also clears the engine's server address and CA file, even when no server was
        // started, so the next test does not begin with this one's address.
        cloud.stop();
        AuthorityIdentityStore::TearDown();
    }

    // Fills the form's fields and grants the right through the selection form.
    void fill(wgtCertificateCreateGroup &form, const QString &path, const QString &right)
    {
        auto *parents = form.findChild<QComboBox *>(QStringLiteral("cmbParentGroup"));
        // The parent is chosen by the md5 kept as item data, not by its label. If the authority is
        // not listed, findData gives -1 and the box ends up with no selection.
        parents->setCurrentIndex(parents->findData(authority.md5()));
        form.findChild<QLineEdit *>(QStringLiteral("txtVelmorPath"))->setText(path);
        form.findChild<QLineEdit *>(QStringLiteral("txtName"))->setText(QStringLiteral("North crew"));
        form.findChild<QLineEdit *>(QStringLiteral("txtOrg"))->setText(QStringLiteral("Nordal"));
        form.findChild<QPlainTextEdit *>(QStringLiteral("pteNotes"))
            ->setPlainText(QStringLiteral("Rigs 7 & 9"));
        // The handler is registered before the click below, because that click opens the modal
        // selection form. It captures the right by value, as it runs later.
        whileModal(&form, [right](QDialog *select) {
            auto *list = select->findChild<QTreeWidget *>(QStringLiteral("treeWidget"));
            const QList<QTreeWidgetItem *> rows = list->findItems(right, Qt::MatchExactly);
            // Emitting the signal directly stands in for a real double click. An unknown right
            // matches no row, so nothing is granted and the checks in the calling test have to
            // notice it.
            if (!rows.isEmpty())
                list->itemDoubleClicked(rows.first(), 0);
        });
        buttonOf(&form, "btnAddPermission")->click();
    }

    // Clicks Create group and runs the event loop until a box has been shown.
    void create(wgtCertificateCreateGroup &form, UserPrompt::Script &script)
    {
        buttonOf(&form, "btnCreateGroup")->click();
        // Either kind of box ends the wait, so a failure shows up at once instead of after
        // waitUntil's 30 seconds.
        EXPECT_TRUE(waitUntil([&script] {
            return !script.asked(Kind::Information).isEmpty() || !script.asked(Kind::Critical).isEmpty();
        }));
    }

    // Reads the key store and not the form, so the tests see what was really kept.
    static QList<TLIdentity> groups()
    {
        QList<TLIdentity> found;
        for (const TLIdentity &identity : TLKeyStorage::keyStorage().identities())
            if (identity.type() == TLIdentity::Group)
                found.append(identity);
        return found;
    }

    FakeCloud cloud;
};

TEST_F(CreateGroup, AStoreWithoutAuthorityOrParentCloses)
{
    // Moving the store to another folder leaves the fixture's authority out of it, although the
    // engine still has that authority as its identity.
    TLKeyStorage::keyStorage().setFolder(folder.filePath(QStringLiteral("users-only")));
    savedIdentity(QStringLiteral("ola"), device);
    // The script has to exist before the form, since the box is already expected when the
    // constructor returns.
    UserPrompt::Script script;
    wgtCertificateCreateGroup form(nullptr, TLIdentity::Group);
    QSignalSpy closed(&form, &wgtCertificateCreateGroup::closed);
    ASSERT_EQ(script.asked().size(), 1);
    EXPECT_EQ(script.asked().first().title, QStringLiteral("No Authority"));
    EXPECT_EQ(
        script.asked().first().text,
        QStringLiteral("There are no identities on this computer that can authorize a group creation."));
    EXPECT_EQ(form.findChild<QComboBox *>(QStringLiteral("cmbParentGroup"))->count(), 0);
    // The spy can be attached only after construction, so this passes only if closed is emitted
    // later, from the event loop.
    EXPECT_TRUE(closed.wait(5000));
}

TEST_F(CreateGroup, PublishesKeyThenBlockAndStoresTheGroup)
{
    // Three replies serve two uploads: the key is redirected once and then accepted, and the last
    // reply is for the block. Text after SUCCESS, as in "SUCCESS: key kept", must not count as a
    // refusal.
    cloud.start({FakeCloud::redirect(302, QStringLiteral("/app/scadaCloud?a=AddPubKey&moved=1")),
                 FakeCloud::reply(200, "SUCCESS: key kept"), FakeCloud::reply(200, "SUCCESS")});
    UserPrompt::Script script;
    wgtCertificateCreateGroup form(nullptr, TLIdentity::Group);
    form.resize(520, 560);
    form.show();
    QSignalSpy closed(&form, &wgtCertificateCreateGroup::closed);
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Form"));
    fill(form, QStringLiteral("/groups/north"), QStringLiteral("fieldUser"));
    auto *tree = form.findChild<QTreeWidget *>(QStringLiteral("treeWidget"));
    // One right was granted but six rows appear, because the tree also lists the rights it
    // implies.
    EXPECT_EQ(tree->topLevelItemCount(), 6);
    EXPECT_TRUE(saveImage(&form, QStringLiteral("create-group")));

    // While the server is asked, Create group publishes nothing more.
    QPushButton *createButton = buttonOf(&form, "btnCreateGroup");
    createButton->click();
    EXPECT_FALSE(createButton->isEnabled());
    // A click on a disabled button does nothing, so the slot is called directly to test its own
    // guard. A second upload would show in the request count below.
    form.on_btnCreateGroup_clicked();
    EXPECT_TRUE(waitUntil([&script] { return !script.asked().isEmpty(); }));
    ASSERT_EQ(script.asked().size(), 1);
    EXPECT_EQ(script.asked().first().kind, Kind::Information);
    EXPECT_EQ(script.asked().first().title, QStringLiteral("SUCCESS!"));
    EXPECT_EQ(script.asked().first().text,
              QStringLiteral("The group North crew has been created and authenticated."));
    EXPECT_EQ(closed.size(), 1);

    const QList<TLIdentity> made = groups();
    ASSERT_EQ(made.size(), 1);
    const TLIdentity group = made.first();
    EXPECT_EQ(group.velmorPath(), QStringLiteral("/groups/north"));
    EXPECT_EQ(group.group(), authority.md5());
    EXPECT_EQ(group.notes(), QStringLiteral("Rigs 7 & 9"));
    EXPECT_EQ(group.signerKey(), authority.publicKey());
    EXPECT_TRUE(group.trusted());
    // The private half must be in the local store, or the new group could not sign later.
    EXPECT_TRUE(TLKeyStorage::keyStorage().findSignPairByPublicKey(group.publicKey()).hasPrivateKey());

    const QList<QJsonObject> requests = cloud.requests();
    ASSERT_EQ(requests.size(), 3);
    EXPECT_EQ(requests[0].value(QStringLiteral("query")).toString(), QStringLiteral("a=AddPubKey"));
    // The redirected request must repeat the form body. Many HTTP clients turn a POST into a GET
    // without a body after a 302, which would lose the key.
    EXPECT_EQ(requests[1].value(QStringLiteral("body")), requests[0].value(QStringLiteral("body")));
    EXPECT_EQ(FakeCloud::field(requests[0], QStringLiteral("md5")), group.md5());
    EXPECT_EQ(QByteArray::fromBase64(FakeCloud::field(requests[0], QStringLiteral("key")).toLatin1()),
              group.publicKey());
    EXPECT_EQ(requests[2].value(QStringLiteral("query")).toString(), QStringLiteral("a=AddBlock"));
    EXPECT_EQ(FakeCloud::field(requests[2], QStringLiteral("md5")), group.md5());
    const QString blockText = FakeCloud::field(requests[2], QStringLiteral("block"));
    EXPECT_EQ(blockText, form.blockText());
    // With this flag a stray character gives an empty array. Without it, a "+" that form encoding
    // had turned into a space would be skipped silently.
    const TLBlock block = TLBlock::deserialize(
        QByteArray::fromBase64(blockText.toLatin1(), QByteArray::AbortOnBase64DecodingErrors));
    ASSERT_FALSE(block.isNull());
    EXPECT_TRUE(block.verify());
    EXPECT_EQ(block.signerKey(), authority.publicKey());
    EXPECT_EQ(block.subject().md5(), group.md5());
    ASSERT_EQ(block.elements().size(), 2);
    EXPECT_EQ(block.elements()[1].permission().name(), QStringLiteral("fieldUser"));
    TLBlockChain chain;
    ASSERT_TRUE(TLKeyStorage::keyStorage().retrieveBlockChain(group.md5(), chain));
    EXPECT_EQ(chain.blocks().size(), 1);
    // The right is checked by applying the chain read back from the store, so the stored block
    // alone has to carry it.
    TLIdentity applied = group;
    ASSERT_TRUE(applied.applyAllBlockChains());
    EXPECT_TRUE(applied.permissions().hasPermission(QStringLiteral("fieldUser")));
}

TEST_F(CreateGroup, FailuresShowTheirBoxAndStoreNothing)
{
    // A requests value of -1 means the count is not checked, and it also selects the short
    // timeout. The text is matched as a part of the message.
    const struct {
        const char *name;
        const char *path;
        QJsonArray replies;
        bool server;
        int requests;
        const char *title;
        const char *text;
    } cases[] = {
        {"key refused",
         "/groups/a",
         {FakeCloud::reply(200, "DENIED")},
         true,
         1,
         "Failed",
         "Failed to upload the group's public key!"},
        {"block refused",
         "/groups/a",
         {FakeCloud::reply(200, "SUCCESS"), FakeCloud::reply(200, "chain locked")},
         true,
         2,
         "Failed!",
         "Failed to store blockchain: error chain locked"},
        {"redirect elsewhere",
         "/groups/a",
         {FakeCloud::redirect(302, QStringLiteral("https://localhost:{PORT}/x"))},
         true,
         1,
         "Error",
         "which is not https on 127.0.0.1"},
        {"no server", "/groups/a", {}, false, 0, "Error", "No cloud server is set"},
        {"bad path", "groups/a", {}, true, 0, "Failed", "Invalid Velmor path!"},
        {"server that never answers",
         "/groups/a",
         {FakeCloud::silence()},
         true,
         -1,
         "Error",
         "The cloud server did not answer within 3 seconds."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        FakeCloud server;
        server.start(c.replies);
        // start() has just pointed the engine at the server, so the address must be cleared after
        // it.
        if (!c.server)
            TLCloudEngine::engine().setCloudServer(QString(), 443);
        UserPrompt::Script script;
        wgtCertificateCreateGroup form(nullptr, TLIdentity::Group);
        form.show();
        QSignalSpy closed(&form, &wgtCertificateCreateGroup::closed);
        fill(form, QString::fromLatin1(c.path), QStringLiteral("viewData"));
        // The silent server gets 3000 ms, which matches the "3 seconds" in its message and stays
        // well below waitUntil's 30 seconds.
        CloudRequests::setTimeout(c.requests < 0 ? 3000 : CloudRequests::DefaultTimeoutMs);
        create(form, script);
        // The timeout is static, so it is restored before the ASSERT below, which would leave the
        // test on failure.
        CloudRequests::setTimeout(CloudRequests::DefaultTimeoutMs);
        ASSERT_EQ(script.asked(Kind::Critical).size(), 1);
        EXPECT_EQ(script.asked(Kind::Critical).first().title, QString::fromLatin1(c.title));
        EXPECT_TRUE(script.asked(Kind::Critical).first().text.contains(QString::fromLatin1(c.text)))
            << script.asked(Kind::Critical).first().text.toStdString();
        if (c.requests >= 0) {
            EXPECT_EQ(server.requests().size(), c.requests);
        }
        // In "block refused" the key was already accepted, yet no group may be stored. The cases
        // share one store, so a leftover would fail the later ones too.
        EXPECT_TRUE(groups().isEmpty());
        EXPECT_TRUE(closed.isEmpty());
        // After a failure the form stays open with its button enabled, so the user can try again.
        EXPECT_TRUE(buttonOf(&form, "btnCreateGroup")->isEnabled());
    }
}

TEST_F(CreateGroup, ImpliedRowsStayAndHeldRightsAreNotAddedTwice)
{
    UserPrompt::Script script;
    wgtCertificateCreateGroup form(nullptr, TLIdentity::Group);
    form.show();
    fill(form, QStringLiteral("/groups/b"), QStringLiteral("endUser"));
    fill(form, QStringLiteral("/groups/b"), QStringLiteral("endUser"));
    auto *tree = form.findChild<QTreeWidget *>(QStringLiteral("treeWidget"));
    EXPECT_EQ(tree->topLevelItemCount(), 5);
    // Five rows are shown but the group itself holds one right. The other four are implied, and
    // granting endUser twice added nothing.
    EXPECT_EQ(form.group().permissions().children().size(), 1);
    for (int i = 0; i < tree->topLevelItemCount(); ++i)
        tree->topLevelItem(i)->setSelected(tree->topLevelItem(i)->text(1) == QLatin1String("<implied>"));
    // Removing with just the implied rows selected must change nothing, since they follow from
    // endUser.
    buttonOf(&form, "btnRemovePermission")->click();
    EXPECT_EQ(tree->topLevelItemCount(), 5);
    tree->clearSelection();
    // Row 0 is the granted right. Removing it takes its four implied rows along, so the tree goes
    // from 5 rows to 0.
    tree->topLevelItem(0)->setSelected(true);
    buttonOf(&form, "btnRemovePermission")->click();
    EXPECT_EQ(tree->topLevelItemCount(), 0);
    EXPECT_TRUE(form.group().permissions().children().isEmpty());
}
} // namespace
