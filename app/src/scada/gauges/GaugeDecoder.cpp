// The decoder base and its diagnostic capture files.
#include "GaugeDecoder.h"

#include "Gauge.h"
#include "GaugeManager.h"
#include "LogSink.h"
#include "UnitPaths.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QtEndian>

// A null log is replaced by the discarding sink, so _log can be used without a check. Both capture
// buffers get their full size here, and the separate counts tell how much of them is filled.
GaugeDecoder::GaugeDecoder(GaugeManager *manager, LogSink *log)
    : _manager(manager), _log(log ? log : &LogSink::discard()), _lastFrameSamples(CaptureSamples),
      _lastFrameTransitions(CaptureTransitions)
{
}

GaugeDecoder::~GaugeDecoder()
{
    // Only the pointers are dropped; the decoder does not own its gauges.
    _gauges.clear();
}

void GaugeDecoder::log(const QString &label, const QString &text) const
{
    _log->log(label, text);
}

bool GaugeDecoder::addGauge(Gauge *gauge)
{
    if (!_gauges.contains(gauge))
        _gauges.append(gauge);
    return true;
}

void GaugeDecoder::removeGauge(Gauge *gauge)
{
    _gauges.removeAll(gauge);
    if (_currentGauge == gauge) {
        // The next state is asked for while _currentGauge still points at the removed gauge, and
        // the pointer is cleared afterwards.
        _state = stateForNextGauge();
        _currentGauge = nullptr;
    }
}

// Only pointers are compared and the argument is never dereferenced.
bool GaugeDecoder::hasGauge(const Gauge *gauge) const
{
    for (const Gauge *g : _gauges) {
        if (g == gauge)
            return true;
    }
    return false;
}

// The event that takes the list past MaximumEvents empties it, itself included, so a capture then
// holds only later events. The signal goes out in either case.
void GaugeDecoder::emitDataEvent(Gauge *gauge, const DataEvent &event)
{
    _events.append(event);
    if (_events.size() > MaximumEvents) {
        log(QStringLiteral("GaugeDecoder"),
            QStringLiteral("GaugeDecoder::emitDataEvent() too many events! Clearing..."));
        _events.clear();
    }
    emit dataEvent(gauge, event);
}

void GaugeDecoder::addLastFrameSamples(const quint32 *samples, int count, quint32 firstSequence)
{
    // Samples beyond the capacity are dropped without a log line: with 99990 held, a block of 30
    // adds 10.
    const int n = qMin(count, CaptureSamples - _lastFrameSampleCount);
    if (n <= 0)
        return;
    // Only the sequence of the first stored block is kept, and it applies to sample 0 of the
    // capture.
    if (_lastFrameSampleCount == 0)
        _lastFrameFirstSequence = firstSequence;
    std::copy(samples, samples + n, _lastFrameSamples.begin() + _lastFrameSampleCount);
    _lastFrameSampleCount += n;
}

void GaugeDecoder::addLastFrameTransitions(const unsigned char *bytes, int count)
{
    const int n = qMin(count, CaptureTransitions - _lastFrameTransitionCount);
    if (n <= 0)
        return;
    // Logged only when part of a block still fits; once the buffer is full, the return above comes
    // first.
    if (n < count)
        log(QStringLiteral("GaugeDecoder"),
            QStringLiteral("***** DROPPING %1 TRANSITION POINTS *****").arg(count - n));
    std::copy(bytes, bytes + n, _lastFrameTransitions.begin() + _lastFrameTransitionCount);
    _lastFrameTransitionCount += n;
}

// Resetting the counts is enough, since old buffer contents beyond them are not read.
void GaugeDecoder::clearLastFrameSamples()
{
    _lastFrameSampleCount = 0;
    _lastFrameTransitionCount = 0;
    _events.clear();
    _lastFrameGoodFrames = 0;
}

// The number of the next file is kept in a small text file for each slot and address, which makes
// the captures a ring of ten. Without a diagnostics folder it returns at once and the capture
// stays.
bool GaugeDecoder::saveLastFrame()
{
    const QString folder = _manager ? _manager->diagnosticsFolder() : QString();
    if (folder.isEmpty())
        return false;
    QDir().mkpath(UnitPaths::machinePath(folder));
    const QString indexPath = QStringLiteral("%1/slt%2_adr%3_nextDiagnostic.txt")
                                  .arg(folder)
                                  .arg(_lastFrameSlot)
                                  .arg(_lastFrameAddress);
    int index = 0;
    {
        QFile indexFile(UnitPaths::machinePath(indexPath));
        // ReadWrite creates a missing file. Its empty text fails to convert, so the ring starts at
        // 0, as it does for a number outside 0 to 9.
        if (indexFile.open(QIODevice::ReadWrite)) {
            bool ok = false;
            index = QString::fromLatin1(indexFile.readAll()).trimmed().toInt(&ok);
            if (!ok || index < 0 || index > 9)
                index = 0;
            indexFile.close();
        }
        if (indexFile.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            // The following number is stored before the capture is written, so a capture that
            // fails still uses up its number. After 9 comes 0.
            indexFile.write(QByteArray::number((index + 1) % 10));
            indexFile.close();
        }
    }
    log(QStringLiteral("GaugeDecoder"),
        QStringLiteral("Saving diagnostic file slot %1 address %2 index %3...")
            .arg(_lastFrameSlot)
            .arg(_lastFrameAddress)
            .arg(index));
    const QString path = QStringLiteral("%1/slt%2_adr%3_diagnostic-%4.rec")
                             .arg(folder)
                             .arg(_lastFrameSlot)
                             .arg(_lastFrameAddress)
                             .arg(index);
    QFile file(UnitPaths::machinePath(path));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    // Five little-endian 32-bit values: -1, 1, the sample count, the transition count and the
    // first sequence. The events at the end of the file have no count here.
    QByteArray head(20, '\0');
    qToLittleEndian<qint32>(-1, head.data());
    qToLittleEndian<qint32>(1, head.data() + 4);
    qToLittleEndian<qint32>(_lastFrameSampleCount, head.data() + 8);
    qToLittleEndian<qint32>(_lastFrameTransitionCount, head.data() + 12);
    qToLittleEndian<quint32>(_lastFrameFirstSequence, head.data() + 16);
    file.write(head);
    QByteArray samples(4 * _lastFrameSampleCount, '\0');
    for (int i = 0; i < _lastFrameSampleCount; ++i)
        qToLittleEndian<quint32>(_lastFrameSamples[i], samples.data() + 4 * i);
    file.write(samples);
    file.write(reinterpret_cast<const char *>(_lastFrameTransitions.data()), _lastFrameTransitionCount);
    QBuffer events;
    events.open(QIODevice::WriteOnly);
    for (const DataEvent &event : _events)
        event.serialize(&events);
    file.write(events.data());
    log(QStringLiteral("GaugeDecoder"),
        QStringLiteral("saved %1 events to diagnostics file").arg(_events.size()));
    // Flushing first brings buffered write errors out before the result is taken.
    const bool written = file.flush() && file.error() == QFileDevice::NoError;
    file.close();
    log(QStringLiteral("GaugeDecoder"), QStringLiteral("Saving diagnostic file is complete."));
    if (_debugCaptureMode)
        emit captureSaved(_lastFrameSlot, path);
    // Only the early returns above leave the capture in place; once the file has been opened, it
    // is cleared.
    clearLastFrameSamples();
    return written;
}
