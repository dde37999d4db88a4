// Decode all diagnostics of a job, capture by capture.
#include "DecodeAllRun.h"

#include "DecodeAllDiagnostics.h"
#include "DeskLog.h"
#include "UserPrompt.h"
#include "wgtDiagnosticAnalysis.h"

#include <QtCore/QDir>
#include <QtWidgets/QProgressDialog>

// Gives back a run that has not opened a capture yet: the first step waits for the event loop, so
// the caller can still connect to finished(), even when the folder holds no captures.
DecodeAllRun *DecodeAllRun::start(wgtDiagnosticAnalysis *tool, const QString &captureFolder)
{
    auto *run = new DecodeAllRun(tool, DecodeAllDiagnostics::capturesIn(captureFolder));
    run->m_csv.setFileName(QDir(captureFolder).filePath(DecodeAllDiagnostics::CsvName));
    if (!run->m_csv.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text)) {
        DeskLog::line(QStringLiteral("Decode all: %1 not created: %2")
                          .arg(run->m_csv.fileName(), run->m_csv.errorString()));
        // The destructor calls dropCsv, which removes whatever file m_csv names; with the name
        // cleared it returns at once.
        run->m_csv.setFileName(QString()); // not ours: left as it is
        delete run;
        return nullptr;
    }
    const QByteArray header = DecodeAllDiagnostics::CsvHeader.toLatin1();
    // QFile buffers the write, so the flush is what brings a disk error out here. A failure is
    // only logged and the run goes on.
    if (run->m_csv.write(header) != header.size() || !run->m_csv.flush())
        DeskLog::line(QStringLiteral("Decode all: %1 not written: %2")
                          .arg(run->m_csv.fileName(), run->m_csv.errorString()));

    // A range of 0 to 0 would turn the bar into a busy indicator, hence at least 1 for an empty
    // folder.
    run->m_progress = new QProgressDialog(QStringLiteral("Decoding the diagnostic files of this job"),
                                          QStringLiteral("Cancel"), 0, qMax(1, run->total()), tool);
    run->m_progress->setObjectName(QStringLiteral("decodeAllProgress"));
    run->m_progress->setWindowTitle(QStringLiteral("Decode all diagnostics"));
    run->m_progress->setWindowModality(Qt::WindowModal);
    run->m_progress->setMinimumDuration(500);
    // The last capture sets the value to the maximum, which would otherwise reset and hide the
    // window before finish() closes it.
    run->m_progress->setAutoClose(false);
    run->m_progress->setAutoReset(false);
    run->m_progress->setValue(0);
    connect(run->m_progress, &QProgressDialog::canceled, run, &DecodeAllRun::cancel);
    run->m_turn.start();
    return run;
}

DecodeAllRun::DecodeAllRun(wgtDiagnosticAnalysis *tool, const QStringList &captures)
    : QObject(tool), m_tool(tool), m_captures(captures)
{
    // Each capture starts from a fresh turn of the event loop, so opened() never calls step()
    // directly and the calls do not nest.
    m_turn.setInterval(0);
    m_turn.setSingleShot(true);
    connect(&m_turn, &QTimer::timeout, this, &DecodeAllRun::step);
    connect(tool, &wgtDiagnosticAnalysis::captureOpened, this, &DecodeAllRun::opened);
}

DecodeAllRun::~DecodeAllRun()
{
    dropCsv();
    // The window is a child of the tool, not of the run; the QPointer is null if it has already
    // gone.
    delete m_progress.data();
}

void DecodeAllRun::gather(bool critical, const QString &title, const QString &text)
{
    // Repeats are logged too, but kept once: the same box from 12 captures gives 12 log lines and
    // one note.
    DeskLog::line(QStringLiteral("Decode all: %1: %2 / %3")
                      .arg(m_tool ? m_tool->currentFile() : QString(), title, text));
    for (const Note &note : qAsConst(m_notes)) {
        if (note.critical == critical && note.title == title && note.text == text)
            return;
    }
    m_notes.append({critical, title, text});
}

void DecodeAllRun::cancel()
{
    // Between captures the flag is enough, as the pending turn reaches step(), which finishes.
    m_cancelled = true;
    // A capture still being read is left to the tool: the run ends now.
    if (m_inHand)
        finish();
}

void DecodeAllRun::step()
{
    if (!m_tool || m_cancelled || m_next >= m_captures.size()) {
        finish();
        return;
    }
    const QString path = m_captures.at(m_next++);
    DeskLog::linef("Process diagnostic file: %s", qPrintable(path));
    // Set before the call, so that a captureOpened emitted from within it is already recognised.
    m_inHand = path;
    m_tool->openDiagnosticFile(path);
}

void DecodeAllRun::opened(const QString &path)
{
    if (!m_inHand || *m_inHand != path)
        return;
    // Cleared before processing, so a cancel that arrives during it only sets the flag and the
    // next turn ends the run.
    m_inHand.reset();
    if (m_tool)
        m_tool->on_btnProcess_clicked();
    if (m_progress)
        m_progress->setValue(m_next);
    m_turn.start();
}

void DecodeAllRun::finish()
{
    if (m_finished)
        return;
    m_finished = true;
    m_turn.stop();
    if (m_tool)
        disconnect(m_tool, nullptr, this, nullptr);
    // A capture still in hand was counted by step() but not processed: cancelling while the third
    // is being read gives 3 - 1 = 2.
    const int processed = m_next - (m_inHand ? 1 : 0);
    m_inHand.reset();
    dropCsv();
    if (m_progress) {
        m_progress->disconnect(this); // closing the window would report a cancel
        m_progress->close();
        m_progress->deleteLater();
    }
    DeskLog::line(QStringLiteral("Decode all: %1 of %2 diagnostic files processed%3")
                      .arg(processed)
                      .arg(m_captures.size())
                      .arg(m_cancelled ? QStringLiteral(", cancelled") : QString()));
    // Local copies, because the run is a child of the tool: if the tool is destroyed while a box
    // is open, the members go with it.
    const QList<Note> notes = m_notes;
    const QPointer<wgtDiagnosticAnalysis> tool = m_tool;
    emit finished();
    deleteLater();
    for (const Note &note : notes) {
        if (!tool)
            return;
        if (note.critical)
            UserPrompt::critical(tool, note.title, note.text);
        else
            UserPrompt::information(tool, note.title, note.text);
    }
}

void DecodeAllRun::dropCsv()
{
    if (m_csv.fileName().isEmpty())
        return;
    m_csv.close();
    if (!m_csv.remove())
        DeskLog::line(
            QStringLiteral("Decode all: %1 not deleted: %2").arg(m_csv.fileName(), m_csv.errorString()));
    m_csv.setFileName(QString());
}
