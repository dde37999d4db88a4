/*
 * Mirrors the connection's transfer queue in a small panel by polling it every 250 ms. Each slice
 * first drops the rows of transfers that left the queue, then ages the note of failures, then
 * walks the queue to create and update rows and add up the totals. Failures arrive by signal
 * between slices and are described from what earlier slices stored under the transfer's id. The
 * status text joins both: the transfers still queued and those lately given up.
 */
#include "wgtDownloadManager.h"

#include "DownloadManager.h"
#include "SCADAConnection.h"

#include <QtCore/QSet>
#include <QtCore/QTimer>
#include <QtWidgets/QLabel>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QVBoxLayout>

wgtDownloadManager::wgtDownloadManager(QWidget *parent, SCADAConnection *connection)
    : QWidget(parent), m_connection(connection)
{
    setObjectName(QStringLiteral("wgtDownloadManager"));
    setWindowTitle(QStringLiteral("Form"));
    resize(340, 52);
    auto *layout = new QVBoxLayout(this);
    layout->setObjectName(QStringLiteral("verticalLayout"));
    layout->setSpacing(4);
    layout->setContentsMargins(6, 6, 6, 6);
    m_total = new QProgressBar(this);
    m_total->setObjectName(QStringLiteral("prgTotal"));
    m_total->setValue(0);
    m_status = new QLabel(tr("0 files remaining"), this);
    m_status->setObjectName(QStringLiteral("lblStatus"));
    m_list = new QWidget(this);
    m_list->setObjectName(QStringLiteral("wgtList"));
    auto *rows = new QVBoxLayout(m_list);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(2);
    layout->addWidget(m_total, 1);
    layout->addWidget(m_status, 1);
    layout->addWidget(m_list, 1000);
    // Stays hidden until a slice finds queued transfers or a note to show.
    hide();

    m_timer = new QTimer(this);
    m_timer->setInterval(250);
    connect(m_timer, &QTimer::timeout, this, &wgtDownloadManager::runSlice);
    m_timer->start();
    // Failures are heard from the manager the connection has at this moment, while runSlice asks
    // for the manager anew each time.
    if (m_connection && m_connection->downloadManager())
        connect(m_connection->downloadManager(), &DownloadManager::handleFailed, this,
                &wgtDownloadManager::noteFailed);
}

// Relies on the row, name and unanswered mark that runSlice keeps. A transfer that has no row,
// because it belongs to another list or no slice has seen it yet, is not noted.
void wgtDownloadManager::noteFailed(int transferId)
{
    if (!m_rows.contains(transferId))
        return;
    if (m_connection && m_connection->downloadManager() &&
        m_connection->downloadManager()->isAbsent(transferId))
        return; // a file the unit may lack: no failure
    // With no note showing, the names start afresh. While one is showing, further failures join
    // it.
    if (m_noteSlices == 0)
        m_givenUpNames.clear();
    m_givenUpNames.append(m_names.value(transferId));
    ++m_givenUp;
    if (m_unanswered.contains(transferId))
        ++m_givenUpUnanswered;
    // Each failure restarts the countdown, so the note stays about 40 x 250 ms = 10 s after the
    // latest one.
    m_noteSlices = GivenUpNoteSlices;
}

namespace
{
QString files(int count)
{
    return QStringLiteral("%1 file%2").arg(count).arg(count == 1 ? QString() : QStringLiteral("s"));
}
} // namespace

// Gives up to two lines, one for the queue and one for the note, or an empty text when there is
// neither.
QString wgtDownloadManager::statusText(int queued, int unanswered) const
{
    QStringList lines;
    if (queued > 0) {
        QString line = tr("Transferring %1...").arg(files(queued));
        if (unanswered > 0)
            line += tr(" No answer from the unit for %1 of them; asking again.").arg(unanswered);
        lines << line;
    }
    if (m_noteSlices > 0 && m_givenUp > 0) {
        const QString names = m_givenUpNames.join(QStringLiteral(", "));
        // The unit's silence is named as the cause only if it holds for the whole note: with 3
        // given up and 2 of them unanswered, the plain wording is used.
        lines << (m_givenUpUnanswered == m_givenUp
                      ? tr("Gave up on %1, the unit did not answer: %2").arg(files(m_givenUp), names)
                      : tr("Gave up on %1: %2").arg(files(m_givenUp), names));
    }
    return lines.join(QLatin1Char('\n'));
}

// The object names given to the label and the bar are what runSlice finds them by, so they must
// change in both places together.
QWidget *wgtDownloadManager::createRow(int transferId)
{
    auto *row = new QWidget(m_list);
    row->setObjectName(QStringLiteral("transfer%1").arg(transferId));
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *label = new QLabel(row);
    label->setObjectName(QStringLiteral("lblTransfer"));
    // Characters such as "<" in a label are shown as they are and not read as markup.
    label->setTextFormat(Qt::PlainText);
    label->setMinimumWidth(40);
    // The label's width hint is ignored, so a long name is cut off and does not widen the window.
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    auto *bar = new QProgressBar(row);
    bar->setObjectName(QStringLiteral("prgTransfer"));
    bar->setRange(0, 100);
    bar->setMaximumWidth(160);
    layout->addWidget(label, 1);
    layout->addWidget(bar);
    m_list->layout()->addWidget(row);
    m_rows.insert(transferId, row);
    return row;
}

// Without a connection or manager the queue counts as empty: all rows go, and the panel hides once
// no note is left.
void wgtDownloadManager::runSlice()
{
    DownloadManager *manager = m_connection ? m_connection->downloadManager() : nullptr;
    const QList<FileTransfer *> queue = manager ? manager->transfers() : QList<FileTransfer *>();

    // Rows follow the queue: new transfers get one, transfers that left lose theirs.
    QSet<int> present;
    for (const FileTransfer *t : queue)
        present.insert(t->id);
    // erase() already returns the next entry, so the iterator is advanced only when a row stays.
    for (auto it = m_rows.begin(); it != m_rows.end();) {
        if (!present.contains(it.key())) {
            m_unanswered.remove(it.key());
            m_names.remove(it.key());
            delete it.value();
            it = m_rows.erase(it);
        } else {
            ++it;
        }
    }
    // Counted down before the visibility is set, so the panel can hide in the same slice in which
    // the note ends.
    if (m_noteSlices > 0 && --m_noteSlices == 0) {
        m_givenUp = m_givenUpUnanswered = 0;
        m_givenUpNames.clear();
    }
    setVisible(!queue.isEmpty() || m_noteSlices > 0);

    qint64 transferred = 0, sizes = 0;
    bool firstShown = false;
    int unanswered = 0;
    for (const FileTransfer *t : queue) {
        QWidget *row = m_rows.value(t->id);
        // Only transfers meant for this list get a row; the others still count in the totals and
        // in the status line.
        if (!row && t->listArea == m_list)
            row = createRow(t->id);
        if (row)
            m_names.insert(t->id, t->remoteFileName);
        // The manager asks again after each time-out without an answer; its count of those
        // goes back to 0 with the unit's next answer.
        const bool waiting = t->retries > 0 && t->state >= 0 && t->state != 5;
        unanswered += waiting;
        if (row) {
            bool show = false;
            // At most one row is visible: that of the first transfer in the queue whose state is
            // not 5.
            if (t->state != 5 && !firstShown) {
                show = true;
                firstShown = true;
            }
            if (waiting)
                m_unanswered.insert(t->id);
            else
                m_unanswered.remove(t->id);
            row->findChild<QLabel *>(QStringLiteral("lblTransfer"))
                ->setText(waiting ? tr("%1 (no answer from the unit; asking again)").arg(t->label)
                                  : t->label);
            row->findChild<QProgressBar *>(QStringLiteral("prgTransfer"))->setValue(int(t->percent));
            row->setVisible(show);
        } else if (t->state != 5) {
            // A transfer without a row takes that turn too, so the rows of those queued behind it
            // stay hidden.
            firstShown = true;
        }
        transferred += t->transferred;
        sizes += t->totalSize;
    }
    // Rounded down, so 199 of 200 bytes shows 99. As long as no size is known the bar stays at 0.
    m_total->setValue(sizes > 0 ? int(transferred * 100.0 / double(sizes)) : 0);
    m_total->setVisible(!queue.isEmpty());
    m_status->setText(statusText(int(queue.size()), unanswered));
}
