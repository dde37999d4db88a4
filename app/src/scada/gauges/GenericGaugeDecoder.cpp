// Generic gauge answers and time-outs onto the gauge manager's frame path.
#include "GenericGaugeDecoder.h"

#include "GaugeManager.h"
#include "cards/CardProcessLink.h"

#include "Message.h"

// Turns ready-made pressure and temperature answers into time-stamped frames, and missing answers
// into an error record and a broadcast. Nothing is decoded from samples: the sample entry points
// accept their input and drop it. Both answers and time-outs act on the current gauge and do
// nothing without one. An answer is emitted first and saved as the gauge's last frame afterwards.
GenericGaugeDecoder::GenericGaugeDecoder(GaugeManager *manager, LogSink *log) : GaugeDecoder(manager, log)
{
    GaugeDecoder::log(QStringLiteral("GenericGaugeDecoder"), QStringLiteral("GenericGaugeDecoder()"));
}

QString GenericGaugeDecoder::stateText() const
{
    switch (state()) {
    case 0:
        return QStringLiteral("Uninitialized");
    case 2:
        return QStringLiteral("Initial idle");
    case 3:
        return QStringLiteral("Decoding frame");
    case 4:
        return QStringLiteral("LookingForCommand");
    case 5:
        return QStringLiteral("SkippingCommand");
    default:
        return QStringLiteral("?");
    }
}

void GenericGaugeDecoder::initialize()
{
    GaugeDecoder::log(QStringLiteral("GenericGaugeDecoder"), QStringLiteral("initialize()"));
    _state = 2;
}

void GenericGaugeDecoder::clearPartialFrame()
{
    m_frame.clear();
    clearLastFrameSamples();
}

// Returns true without reading the samples.
bool GenericGaugeDecoder::addData(quint32 *, int, quint32)
{
    return true;
}

bool GenericGaugeDecoder::addDataTR(const quint32 *, int)
{
    return true;
}

void GenericGaugeDecoder::handleLatestSequence(quint32) {}

void GenericGaugeDecoder::handleGaugeRecord(int address, float pressure, float temperature)
{
    Q_UNUSED(address);
    Gauge *gauge = currentGauge();
    if (!gauge)
        return;
    // Clearing first resets the raw words to 0, since only time, pressure and temperature are
    // filled in here.
    m_frame.clear();
    m_frame.time = _manager->currentTime();
    m_frame.pressure = pressure;
    m_frame.temperature = temperature;
    emit decodedFrame(gauge, &m_frame);
    // A receiver of the signal may change the current gauge while it runs. The frame is saved only
    // if the same gauge is still current, and the pointer is compared before it is used again.
    if (currentGauge() == gauge)
        gauge->saveLastFrame(m_frame);
}

void GenericGaugeDecoder::handleTimeout()
{
    Gauge *gauge = currentGauge();
    if (!gauge)
        return;
    // The held frame loses its old reading, so frame() does not go on showing values from before
    // the time-out. No decodedFrame signal is emitted for it.
    m_frame.pressure = GaugeFrame::NoValue;
    m_frame.temperature = GaugeFrame::NoValue;
    m_frame.rawPressure = 0;
    m_frame.rawTemperature = 0;
    gauge->writeErrorRecord(_manager->currentTime(), Gauge::NoResponse, QStringLiteral("No response from gauge"));
    GaugeDecoder::log(QStringLiteral("GenericGaugeDecoder"), QStringLiteral("handleTimeout() sending timeout"));
    Message timeout;
    // The error record is already written by now, so a message that cannot be built costs only the
    // broadcast.
    if (timeout.construct(MessageGaugeTimeout, "cs", gauge->slot(), gauge->address()))
        CardProcessLink::broadcastMessage(timeout);
}
