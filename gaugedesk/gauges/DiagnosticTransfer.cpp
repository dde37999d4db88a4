// Capture file transfers.
#include "DiagnosticTransfer.h"

#include "CaptureReader.h"
#include "DeskLog.h"
#include "StagedFile.h"

#include <QtCore/QCryptographicHash>
#include <QtCore/QDir>
#include <QtCore/QFile>

// Fetches capture files block by block and keeps a file only when its MD5 matches the digest
// received for it. digestRequested opens an entry for the key, digestReceived either finds the
// local copy current or starts a ".part" file, and dataReceived writes each block and names the
// next request. finish checks the collected bytes and stores them under the capture's own name.
// One block per key is outstanding at a time, and the caller sends the requests that the returned
// steps ask for.
QString DiagnosticTransfers::fileName(const DiagnosticFileKey &key)
{
    return QStringLiteral("slt%1_adr%2_diagnostic-%3.rec").arg(key.slot).arg(key.address).arg(key.index);
}

QString DiagnosticTransfers::localPath(const DiagnosticFileKey &key) const
{
    // Built from m_folder at each call, so the folder has to stay the same while a fetch runs, or
    // later blocks would look for their ".part" file elsewhere.
    return m_folder + QLatin1Char('/') + fileName(key);
}

QByteArray DiagnosticTransfers::fileDigest(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash hash(QCryptographicHash::Md5);
    if (!hash.addData(&file))
        return {};
    return hash.result();
}

void DiagnosticTransfers::digestRequested(const DiagnosticFileKey &key)
{
    // Adds an entry for a new key; for a key already being fetched it only sets the flag and
    // leaves the fetch as it is.
    m_transfers[key].digestAsked = true;
}

DiagnosticTransfers::Step DiagnosticTransfers::digestReceived(const DiagnosticFileKey &key,
                                                              const QByteArray &digest, int length,
                                                              DiagnosticBlock *next, QString *error)
{
    auto it = m_transfers.find(key);
    if (it == m_transfers.end() || !it->digestAsked) {
        DeskLog::linef("Capture digest slt%d adr%d-%d not asked for: dropped", key.slot, key.address,
                       key.index);
        return Step::Ignored;
    }
    Transfer &transfer = *it;
    // One request admits one reply; a repeated digest is ignored from here on.
    transfer.digestAsked = false;
    // A capture longer than the reader takes would be fetched whole, then refused.
    if (digest.size() != 16 || length < 0 || length > CaptureReader::MaximumBytes) {
        DeskLog::linef("Capture digest slt%d adr%d-%d unusable (digest %d bytes, length %d): dropped",
                       key.slot, key.address, key.index, int(digest.size()), length);
        m_transfers.erase(it);
        return Step::Ignored;
    }
    if (!QDir().mkpath(m_folder)) {
        *error = QStringLiteral("Failed to create the diagnostic file.");
        m_transfers.erase(it);
        return Step::Failed;
    }
    const QString path = localPath(key);
    // A missing or unreadable local file gives an empty digest, which cannot equal the 16 bytes
    // checked above, so it leads to a fetch.
    if (fileDigest(path) == digest) {
        m_transfers.erase(it);
        return Step::OpenLocal;
    }
    QFile part(path + QStringLiteral(".part"));
    // Truncating clears what an earlier fetch left. Blocks are written over the file in place, so
    // old bytes past the new end would stay and spoil the digest in finish.
    if (!part.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        *error = QStringLiteral("Failed to create the diagnostic file.");
        m_transfers.erase(it);
        return Step::Failed;
    }
    part.close();
    transfer.digest = digest;
    transfer.length = length;
    transfer.fetching = true;
    // An empty file has no block to ask for, so no reply would ever complete it; it is checked at
    // once.
    if (length == 0)
        return finish(key, transfer, error);
    transfer.outstanding = {0, qMin(length, int(BlockSize))};
    *next = transfer.outstanding;
    return Step::Request;
}

DiagnosticTransfers::Step DiagnosticTransfers::dataReceived(const DiagnosticFileKey &key, int offset,
                                                            const QByteArray &data, DiagnosticBlock *next,
                                                            QString *error)
{
    auto it = m_transfers.find(key);
    if (it == m_transfers.end() || !it->fetching || offset != it->outstanding.offset || data.isEmpty() ||
        data.size() > it->outstanding.length) {
        DeskLog::linef("Capture block slt%d adr%d-%d offset %d length %d not outstanding: dropped", key.slot,
                       key.address, key.index, offset, int(data.size()));
        return Step::Ignored;
    }
    Transfer &transfer = *it;
    QFile part(localPath(key) + QStringLiteral(".part"));
    const auto fail = [&](const QString &text) {
        *error = text;
        // Closed before the removal because Windows does not delete an open file. Erasing the
        // entry also ends the life of transfer, so callers return straight away.
        part.close();
        QFile::remove(part.fileName());
        m_transfers.erase(it);
        return Step::Failed;
    };
    if (!part.open(QIODevice::ReadWrite))
        return fail(QStringLiteral("Failed to open the diagnostic file."));
    if (!part.seek(offset))
        return fail(QStringLiteral("Failed to seek in diagnostic file."));
    if (part.write(data) != data.size() || !part.flush())
        return fail(QStringLiteral("Failed to write diagnostic file."));
    part.close();
    // A short block is accepted, and the next request starts where it ended. A length of 2500 is
    // asked for as 1024, 1024 and 452 bytes; if the first reply brings only 1000, the next request
    // is offset 1000, length 1024.
    const int remaining = transfer.length - offset - int(data.size());
    if (remaining < 1)
        return finish(key, transfer, error);
    transfer.outstanding = {offset + int(data.size()), qMin(remaining, int(BlockSize))};
    *next = transfer.outstanding;
    return Step::Request;
}

void DiagnosticTransfers::abandonAll()
{
    for (auto it = m_transfers.cbegin(); it != m_transfers.cend(); ++it) {
        // Only a transfer being fetched has a ".part" file; one still waiting for its digest has
        // written nothing.
        if (it->fetching)
            QFile::remove(localPath(it.key()) + QStringLiteral(".part"));
    }
    m_transfers.clear();
}

DiagnosticTransfers::Step DiagnosticTransfers::finish(const DiagnosticFileKey &key, Transfer &transfer,
                                                      QString *error)
{
    const QString path = localPath(key);
    const QString partPath = path + QStringLiteral(".part");
    // Copied before the entry is removed, since transfer refers into the hash and is gone after
    // that. Removing it first means the key is no longer busy, whatever the outcome below.
    const QByteArray digest = transfer.digest;
    m_transfers.remove(key);
    QFile part(partPath);
    if (!part.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("Failed to open the diagnostic file.");
        return Step::Failed;
    }
    const QByteArray bytes = part.readAll();
    part.close();
    // Until this check passes the capture's own file is not touched, so a bad fetch leaves an
    // older copy in place.
    if (QCryptographicHash::hash(bytes, QCryptographicHash::Md5) != digest) {
        QFile::remove(partPath);
        *error = QStringLiteral("The diagnostic file received does not match the unit's digest.");
        return Step::Failed;
    }
    QString why;
    if (!StagedFile::writeAll(path, bytes, &why)) {
        DeskLog::line(QStringLiteral("Capture not stored: %1").arg(why));
        *error = QStringLiteral("Failed to write diagnostic file.");
        return Step::Failed;
    }
    QFile::remove(partPath);
    return Step::OpenLocal;
}
