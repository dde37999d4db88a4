// Signing and verifying identities; an outside Ed25519 implementation agrees with ours.
#include "IdentityFixture.h"
#include "TLKey.h"

#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

namespace
{
TEST(Signature, SignedIdentityVerifiesAndSurvivesItsForm)
{
    TLIdentity identity = sampleIdentity();
    EXPECT_FALSE(identity.verify());
    // Read before sign(), because the later comparison shows that signing changes the md5.
    const QString unsignedKey = identity.md5();
    const TLKey_Private key = TLKey_Private::generate();
    ASSERT_FALSE(key.isNull());
    ASSERT_TRUE(identity.sign(key));
    EXPECT_EQ(identity.publicKey(), key.publicKey());
    EXPECT_NE(identity.md5(), unsignedKey);
    EXPECT_TRUE(identity.verify());
    // A correct signature is not trust: the key was made a moment ago and no anchor vouches for
    // it, so verify() holds while trusted() does not.
    EXPECT_FALSE(identity.trusted());
    const TLIdentity back = TLIdentity::deserialize(identity.serialize());
    EXPECT_TRUE(back.verify());
    EXPECT_EQ(back.md5(), identity.md5());
}

TEST(Signature, EveryChangedByteFailsToParseOrToVerify)
{
    TLIdentity identity = sampleIdentity();
    ASSERT_TRUE(identity.sign(TLKey_Private::generate()));
    const QByteArray form = identity.serialize();
    for (int i = 0; i < form.size(); ++i) {
        QByteArray changed = form;
        // The exclusive or flips the lowest bit, so the byte differs from the old one whatever its
        // value: 0x40 becomes 0x41, and 0x41 becomes 0x40.
        changed[i] = char(changed.at(i) ^ 0x01);
        const TLIdentity forged = TLIdentity::deserialize(changed);
        // Either refusal will do: a flip may spoil the structure and give a null identity, and a
        // form that still parses has to fail verification.
        EXPECT_TRUE(forged.isNull() || !forged.verify()) << "byte " << i;
    }
}

TEST(Signature, ForgedIdentitiesFailToVerify)
{
    const TLKey_Private key = TLKey_Private::generate();
    TLIdentity identity = sampleIdentity();
    ASSERT_TRUE(identity.sign(key));

    TLIdentity renamed = identity;
    // With an empty value the right belongs to the signed form and breaks the signature. The same
    // call with a value marked as implied leaves it valid, as
    // RightsImpliedInMemoryKeepTheSignatureValid shows.
    renamed.permissions().addChildPermission(QStringLiteral("advancedFunctions"), QString());
    EXPECT_FALSE(renamed.verify()) << "a right added after signing";

    // Another key's signature under this key's name.
    TLIdentity other = sampleIdentity();
    ASSERT_TRUE(other.sign(TLKey_Private::generate()));
    const QByteArray form = identity.serialize();
    // An Ed25519 signature is 64 bytes and closes the form, so right(64) takes just the signature
    // and the length field before it stays in place.
    const QByteArray foreignSignature = other.serialize().right(64);
    const TLIdentity spliced = TLIdentity::deserialize(form.left(form.size() - 64) + foreignSignature);
    // The two signatures are equally long, so the spliced form must still parse. Without this
    // check a null identity could make the next expectation pass for the wrong reason.
    ASSERT_FALSE(spliced.isNull());
    EXPECT_FALSE(spliced.verify());

    // An unsigned identity is never valid, whatever its fields.
    EXPECT_FALSE(sampleIdentity().verify());
    EXPECT_FALSE(TLIdentity().verify());
}

TEST(Signature, RightsImpliedInMemoryKeepTheSignatureValid)
{
    TLIdentity identity = sampleIdentity();
    ASSERT_TRUE(identity.sign(TLKey_Private::generate()));
    const QByteArray form = identity.serialize();
    identity.permissions().addChildPermission(QStringLiteral("viewData"), QStringLiteral("<implied>"));
    EXPECT_TRUE(identity.verify());
    EXPECT_EQ(identity.serialize(), form);
}

TEST(Signature, BuiltinIdentitiesVerifyAndAreTrusted)
{
    const TLIdentity root = TLIdentity::deserialize(TLIdentity::globalRootSerialized());
    const TLIdentity recovery = TLIdentity::deserialize(TLIdentity::globalRecoverySerialized());
    ASSERT_FALSE(root.isNull());
    ASSERT_FALSE(recovery.isNull());
    EXPECT_EQ(root.velmorPath(), QStringLiteral("/"));
    EXPECT_EQ(recovery.velmorPath(), QStringLiteral("/KeyRecovery"));
    EXPECT_EQ(root.type(), TLIdentity::SigningAuthority);
    EXPECT_TRUE(root.verify());
    EXPECT_TRUE(recovery.verify());
    EXPECT_TRUE(root.trusted());
    EXPECT_TRUE(recovery.trusted());
    EXPECT_NE(root.md5(), recovery.md5());
}

TEST(Signature, PythonCryptographyAcceptsOurSignatureAndKey)
{
    // Nonzero covers a Python without the package as well as a python3 that cannot be started, for
    // which execute() returns -2.
    if (QProcess::execute(QStringLiteral("python3"),
                          {QStringLiteral("-c"), QStringLiteral("import cryptography")}) != 0)
        GTEST_SKIP() << "python3-cryptography is not installed";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const TLKey_Private key = TLKey_Private::generate();
    TLIdentity identity = sampleIdentity();
    ASSERT_TRUE(identity.sign(key));
    // The form ends with a two-byte length and the 64-byte signature, 66 bytes in all, so a form
    // of 300 bytes would have a signed body of 234.
    const QByteArray form = identity.serialize();
    auto write = [&dir](const char *name, const QByteArray &bytes) {
        QFile file(dir.filePath(QLatin1String(name)));
        return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
    };
    // The signed body is everything before the signature's length and bytes.
    ASSERT_TRUE(write("body", form.left(form.size() - 66)));
    ASSERT_TRUE(write("signature", identity.signature()));
    ASSERT_TRUE(write("public", identity.publicKey()));
    ASSERT_TRUE(write("key.pem", key.toPem()));
    // An uncaught exception, such as a refused signature or a failed assert, makes Python exit
    // with 1. The last step adds a byte to the body and expects a refusal: sys.exit(3) raises
    // SystemExit, which is not an Exception, so the except clause does not swallow it.
    const QString script =
        QStringLiteral("import sys\n"
                       "from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PublicKey\n"
                       "from cryptography.hazmat.primitives import serialization\n"
                       "d = sys.argv[1]\n"
                       "read = lambda n: open(d + '/' + n, 'rb').read()\n"
                       "public = Ed25519PublicKey.from_public_bytes(read('public'))\n"
                       "public.verify(read('signature'), read('body'))\n"
                       "private = serialization.load_pem_private_key(read('key.pem'), password=None)\n"
                       "raw = private.public_key().public_bytes(serialization.Encoding.Raw, "
                       "serialization.PublicFormat.Raw)\n"
                       "assert raw == read('public')\n"
                       "try:\n"
                       "    public.verify(read('signature'), read('body') + b'x')\n"
                       "    sys.exit(3)\n"
                       "except Exception:\n"
                       "    pass\n");
    QProcess python;
    python.start(QStringLiteral("python3"), {QStringLiteral("-c"), script, dir.path()});
    ASSERT_TRUE(python.waitForFinished(60000));
    EXPECT_EQ(python.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
}
} // namespace

#include "PasswordVerifier.h"

TEST(PasswordVerifier, SaltedVerifierMatchesOnlyItsPassword)
{
    const QByteArray a = PasswordVerifier::make("s3cret-pass");
    const QByteArray b = PasswordVerifier::make("s3cret-pass");
    ASSERT_FALSE(a.isEmpty());
    EXPECT_NE(a, b); // salted
    EXPECT_FALSE(a.contains("s3cret"));
    EXPECT_TRUE(PasswordVerifier::matches(a, "s3cret-pass"));
    EXPECT_TRUE(PasswordVerifier::matches(b, "s3cret-pass"));
    EXPECT_FALSE(PasswordVerifier::matches(a, "s3cret-Pass"));
    QByteArray costly = a;
    // The number after the name grows 64 times, from 16384 to 1048576, and the altered verifier
    // must no longer match. The replacement also pins the prefix that make() writes: if it were
    // not found, costly would equal a and would match.
    costly.replace("scrypt$16384$", "scrypt$1048576$");
    EXPECT_FALSE(PasswordVerifier::matches(costly, "s3cret-pass"));
    // Malformed verifiers must give false: an empty one, a bare name, one cut short by four
    // characters, and one of six fields under another name.
    for (const QByteArray &broken :
         {QByteArray(), QByteArray("scrypt$"), a.left(a.size() - 4), QByteArray("md5$x$y$z$a$b")})
        EXPECT_FALSE(PasswordVerifier::matches(broken, "s3cret-pass")) << broken.constData();
}
