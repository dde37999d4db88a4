// The data sampler menu.
#include "DisplayMenuDataSampler.h"

#include "Clock.h"

#include <QStringList>

namespace
{
// Toggles a recording at the panel and follows the service's reports on the response token, which
// is requested on entry and released on leaving. A select key flips the state at once, sends start
// or stop and begins a wait. A report ends the wait and replaces the state; otherwise
// updateDisplay ends it after ReportWaitMs. repaintDisplay draws the full screen and calls
// updateDisplay for the size row.
const QString responseToken = QStringLiteral("System.dataSampler.response");
}

void DisplayMenuDataSampler::enter()
{
    interface()->requestToken(this, responseToken);
}

void DisplayMenuDataSampler::leave()
{
    interface()->releaseToken(this, responseToken);
}

void DisplayMenuDataSampler::repaintDisplay()
{
    DisplayInterface *d = interface();
    d->clearScreen();
    d->setDisplayWidth(2);
    d->setFontSize(1, 1);
    drawTitle(0, QStringLiteral("Data Sampler"), 1, 1);
    drawMenuItem(0, 0, 1, 1, m_selectedItem,
                 m_recording ? QStringLiteral("Stop recording") : QStringLiteral("Start recording"));
    d->setPosition(0, 2);
    if (m_recording)
        d->sendText(QStringLiteral("File: %1").arg(m_fileName).left(20).leftJustified(20, QLatin1Char(' ')));
    else
        d->sendText(QString(20, QLatin1Char(' ')));
    d->setPosition(0, 3);
    d->sendText(QStringLiteral("Size: "));
    updateDisplay();
    m_shownRecording = m_recording;
    m_shownFileName = m_fileName;
}

void DisplayMenuDataSampler::updateDisplay()
{
    DisplayInterface *d = interface();
    // Nothing answered a start or stop: the panel never claims a recording nothing makes.
    if (m_awaitingReport && d->clock().ticks() - m_requestTime >= ReportWaitMs) {
        // Cleared before the repaint, because repaintDisplay calls updateDisplay again and would
        // otherwise come back here without end.
        m_awaitingReport = false;
        m_noService = true;
        m_recording = m_reportedRecording;
        repaintDisplay();
        return;
    }
    // Starts behind the "Size: " label that repaintDisplay wrote. The three texts are 14
    // characters long, so each fully covers the one before.
    d->setPosition(36, 3);
    if (m_noService)
        d->sendText(QStringLiteral("NO SERVICE    "));
    else if (m_recording)
        d->sendText(QString::number(m_fileSize).left(14).leftJustified(14, QLatin1Char(' ')));
    else
        d->sendText(QStringLiteral("NOT RECORDING "));
}

bool DisplayMenuDataSampler::handleToken(const QString &token, PubSubMessage *record)
{
    if (token != responseToken)
        return false;
    const QStringList parts = QString::fromLatin1(textUpToNul(recordPayload(record))).split(QLatin1Char('|'));
    // A report is state|file|size: "1|run7|2048" means recording to run7 with size 2048. An empty
    // payload splits into one field and is dropped, as is a file name containing '|'.
    if (parts.size() != 3) {
        interface()->logDropped(token, "dropped a data sampler report of %d fields", int(parts.size()));
        return false;
    }
    m_recording = parts[0].trimmed().toInt() != 0;
    m_reportedRecording = m_recording;
    m_fileName = parts[1].trimmed();
    m_fileSize = parts[2].trimmed().toInt();
    m_awaitingReport = false;
    m_noService = false;
    if (!interface()->isCurrentMenu(this))
        return true;
    // The item text and file row are drawn only by repaintDisplay; a new size needs just the size
    // row.
    if (m_recording != m_shownRecording || m_fileName != m_shownFileName)
        repaintDisplay();
    else
        updateDisplay();
    return true;
}

bool DisplayMenuDataSampler::handleKey(DisplayInterface::Keys key)
{
    if (key == DisplayInterface::KeyBack) {
        interface()->switchToMenu(QStringLiteral("LINE_STAT"));
        return false;
    }
    if (key != DisplayInterface::KeySelect)
        return false;
    // Shown ahead of any answer; m_reportedRecording keeps the state to fall back to.
    m_recording = !m_recording;
    interface()->sendToken(m_recording ? QStringLiteral("System.dataSampler.start")
                                       : QStringLiteral("System.dataSampler.stop"),
                           QByteArray());
    m_awaitingReport = true;
    m_noService = false;
    m_requestTime = interface()->clock().ticks();
    repaintDisplay();
    return true;
}
