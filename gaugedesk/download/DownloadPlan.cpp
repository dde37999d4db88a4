// Listing lines and the held, resume or whole decision of one listed file.
#include "DownloadPlan.h"

#include <QtCore/QCryptographicHash>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>

// Reads left to right and consumes each escape as a pair, so two listed backslashes followed by n
// give one backslash and the letter n, not a line break.
QString DownloadPlan::unescapedPath(const QString &listed)
{
    if (!listed.contains(QLatin1Char('\\')))
        return listed;
    QString path;
    path.reserve(listed.size());
    for (qsizetype i = 0; i < listed.size(); ++i) {
        const QChar c = listed.at(i);
        // At the last character this is a null QChar, which matches no escape, so a trailing
        // backslash is kept.
        const QChar next = i + 1 < listed.size() ? listed.at(i + 1) : QChar();
        if (c == QLatin1Char('\\') &&
            (next == QLatin1Char('n') || next == QLatin1Char('r') || next == QLatin1Char('\\'))) {
            path.append(next == QLatin1Char('n')   ? QLatin1Char('\n')
                        : next == QLatin1Char('r') ? QLatin1Char('\r')
                                                   : next);
            ++i;
        } else {
            path.append(c); // a listing that escapes nothing: the backslash is the name's own
        }
    }
    return path;
}

bool DownloadPlan::parseListingLine(const QString &line, ListingEntry *entry)
{
    // Only the first two commas separate fields: "120,1700000000,/root/a,b.txt" gives size 120,
    // time 1700000000 and path "/root/a,b.txt".
    const qsizetype first = line.indexOf(QLatin1Char(','));
    const qsizetype second = first < 0 ? -1 : line.indexOf(QLatin1Char(','), first + 1);
    if (second < 0)
        return false;
    bool sizeOk = false, timeOk = false;
    const qint64 size = line.left(first).toLongLong(&sizeOk);
    const quint32 mtime = line.mid(first + 1, second - first - 1).toUInt(&timeOk);
    const QString path = line.mid(second + 1);
    // The entry is written only after these checks, so a refused line leaves the caller's entry as
    // it was.
    if (!sizeOk || !timeOk || size < 0 || !path.startsWith(QLatin1Char('/')))
        return false;
    entry->size = size;
    entry->mtime = mtime;
    entry->path = unescapedPath(path);
    return true;
}

QString DownloadPlan::unfetchableReason(const QString &unitPath)
{
    // Expects the unescaped path: in the listed form a line break is still a backslash and a
    // letter, and would pass this test.
    if (unitPath.contains(QLatin1Char('\n')) || unitPath.contains(QLatin1Char('\r')))
        return QStringLiteral("its name holds a line break");
    if (unitPath.contains(QLatin1Char('?')))
        return QStringLiteral(
            "its name holds characters outside Latin-1, which the unit's listing shows as \"?\"");
    return QString();
}

QString DownloadPlan::workingName(const QString &localPath)
{
    return localPath + QStringLiteral(".xfer");
}

QString DownloadPlan::resumeSource(const QString &localPath)
{
    const QString working = workingName(localPath);
    return QFileInfo::exists(working) ? working : localPath;
}

DownloadPlan::LocalCopy DownloadPlan::decide(qint64 remoteSize, quint32 remoteMtime, const QString &localPath)
{
    const QFileInfo local(localPath);
    if (local.isFile() && local.size() == remoteSize) {
        // The hour is a narrow band: times 3,600 s apart agree, times 1,800 s apart do not.
        const qint64 difference = qAbs(local.lastModified().toSecsSinceEpoch() - qint64(remoteMtime));
        if (difference <= 1 || (difference >= 3599 && difference <= 3601))
            return LocalCopy::Held;
    }
    // A file of the right size but the wrong time also gets here and is offered by its digest,
    // since equal size does not prove equal content. A source longer than the unit's file cannot
    // be its beginning, so that one is fetched whole.
    const QFileInfo source(resumeSource(localPath));
    if (!source.isFile() || source.size() > remoteSize)
        return LocalCopy::Whole;
    return LocalCopy::Resume;
}

QString DownloadPlan::request(const QString &unitPath, const QString &localPath, LocalCopy use)
{
    if (use != LocalCopy::Resume)
        return unitPath;
    const QString source = resumeSource(localPath);
    bool ok = false;
    const QByteArray digest = fileMd5(source, &ok);
    // When hashing fails the digest field is empty but both separators stay, as in "path||size".
    return QStringLiteral("%1|%2|%3")
        .arg(unitPath, ok ? QString::fromLatin1(digest.toBase64()) : QString())
        .arg(QFileInfo(source).size());
}

QByteArray DownloadPlan::fileMd5(const QString &path, bool *ok)
{
    QFile file(path);
    *ok = false;
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    QCryptographicHash hash(QCryptographicHash::Md5);
    if (!hash.addData(&file))
        return QByteArray();
    *ok = true;
    return hash.result();
}

DownloadPlan::PieceDigest::PieceDigest(const QString &path) : m_file(path)
{
    // The size is fixed here and bounds every later read. A file that does not open is finished at
    // once, with ok() false and size() 0.
    if (m_file.open(QIODevice::ReadOnly))
        m_size = m_file.size();
    else
        m_finished = true;
}

bool DownloadPlan::PieceDigest::step(qint64 maxBytes)
{
    constexpr qint64 Piece = 1 << 20;
    while (!m_finished && maxBytes > 0) {
        if (m_done >= m_size) {
            m_result = m_hash.result();
            m_ok = true;
            m_finished = true;
            break;
        }
        // Capping the read at m_size - m_done keeps bytes appended after the start out of the
        // digest, so it matches the size sent with it.
        const QByteArray bytes = m_file.read(qMin(qMin(Piece, maxBytes), m_size - m_done));
        if (bytes.isEmpty()) {
            m_finished = true; // the copy shrank or could not be read
            break;
        }
        m_hash.addData(bytes);
        m_done += bytes.size();
        maxBytes -= bytes.size();
    }
    // Covers a budget that ran out exactly on the last byte, which would otherwise need one more
    // call, and an empty file stepped with a budget of 0.
    if (!m_finished && m_done >= m_size) {
        m_result = m_hash.result();
        m_ok = true;
        m_finished = true;
    }
    if (m_finished)
        m_file.close();
    return m_finished;
}

QString DownloadPlan::resumeRequest(const QString &unitPath, const PieceDigest &digest)
{
    return QStringLiteral("%1|%2|%3")
        .arg(unitPath, digest.ok() ? QString::fromLatin1(digest.result().toBase64()) : QString())
        .arg(digest.size());
}
