// Feeds arbitrary bytes to every reader of the identity library's stored forms: identity, block,
// block chain, the blocks that follow a chain, sign pair and an identity request's QR payload.
// Whatever a reader accepts must write back to exactly the bytes it read.
#include "RequestPayload.h"
#include "TLBlock.h"
#include "TLIdentity.h"
#include "TLSignPair.h"

#include <cstddef>
#include <cstdint>

namespace
{
void check(bool condition)
{
    if (!condition)
        __builtin_trap();
}

void readIdentity(const QByteArray &bytes)
{
    QString why;
    const TLIdentity identity = TLIdentity::deserialize(bytes, &why);
    if (identity.isNull()) {
        check(!why.isEmpty());
        return;
    }
    check(identity.serialize() == bytes);
    check(identity.md5().size() == 32);
    check(identity.velmorPath().startsWith(QLatin1Char('/')));
    identity.verify();
}

void readBlock(const QByteArray &bytes)
{
    QString why;
    const TLBlock block = TLBlock::deserialize(bytes, &why);
    if (block.isNull()) {
        check(!why.isEmpty());
        return;
    }
    check(block.serialize(false) == bytes);
    block.subject();
    block.verify();
}

void readChain(const QByteArray &bytes)
{
    TLBlockChain chain;
    if (chain.deserialize(bytes))
        check(chain.serialize(-1) == bytes);

    TLBlockChain extended(QStringLiteral("0123456789abcdef0123456789abcdef"));
    if (extended.addBlocks(bytes))
        check(extended.serialize(0) == bytes);
    else
        check(extended.blocks().isEmpty());
}

void readSignPair(const QByteArray &bytes)
{
    const TLSignPair pair = TLSignPair::deserialize(bytes);
    if (!pair.isNull())
        check(pair.serialize() == bytes);
}

void readRequestPayload(const QByteArray &bytes)
{
    QString why;
    const TLIdentity identity = RequestPayload::parse(bytes, &why);
    if (identity.isNull()) {
        check(!why.isEmpty());
        return;
    }
    check(identity.verify() && identity.signerKey() == identity.publicKey());
    // A payload made again from what was read reads back to the same identity.
    const TLIdentity again = RequestPayload::parse(RequestPayload::make(identity), &why);
    check(again.serialize() == identity.serialize());
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    readIdentity(bytes);
    readBlock(bytes);
    readChain(bytes);
    readSignPair(bytes);
    readRequestPayload(bytes);
    return 0;
}
