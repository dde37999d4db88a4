// The compressed batch download stream's records, directory items and stream reader.
#include "LZFDownloadRecord.h"

#include <lzf.h>

namespace
{

void putU32(QByteArray &out, quint32 value)
{
    // The least significant byte goes first, so 0x0102 is appended as 02 01 00 00 whatever the
    // byte order of the host.
    for (int i = 0; i < 4; ++i)
        out.append(char((value >> (8 * i)) & 0xFF));
}

quint32 getU32(const char *at)
{
    // Plain char may be signed: a byte such as 0xFF would widen to -1 and set all the higher bits
    // of the result, hence the unsigned view.
    const uchar *b = reinterpret_cast<const uchar *>(at);
    // Reading single bytes needs no alignment, but the caller must have made sure that four bytes
    // are there.
    return quint32(b[0]) | quint32(b[1]) << 8 | quint32(b[2]) << 16 | quint32(b[3]) << 24;
}

} // namespace

QByteArray LZFDownloadRecord::encode(quint8 type, const QByteArray &payload)
{
    // The length field has 16 bits; a longer payload would be cut to its low bits and the reader
    // would lose the record boundaries. The empty result is distinct from a record with an empty
    // payload, which still has its 3 header bytes.
    if (payload.size() > 0xFFFF)
        return QByteArray();
    QByteArray out;
    out.reserve(LZFDownload::RecordHeaderBytes + payload.size());
    out.append(char(type));
    // Low byte first: a payload of 300 bytes is written as 0x2C, 0x01.
    out.append(char(payload.size() & 0xFF));
    out.append(char((payload.size() >> 8) & 0xFF));
    out.append(payload);
    return out;
}

bool LZFDownloadRecord::decodeData(QByteArray *data) const
{
    if (isError() || !data)
        return false;
    if (type & LZFDownload::TypeCompressed) {
        // The output gets room for the largest block before the call and is cut to the real length
        // afterwards.
        data->resize(LZFDownload::MaxBlockBytes);
        const unsigned int n = lzf_decompress(payload.constData(), unsigned(payload.size()), data->data(),
                                              unsigned(data->size()));
        // lzf_decompress returns 0 on failure, so the oversized buffer is emptied and the caller
        // never sees half-written data.
        if (n == 0 && !payload.isEmpty()) {
            data->clear();
            return false;
        }
        data->resize(int(n));
        return true;
    }
    *data = payload;
    return true;
}

QByteArray LZFDirectoryEntry::encode() const
{
    QByteArray out;
    appendTo(out);
    return out;
}

int LZFDirectoryEntry::appendTo(QByteArray &out) const
{
    const QByteArray latin = name.toLatin1();
    const qsizetype before = out.size();
    out.append(char(folder ? 1 : 0));
    putU32(out, quint32(size));
    putU32(out, modificationTime);
    // The length counts the converted Latin-1 bytes, because decodeList uses it to find the next
    // item.
    putU32(out, quint32(latin.size()));
    out.append(latin);
    // Only the growth is returned, since out may already hold earlier items.
    return int(out.size() - before);
}

bool LZFDirectoryEntry::decodeList(const QByteArray &block, QList<LZFDirectoryEntry> *entries)
{
    qsizetype at = 0;
    while (at < block.size()) {
        if (block.size() - at < LZFDownload::DirEntryHeaderBytes)
            return false;
        const char *p = block.constData() + at;
        LZFDirectoryEntry entry;
        entry.folder = p[0] != 0;
        entry.size = qint32(getU32(p + 1));
        entry.modificationTime = getU32(p + 5);
        const qint32 length = qint32(getU32(p + 9));
        // The length is compared with the bytes left, not added to the position, so a huge value
        // from the stream cannot overflow the sum.
        if (length < 0 || block.size() - at - LZFDownload::DirEntryHeaderBytes < length)
            return false;
        entry.name = QString::fromLatin1(p + LZFDownload::DirEntryHeaderBytes, length);
        at += LZFDownload::DirEntryHeaderBytes + length;
        if (entries)
            entries->append(entry);
    }
    return true;
}

void LZFDownloadStreamReader::feed(const QByteArray &bytes)
{
    // Consumed bytes are dropped only once they make up half the buffer, so a removal never moves
    // more bytes than it frees: with 600 of 1000 consumed, 400 move.
    if (m_start > 0 && m_start >= m_buffer.size() / 2) {
        m_buffer.remove(0, m_start);
        m_start = 0;
    }
    m_buffer.append(bytes);
}

bool LZFDownloadStreamReader::next(LZFDownloadRecord *record)
{
    const qsizetype available = m_buffer.size() - m_start;
    if (available < LZFDownload::RecordHeaderBytes)
        return false;
    const uchar *p = reinterpret_cast<const uchar *>(m_buffer.constData() + m_start);
    const int length = int(p[1]) | int(p[2]) << 8;
    // Nothing is consumed for a partial record; the same header is read again after the next
    // feed().
    if (available < LZFDownload::RecordHeaderBytes + length)
        return false;
    if (record) {
        record->type = p[0];
        // The payload is a copy, so it stays valid when feed() later shifts the buffer.
        record->payload =
            QByteArray(reinterpret_cast<const char *>(p) + LZFDownload::RecordHeaderBytes, length);
        if (record->isEnd())
            m_ended = true;
    }
    m_start += LZFDownload::RecordHeaderBytes + length;
    return true;
}
