// Planning of the incremental download, one listed unit file at a time: reading the lines of
// the unit's file listings, recognising names the unit cannot be asked for, and deciding
// whether a local copy is held, resumed or fetched whole.
#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QCryptographicHash>
#include <QtCore/QFile>
#include <QtCore/QString>

namespace DownloadPlan
{
struct ListingEntry {
    qint64 size = 0;
    quint32 mtime = 0; // seconds since 1970
    QString path;      // unit path
};

// Reads one listing line, "size,modification time,unit path"; the path may hold commas, and
// its escapes are read back. False for anything else (a line that continues the name of the
// line before it, from a unit that does not escape line breaks).
bool parseListingLine(const QString &line, ListingEntry *entry);

// A unit path as the listing escapes it: "\n", "\r" and "\\" stand for a line break, a
// carriage return and a backslash; any other backslash is the name's own.
QString unescapedPath(const QString &listed);

// Why the unit cannot be asked for a listed file under the name its listing gives, or
// empty when it can. The listing writes Latin-1, with "?" for every other character, so such
// names come back "Missing"; a line break cannot stand in a request line.
QString unfetchableReason(const QString &unitPath);

enum class LocalCopy {
    Held,   // same size and modification time: nothing to fetch
    Resume, // the local bytes are offered by their digest; the unit sends the rest or all
    Whole,  // no usable local copy
};

// The name a batch download writes a file under until the file is whole.
QString workingName(const QString &localPath);
// The local bytes a resumed download continues: the working copy when there is one, else the
// file itself.
QString resumeSource(const QString &localPath);

// The decision for one listed file and its local copy. Modification times agree within
// 1 s, or an hour and 1 s, as copies across a daylight-saving change show them.
LocalCopy decide(qint64 remoteSize, quint32 remoteMtime, const QString &localPath);

// The batch request line: the unit path, or "path|base64 MD5|size" of the local copy.
QString request(const QString &unitPath, const QString &localPath, LocalCopy use);

// MD5 of a whole file.
QByteArray fileMd5(const QString &path, bool *ok);

// The MD5 of a file's bytes as they are when it starts, read in pieces so that a large
// partial copy is hashed across several planning slices.
class PieceDigest
{
public:
    explicit PieceDigest(const QString &path);
    // Hashes up to maxBytes more. True once the digest is complete (or failed).
    bool step(qint64 maxBytes);
    bool ok() const { return m_ok; }
    QByteArray result() const { return m_result; }
    // The bytes the digest covers.
    qint64 size() const { return m_size; }

private:
    QFile m_file;
    QCryptographicHash m_hash{QCryptographicHash::Md5};
    qint64 m_size = 0;
    qint64 m_done = 0;
    bool m_ok = false;
    bool m_finished = false;
    QByteArray m_result;
};

// The resume request line from a digest of the local copy.
QString resumeRequest(const QString &unitPath, const PieceDigest &digest);
} // namespace DownloadPlan
