// Saving a group's membership against a fake HTTPS cloud server (fake_cloud.py): the group's
// chain is asked for first, retried on answers that are no chain or do not count, stored when
// it comes for the group, at most four requests in a row; and the user is told that the change
// itself cannot be uploaded.
#include "FakeCloud.h"
#include "IdentityStore.h"
#include "TLBlock.h"
#include "UserPrompt.h"
#include "WidgetApplication.h"
#include "wgtTLManageGroupMembership.h"

#include <QtCore/QDateTime>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTreeWidget>

#include <gtest/gtest.h>

namespace
{
using UserPrompt::Kind;

// Sent as the Content-Type of the fake answers below. The answer "busy", sent without it, stands
// for an answer that is no chain.
const QString ChainType = QStringLiteral("application/vnd.kestrova.blockchain");
const QString NotUploaded =
    QStringLiteral("The block chain is up to date, but this desktop cannot upload group "
                   "membership changes: the membership was not changed.");

// The body and the identity are given apart, so a test can send the group's chain under Kari's MD5
// and have it refused. Offset 0 says that the body starts at the chain's first byte.
QJsonObject chainReply(const QByteArray &body, const QString &md5)
{
    return FakeCloud::reply(200, body,
                            {{QStringLiteral("Content-Type"), ChainType},
                             {QStringLiteral("Content-Offset"), QStringLiteral("0")},
                             {QStringLiteral("TLIdentityMD5"), md5}});
}

// An empty body under the chain type tells the form that its own copy is current. The save then
// goes on to the upload step without anything new to store.
QJsonObject upToDate(const QString &md5)
{
    return FakeCloud::reply(200, QByteArray(),
                            {{QStringLiteral("Content-Type"), ChainType},
                             {QStringLiteral("Content-Length"), QStringLiteral("0")},
                             {QStringLiteral("Content-Offset"), QStringLiteral("0")},
                             {QStringLiteral("TLIdentityMD5"), md5}});
}

// SetUp() leaves a saved group with Kari and Ola as members. A test then scripts the server's
// answers with cloud.start(), opens the form and calls saveWithoutKari(), which runs the event
// loop until a critical box comes. What the server was asked is read afterwards from
// postedBodies().
class GroupMembershipCloud : public DeviceIdentityStore
{
protected:
    void SetUp() override
    {
        DeviceIdentityStore::SetUp();
        QString error;
        authority = SeedAuthority::ensure(&error);
        ASSERT_FALSE(authority.isNull()) << error.toStdString();
        // groupChain() signs its blocks directly, so the authority's private key is needed here
        // and not just its identity.
        ASSERT_TRUE(TLKeyStorage::keyStorage()
                        .findSignPairByPublicKey(authority.publicKey())
                        .loadPrivateKey(authorityKey));
        kari = authorizedIdentity(QStringLiteral("Kari"), TLKey_Private::generate());
        ola = authorizedIdentity(QStringLiteral("Ola"), TLKey_Private::generate());
        group = TLIdentity::create(TLIdentity::Group, QStringLiteral("/groups/rig7"),
                                   QStringLiteral("Rig 7 crew"), QStringLiteral("Nordal Wells"),
                                   QStringLiteral("Drilling"), {}, {}, {}, false, {});
        // Key and members are set before the authority signs, so the signature is made over the
        // group as it is saved.
        group.setPublicKey(TLKey_Private::generate().publicKey());
        // Kari comes first because saveWithoutKari() removes row 0, and the rows follow this
        // order.
        group.setMembers({kari.md5(), ola.md5()});
        ASSERT_TRUE(SeedAuthority::signByAuthority(group, &error)) << error.toStdString();
        ASSERT_TRUE(group.save());
    }
    void TearDown() override
    {
        cloud.stop();
        DeviceIdentityStore::TearDown();
    }

    // The group's chain: one grant block naming it, signed by the key.
    QByteArray groupChain(const TLKey_Private &key) const
    {
        // The signer decides what becomes of this chain: with authorityKey it counts and is
        // stored, with a freshly generated key the same content is refused as coming from an
        // unknown authority.
        TLBlock block(
            QByteArray(), TLBlock::Grant, quint32(QDateTime::currentSecsSinceEpoch()),
            {TLBlockElement(group), TLBlockElement(TLPermission(QStringLiteral("viewData"), QString()))});
        EXPECT_TRUE(block.sign(key));
        TLBlockChain chain(group.md5());
        chain.addBlock(block);
        return chain.serialize();
    }

    // Removes Kari's row and saves; waits for the critical box that ends the walk.
    UserPrompt::Asked saveWithoutKari(wgtTLManageGroupMembership &form, UserPrompt::Script &script)
    {
        auto *tree = form.findChild<QTreeWidget *>(QStringLiteral("treeWidget"));
        tree->topLevelItem(0)->setSelected(true);
        form.findChild<QPushButton *>(QStringLiteral("btnRemove"))->click();
        // Counted before the click, since a box may already come during click(), as an error found
        // before anything is sent can. The old count is also the index of the first new box.
        const int before = script.asked(Kind::Critical).size();
        form.findChild<QPushButton *>(QStringLiteral("btnSaveSettings"))->click();
        EXPECT_TRUE(waitUntil([&] { return script.asked(Kind::Critical).size() > before; }));
        const QList<UserPrompt::Asked> boxes = script.asked(Kind::Critical);
        // If the wait ran out there is no box at that index. An empty one is returned, so the
        // caller's checks on title and text fail instead of reading past the list.
        return boxes.size() > before ? boxes.at(before) : UserPrompt::Asked{Kind::Critical, {}, {}, {}};
    }

    // The request bodies in the order the server got them. Path and query are checked on the way,
    // so a test that compares bodies also proves that nothing but ReadBlocks was asked.
    QStringList postedBodies() const
    {
        QStringList bodies;
        for (const QJsonObject &request : cloud.requests()) {
            EXPECT_EQ(request.value(QStringLiteral("path")).toString(), QStringLiteral("/app/scadaCloud"));
            EXPECT_EQ(request.value(QStringLiteral("query")).toString(), QStringLiteral("a=ReadBlocks"));
            bodies << request.value(QStringLiteral("body")).toString();
        }
        return bodies;
    }

    TLIdentity authority, kari, ola, group;
    TLKey_Private authorityKey;
    FakeCloud cloud;
};

// Four answers use up the four requests allowed in a row: "busy" leads to request 2, Kari's MD5 to
// request 3, the unknown signer to request 4, and that last one brings the chain that is stored.
TEST_F(GroupMembershipCloud, GroupsChainIsRetriedUntilItCountsThenStored)
{
    const QByteArray chain = groupChain(authorityKey);
    // An answer that is no chain, a chain for another identity, one signed by an untrusted key,
    // then the group's own.
    cloud.start({FakeCloud::reply(200, "busy"), chainReply(chain, kari.md5()),
                 chainReply(groupChain(TLKey_Private::generate()), group.md5()),
                 chainReply(chain, group.md5())});
    UserPrompt::Script script;
    wgtTLManageGroupMembership form(group.md5());
    const UserPrompt::Asked box = saveWithoutKari(form, script);
    EXPECT_EQ(box.title, QStringLiteral("Failed"));
    EXPECT_EQ(box.text, NotUploaded);
    const QString asked = QStringLiteral("md5=") + group.md5();
    // No length or sum is sent in any of the four, because the store has no chain of the group
    // until the last answer, and the refused answers left nothing behind.
    EXPECT_EQ(postedBodies(), (QStringList{asked, asked, asked, asked}));
    TLBlockChain stored;
    ASSERT_TRUE(TLKeyStorage::keyStorage().retrieveBlockChain(group.md5(), stored));
    EXPECT_EQ(stored.serialize(), chain);
    // A chain that is taken ends the row of requests, so the count is back at 0. The group is
    // still first and Kari still to be removed, since no upload was confirmed.
    EXPECT_EQ(form.walk().chainRequests(), 0);
    EXPECT_TRUE(form.walk().groupFirst());
    EXPECT_EQ(form.walk().toRemove(), QStringList{kari.md5()});
    // The three refused answers raised no critical box of their own; the one box is the final
    // message.
    EXPECT_EQ(script.asked(Kind::Critical).size(), 1);
    // The user is told whose block was not taken.
    ASSERT_EQ(script.asked(Kind::Warning).size(), 1);
    EXPECT_EQ(script.asked(Kind::Warning).first().title, QStringLiteral("Blocks Not Counted As Sent"));
    EXPECT_TRUE(
        script.asked(Kind::Warning)
            .first()
            .text.contains(QLatin1String("1 block signed by an authority not on this computer (key ")))
        << script.asked(Kind::Warning).first().text.toStdString();
}

// With a chain in the store the request also carries len, the size in bytes of its serialized
// form, and cs, the MD5 of those same bytes. The server can then answer that nothing is new.
TEST_F(GroupMembershipCloud, AStoredChainIsAskedForWithItsLengthAndSum)
{
    const QByteArray chain = groupChain(authorityKey);
    TLBlockChain local(group.md5());
    ASSERT_TRUE(local.deserialize(chain));
    ASSERT_TRUE(TLKeyStorage::keyStorage().storeBlockChain(group.md5(), local));
    cloud.start({upToDate(group.md5())});
    UserPrompt::Script script;
    wgtTLManageGroupMembership form(group.md5());
    EXPECT_EQ(saveWithoutKari(form, script).text, NotUploaded);
    EXPECT_EQ(postedBodies(), QStringList{QStringLiteral("md5=%1&len=%2&cs=%3")
                                              .arg(group.md5())
                                              .arg(chain.size())
                                              .arg(TLCloudEngine::calcMD5(chain))});
}

// The fifth answer would let the save go on and end in the NotUploaded text. Getting the "Failed
// to retrieve" text instead shows that the walk stopped after four. The 500 answer uses up a
// request just as "busy" does.
TEST_F(GroupMembershipCloud, AFifthChainRequestInARowIsNotSent)
{
    cloud.start({FakeCloud::reply(200, "busy"), FakeCloud::reply(500, "down"), FakeCloud::reply(200, "busy"),
                 FakeCloud::reply(200, "busy"), upToDate(group.md5())});
    UserPrompt::Script script;
    wgtTLManageGroupMembership form(group.md5());
    const UserPrompt::Asked box = saveWithoutKari(form, script);
    EXPECT_EQ(box.title, QStringLiteral("Failed"));
    EXPECT_EQ(box.text, QStringLiteral("Failed to retrieve a required blockchain!"));
    EXPECT_EQ(cloud.requests().size(), GroupMembershipWalk::MaxChainRequests);
    // Giving up keeps the list of changes, so the removal is not taken for done.
    EXPECT_EQ(form.walk().toRemove(), QStringList{kari.md5()});
}

// An empty server name leaves nowhere to send to. The error must still reach the user as a box,
// since saveWithoutKari() waits for one; its wording is left open and just has to be there.
TEST_F(GroupMembershipCloud, WithoutAServerNothingIsSentAndTheErrorIsShown)
{
    TLCloudEngine::engine().setCloudServer(QString(), 0);
    UserPrompt::Script script;
    wgtTLManageGroupMembership form(group.md5());
    const UserPrompt::Asked box = saveWithoutKari(form, script);
    EXPECT_EQ(box.title, QStringLiteral("Error"));
    EXPECT_FALSE(box.text.isEmpty());
}
} // namespace
