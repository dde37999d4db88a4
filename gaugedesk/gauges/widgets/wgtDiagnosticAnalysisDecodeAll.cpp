// The diagnostic tool's "Decode all diagnostics for this job" and the boxes it gathers.
#include "wgtDiagnosticAnalysis.h"

#include "DecodeAllDiagnostics.h"
#include "DecodeAllRun.h"
#include "DeskLog.h"
#include "UserPrompt.h"

// Ignores a press while a run is in hand, or when the current file lies in no capture folder.
// start can also hand back null, and then nothing is connected and the button keeps its state.
void wgtDiagnosticAnalysis::on_btnDecodeAllDiagnostics_clicked()
{
    if (m_decodeAll)
        return;
    const QString folder = DecodeAllDiagnostics::captureFolderOf(m_currentFile);
    if (folder.isEmpty())
        return;
    m_decodeAll = DecodeAllRun::start(this, folder);
    if (!m_decodeAll)
        return;
    // The pointer is cleared before updateDecodeAll because the run still exists while it emits
    // finished, and updateDecodeAll would otherwise find it set and leave the button disabled.
    connect(m_decodeAll, &DecodeAllRun::finished, this, [this] {
        m_decodeAll = nullptr;
        updateDecodeAll();
    });
    updateDecodeAll();
}

void wgtDiagnosticAnalysis::updateDecodeAll()
{
    m_decodeAllButton->setEnabled(!m_decodeAll &&
                                  !DecodeAllDiagnostics::captureFolderOf(m_currentFile).isEmpty());
}

void wgtDiagnosticAnalysis::tell(bool critical, const QString &title, const QString &text)
{
    if (m_decodeAll) {
        m_decodeAll->gather(critical, title, text);
        return;
    }
    if (critical)
        UserPrompt::critical(this, title, text);
    else
        UserPrompt::information(this, title, text);
}

// A question box would hold the run until someone answered it, so during Decode all the answer is
// no and a log line records the capture.
bool wgtDiagnosticAnalysis::askLoadCOE()
{
    if (m_decodeAll) {
        DeskLog::line(
            QStringLiteral("Decode all: a COE file was located for %1; the COE field keeps its text")
                .arg(m_currentFile));
        return false;
    }
    return UserPrompt::question(this, QStringLiteral("Load COE File?"),
                                QStringLiteral("A COE file was located for this gauge. Load it?")) ==
           QMessageBox::Yes;
}
