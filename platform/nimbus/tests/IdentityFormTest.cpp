// The identity's stored form: round trips and hostile bytes.
#include "IdentityFixture.h"
#include "TLCloudEngine.h"

#include <gtest/gtest.h>

#include <functional>

namespace
{
// Big-endian u16 length and the bytes.
QByteArray field(const QByteArray &bytes)
{
    QByteArray out;
    out.append(char(bytes.size() >> 8));
    out.append(char(bytes.size() & 0xFF));
    return out + bytes;
}

// A form built by hand: the fields in order, each replaceable.
struct HandForm {
    QByteArray magic = "TLID";
    QByteArray version = QByteArray(1, 1);
    QByteArray type = QByteArray(1, 1);
    QByteArray flags = QByteArray(1, 0);
    QByteArray path = field("/p");
    QByteArray texts = field("n") + field("o") + field("g") + field("") + field("") + field("");
    QByteArray password = field("");
    QByteArray publicKey = field("");
    QByteArray permissions = QByteArray::fromHex("0000");
    QByteArray members = QByteArray::fromHex("0000");
    QByteArray signature = field("");
    QByteArray trailer;

    QByteArray bytes() const
    {
        return magic + version + type + flags + path + texts + password + publicKey + permissions + members +
               signature + trailer;
    }
};

TEST(IdentityForm, RoundTripKeepsEveryField)
{
    const TLIdentity identity = sampleIdentity();
    const QByteArray form = identity.serialize();
    ASSERT_FALSE(form.isEmpty());
    QString error;
    const TLIdentity back = TLIdentity::deserialize(form, &error);
    ASSERT_FALSE(back.isNull()) << error.toStdString();
    EXPECT_EQ(back.type(), TLIdentity::User);
    EXPECT_EQ(back.velmorPath(), QStringLiteral("/newIdentities/513"));
    EXPECT_EQ(back.name(), QStringLiteral("Zoë Åberg"));
    EXPECT_EQ(back.organisation(), QStringLiteral("Nordal Wells"));
    EXPECT_EQ(back.group(), QStringLiteral("Field crew 4"));
    EXPECT_EQ(back.notes(), QStringLiteral("notes\nsecond line"));
    EXPECT_EQ(back.email(), QStringLiteral("zoe@example.org"));
    EXPECT_EQ(back.phone(), QStringLiteral("+47 555 0100"));
    EXPECT_TRUE(back.sms());
    EXPECT_EQ(back.passwordMD5(), QStringLiteral("0123456789abcdef0123456789abcdef"));
    EXPECT_EQ(back.permissions().toStringList(), (QStringList{"fieldUser", "shell"}));
    EXPECT_EQ(back.permissions().children().at(0).description(), QStringLiteral("Field work"));
    EXPECT_EQ(back.members(), identity.members());
    EXPECT_EQ(back.md5(), identity.md5());
    EXPECT_EQ(back.serialize(), form);
}

TEST(IdentityForm, HandBuiltFormIsAccepted)
{
    const TLIdentity identity = TLIdentity::deserialize(HandForm().bytes());
    ASSERT_FALSE(identity.isNull());
    EXPECT_EQ(identity.name(), QStringLiteral("n"));
    EXPECT_FALSE(identity.verify());
}

TEST(IdentityForm, KeyIsThePathAndThePublicKey)
{
    TLIdentity identity = sampleIdentity();
    identity.setPublicKey(QByteArray(32, 'k'));
    const QString key = identity.md5();
    EXPECT_EQ(key,
              TLCloudEngine::calcMD5(QStringLiteral("/newIdentities/513").toUtf8() + QByteArray(32, 'k')));
    identity.permissions().addChildPermission(QStringLiteral("debug"), QString());
    identity.setMembers({});
    EXPECT_EQ(identity.md5(), key);
    TLIdentity renamed = TLIdentity::create(TLIdentity::User, identity.velmorPath(), QStringLiteral("Other"),
                                            identity.organisation(), identity.group(), {}, {}, {}, false, {});
    renamed.setPublicKey(identity.publicKey());
    EXPECT_EQ(renamed.md5(), key);
    renamed.setPublicKey(QByteArray(32, 'l'));
    EXPECT_NE(renamed.md5(), key);
    TLIdentity moved = TLIdentity::create(TLIdentity::User, QStringLiteral("/elsewhere"), identity.name(),
                                          identity.organisation(), identity.group(), {}, {}, {}, false, {});
    moved.setPublicKey(identity.publicKey());
    EXPECT_NE(moved.md5(), key);
}

TEST(IdentityForm, CreateRefusesWhatNoFormHolds)
{
    EXPECT_TRUE(TLIdentity::create(0, "/a", "n", "o", "g", {}, {}, {}, false, {}).isNull());
    EXPECT_TRUE(TLIdentity::create(5, "/a", "n", "o", "g", {}, {}, {}, false, {}).isNull());
    EXPECT_TRUE(TLIdentity::create(1, "a", "n", "o", "g", {}, {}, {}, false, {}).isNull());
    EXPECT_TRUE(TLIdentity::create(1, "/a", "n", "o", "g", {}, {}, {}, false, "xyz").isNull());
    EXPECT_TRUE(TLIdentity().serialize().isEmpty());
    const TLIdentity huge =
        TLIdentity::create(1, "/a", QString(5000, QLatin1Char('x')), "o", "g", {}, {}, {}, false, {});
    EXPECT_TRUE(huge.serialize().isEmpty());
}

TEST(IdentityForm, EveryTruncationIsRefused)
{
    const QByteArray form = sampleIdentity().serialize();
    for (int length = 0; length < form.size(); ++length)
        EXPECT_TRUE(TLIdentity::deserialize(form.left(length)).isNull())
            << "prefix of " << length << " bytes";
}

TEST(IdentityForm, HostileFormsAreRefused)
{
    struct Case {
        const char *what;
        std::function<void(HandForm &)> change;
    };
    const QByteArray key32(32, 'k');
    const std::vector<Case> cases = {
        {"wrong magic", [](HandForm &f) { f.magic = "TLIX"; }},
        {"unknown version", [](HandForm &f) { f.version = QByteArray(1, 2); }},
        {"type 0", [](HandForm &f) { f.type = QByteArray(1, 0); }},
        {"type 5", [](HandForm &f) { f.type = QByteArray(1, 5); }},
        {"unknown flag", [](HandForm &f) { f.flags = QByteArray(1, 2); }},
        {"path without slash", [](HandForm &f) { f.path = field("p"); }},
        {"path over its limit", [](HandForm &f) { f.path = field("/" + QByteArray(1024, 'p')); }},
        {"length beyond the end", [](HandForm &f) { f.path = QByteArray::fromHex("ffff") + "/p"; }},
        {"invalid UTF-8", [](HandForm &f) { f.texts = field("\xC3\x28") + f.texts.mid(3); }},
        {"NUL in a text", [](HandForm &f) { f.texts = field(QByteArray("a\0b", 3)) + f.texts.mid(3); }},
        {"byte order mark", [](HandForm &f) { f.texts = field("\xEF\xBB\xBFn") + f.texts.mid(3); }},
        {"password not MD5", [](HandForm &f) { f.password = field("0123"); }},
        {"password in capitals", [](HandForm &f) { f.password = field("0123456789ABCDEF0123456789ABCDEF"); }},
        {"short public key", [key32](HandForm &f) { f.publicKey = field(key32.left(31)); }},
        {"signature without key", [](HandForm &f) { f.signature = field(QByteArray(64, 's')); }},
        {"short signature",
         [key32](HandForm &f) {
             f.publicKey = field(key32);
             f.signature = field(QByteArray(63, 's'));
         }},
        {"too many permissions", [](HandForm &f) { f.permissions = QByteArray::fromHex("0101"); }},
        {"permission count beyond the end", [](HandForm &f) { f.permissions = QByteArray::fromHex("0003"); }},
        {"empty permission name",
         [](HandForm &f) { f.permissions = QByteArray::fromHex("0001") + field("") + field(""); }},
        {"stored implied permission",
         [](HandForm &f) {
             f.permissions = QByteArray::fromHex("0001") + field("viewData") + field("<implied>");
         }},
        {"member not MD5", [](HandForm &f) { f.members = QByteArray::fromHex("0001") + field("not-a-key"); }},
        {"too many members", [](HandForm &f) { f.members = QByteArray::fromHex("1001"); }},
        {"trailing byte", [](HandForm &f) { f.trailer = QByteArray(1, 0); }},
        {"oversized form", [](HandForm &f) { f.trailer = QByteArray(70000, 'x'); }},
    };
    ASSERT_FALSE(TLIdentity::deserialize(HandForm().bytes()).isNull());
    for (const Case &each : cases) {
        HandForm form;
        each.change(form);
        QString error;
        EXPECT_TRUE(TLIdentity::deserialize(form.bytes(), &error).isNull()) << each.what;
        EXPECT_FALSE(error.isEmpty()) << each.what;
    }
}

TEST(IdentityForm, RandomBytesAndMd5)
{
    QByteArray bytes;
    ASSERT_TRUE(TLCloudEngine::getRandomBytes(8, bytes));
    EXPECT_EQ(bytes.size(), 8);
    EXPECT_FALSE(TLCloudEngine::getRandomBytes(-1, bytes));
    EXPECT_EQ(TLCloudEngine::calcMD5(QByteArray()), QStringLiteral("d41d8cd98f00b204e9800998ecf8427e"));
    EXPECT_EQ(TLCloudEngine::calcMD5("abc"), QStringLiteral("900150983cd24fb0d6963f7d28e17f72"));
}
} // namespace
