/*
 * Turns a unit's announcements of capture files into downloads and follows their results by
 * transfer id. An announcement without a file name opens a new capture session and takes its time
 * stamp; one with a name has the connection fetch the file under a local name that carries the
 * stamp. Ids of started transfers wait in a list until success or failure comes back. Boxes go
 * through the owner's callback, and the object may be gone when one closes.
 */
#include "CaptureDownloads.h"

#include "DeskLog.h"
#include "UnitNames.h"

#include <QtCore/QDir>

CaptureDownloads::CaptureDownloads(SCADAConnection *connection, QObject *parent, ShowBox showBox)
    : QObject(parent), m_connection(connection), m_showBox(std::move(showBox))
{
    setObjectName(QStringLiteral("captureDownloads"));
    if (m_connection)
        connect(m_connection, &SCADAConnection::debugCaptureFileReady, this,
                &CaptureDownloads::debugCaptureFileReady);
}

// The name is cut after the last slash, or taken whole when there is none. Slot 3 and "/tmp/a.bin"
// give "slt3-", the 14-digit session stamp and "-a.bin" inside the capture folder.
QString CaptureDownloads::localFileName(const QString &captureFolder, int slot, const QDateTime &sessionTime,
                                        const QString &unitFile)
{
    const QString name = unitFile.mid(unitFile.lastIndexOf(QLatin1Char('/')) + 1);
    if (!UnitNames::isSafe(name))
        return QString();
    return QStringLiteral("%1/slt%2-%3-%4")
        .arg(captureFolder)
        .arg(slot)
        .arg(sessionTime.toString(QStringLiteral("yyyyMMddhhmmss")), name);
}

void CaptureDownloads::debugCaptureFileReady(int slot, QString filename)
{
    if (!m_connection)
        return;
    QString folder;
    if (!m_connection->captureFolder(&folder)) {
        showBox(Box::Critical, QStringLiteral("Capture Download Failed"),
                QStringLiteral("The unit's serial number or job name cannot be used as a folder "
                               "name; the capture data is not stored."));
        return;
    }
    if (!QDir().mkpath(folder)) {
        showBox(Box::Critical, QStringLiteral("Capture Download Failed"),
                QStringLiteral("The capture folder %1 cannot be created.").arg(folder));
        return;
    }
    if (filename.isEmpty()) {
        m_sessionTime = QDateTime::currentDateTime();
        showBox(Box::Information, QStringLiteral("Capture Download Location"),
                QStringLiteral("New capture data will be stored to:\n\n%1").arg(folder));
        return;
    }
    // Checked before a transfer starts, so at most 64 ids wait; a further announcement is noted
    // and dropped, not queued.
    if (m_pending.size() >= MaxPending) {
        m_drops.note(
            "MESSAGE_CAPTURE_DEBUG_DATA",
            QStringLiteral("more than %1 capture files at once; the others not downloaded").arg(MaxPending));
        return;
    }
    const QString local = localFileName(folder, slot, m_sessionTime, filename);
    if (local.isEmpty()) {
        showBox(Box::Critical, QStringLiteral("Capture Download Failed"),
                QStringLiteral("The unit named a capture file that is no plain file name; it is not "
                               "downloaded."));
        return;
    }
    DeskLog::linef("Starting download of capture data file: %s to %s", filename.toLocal8Bit().constData(),
                   local.toLocal8Bit().constData());
    // The id filled in here is what later results carry; a transfer that did not start leaves the
    // list unchanged.
    int id = -1;
    if (m_connection->downloadFile(filename, local, this, &id))
        m_pending.append(id);
}

void CaptureDownloads::showBox(Box box, const QString &title, const QString &text)
{
    // A copy: the box may outlive this object.
    const ShowBox show = m_showBox;
    if (show)
        show(box, title, text);
}

void CaptureDownloads::fileSuccess(int id)
{
    finished(id, true);
}
void CaptureDownloads::fileFailed(int id)
{
    finished(id, false);
}
void CaptureDownloads::fileProgress(int, double) {}

void CaptureDownloads::finished(int id, bool ok)
{
    // Results of other transfers, and repeats of one already handled, are not ours.
    if (!m_pending.removeOne(id))
        return;
    // One failure box at a time: failures that come while it is shown are debug lines.
    if (!ok && m_failureShown) {
        DeskLog::linef("Capture download %d failed", id);
    } else if (!ok) {
        m_failureShown = true;
        // This object may be deleted while the box is open, so its members are touched afterwards
        // only if it still exists.
        QPointer<CaptureDownloads> self(this);
        showBox(Box::Critical, QStringLiteral("Capture Download Failed"),
                QStringLiteral("Failed to download capture data!"));
        if (!self)
            return;
        m_failureShown = false;
    }
    // The last awaited result, good or bad, ends the signal connection.
    if (m_pending.isEmpty() && m_connection)
        m_connection->disconnectFileSignals(this);
}

// Cuts off the results without cancelling the transfers; the ids stay in the list.
void CaptureDownloads::detachPending()
{
    for (int id : qAsConst(m_pending))
        DeskLog::linef("Detaching download id %d", id);
    if (m_connection)
        m_connection->disconnectFileSignals(this);
}
