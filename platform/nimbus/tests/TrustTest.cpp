// Whom the library trusts, and which rights count.
#include "TrustFixture.h"

#include "Clock.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>

#include <functional>
#include <limits>

namespace
{
using namespace PermissionNames;

TEST_F(TrustStore, AnchorAuthorityUserGivesTheUserItsListAndItsGrants)
{
    TestKey authorityKey, userKey;
    const TLIdentity authority = signedIdentity(TLIdentity::SigningAuthority, QStringLiteral("/Auth"),
                                                authorityKey, anchorKey, {authorizeUsers});
    // The signer is looked up by its key among the stored identities, so the authority has to be
    // in the store before the user's trust is asked for.
    ASSERT_TRUE(storage().storeIdentity(authority));
    const TLIdentity user =
        signedIdentity(TLIdentity::User, QStringLiteral("/u"), userKey, authorityKey, {viewData});
    ASSERT_TRUE(storage().storeIdentity(user));
    ASSERT_TRUE(storeChain(user, {grantBlock(user, {control, fieldUser}, authorityKey)}));

    EXPECT_TRUE(authority.trusted());
    EXPECT_TRUE(user.trusted());
    // The chains are applied to a copy, which leaves user as signed for the comparison of the two
    // serialized forms below.
    TLIdentity expanded = user;
    ASSERT_TRUE(expanded.applyAllBlockChains());
    // The identity's own list comes first, then the granted rights in the order of the block:
    // viewData is signed into the identity, control and fieldUser come from the chain.
    EXPECT_EQ(expanded.permissions().toStringList(), (QStringList{viewData, control, fieldUser}));
    // Granted rights never enter the identity's own signed form.
    EXPECT_TRUE(expanded.verify());
    EXPECT_EQ(expanded.serialize(), user.serialize());

    TLCloudEngine::engine().setIdentity(expanded);
    EXPECT_TRUE(TLCloudEngine::engine().hasPermission(control));
    EXPECT_TRUE(TLCloudEngine::engine().hasPermission(viewData));
    EXPECT_FALSE(TLCloudEngine::engine().hasPermission(shell));
}

struct SignerCase {
    const char *what;
    // Stores what the case needs and returns the key that signs the user.
    std::function<TestKey(TrustStore &, const TestKey &anchorKey, const TLIdentity &anchor)> signer;
    // Expected both of the user's trusted() and of the engine's answer for viewData, a right that
    // the user's own signed list names in every case.
    bool trusted;
};

class UserSigner : public TrustStore, public ::testing::WithParamInterface<SignerCase>
{
public:
    // Public and static because the lambdas of SignerCases stand outside the fixture and cannot
    // reach the protected storage() and storeChain().
    static bool store(const TLIdentity &identity)
    {
        return TLKeyStorage::keyStorage().storeIdentity(identity);
    }
    static bool chain(const TLIdentity &subject, const TLBlock &block)
    {
        TLBlockChain chain(subject.md5());
        chain.addBlock(block);
        return TLKeyStorage::keyStorage().storeBlockChain(subject.md5(), chain);
    }
};

TEST_P(UserSigner, DecidesTheUsersTrust)
{
    // The case runs here, after SetUp, so the anchor is in force and the store is ready when the
    // lambda stores its authorities. The table itself is built before any test starts and must not
    // touch the store.
    const TestKey signer = GetParam().signer(*this, anchorKey, anchor);
    TestKey userKey;
    // The user is not stored: trusted() judges the object at hand, and only the identities above
    // it have to be found in the store.
    const TLIdentity user =
        signedIdentity(TLIdentity::User, QStringLiteral("/u"), userKey, signer, {viewData});
    EXPECT_EQ(user.trusted(), GetParam().trusted) << GetParam().what;
    TLCloudEngine::engine().setIdentity(user);
    // An untrusted identity must not profit from its own list: viewData is signed into the user,
    // yet the engine refuses it when the signer does not count.
    EXPECT_EQ(TLCloudEngine::engine().hasPermission(viewData), GetParam().trusted) << GetParam().what;
}

// The bare type numbers passed to signedIdentity are 3 for a signing authority and 1 for a user.
// Most of the refused cases differ from an accepted one in a single point, such as the type, the
// signer or the listed right, so a failure points at one rule.
const SignerCase SignerCases[] = {
    {"the anchor", [](TrustStore &, const TestKey &anchorKey, const TLIdentity &) { return anchorKey; },
     true},
    {"an authority the anchor signed with authorizeUsers",
     [](TrustStore &, const TestKey &anchorKey, const TLIdentity &) {
         TestKey key;
         EXPECT_TRUE(
             UserSigner::store(signedIdentity(3, QStringLiteral("/A"), key, anchorKey, {authorizeUsers})));
         return key;
     },
     true},
    {"an authority granted authorizeUsers by the anchor's block",
     [](TrustStore &, const TestKey &anchorKey, const TLIdentity &) {
         TestKey key;
         // The authority lists no rights itself, so authorizeUsers can reach it only through the
         // block that the anchor signs.
         const TLIdentity authority = signedIdentity(3, QStringLiteral("/A"), key, anchorKey);
         EXPECT_TRUE(UserSigner::store(authority));
         EXPECT_TRUE(UserSigner::chain(authority, grantBlock(authority, {authorizeUsers}, anchorKey)));
         return key;
     },
     true},
    {"an authority without authorizeUsers",
     [](TrustStore &, const TestKey &anchorKey, const TLIdentity &) {
         TestKey key;
         // The anchor does vouch for this authority, but the right it lists is control. Being
         // trusted is not enough to sign users; authorizeUsers is needed too.
         EXPECT_TRUE(UserSigner::store(signedIdentity(3, QStringLiteral("/A"), key, anchorKey, {control})));
         return key;
     },
     false},
    {"a self-signed authority listing authorizeUsers",
     [](TrustStore &, const TestKey &, const TLIdentity &) {
         TestKey key;
         // The store accepts this identity, since its signature is correct. It is refused later,
         // when the search for a trusted signer leads only back to itself.
         EXPECT_TRUE(UserSigner::store(signedIdentity(3, QStringLiteral("/A"), key, key, {authorizeUsers})));
         return key;
     },
     false},
    {"a self-signed authority granting itself authorizeUsers in a block",
     [](TrustStore &, const TestKey &, const TLIdentity &) {
         TestKey key;
         const TLIdentity authority = signedIdentity(3, QStringLiteral("/A"), key, key);
         EXPECT_TRUE(UserSigner::store(authority));
         // The same grant as in the accepted case, except that the authority signs its own block.
         // A block counts for nothing while its signer is not trusted, so the authority cannot
         // lift itself.
         EXPECT_TRUE(UserSigner::chain(authority, grantBlock(authority, {authorizeUsers}, key)));
         return key;
     },
     false},
    {"a user (not an authority) the anchor signed with authorizeUsers",
     [](TrustStore &, const TestKey &anchorKey, const TLIdentity &) {
         TestKey key;
         EXPECT_TRUE(
             UserSigner::store(signedIdentity(1, QStringLiteral("/A"), key, anchorKey, {authorizeUsers})));
         return key;
     },
     false},
    {"a stored identity at the root's path \"/\" signed by itself",
     [](TrustStore &, const TestKey &, const TLIdentity &) {
         TestKey key;
         // An identity is not trusted for standing at the root's path; what counts is a signature
         // that leads to an anchor.
         EXPECT_TRUE(UserSigner::store(signedIdentity(3, QStringLiteral("/"), key, key, {authorizeUsers})));
         return key;
     },
     false},
    {"the anchor's copy re-signed by another key",
     [](TrustStore &, const TestKey &, const TLIdentity &anchor) {
         TestKey key;
         TLIdentity copy = anchor;
         // The copy has the anchor's path and rights, but the new signature is by a key that
         // nobody trusts, so it must not pass for the anchor.
         EXPECT_TRUE(copy.sign(*key.key));
         EXPECT_TRUE(UserSigner::store(copy));
         return key;
     },
     false},
    {"an unknown key", [](TrustStore &, const TestKey &, const TLIdentity &) { return TestKey(); }, false},
};

INSTANTIATE_TEST_SUITE_P(Cases, UserSigner, ::testing::ValuesIn(SignerCases));

TEST_F(TrustStore, AForgedOrForeignBlockGrantsNothing)
{
    TestKey authorityKey, userKey, strangerKey;
    const TLIdentity authority = signedIdentity(TLIdentity::SigningAuthority, QStringLiteral("/Auth"),
                                                authorityKey, anchorKey, {authorizeUsers});
    ASSERT_TRUE(storage().storeIdentity(authority));
    const TLIdentity user = signedIdentity(TLIdentity::User, QStringLiteral("/u"), userKey, authorityKey);
    // Has the same key as user but another path, so a block naming it shows that grants belong to
    // the identity and not to the key.
    const TLIdentity other =
        signedIdentity(TLIdentity::User, QStringLiteral("/other"), userKey, authorityKey);
    ASSERT_TRUE(storage().storeIdentity(user));

    // A block whose bytes were changed after signing is not stored at all.
    TLBlock forged = grantBlock(user, {control}, authorityKey);
    QByteArray bytes = forged.serialize(false);
    // One letter changes and the length stays, so control becomes kontrol and the block still
    // parses. The refusal must then come from the signature and not from a damaged structure.
    bytes[bytes.indexOf("control")] = 'k';
    forged = TLBlock::deserialize(bytes);
    ASSERT_FALSE(forged.isNull());
    EXPECT_FALSE(forged.verify());
    EXPECT_FALSE(storeChain(user, {forged}));

    // Valid blocks by a stranger, or naming another identity, are stored but grant nothing.
    ASSERT_TRUE(
        storeChain(user, {grantBlock(user, {shell}, strangerKey), grantBlock(other, {debug}, authorityKey)}));
    // Both blocks carry correct signatures, which is why the chain could be stored. They are
    // dropped when the rights are counted: no anchor vouches for the stranger, and the authority's
    // block names the other user.
    EXPECT_TRUE(TLTrust::grantedPermissions(user).isEmpty());

    // A chain file changed on disk is rejected when read.
    ASSERT_TRUE(storeChain(user, {grantBlock(user, {diagnostics}, authorityKey)}));
    // One grant counts while the file is intact, so the empty result further down can only come
    // from the change on disk.
    EXPECT_EQ(TLTrust::grantedPermissions(user).size(), 1);
    const QString file = storePath(QStringLiteral("chains/%1.chain").arg(user.md5()));
    // ReadWrite keeps the content, so the file can be read, changed in one byte and written over
    // from the start at the same length. Opening it with WriteOnly would empty it first.
    QFile chainFile(file);
    ASSERT_TRUE(chainFile.open(QIODevice::ReadWrite));
    QByteArray stored = chainFile.readAll();
    stored[stored.indexOf("diagnostics")] = 'D';
    ASSERT_TRUE(chainFile.seek(0));
    chainFile.write(stored);
    // Closing flushes the changed bytes, so the next count reads them from the file.
    chainFile.close();
    EXPECT_TRUE(TLTrust::grantedPermissions(user).isEmpty());
    EXPECT_TRUE(QFileInfo::exists(file + QStringLiteral(".rejected")));
}

TEST_F(TrustStore, APendingIdentityHoldsNothing)
{
    TestKey deviceKey;
    // Signed with its own key, so verify() holds, but the rights shell and control are only what
    // the device claims for itself.
    const TLIdentity pending = signedIdentity(TLIdentity::User, QStringLiteral("/newIdentities/1"), deviceKey,
                                              deviceKey, {shell, control});
    ASSERT_TRUE(storage().storeIdentity(pending));
    // Even a block by the anchor gives nothing here: a grant does not replace the missing trusted
    // signature on the identity itself.
    ASSERT_TRUE(storeChain(pending, {grantBlock(pending, {debug}, anchorKey)}));
    EXPECT_TRUE(pending.verify());
    EXPECT_FALSE(pending.trusted());
    TLIdentity expanded = pending;
    // The result is not checked, because what matters is that debug has not been added to the
    // permissions, whether or not the call reports success.
    expanded.applyAllBlockChains();
    EXPECT_FALSE(expanded.permissions().hasPermission(debug));
    TLCloudEngine::engine().setIdentity(expanded);
    EXPECT_FALSE(TLCloudEngine::engine().hasPermission(shell));
    EXPECT_FALSE(TLCloudEngine::engine().identityTrusted());
}

TEST_F(TrustStore, ACycleOfAuthoritiesTrustsNothingAndEnds)
{
    TestKey a, b;
    // The signer of A is B and the signer of B is A. The search from the user goes to A, to B and
    // back to A without meeting an anchor, so it must stop there and answer no instead of
    // recursing without end.
    ASSERT_TRUE(storage().storeIdentity(signedIdentity(3, QStringLiteral("/A"), a, b, {authorizeUsers})));
    ASSERT_TRUE(storage().storeIdentity(signedIdentity(3, QStringLiteral("/B"), b, a, {authorizeUsers})));
    TestKey userKey;
    EXPECT_FALSE(signedIdentity(1, QStringLiteral("/u"), userKey, a, {viewData}).trusted());
    EXPECT_FALSE(TLTrust::isTrustedSigner(b.publicKey()));
}

TEST_F(TrustStore, TrustReachesOnlyABoundedDepth)
{
    TestKey signer = anchorKey;
    QList<TestKey> keys;
    // Level 0 is signed by the anchor and every later level by the one before it. If MaxDepth were
    // 4, levels 0 to 5 would be stored, with 0 to 3 trusted as signers and 4 and 5 too deep.
    for (int level = 0; level < TLTrust::MaxDepth + 2; ++level) {
        TestKey key;
        ASSERT_TRUE(storage().storeIdentity(
            signedIdentity(3, QStringLiteral("/A%1").arg(level), key, signer, {authorizeUsers})));
        keys.append(key);
        signer = key;
    }
    TestKey userKey;
    EXPECT_TRUE(signedIdentity(1, QStringLiteral("/near"), userKey, keys.at(2)).trusted());
    // The last key stands at level MaxDepth + 1. All its signatures are correct and each authority
    // lists the right, so only the depth can make this user untrusted.
    const TLIdentity far = signedIdentity(1, QStringLiteral("/far"), userKey, keys.last());
    EXPECT_FALSE(far.trusted());
    // Within one count too, whatever was decided first: an authority trusted from the top is
    // not trusted where it stands too deep.
    for (int level = 0; level < keys.size(); ++level) {
        SCOPED_TRACE(level);
        // Calls inside one scope share what they have found. Each level is decided first in a new
        // scope and far is asked after it, so an answer kept for an upper authority must not
        // shorten the way to the deep one.
        const TLTrust::CountScope count;
        EXPECT_EQ(TLTrust::isTrustedSigner(keys.at(level).publicKey()), level < TLTrust::MaxDepth);
        EXPECT_FALSE(far.trusted());
    }
}

TEST_F(TrustStore, WhatFailsToVerifyNeverEntersTheStore)
{
    TestKey key;
    TLIdentity identity = signedIdentity(1, QStringLiteral("/u"), key, anchorKey);
    QByteArray form = identity.serialize();
    // The last byte belongs to the signature, so the form still parses, and the identity is
    // refused only because it does not verify.
    form[form.size() - 1] = char(form.at(form.size() - 1) ^ 1);
    const TLIdentity broken = TLIdentity::deserialize(form);
    ASSERT_FALSE(broken.isNull());
    EXPECT_FALSE(storage().storeIdentity(broken));
    EXPECT_FALSE(storage().storeIdentity(
        TLIdentity::create(1, QStringLiteral("/unsigned"), "n", "o", "g", {}, {}, {}, false, {})));
    // Written behind the store's back, it is set aside on the next load.
    const QString file = storePath(QStringLiteral("identities/%1.identity").arg(broken.md5()));
    ASSERT_TRUE(QDir().mkpath(storePath(QStringLiteral("identities"))));
    QFile out(file);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(form);
    out.close();
    // One bad file does not make the load fail: the call still returns true, leaves the identity
    // out and renames its file.
    ASSERT_TRUE(storage().loadIdentities());
    EXPECT_TRUE(storage().identities().isEmpty());
    EXPECT_TRUE(QFileInfo::exists(file + QStringLiteral(".rejected")));
}

TEST_F(TrustStore, AKeyHoldsOnePublicKey)
{
    const QString md5 = TLCloudEngine::calcMD5("a");
    EXPECT_TRUE(storage().storePubKey(md5, QByteArray(32, 'a')));
    // Storing the same key again succeeds. A different key under the same md5 is refused, and the
    // first one stays in place.
    EXPECT_TRUE(storage().storePubKey(md5, QByteArray(32, 'a')));
    EXPECT_FALSE(storage().storePubKey(md5, QByteArray(32, 'b')));
    EXPECT_EQ(storage().retrievePubKey(md5), QByteArray(32, 'a'));
    // The id is not an md5 and, used as part of a path, would lead out of the store's directory.
    EXPECT_FALSE(storage().storePubKey(QStringLiteral("../../x"), QByteArray(32, 'a')));
    // Uses a new md5, so the refusal can only come from the length: an Ed25519 public key has 32
    // bytes, not 31.
    EXPECT_FALSE(storage().storePubKey(TLCloudEngine::calcMD5("b"), QByteArray(31, 'a')));
}

TEST_F(TrustStore, TheSigningAuthorityNeedsTrustTheRightAndItsPrivateKeyHere)
{
    TestKey untrustedKey;
    ASSERT_TRUE(storage().storeIdentity(
        signedIdentity(3, QStringLiteral("/Self"), untrustedKey, untrustedKey, {authorizeUsers})));
    const TLSignPair selfPair = TLSignPair::create(QStringLiteral("authority"), {}, {});
    // The only stored authority vouches for itself, and the new pair belongs to no identity yet,
    // so there is nothing to find.
    EXPECT_TRUE(storage().findSigningAuthority(QString(), authorizeUsers).isNull());

    // The pair made here, vouched for by the anchor: found.
    TLKey_Private key;
    ASSERT_TRUE(selfPair.loadPrivateKey(key));
    TLIdentity authority =
        TLIdentity::create(3, QStringLiteral("/Auth"), "Auth", "o", "g", {}, {}, {}, false, {});
    // The authority takes the public key of the pair created above. That ties the stored identity
    // to a private key held here, which findSigningAuthority() needs besides trust and the right.
    authority.setPublicKey(selfPair.publicKey());
    authority.permissions().addChildPermission(authorizeUsers, QString());
    ASSERT_TRUE(authority.sign(*anchorKey.key));
    ASSERT_TRUE(storage().storeIdentity(authority));
    EXPECT_EQ(storage().findSigningAuthority(QString(), authorizeUsers).md5(), authority.md5());
    // The authority found a line above is unchanged, so these two nulls come from the arguments
    // alone: a first argument that does not fit it, and a right that it does not hold.
    EXPECT_TRUE(storage().findSigningAuthority(QStringLiteral("Other"), authorizeUsers).isNull());
    EXPECT_TRUE(storage().findSigningAuthority(QString(), shell).isNull());
}

TEST(TrustAnchors, AnchorFileRoundTripsAndRefusesWhatDoesNotVerify)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QList<TLIdentity> builtins = TLTrust::builtinAnchors();
    ASSERT_EQ(builtins.size(), 2);
    const QString path = dir.filePath(QStringLiteral("anchors"));
    // Truncate empties the file on every call, so each bad entry is read right after the two good
    // anchors and not after the leftovers of the entry before.
    auto write = [&path](const QByteArray &bytes) {
        QFile file(path);
        return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
    };
    QString error;
    ASSERT_TRUE(write(TLTrust::anchorFileText(builtins)));
    const QList<TLIdentity> read = TLTrust::readAnchorFile(path, &error);
    ASSERT_EQ(read.size(), 2) << error.toStdString();
    EXPECT_EQ(read.at(1).serialize(), builtins.at(1).serialize());

    QByteArray unsignedForm =
        TLIdentity::create(3, QStringLiteral("/x"), "x", "o", "g", {}, {}, {}, false, {})
            .serialize()
            .toBase64();
    // Correct base64 and a form that parses, but the flipped bit in the last byte spoils the
    // signature.
    QByteArray flipped = builtins.at(0).serialize();
    flipped[flipped.size() - 1] = char(flipped.at(flipped.size() - 1) ^ 1);
    // Each piece is appended to a valid file with two anchors. A bad entry must empty the whole
    // result, not just be skipped, so that a damaged file never gives part of a list. The entry
    // starting with # is the exception: comments and blank lines are ignored and both anchors are
    // read.
    for (const QByteArray &bad :
         {QByteArray("not base64 !!!\n"), unsignedForm + '\n', flipped.toBase64() + '\n',
          QByteArray("# nothing\n\n"), QByteArray(2 * 1024 * 1024, 'A')}) {
        ASSERT_TRUE(write(TLTrust::anchorFileText(builtins) + bad));
        // Cleared on each pass, so that the message of the previous entry cannot satisfy the check
        // for an error.
        error.clear();
        if (bad.startsWith('#')) {
            EXPECT_EQ(TLTrust::readAnchorFile(path, &error).size(), 2);
        } else {
            EXPECT_TRUE(TLTrust::readAnchorFile(path, &error).isEmpty()) << bad.left(20).toStdString();
            EXPECT_FALSE(error.isEmpty());
        }
    }
    EXPECT_TRUE(TLTrust::readAnchorFile(dir.filePath(QStringLiteral("missing")), &error).isEmpty());
}
} // namespace

namespace
{
using namespace PermissionNames;

TLBlock stamped(const TLIdentity &subject, const QStringList &rights, const TestKey &signer, quint32 time,
                bool supersedes)
{
    QList<TLBlockElement> elements{TLBlockElement(subject)};
    for (const QString &right : rights)
        elements.append(TLBlockElement(TLPermission(right, QStringLiteral("granted"))));
    // The block's data decides its kind: with SupersedingData it ends earlier grants and leaves
    // only what it lists, with empty data it adds to them.
    TLBlock block(supersedes ? QByteArray(TLBlock::SupersedingData) : QByteArray(), TLBlock::Grant, time,
                  elements);
    EXPECT_TRUE(block.sign(*signer.key));
    return block;
}

// Grants counted by their stamps: what a superseding grant ends, what a signer no longer trusted
// keeps, and what superseding grants of one stamp leave, in either order of the chain.
TEST_F(TrustStore, SupersedingGrantsAreCountedByStampWhoeverSignedThem)
{
    TestKey aKey, bKey, strangerKey, userKey;
    const TLIdentity a =
        signedIdentity(TLIdentity::SigningAuthority, QStringLiteral("/A"), aKey, anchorKey, {authorizeUsers});
    // Signed but not stored yet. The loop stores or removes it for each case, and with that
    // decides whether blocks signed with bKey have a trusted signer.
    const TLIdentity b =
        signedIdentity(TLIdentity::SigningAuthority, QStringLiteral("/B"), bKey, anchorKey, {authorizeUsers});
    ASSERT_TRUE(storage().storeIdentity(a));
    // Lists no rights of its own, and grantedPermissions() is asked for those from the chain only.
    const TLIdentity user = signedIdentity(TLIdentity::User, QStringLiteral("/u"), userKey, aKey);
    ASSERT_TRUE(storage().storeIdentity(user));
    const QStringList both{diagnostics, endUser};
    struct Case {
        const char *name;
        QList<TLBlock> chain;
        bool bTrusted;
        QStringList held;
    };
    // With grants of diagnostics and endUser at stamp 10, a superseding block at 20 that lists
    // endUser leaves endUser. If that block lists endUser and shell but its signer is gone,
    // diagnostics still ends, endUser stays as the grant of 10, and shell is not given. Two
    // superseding blocks of stamp 20, one listing both rights and one only endUser, leave what
    // they have in common, endUser.
    const Case cases[] = {
        {"a later superseding grant ends an earlier one",
         {stamped(user, both, aKey, 10, false), stamped(user, {endUser}, aKey, 20, true)},
         true,
         {endUser}},
        {"chain order does not matter",
         {stamped(user, {endUser}, aKey, 20, true), stamped(user, both, aKey, 10, false)},
         true,
         {endUser}},
        {"a grant stamped after it adds",
         {stamped(user, both, aKey, 10, false), stamped(user, {endUser}, aKey, 20, true),
          stamped(user, {shell}, aKey, 30, false)},
         true,
         {endUser, shell}},
        {"a grant of the same stamp ends with it",
         {stamped(user, {endUser}, aKey, 20, true), stamped(user, {shell}, aKey, 20, false)},
         true,
         {endUser}},
        {"its signer gone: the removal stands, what it kept of earlier grants stays",
         {stamped(user, both, aKey, 10, false), stamped(user, {endUser, shell}, bKey, 20, true)},
         false,
         {endUser}},
        {"its signer trusted: it grants what it lists",
         {stamped(user, both, aKey, 10, false), stamped(user, {endUser, shell}, bKey, 20, true)},
         true,
         {endUser, shell}},
        {"a stranger's additive grant counts nothing",
         {stamped(user, {endUser}, aKey, 10, false), stamped(user, {debug}, strangerKey, 20, false)},
         true,
         {endUser}},
        {"two of one stamp keep only what both keep",
         {stamped(user, both, aKey, 10, false), stamped(user, both, aKey, 20, true),
          stamped(user, {endUser}, aKey, 20, true)},
         true,
         {endUser}},
        {"two of one stamp, swapped",
         {stamped(user, both, aKey, 10, false), stamped(user, {endUser}, aKey, 20, true),
          stamped(user, both, aKey, 20, true)},
         true,
         {endUser}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.bTrusted) {
            // B may be stored already from the case before; storing the same identity again has to
            // succeed.
            ASSERT_TRUE(storage().storeIdentity(b));
        } else if (!storage().findIdentityByMD5(b.md5()).isNull()) {
            ASSERT_TRUE(storage().removeIdentity(b.md5()));
        }
        ASSERT_TRUE(storeChain(user, c.chain));
        QStringList held;
        for (const TLPermission &right : TLTrust::grantedPermissions(user))
            held << right.name();
        // Both lists are sorted, because the cases are about which rights are held and not about
        // their order.
        held.sort();
        QStringList expected = c.held;
        expected.sort();
        EXPECT_EQ(held, expected);
    }
    // Who gives each right: a right kept by a signer no longer trusted stays the grant of its
    // first signer.
    ASSERT_TRUE(storage().removeIdentity(b.md5()));
    ASSERT_TRUE(
        storeChain(user, {stamped(user, both, aKey, 10, false), stamped(user, {endUser}, bKey, 20, true)}));
    const QList<TLTrust::Grant> grants = TLTrust::grants(user);
    // The superseding block at 20 ends diagnostics even though B is gone. It keeps endUser but
    // cannot give it, so the grant is still the one that A made at 10.
    ASSERT_EQ(grants.size(), 1);
    EXPECT_EQ(grants.first().permission.name(), endUser);
    EXPECT_EQ(grants.first().signerKey, aKey.publicKey());
}
} // namespace

namespace
{
using namespace PermissionNames;

// The engine's clock for one test.
class ClockedTrustStore : public TrustStore
{
protected:
    static constexpr quint32 Start = 1780000000u;
    void SetUp() override
    {
        TrustStore::SetUp();
        // The clock gets its time before the engine gets the clock, so the engine never sees it
        // unset.
        clock.setNow(QDateTime::fromSecsSinceEpoch(Start));
        TLCloudEngine::engine().setClock(&clock);
    }
    void TearDown() override
    {
        // The engine holds a pointer to a member of the fixture, so it has to let go of it before
        // the fixture is destroyed.
        TLCloudEngine::engine().setClock(nullptr);
        TrustStore::TearDown();
    }
    void setNow(qint64 seconds)
    {
        clock.setNow(QDateTime::fromSecsSinceEpoch(seconds));
        // Which blocks count depends on the time as well as on the store, so the engine is told of
        // every move of the clock.
        TLCloudEngine::engine().trustChanged();
    }
    QStringList held(const TLIdentity &user)
    {
        QStringList names;
        for (const TLPermission &right : TLTrust::grantedPermissions(user))
            names << right.name();
        names.sort();
        return names;
    }

    ManualClock clock;
};

// A block stamped more than the tolerance past the clock counts only once its time has come:
// until then a grant gives nothing and a removal ends nothing.
TEST_F(ClockedTrustStore, ABlockStampedPastTheToleranceCountsOnlyOnceItsTimeHasCome)
{
    TestKey aKey, userKey;
    const TLIdentity a =
        signedIdentity(TLIdentity::SigningAuthority, QStringLiteral("/A"), aKey, anchorKey, {authorizeUsers});
    ASSERT_TRUE(storage().storeIdentity(a));
    const TLIdentity user = signedIdentity(TLIdentity::User, QStringLiteral("/u"), userKey, aKey);
    ASSERT_TRUE(storage().storeIdentity(user));
    const qint64 tolerance = TLTrust::AheadTolerance;
    // Ten years of 365 days are 315360000 seconds. Start plus that is 2095360000, which still fits
    // the 32-bit stamp of a block.
    const quint32 decade = 10u * 365u * 86400u;
    // Stamped before Start, so it counts from the first check on and shows whether a later block
    // has ended it.
    const TLBlock first = stamped(user, {diagnostics, endUser}, aKey, Start - 100, false);
    struct Check {
        qint64 at; // past Start
        QStringList held;
    };
    // A block counts once its stamp is no more than the tolerance ahead of the clock. A stamp of
    // Start + 3600 therefore starts to count at 3600 - tolerance, and one at tolerance + 1 is a
    // second too early at 0 and counts at 1. The removal ten years ahead leaves all three rights
    // at 20 and ends them when its time comes, the grant made at 10 included.
    const struct {
        const char *name;
        QList<TLBlock> chain;
        QList<Check> checks;
    } cases[] = {
        {"a grant an hour ahead",
         {first, stamped(user, {shell}, aKey, Start + 3600, false)},
         {{0, {diagnostics, endUser}}, {3600 - tolerance, {diagnostics, endUser, shell}}}},
        {"a removal ten years ahead, and a grant made meanwhile",
         {first, stamped(user, {}, aKey, Start + decade, true),
          stamped(user, {shell}, aKey, Start + 10, false)},
         {{20, {diagnostics, endUser, shell}}, {decade, {}}}},
        {"a removal at the tolerance counts now",
         {first, stamped(user, {endUser}, aKey, Start + tolerance, true)},
         {{0, {endUser}}}},
        {"a removal a second past it waits a second",
         {first, stamped(user, {endUser}, aKey, Start + tolerance + 1, true)},
         {{0, {diagnostics, endUser}}, {1, {endUser}}}},
        {"the last second a block holds",
         {first, stamped(user, {}, aKey, std::numeric_limits<quint32>::max(), true)},
         {{0, {diagnostics, endUser}}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(storeChain(user, c.chain));
        for (const Check &check : c.checks) {
            SCOPED_TRACE(check.at);
            // The chain is stored once per case and only the clock moves between checks, so a
            // changed result comes from the time alone.
            setNow(Start + check.at);
            QStringList expected = check.held;
            expected.sort();
            EXPECT_EQ(held(user), expected);
        }
        // The next case stores its chain at Start again and not at the last time checked, which
        // may lie ten years ahead.
        setNow(Start);
    }
}

// One count of an identity whose n blocks are signed by B, whose own n blocks are signed by A,
// reads each of the two chains once, however long they are; calls inside one CountScope share it.
TEST_F(ClockedTrustStore, OneCountReadsEachChainOnce)
{
    TestKey aKey, bKey, userKey;
    const TLIdentity a =
        signedIdentity(TLIdentity::SigningAuthority, QStringLiteral("/A"), aKey, anchorKey, {authorizeUsers});
    // Lists no authorizeUsers of its own, so whether B may sign depends on its chain, and counting
    // the user's rights has to read that chain as well.
    const TLIdentity b = signedIdentity(TLIdentity::SigningAuthority, QStringLiteral("/B"), bKey, aKey);
    const TLIdentity user = signedIdentity(TLIdentity::User, QStringLiteral("/u"), userKey, bKey);
    for (const TLIdentity &identity : {a, b, user})
        ASSERT_TRUE(storage().storeIdentity(identity));
    constexpr int n = 64;
    // Only this first block gives B the right to sign users. The 63 that follow carry the rights
    // b1 to b63, which make the chain long without changing the answer.
    QList<TLBlock> bBlocks{stamped(b, {authorizeUsers}, aKey, Start - 1000, false)};
    QList<TLBlock> userBlocks;
    for (int i = 1; i < n; ++i)
        bBlocks << stamped(b, {QStringLiteral("b%1").arg(i)}, aKey, Start - 1000 + quint32(i), false);
    for (int i = 0; i < n; ++i)
        userBlocks << stamped(user, {QStringLiteral("u%1").arg(i)}, bKey, Start - 500 + quint32(i), false);
    ASSERT_TRUE(storeChain(b, bBlocks));
    ASSERT_TRUE(storeChain(user, userBlocks));

    // Storing may have read chains too, so the reads are measured as a difference.
    const quint64 before = storage().chainReads();
    EXPECT_EQ(TLTrust::grantedPermissions(user).size(), n);
    // One read is for the user's chain and one for B's. A lists its right itself, so its chain is
    // not needed. Checking B anew for each of the 64 blocks would make 65 reads.
    EXPECT_EQ(storage().chainReads() - before, 2u);
    {
        const TLTrust::CountScope count;
        const quint64 start = storage().chainReads();
        TLIdentity expanded = user;
        EXPECT_TRUE(expanded.trusted());
        EXPECT_TRUE(expanded.applyAllBlockChains());
        EXPECT_TRUE(TLTrust::isTrustedSigner(bKey.publicKey()));
        EXPECT_TRUE(TLTrust::holds(b, authorizeUsers));
        // The user has no rights of its own, so all 64 entries come from the chain.
        EXPECT_EQ(expanded.permissions().children().size(), n);
        EXPECT_EQ(storage().chainReads() - start, 2u);
        // A change of the store starts the count again.
        ASSERT_TRUE(storeChain(user, userBlocks.mid(1)));
        EXPECT_EQ(TLTrust::grantedPermissions(user).size(), n - 1);
        EXPECT_EQ(storage().chainReads() - start, 4u);
    }
}
} // namespace
