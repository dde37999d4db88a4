// The compressed batch download stream: LZFDownloadRecord and LZFDirectoryEntry, their
// encoding, and a reader that takes records out of the bytes of consecutive block messages.
//
// Stream: a sequence of records, each
//
//   offset  size  content
//   0       1     u8 type (bits below)
//   1       2     u16 payload length, little-endian
//   3       n     payload
//
// Type bits:
//   0x01  payload is raw data
//   0x02  payload is LZF data (no header); decompresses to at most 64,512 bytes
//   0x04  first record of an entry; alone (0x04, length 0) it ends the download
//   0x08  the data is a folder listing (LZFDirectoryEntry items, never split across records)
//   0x10  resumed file: the data continues at the offset of the request entry
//   0x80  error: the payload is the error text (Latin-1, no terminating zero)
//
// Every entry of the request starts with exactly one record that has 0x04 set: data
// (0x05/0x06, 0x15/0x16, 0x0D/0x0E) or an error (0x84 "Missing", "Open error", "Read error").
//
// Mid-entry error marker: an error that strikes once the entry already has its first record
// (a read failure after the first block, for example) is the record 0x80 WITHOUT 0x04. It
// belongs to the entry in progress: a reader must count the entry as failed and discard or
// mark the data it received for it; the next record with 0x04 set starts the next entry.
// A failed seek to a resume offset is reported as the entry's first record, 0x84
// "Open error".
//
// LZFDirectoryEntry (13 bytes plus the name):
//   0  u8   1 for a folder, else 0
//   1  i32  size (low 32 bits), little-endian
//   5  u32  modification time, seconds since 1970 UTC
//   9  i32  name length n
//   13 n    name, Latin-1
//
// The stream travels as MESSAGE_LZF_DOWNLOAD "iB" messages (download id, at most 8,150 stream bytes);
// records are cut across messages wherever that limit falls.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QtGlobal>

namespace LZFDownload
{
constexpr quint8 TypeRaw = 0x01;        // raw payload
constexpr quint8 TypeCompressed = 0x02; // LZF payload
constexpr quint8 TypeFirst = 0x04;      // first record of an entry; alone: end of download
constexpr quint8 TypeListing = 0x08;    // folder listing data
constexpr quint8 TypeResumed = 0x10;    // data continues at the resume offset
constexpr quint8 TypeError = 0x80;      // error text

constexpr int RecordHeaderBytes = 3;
constexpr int MaxBlockBytes = 64512; // raw bytes of one block at most
constexpr int MessageBytes = 8150;   // stream bytes per block message at most
constexpr int DirEntryHeaderBytes = 13;
} // namespace LZFDownload

struct LZFDownloadRecord {
    quint8 type = 0;
    QByteArray payload;

    bool isEnd() const { return type == LZFDownload::TypeFirst && payload.isEmpty(); }
    bool isFirst() const { return (type & LZFDownload::TypeFirst) != 0 && !isEnd(); }
    bool isError() const { return (type & LZFDownload::TypeError) != 0; }
    // An error that belongs to an entry already started (0x80 without 0x04).
    bool isMidEntryError() const { return isError() && (type & LZFDownload::TypeFirst) == 0; }
    bool isListing() const { return (type & LZFDownload::TypeListing) != 0; }
    bool isResumed() const { return (type & LZFDownload::TypeResumed) != 0; }

    // The record's bytes (header and payload); empty when the payload exceeds 65,535 bytes.
    static QByteArray encode(quint8 type, const QByteArray &payload);
    // The raw data of a data or listing record: the payload itself, or its LZF
    // decompression. False for an error record or a payload that does not decompress.
    bool decodeData(QByteArray *data) const;
};

struct LZFDirectoryEntry {
    bool folder = false;
    qint32 size = 0;
    quint32 modificationTime = 0;
    QString name;

    QByteArray encode() const;
    // Appends the encoded item to out; the number of bytes appended.
    int appendTo(QByteArray &out) const;
    // Items of a listing block; false when the block ends inside an item or a name length
    // is negative.
    static bool decodeList(const QByteArray &block, QList<LZFDirectoryEntry> *entries);
};

// Takes records out of the stream bytes of one download, fed message by message.
class LZFDownloadStreamReader
{
public:
    // Appends the stream bytes of the next block message.
    void feed(const QByteArray &bytes);
    // The next whole record; false when more bytes are needed.
    bool next(LZFDownloadRecord *record);
    // Bytes fed and not yet taken out as records.
    int pendingBytes() const { return int(m_buffer.size() - m_start); }
    // True once the end record was taken out.
    bool ended() const { return m_ended; }

private:
    QByteArray m_buffer;
    qsizetype m_start = 0;
    bool m_ended = false;
};
