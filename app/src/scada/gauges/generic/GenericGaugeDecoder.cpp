// Generic gauge answers and time-outs onto the gauge manager's frame path.
#include "GenericGaugeDecoder.h"

#include "cards/CardProcessLink.h"
#include "gauges/GaugeManager.h"

#include "LinkCommandTable.h"
#include "Message.h"

#include <QRandomGenerator>

// Readings arrive here as finished numbers, so there is no signal to decode: handleGaugeRecord()
// fills m_frame and parseFrame() carries it to the files, the histories and the gauge. The one
// frame is reused for each answer and for time-outs. All of it works on the current gauge, which
// must be set before an answer is handed in.
GenericGaugeDecoder::GenericGaugeDecoder(GaugeManager *manager, LogSink *log) : GaugeDecoder(manager, log)
{
    GaugeDecoder::log(QStringLiteral("GenericGaugeDecoder"), QStringLiteral("GenericGaugeDecoder()"));
}

// The names are for display. Of these states, initialize() sets 2 and stateForNextGauge() gives 4;
// a number without a name, such as 1, shows as "?".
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

// Line samples mean nothing to this decoder: they are ignored and true is returned, here and in
// addDataTR().
bool GenericGaugeDecoder::addData(quint32 *, int, quint32)
{
    return true;
}

bool GenericGaugeDecoder::addDataTR(const quint32 *, int)
{
    return true;
}

void GenericGaugeDecoder::handleLatestSequence(quint32) {}

void GenericGaugeDecoder::debug(const QString &text) const
{
    GaugeDecoder::log(QStringLiteral("GenericGaugeDecoder"), text);
}

void GenericGaugeDecoder::setTestFailPercentages(float temperature, float pressure, float packet)
{
    m_temperatureFail = temperature;
    m_pressureFail = pressure;
    m_packetFail = packet;
}

double GenericGaugeDecoder::drawCheck()
{
    if (!m_draw)
        m_draw = [] { return QRandomGenerator::global()->bounded(10000); };
    // A draw given by a test may be any int. The remainder keeps the sign, so -1 becomes 9999
    // below and gives 99.99; 50 gives 0.50.
    const int value = m_draw() % 10000;
    return double(value < 0 ? value + 10000 : value) / 100.0;
}

// The address plays no part: the reading belongs to whichever gauge is current.
void GenericGaugeDecoder::handleGaugeRecord(int address, float pressure, float temperature)
{
    Q_UNUSED(address);
    if (!currentGauge())
        return;
    // Removes what the last answer or time-out left behind, raw words included, since this answer
    // brings none.
    m_frame.clear();
    m_frame.time = _manager->currentTime();
    m_frame.pressure = pressure;
    m_frame.temperature = temperature;
    parseFrame();
}

void GenericGaugeDecoder::parseFrame()
{
    Gauge *gauge = currentGauge();
    if (gauge)
        debug(QStringLiteral("Scaled readings: P %1, T %2")
                  .arg(double(m_frame.pressure), 0, 'f', 6)
                  .arg(double(m_frame.temperature), 0, 'f', 6));
    // A percentage of 0 makes no draw at all. The check is strict: at 0.5 percent a draw of 49
    // (0.49) fails the reading and 50 (0.50) leaves it alone; 100 fails every draw.
    if (m_testMode && m_temperatureFail > 0) {
        const double check = drawCheck();
        if (check < double(m_temperatureFail)) {
            debug(QStringLiteral("temperatureFailPercentage check: %1 < %2 - FAILING TEMPERATURE")
                      .arg(check, 0, 'f', 6)
                      .arg(double(m_temperatureFail), 0, 'f', 6));
            m_frame.rawTemperature = 0;
            m_frame.temperature = 0;
        } else {
            debug(QStringLiteral("temperatureFailPercentage check: %1 >= %2 - leaving temperature alone")
                      .arg(check, 0, 'f', 6)
                      .arg(double(m_temperatureFail), 0, 'f', 6));
        }
    }
    if (m_testMode && m_pressureFail > 0) {
        // A draw of its own, so temperature and pressure can fail independently in one frame.
        const double check = drawCheck();
        if (check < double(m_pressureFail)) {
            debug(QStringLiteral("pressureFailPercentage check: %1 < %2 - FAILING PRESSURE")
                      .arg(check, 0, 'f', 6)
                      .arg(double(m_pressureFail), 0, 'f', 6));
            m_frame.rawPressure = 0;
            m_frame.pressure = 0;
        } else {
            debug(QStringLiteral("pressureFailPercentage check: %1 >= %2 - leaving pressure alone")
                      .arg(check, 0, 'f', 6)
                      .arg(double(m_pressureFail), 0, 'f', 6));
        }
    }
    // Stamped here as well, so a direct call of parseFrame() also gives the held frame the current
    // time.
    m_frame.time = _manager->currentTime();
    // Comes after the test checks, so the raw record shows a failed value's word as 0.
    if (gauge)
        gauge->writeRawRecord(m_frame);
    incrementLastFrameGoodFrames();
    if (!gauge)
        return;
    debug(QStringLiteral("Slot %1 : Adr %2 : P=%3, T=%4")
              .arg(gauge->slot())
              .arg(gauge->address())
              .arg(double(m_frame.pressure), 0, 'f', 6)
              .arg(double(m_frame.temperature), 0, 'f', 6));
    gauge->addFrameToMnemonicHistory(m_frame);
    // Receivers get a pointer to the decoder's own frame, which the next answer overwrites; what
    // they need later they must copy.
    emit decodedFrame(gauge, &m_frame);
    // The frame path may have taken the gauge off the line.
    if (currentGauge() == gauge)
        gauge->saveLastFrame(m_frame);
}

// Reports a missing answer twice: as an error record of the gauge, with its status message, and as
// a time-out message through CardProcessLink. No frame is emitted or saved, so the gauge's last
// frame stays the last one that was read.
void GenericGaugeDecoder::handleTimeout()
{
    Gauge *gauge = currentGauge();
    if (!gauge)
        return;
    // Only the values are reset. The time is left alone and still tells when the last answer came.
    m_frame.pressure = GaugeFrame::NoValue;
    m_frame.temperature = GaugeFrame::NoValue;
    m_frame.rawPressure = 0;
    m_frame.rawTemperature = 0;
    gauge->writeErrorRecord(_manager->currentTime(), Gauge::NoResponse,
                            QStringLiteral("No response from gauge"));
    GaugeDecoder::log(QStringLiteral("GenericGaugeDecoder"),
                      QStringLiteral("handleTimeout() sending timeout"));
    Message timeout;
    if (timeout.construct(MESSAGE_GAUGE_TIMEOUT, "cs", gauge->slot(), gauge->address()))
        CardProcessLink::broadcastMessage(timeout);
}
