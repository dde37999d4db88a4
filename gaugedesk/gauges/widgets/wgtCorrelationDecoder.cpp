// Correlation decoder tool.
#include "wgtCorrelationDecoder.h"

#include "CorrelationDecoderFPGA.h"
#include "CorrelationTemplates.h"
#include "DeskHost.h"
#include "DeskLog.h"
#include "StagedFile.h"
#include "UserPrompt.h"
#include "WorkerRun.h"
#include "wgtGraph.h"

#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QStandardPaths>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QSlider>
#include <QtWidgets/QVBoxLayout>

#include <cmath>

namespace
{
// Current counts per mA, the inverse of the reader's conversion.
const double CountsPerMilliamp = 4095.0 * 50.0 / (2.0 * 3.52 * 10.0);
// A named constant rather than a literal because setCorrelationTemplate takes the address of the
// taps; this serves as an array of length one.
const int SingleTap = 65536;

QPushButton *button(QWidget *parent, const char *name, const QString &text)
{
    auto *b = new QPushButton(text, parent);
    b->setObjectName(QLatin1String(name));
    return b;
}

// fromRgba keeps the alpha byte, which the plain QColor constructor for a QRgb ignores, so markers
// can have translucent fills.
QColor colourOf(quint32 argb)
{
    return QColor::fromRgba(argb);
}
} // namespace

QVector<qint32> wgtCorrelationDecoder::buildCorrelationTemplate(const QString &bits)
{
    return CorrelationTemplates::buildCorrelationTemplate(bits);
}

// Prepares the decoder and its six channel templates, then the step logic, and only then the
// widgets. The tap counts returned by the decoder are collected for all six channels before
// m_steps receives them.
wgtCorrelationDecoder::wgtCorrelationDecoder(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("wgtCorrelationDecoder"));
    m_decoder = new CorrelationDecoderFPGA(this);
    m_decoder->setSamplesPerBit(13);
    m_decoder->configure(1008);
    connect(m_decoder, &CorrelationDecoderFPGA::newOutputData, this, &wgtCorrelationDecoder::newOutputData);

    const char *const patterns[4] = {"00110", "010", "0011", "01"};
    int tapCounts[6];
    for (int channel = 0; channel < 4; ++channel) {
        const QVector<qint32> taps = buildCorrelationTemplate(QLatin1String(patterns[channel]));
        tapCounts[channel] = m_decoder->setCorrelationTemplate(channel, taps.constData(), taps.size());
        if (channel < 3)
            writeCoefficientFile(channel, taps);
    }
    // Channels 4 and 5 have no bit pattern; each gets the single tap instead.
    for (int channel = 4; channel < 6; ++channel)
        tapCounts[channel] = m_decoder->setCorrelationTemplate(channel, &SingleTap, 1);
    m_steps.setTemplateTapCounts(tapCounts);
    // Both callbacks use widgets that buildForm creates further down, so no step may run before
    // the form is built. They also capture this, which is why the worker's copy of m_steps has
    // them cleared.
    m_steps.log = [this](const QString &line) { log(line); };
    m_steps.mark = [this](const StepMarker &marker) {
        m_plotCorrelator->addMarker(GraphMarker(marker.kind, marker.start, marker.end, marker.value,
                                                marker.text, colourOf(marker.colour), colourOf(marker.fill)));
    };

    // Has to precede the two connections, which need the plots to exist. These link the plots in
    // both directions, so zooming either one moves the other to the same samples.
    buildForm();
    connect(m_plotCurrent, &wgtGraph::zoomEvent, m_plotCorrelator, &wgtGraph::zoom);
    connect(m_plotCorrelator, &wgtGraph::zoomEvent, m_plotCurrent, &wgtGraph::zoom);
}

// Writes one "index,tap" line per tap, the first starting with "0,", to _coeffs0.csv for channel 0
// and so on. A failure is only logged, as the decoder already has its taps by then.
void wgtCorrelationDecoder::writeCoefficientFile(int channel, const QVector<qint32> &taps)
{
    if (taps.isEmpty())
        return;
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    // The application data folder may not exist yet, and writing into it would then fail.
    QDir().mkpath(folder);
    QByteArray text;
    for (int i = 0; i < taps.size(); ++i)
        text += QStringLiteral("%1,%2\n").arg(i).arg(taps[i]).toLatin1();
    QString why;
    if (!StagedFile::writeAll(QStringLiteral("%1/_coeffs%2.csv").arg(folder).arg(channel), text, &why))
        DeskLog::line(QStringLiteral("Correlation template not written: %1").arg(why));
}

void wgtCorrelationDecoder::buildForm()
{
    resize(862, 431);
    setWindowTitle(QStringLiteral("Form"));
    auto *layout = new QVBoxLayout(this);
    layout->setSpacing(4);
    layout->setContentsMargins(6, 6, 6, 6);

    auto *fileRow = new QHBoxLayout;
    auto *source = new QLabel(QStringLiteral("REC file source"), this);
    source->setObjectName(QStringLiteral("label"));
    fileRow->addWidget(source);
    m_fileName = new QLineEdit(this);
    m_fileName->setObjectName(QStringLiteral("txtFilename"));
    fileRow->addWidget(m_fileName, 1);
    auto *browse = button(this, "btnBrowse", QStringLiteral("..."));
    auto *load = button(this, "btnLoad", QStringLiteral("Load"));
    fileRow->addWidget(browse);
    fileRow->addWidget(load);
    layout->addLayout(fileRow);

    m_plotCurrent = new wgtGraph(this);
    m_plotCurrent->setObjectName(QStringLiteral("plotCurrent"));
    m_plotCurrent->setMinimumHeight(100);
    layout->addWidget(m_plotCurrent, 1);

    auto *startRow = new QHBoxLayout;
    auto *startLabel = new QLabel(QStringLiteral("Starting position"), this);
    startLabel->setObjectName(QStringLiteral("label_2"));
    startRow->addWidget(startLabel);
    m_start = new QSlider(Qt::Horizontal, this);
    m_start->setObjectName(QStringLiteral("hslStart"));
    startRow->addWidget(m_start, 1);
    m_startText = new QLineEdit(this);
    m_startText->setObjectName(QStringLiteral("txtStart"));
    m_startText->setMaximumWidth(100);
    startRow->addWidget(m_startText);
    auto *traceLabel = new QLabel(QStringLiteral("Correlator"), this);
    traceLabel->setObjectName(QStringLiteral("label_4"));
    startRow->addWidget(traceLabel);
    m_trace = new QComboBox(this);
    m_trace->setObjectName(QStringLiteral("comboBox"));
    // The position of an entry is the trace number that showSelectedTrace asks m_steps for, so
    // entries cannot be reordered or removed on their own. The repeated captions are still
    // distinct traces.
    m_trace->addItems({QStringLiteral("Raw"), QStringLiteral("Voltage (unused)"), QStringLiteral("low"),
                       QStringLiteral("high"), QStringLiteral("pass"), QStringLiteral("pass"),
                       QStringLiteral("pass"), QStringLiteral("pass")});
    // No slot reacts yet, because names are connected at the end of buildForm. That matters:
    // showing a trace needs m_plotCorrelator, which is created further down.
    m_trace->setCurrentIndex(2);
    startRow->addWidget(m_trace);
    layout->addLayout(startRow);

    m_plotCorrelator = new wgtGraph(this);
    m_plotCorrelator->setObjectName(QStringLiteral("plotCorrelator"));
    m_plotCorrelator->setMinimumHeight(100);
    layout->addWidget(m_plotCorrelator, 1);

    auto *stepRow = new QHBoxLayout;
    auto *state = new QLabel(QStringLiteral("State: idle"), this);
    state->setObjectName(QStringLiteral("label_3"));
    stepRow->addWidget(state);
    auto *findSync = button(this, "btnFindSync", QStringLiteral("Find sync from starting position"));
    auto *findFrame = button(this, "btnFindFrame", QStringLiteral("Advance to frame start"));
    auto *nextBit = button(this, "btnNextBit", QStringLiteral("Advance one bit"));
    auto *decodeFrame = button(this, "btnDecodeFrame", QStringLiteral("Decode frame"));
    for (QPushButton *b : {findSync, findFrame, nextBit, decodeFrame})
        stepRow->addWidget(b);
    stepRow->addStretch(1);
    layout->addLayout(stepRow);

    m_results = new QPlainTextEdit(this);
    m_results->setObjectName(QStringLiteral("textResults"));
    m_results->setReadOnly(true);
    m_results->setMaximumHeight(120);
    layout->addWidget(m_results);

    QWidget::setTabOrder(m_fileName, browse);
    QWidget::setTabOrder(browse, load);
    QWidget::setTabOrder(load, m_start);
    QWidget::setTabOrder(m_start, m_startText);
    QWidget::setTabOrder(m_startText, m_trace);
    QWidget::setTabOrder(m_trace, findSync);
    QWidget::setTabOrder(findSync, findFrame);
    QWidget::setTabOrder(findFrame, nextBit);
    QWidget::setTabOrder(nextBit, decodeFrame);
    QWidget::setTabOrder(decodeFrame, m_results);
    // Connects the buttons, slider, start field and trace box to their on_ slots by object name,
    // so those names are part of the code's logic.
    QMetaObject::connectSlotsByName(this);
}

void wgtCorrelationDecoder::log(const QString &line)
{
    m_results->appendPlainText(line);
}

void wgtCorrelationDecoder::on_btnBrowse_clicked()
{
    const QString folder = deskHost() ? deskHost()->saveDir(QStringLiteral("RECFile")) : QString();
    const QString chosen = UserPrompt::openFileName(
        this, QStringLiteral("Select REC File"), folder, QStringLiteral("*.rec;*.rec.bz2"), nullptr,
        QFileDialog::Options::fromInt(deskHost() ? deskHost()->fileDialogOptions() : 0));
    m_fileName->setText(chosen);
    // A cancelled dialog returns an empty name and leaves the remembered folder as it was.
    if (!chosen.isEmpty() && deskHost())
        deskHost()->setSaveDir(QStringLiteral("RECFile"), QDir::current().absoluteFilePath(chosen));
}

namespace
{
// Reads, parses and correlates a capture; touches no widget, so it runs on a worker.
CorrelationLoad readAndCorrelate(const QString &path, const CorrelationDecoderFPGA::Taps &taps,
                                 CorrelationSteps steps, int shownIndex)
{
    CorrelationLoad read;
    read.path = path;
    QFile file(path);
    // An empty path, a file that cannot be opened and one above the reader's size limit all return
    // with opened still false, which takeLoad reports as unreadable. The size is tested before
    // readAll brings the content into memory.
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly) || file.size() > CaptureReader::MaximumBytes)
        return read;
    read.opened = true;
    // Takes the bare file name up to ".rec": "/data/name.rec.bz2" gives "name". Names that form a
    // valid yyyyMMddhhmmss timestamp mark the old sampler. Without ".rec" in the path, left(-1)
    // returns the whole string, hence the separate contains test.
    const QString stem = path.left(path.indexOf(QLatin1String(".rec"))).section(QLatin1Char('/'), -1);
    const bool oldSampler = path.contains(QLatin1String(".rec")) &&
                            QDateTime::fromString(stem, QStringLiteral("yyyyMMddhhmmss")).isValid();
    CaptureReader reader;
    read.load =
        reader.load(file.readAll(), path.endsWith(QLatin1String(".bz2"), Qt::CaseInsensitive), oldSampler);
    if (!read.load.show)
        return read;
    const QVector<CapturePoint> &raw = read.load.points;
    read.currents.resize(raw.size());
    QVector<qint16> counts(raw.size());
    for (int i = 0; i < raw.size(); ++i) {
        read.currents[i] = raw[i].current;
        // Rounds to whole counts and clamps to the 16-bit range before the cast, which could not
        // represent larger values. The factor is about 2908.4, so 1 mA becomes 2908 counts and
        // currents beyond roughly 11.27 mA in either direction are held at the limit.
        counts[i] = qint16(qBound(-32768.0, std::round(raw[i].current * CountsPerMilliamp), 32767.0));
    }
    // The copied callbacks still point at the tool and its widgets, which a worker thread must not
    // touch and which may be gone by now.
    steps.log = nullptr;
    steps.mark = nullptr;
    // The copy arrives with the traces of the previously loaded capture, and the new output would
    // otherwise be appended to them.
    steps.clearTraces();
    if (!counts.isEmpty())
        steps.appendOutput(CorrelationDecoderFPGA::RawAndChannelsMask,
                           CorrelationDecoderFPGA::correlate(taps, counts), counts.size());
    for (int trace = 0; trace < CorrelationSteps::Traces; ++trace)
        read.traces[trace] = steps.trace(trace);
    read.shownIndex = shownIndex;
    // The trace selected when loading began is shifted here as well, sparing the interface thread
    // that work if the selection is unchanged when the result arrives.
    read.shown = steps.shiftedTrace(shownIndex, raw.size());
    return read;
}
} // namespace

void wgtCorrelationDecoder::loadCapture(const QString &path)
{
    // A newer load replaces one still running. The older watcher no longer equals m_loading, so
    // loadFinished ignores it and captureLoaded is not emitted for it.
    if (m_loading)
        m_loading->deleteLater(); // its result goes unseen
    // The worker holds copies only: the tool may go while it reads.
    m_loading = runOnWorker<CorrelationLoad>(
        this,
        [path, taps = m_decoder->taps(), steps = m_steps,
         index = qBound(0, m_trace->currentIndex(), CorrelationSteps::Traces - 1)] {
            return readAndCorrelate(path, taps, steps, index);
        },
        [this](QFutureWatcher<CorrelationLoad> *watcher) { loadFinished(watcher); });
}

void wgtCorrelationDecoder::loadFinished(QFutureWatcher<CorrelationLoad> *watcher)
{
    // Compares identity because a replaced watcher may still deliver its signal before its
    // deferred deletion takes place.
    if (watcher != m_loading)
        return;
    m_loading = nullptr;
    // Deletion waits for the event loop, so the watcher can still be read below.
    watcher->deleteLater();
    // A run that ended without a result, for example a cancelled one, would make result() invalid,
    // so it ends here without captureLoaded.
    if (watcher->future().resultCount() < 1)
        return;
    const CorrelationLoad read = watcher->result();
    const bool loaded = takeLoad(read);
    emit captureLoaded(read.path, loaded);
}

// Moves the worker's result into the tool on the interface thread. The refusals come before any
// member is changed, so a failed load leaves the previous capture and its plots in place.
bool wgtCorrelationDecoder::takeLoad(const CorrelationLoad &read)
{
    const QString &path = read.path;
    if (!read.opened) {
        log(QStringLiteral("Could not read \"%1\".").arg(path));
        return false;
    }
    const CaptureLoad &load = read.load;
    // A parse error does not always end the load: when the reader still marks the points as
    // showable, the problem is logged and those points are displayed.
    if (!load.show || load.parseError) {
        log(QStringLiteral("Could not read \"%1\": %2").arg(path, load.problem));
        if (!load.show)
            return false;
    }
    m_raw = load.points;
    for (int trace = 0; trace < CorrelationSteps::Traces; ++trace)
        m_steps.trace(trace) = read.traces[trace];
    m_steps.setPosition(0);
    m_plotCurrent->clear();
    m_plotCurrent->setUnitsClass(QStringLiteral("Current"));
    m_plotCurrent->setColor(Qt::red);
    m_plotCurrent->addData(read.currents);
    // Positions run from 0 to size - 1, so 1000 samples give 0 to 999. The qMax keeps the range at
    // 0 to 0 for an empty capture.
    m_start->setRange(0, qMax(0, m_raw.size() - 1));
    m_start->setValue(0);
    // The samples were correlated on the worker from a copy of the taps, not fed through this
    // decoder object, so it is reset and then told how many points were output.
    m_decoder->reset();
    m_decoder->countOutput(m_raw.size());
    // The prepared trace fits only if the user has not picked another one during the load;
    // otherwise the trace is built anew from m_steps.
    if (read.shownIndex == m_trace->currentIndex())
        showTrace(read.shown);
    else
        showSelectedTrace();
    log(QStringLiteral("Loaded %1 samples from \"%2\".").arg(m_raw.size()).arg(path));
    return true;
}

void wgtCorrelationDecoder::on_btnLoad_clicked()
{
    loadCapture(m_fileName->text().trimmed());
}

void wgtCorrelationDecoder::on_hslStart_valueChanged(int value)
{
    m_startText->setText(QStringLiteral("%1").arg(value));
}

// Text that is not a whole number is reported and changes nothing. A number outside the slider's
// range still goes to m_steps, while the slider stays where it is.
void wgtCorrelationDecoder::on_txtStart_returnPressed()
{
    bool ok = false;
    const int position = m_startText->text().trimmed().toInt(&ok);
    if (!ok) {
        log(QStringLiteral("\"%1\" is not a position.").arg(m_startText->text().trimmed()));
        return;
    }
    m_steps.setPosition(position);
    if (position >= m_start->minimum() && position <= m_start->maximum()) {
        // Without the blocker, setValue would run on_hslStart_valueChanged, which rewrites the
        // field: a typed "007" would turn into "7".
        const QSignalBlocker quiet(m_start);
        m_start->setValue(position);
    }
}

void wgtCorrelationDecoder::on_comboBox_currentIndexChanged(int)
{
    showSelectedTrace();
}

void wgtCorrelationDecoder::showSelectedTrace()
{
    // An empty selection has index -1 and is taken as trace 0; the upper bound keeps the index
    // within the traces that exist.
    const int index = qBound(0, m_trace->currentIndex(), CorrelationSteps::Traces - 1);
    showTrace(m_steps.shiftedTrace(index, m_raw.size()));
}

// Replaces whatever the lower plot showed and then gives it the offset and width of the current
// plot, so that both show the same stretch of samples.
void wgtCorrelationDecoder::showTrace(const QVector<float> &shown)
{
    m_plotCorrelator->clear();
    m_plotCorrelator->setUnitsClass(QStringLiteral("Scientific"));
    m_plotCorrelator->setColor(Qt::green);
    m_plotCorrelator->addData(shown);
    m_plotCorrelator->zoom(m_plotCurrent->viewOffset(), m_plotCurrent->viewWidth());
}

// Receives output the decoder produces itself, as opposed to a loaded capture. appendOutput
// returns a bit mask of the traces it extended, and the plot is rebuilt only if the visible one is
// among them: trace 2 corresponds to bit value 4.
void wgtCorrelationDecoder::newOutputData(int outputMask, const QByteArray &outputData, int pointCount)
{
    const int touched = m_steps.appendOutput(outputMask, outputData, pointCount);
    if (touched & (1 << m_trace->currentIndex()))
        showSelectedTrace();
}

// Requests a repaint of the plot on which the step placed its markers through the mark callback.
void wgtCorrelationDecoder::afterStep()
{
    m_plotCorrelator->update();
}

// The four step buttons work on the same m_steps, so each continues from the state the previous
// one left. Messages and markers come back through the callbacks set in the constructor.
void wgtCorrelationDecoder::on_btnFindSync_clicked()
{
    m_steps.findSync();
    afterStep();
}

void wgtCorrelationDecoder::on_btnFindFrame_clicked()
{
    m_steps.findFrame();
    afterStep();
}

void wgtCorrelationDecoder::on_btnNextBit_clicked()
{
    m_steps.nextBit();
    afterStep();
}

void wgtCorrelationDecoder::on_btnDecodeFrame_clicked()
{
    m_steps.decodeFrame();
    afterStep();
}
