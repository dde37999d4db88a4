// A key storage with a test anchor, and helpers that make signed identities and grant blocks.
#pragma once

#include "IdentityFixture.h"
#include "PermissionNames.h"
#include "TLBlock.h"
#include "TLCloudEngine.h"
#include "TLKey.h"
#include "TLTrust.h"

#include <QtCore/QStringList>

#include <memory>

// Copies share one private key through the shared pointer, so a key returned from a helper or kept
// in a list still signs as the same signer.
struct TestKey {
    TestKey() : key(std::make_shared<TLKey_Private>(TLKey_Private::generate())) {}
    QByteArray publicKey() const { return key->publicKey(); }
    std::shared_ptr<TLKey_Private> key;
};

// An identity of the type with its own key, listing the rights, signed by signer.
inline TLIdentity signedIdentity(int type, const QString &path, const TestKey &own, const TestKey &signer,
                                 const QStringList &rights = {})
{
    TLIdentity identity = TLIdentity::create(type, path, path.mid(1), QStringLiteral("Nordal"),
                                             QStringLiteral("Crew"), {}, {}, {}, false, {});
    // The identity's own key and its rights go in before sign(), because the signature covers them
    // and a later change would make verify() fail.
    identity.setPublicKey(own.publicKey());
    for (const QString &right : rights)
        identity.permissions().addChildPermission(right, QString());
    EXPECT_TRUE(identity.sign(*signer.key));
    return identity;
}

inline TLBlock grantBlock(const TLIdentity &subject, const QStringList &rights, const TestKey &signer)
{
    QList<TLBlockElement> elements{TLBlockElement(subject)};
    for (const QString &right : rights)
        elements.append(TLBlockElement(TLPermission(right, QStringLiteral("granted"))));
    // Every block made here has the same stamp and empty data, so it only adds rights. Tests that
    // depend on stamps or superseding use stamped() in TrustTest.cpp.
    TLBlock block(QByteArray(), TLBlock::Grant, 1700000000u, elements);
    EXPECT_TRUE(block.sign(*signer.key));
    return block;
}

class TrustStore : public TemporaryKeyStorage
{
protected:
    void SetUp() override
    {
        TemporaryKeyStorage::SetUp();
        anchor = signedIdentity(TLIdentity::SigningAuthority, QStringLiteral("/TestAnchor"), anchorKey,
                                anchorKey, {PermissionNames::authorizeUsers});
        TLCloudEngine::engine().setTrustAnchors({anchor});
    }
    void TearDown() override
    {
        // The engine outlives the fixture, so its anchors and identity are reset here; otherwise
        // the next test would start with this test's anchor.
        TLCloudEngine::engine().setTrustAnchors(TLTrust::builtinAnchors());
        TLCloudEngine::engine().setIdentity(TLIdentity());
        TemporaryKeyStorage::TearDown();
    }
    TLKeyStorage &storage() { return TLKeyStorage::keyStorage(); }
    bool storeChain(const TLIdentity &subject, const QList<TLBlock> &blocks)
    {
        // Storing replaces the subject's earlier chain, so a test passes the whole list of blocks
        // each time.
        TLBlockChain chain(subject.md5());
        for (const TLBlock &block : blocks)
            chain.addBlock(block);
        return storage().storeBlockChain(subject.md5(), chain);
    }

    TestKey anchorKey;
    TLIdentity anchor;
};
