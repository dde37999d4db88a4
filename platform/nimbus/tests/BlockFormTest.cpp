// Block and chain forms: round trips and hostile bytes.
#include "TrustFixture.h"

#include <QtCore/QRandomGenerator>

namespace
{
TLBlock sampleBlock(const TestKey &key)
{
    TestKey own;
    return grantBlock(
        signedIdentity(TLIdentity::User, QStringLiteral("/u/ø"), own, key, {QStringLiteral("viewData")}),
        {QStringLiteral("control"), QStringLiteral("fieldUser")}, key);
}

TEST(BlockForm, RoundTripKeepsEveryPartAndTheSignature)
{
    TestKey key;
    const TLBlock block = sampleBlock(key);
    ASSERT_TRUE(block.verify());
    const TLBlock back = TLBlock::deserialize(block.serialize(false));
    ASSERT_FALSE(back.isNull());
    EXPECT_TRUE(back.verify());
    EXPECT_EQ(back.type(), TLBlock::Grant);
    EXPECT_EQ(back.time(), 1700000000u);
    ASSERT_EQ(back.elements().size(), 3);
    EXPECT_EQ(back.subject().md5(), block.subject().md5());
    EXPECT_EQ(back.elements().at(2).permission().name(), QStringLiteral("fieldUser"));
    EXPECT_EQ(back.signerKey(), key.publicKey());
    // The signed form is the whole block without its signature field.
    EXPECT_EQ(block.serialize(true), block.serialize(false).left(block.serialize(false).size() - 66));
}

TEST(BlockForm, TruncatedExtendedAndChangedBytesAreRefusedOrFailToVerify)
{
    TestKey key;
    const QByteArray form = sampleBlock(key).serialize(false);
    for (int length = 0; length < form.size(); ++length)
        EXPECT_TRUE(TLBlock::deserialize(form.left(length)).isNull()) << length;
    EXPECT_TRUE(TLBlock::deserialize(form + 'x').isNull());
    for (int i = 0; i < form.size(); ++i) {
        QByteArray changed = form;
        changed[i] = char(changed.at(i) ^ 0x40);
        const TLBlock block = TLBlock::deserialize(changed);
        EXPECT_TRUE(block.isNull() || !block.verify()) << "byte " << i;
    }
    QRandomGenerator random(7);
    for (int round = 0; round < 200; ++round) {
        QByteArray noise(int(random.bounded(600)), '\0');
        for (char &c : noise)
            c = char(random.bounded(256));
        EXPECT_TRUE(TLBlock::deserialize(QByteArray("TLBK\x01\x01", 6) + noise).isNull());
    }
}

TEST(BlockForm, HostileCountsAndKindsAreRefused)
{
    const struct {
        const char *what;
        QByteArray hex;
    } cases[] = {
        {"unknown version", "544c424b02"},
        {"type zero", "544c424b0100"},
        {"65535 elements and nothing after", "544c424b010100000001000000ffff"},
        {"element kind 9", "544c424b010100000001000000000109"},
        {"identity element claiming 4 GiB", "544c424b01010000000100000000000101ffffffff"},
        {"empty permission name", "544c424b0100000001000000000001020000000000000"},
    };
    for (const auto &c : cases)
        EXPECT_TRUE(TLBlock::deserialize(QByteArray::fromHex(c.hex)).isNull()) << c.what;
}

TEST(BlockChainForm, WholeChainAndFollowingBlocksRoundTrip)
{
    TestKey key;
    TLBlockChain chain(TLCloudEngine::calcMD5("x"));
    ASSERT_TRUE(chain.addBlock(sampleBlock(key)));
    ASSERT_TRUE(chain.addBlock(sampleBlock(key)));
    TLBlockChain back;
    ASSERT_TRUE(back.deserialize(chain.serialize()));
    EXPECT_EQ(back.md5(), chain.md5());
    ASSERT_EQ(back.blocks().size(), 2);
    EXPECT_TRUE(back.blocks().at(1).verify());

    TLBlockChain tail(chain.md5());
    ASSERT_TRUE(tail.addBlock(sampleBlock(key)));
    ASSERT_TRUE(tail.addBlocks(chain.serialize(1)));
    EXPECT_EQ(tail.blocks().size(), 2);
    // A damaged tail adds nothing.
    QString error;
    EXPECT_FALSE(tail.addBlocks(chain.serialize(0).left(30), &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_EQ(tail.blocks().size(), 2);

    const QByteArray whole = chain.serialize();
    for (int length = 0; length < whole.size(); length += 7)
        EXPECT_FALSE(TLBlockChain().deserialize(whole.left(length))) << length;
    EXPECT_FALSE(TLBlockChain().deserialize(whole + 'x'));
    EXPECT_TRUE(TLBlockChain(QStringLiteral("../x")).serialize().isEmpty());
}
} // namespace
