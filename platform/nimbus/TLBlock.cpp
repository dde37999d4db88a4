// Blocks and block chains: forms, signing and verification.
#include "TLBlock.h"

#include "BinaryForm.h"
#include "PermissionNames.h"
#include "TLKey.h"

namespace
{
const QByteArray BlockMagic("TLBK");
const QByteArray ChainMagic("TLBC");
constexpr int BlockVersion = 1;
constexpr int ChainVersion = 1;
constexpr int MaxDataBytes = 4096;
constexpr int MaxElements = 256;
constexpr int MaxPermissionNameBytes = 256;
constexpr int MaxDescriptionBytes = 1024;
enum ElementKind { IdentityElement = 1, PermissionElement = 2 };

// Counts UTF-8 bytes, not characters, as the stored length does: "é" takes two. Text holding a NUL
// character does not fit at any length.
bool fits(const QString &text, int maxBytes)
{
    return text.toUtf8().size() <= maxBytes && !text.contains(QChar(0));
}

// Reads per-block records (u32 count + block) until the end; false at the first bad one.
bool readBlocks(BinaryForm::Reader &reader, int count, QList<TLBlock> *blocks)
{
    // A negative count reads until the bytes run out; otherwise exactly count records are read.
    // Either way the loop stops once the reader has failed.
    for (int i = 0; (count < 0 ? !reader.atEnd() : i < count) && !reader.failed(); ++i) {
        // Blocks already in the list count too: a chain of 1020 blocks can take four more.
        if (blocks->size() >= TLBlockChain::MaxBlocks)
            return reader.fail(QStringLiteral("more than %1 blocks").arg(TLBlockChain::MaxBlocks));
        quint32 length = 0;
        QByteArray bytes;
        if (!reader.u32(&length))
            return false;
        // Checked while still unsigned, since a huge u32 could become a negative int in the call
        // below.
        if (length > quint32(TLBlock::MaxBlockSize))
            return reader.fail(QStringLiteral("block of %1 bytes").arg(length));
        if (!reader.raw(&bytes, int(length)))
            return false;
        QString why;
        const TLBlock block = TLBlock::deserialize(bytes, &why);
        // The index in the message counts the records read in this call, not the block's place in
        // the chain. Only the form is checked here; signatures are left to verify().
        if (block.isNull())
            return reader.fail(QStringLiteral("block %1: %2").arg(i).arg(why));
        blocks->append(block);
    }
    return !reader.failed();
}
} // namespace

// The type is stored in one byte, so a value outside 1..255 becomes 0 and the block is null.
// Otherwise 257 would be written as 1, a grant.
TLBlock::TLBlock(const QByteArray &data, int type, quint32 time, const QList<TLBlockElement> &elements)
    : m_type(type > 0 && type < 256 ? type : 0), m_time(time), m_data(data), m_elements(elements)
{
}

TLIdentity TLBlock::subject() const
{
    if (m_elements.isEmpty() || !m_elements.first().isIdentity())
        return TLIdentity();
    return m_elements.first().identity();
}

QByteArray TLBlock::serialize(bool signedForm) const
{
    // With the limits checked here and per permission below, no field comes near the 65535 bytes a
    // u16 length can hold, so the results of bytes() and text() need no check.
    if (isNull() || m_data.size() > MaxDataBytes || m_elements.size() > MaxElements)
        return QByteArray();
    BinaryForm::Writer form;
    form.raw(BlockMagic);
    form.u8(BlockVersion);
    form.u8(quint8(m_type));
    form.u32(m_time);
    form.bytes(m_data);
    form.bytes(m_signerKey);
    form.u16(quint16(m_elements.size()));
    for (const TLBlockElement &element : m_elements) {
        if (element.isIdentity()) {
            // One element without a form fails the whole block: the element count is already
            // written, so leaving the element out would make the form wrong.
            const QByteArray identity = element.identity().serialize();
            if (identity.isEmpty())
                return QByteArray();
            form.u8(IdentityElement);
            form.u32(quint32(identity.size()));
            form.raw(identity);
        } else {
            const TLPermission &permission = element.permission();
            if (permission.name().isEmpty() || !fits(permission.name(), MaxPermissionNameBytes) ||
                !fits(permission.description(), MaxDescriptionBytes))
                return QByteArray();
            form.u8(PermissionElement);
            form.text(permission.name());
            form.text(permission.description());
        }
    }
    // The signature cannot cover itself, so it comes last and only in the whole form. The signer
    // key lies before it and is therefore signed too.
    if (!signedForm)
        form.bytes(m_signature);
    if (form.result().size() > MaxBlockSize)
        return QByteArray();
    return form.result();
}

// Reads the fields in the order serialize() writes them. A failed read does not return at once:
// later reads do nothing, and the single check after the signature reports the first failure.
TLBlock TLBlock::deserialize(const QByteArray &bytes, QString *error)
{
    auto refuse = [error](const QString &why) {
        if (error)
            *error = why;
        return TLBlock();
    };
    if (bytes.size() > MaxBlockSize)
        return refuse(QStringLiteral("block of %1 bytes exceeds %2").arg(bytes.size()).arg(MaxBlockSize));
    BinaryForm::Reader reader(bytes);
    QByteArray magic;
    quint8 version = 0, type = 0;
    // The value is compared only when the read succeeded; bytes that are too short fall through to
    // the common check below.
    if (reader.raw(&magic, BlockMagic.size()) && magic != BlockMagic)
        return refuse(QStringLiteral("not a block"));
    if (reader.u8(&version) && version != BlockVersion)
        return refuse(QStringLiteral("unknown block version %1").arg(version));
    if (reader.u8(&type) && type == 0)
        return refuse(QStringLiteral("block type 0"));
    TLBlock block;
    reader.u32(&block.m_time);
    reader.bytes(&block.m_data, MaxDataBytes);
    reader.bytes(&block.m_signerKey, Ed25519::PublicKeySize);
    quint16 count = 0;
    if (reader.u16(&count) && count > MaxElements)
        reader.fail(QStringLiteral("%1 elements exceed %2").arg(count).arg(MaxElements));
    for (int i = 0; i < count && !reader.failed(); ++i) {
        quint8 kind = 0;
        if (!reader.u8(&kind))
            break;
        if (kind == IdentityElement) {
            quint32 length = 0;
            QByteArray form;
            if (!reader.u32(&length))
                break;
            // Bounds the length before it is narrowed to int and before the bytes are taken.
            if (length > quint32(TLIdentity::MaxFormSize)) {
                reader.fail(QStringLiteral("identity element of %1 bytes").arg(length));
                break;
            }
            if (!reader.raw(&form, int(length)))
                break;
            QString why;
            const TLIdentity identity = TLIdentity::deserialize(form, &why);
            if (identity.isNull()) {
                reader.fail(QStringLiteral("identity element: %1").arg(why));
                break;
            }
            block.m_elements.append(TLBlockElement(identity));
        } else if (kind == PermissionElement) {
            QString name, description;
            if (!reader.text(&name, MaxPermissionNameBytes) ||
                !reader.text(&description, MaxDescriptionBytes))
                break;
            // Implied rights exist in memory only, so one found in a stored block is refused.
            if (name.isEmpty() || description == PermissionNames::impliedDescription) {
                reader.fail(QStringLiteral("an empty or implied permission element"));
                break;
            }
            block.m_elements.append(TLBlockElement(TLPermission(name, description)));
        } else {
            // An unknown kind has no known length, so it cannot be skipped and reading has to
            // stop.
            reader.fail(QStringLiteral("unknown element kind %1").arg(kind));
        }
    }
    reader.bytes(&block.m_signature, Ed25519::SignatureSize);
    if (reader.failed())
        return refuse(reader.error());
    if (!reader.atEnd())
        return refuse(QStringLiteral("%1 bytes after the signature").arg(bytes.size() - reader.position()));
    // The reader enforced only the upper limit, so a key of 1 to 31 bytes gets this far and is
    // refused here.
    if (!block.m_signerKey.isEmpty() && block.m_signerKey.size() != Ed25519::PublicKeySize)
        return refuse(QStringLiteral("signer key of %1 bytes").arg(block.m_signerKey.size()));
    // A signature needs a signer, but a signer key without a signature is let through as a form;
    // verify() returns false for it.
    if (!block.m_signature.isEmpty() &&
        (block.m_signature.size() != Ed25519::SignatureSize || block.m_signerKey.isEmpty()))
        return refuse(QStringLiteral("signature without a signer, or of the wrong size"));
    // Set only now, because serialize() returns nothing for a null block and the comparison below
    // would then fail.
    block.m_type = type;
    // Writing the block again must give the same bytes, so a block has one accepted encoding and
    // the signed form rebuilt by verify() matches the bytes that were read.
    if (block.serialize(false) != bytes)
        return refuse(QStringLiteral("not in the canonical form"));
    return block;
}

bool TLBlock::sign(const TLKey_Private &key)
{
    const QByteArray signerKey = key.publicKey();
    if (isNull() || signerKey.isEmpty())
        return false;
    // Works on a copy, so a failure at any step leaves this block and its earlier signature as
    // they were.
    TLBlock signedCopy = *this;
    // Must be set before the body is built, since the signed form includes the signer key and
    // verify() rebuilds it with that key.
    signedCopy.m_signerKey = signerKey;
    const QByteArray body = signedCopy.serialize(true);
    const QByteArray signature = body.isEmpty() ? QByteArray() : key.sign(body);
    if (signature.isEmpty())
        return false;
    signedCopy.m_signature = signature;
    *this = signedCopy;
    return true;
}

// Shows only that the holder of the signer key signed these contents, not that this signer may
// grant rights. An unsigned block gives false.
bool TLBlock::verify() const
{
    if (isNull() || m_signerKey.size() != Ed25519::PublicKeySize ||
        m_signature.size() != Ed25519::SignatureSize)
        return false;
    const QByteArray body = serialize(true);
    return !body.isEmpty() && Ed25519::verify(m_signerKey, body, m_signature);
}

bool TLBlockChain::addBlock(const TLBlock &block)
{
    if (block.isNull() || m_blocks.size() >= MaxBlocks)
        return false;
    m_blocks.append(block);
    return true;
}

bool TLBlockChain::addBlocks(const QByteArray &bytes, QString *error)
{
    BinaryForm::Reader reader(bytes);
    // Starts from the present blocks so that the limit covers old and new together. The member is
    // replaced only when every record was read.
    QList<TLBlock> blocks = m_blocks;
    if (!readBlocks(reader, -1, &blocks)) {
        if (error)
            *error = reader.error();
        return false;
    }
    m_blocks = blocks;
    return true;
}

// An index at or past the end also gives empty bytes, so emptiness alone does not tell "no newer
// blocks" from a failure. With five blocks, serialize(3) gives the blocks at index 3 and 4.
QByteArray TLBlockChain::serialize(int from) const
{
    BinaryForm::Writer form;
    if (from < 0) {
        // Only the whole form carries the key, so a chain without a valid one can still write its
        // blocks from an index on.
        if (!BinaryForm::isMd5Text(m_md5))
            return QByteArray();
        form.raw(ChainMagic);
        form.u8(ChainVersion);
        form.text(m_md5);
        // The count fits in u16 because each way of adding blocks stops at MaxBlocks.
        form.u16(quint16(m_blocks.size()));
    }
    for (int i = qMax(0, from); i < m_blocks.size(); ++i) {
        const QByteArray block = m_blocks.at(i).serialize(false);
        // One block that cannot be written fails the whole result; skipping it would shift later
        // indexes and contradict the count.
        if (block.isEmpty())
            return QByteArray();
        form.u32(quint32(block.size()));
        form.raw(block);
    }
    return form.result();
}

bool TLBlockChain::deserialize(const QByteArray &bytes, QString *error)
{
    BinaryForm::Reader reader(bytes);
    QByteArray magic;
    quint8 version = 0;
    QString md5;
    quint16 count = 0;
    QList<TLBlock> blocks;
    if (reader.raw(&magic, ChainMagic.size()) && magic != ChainMagic)
        reader.fail(QStringLiteral("not a block chain"));
    if (reader.u8(&version) && version != ChainVersion)
        reader.fail(QStringLiteral("unknown chain version %1").arg(version));
    if (reader.text(&md5, 32) && !BinaryForm::isMd5Text(md5))
        reader.fail(QStringLiteral("the chain's key is no MD5 text"));
    if (reader.u16(&count) && count > MaxBlocks)
        reader.fail(QStringLiteral("%1 blocks exceed %2").arg(count).arg(MaxBlocks));
    // The result is not needed, since the reader keeps the failure. After an earlier failure the
    // loop does not start, whatever count holds.
    readBlocks(reader, count, &blocks);
    // A counted read stops after the last announced block, so leftover bytes need their own check.
    if (!reader.failed() && !reader.atEnd())
        reader.fail(QStringLiteral("bytes after the last block"));
    if (reader.failed()) {
        if (error)
            *error = reader.error();
        return false;
    }
    // Key and blocks change together and only after full success; a failed read leaves the chain
    // as it was.
    m_md5 = md5;
    m_blocks = blocks;
    return true;
}
