// Gauge records, the shared gauge-list handling and the gauge driver card controller.
#include "GaugeControllers.h"

#include "DeskHooks.h"
#include "DeskLog.h"
#include "GaugeCoefficients.h"
#include "GaugeTableRules.h"
#include "LinkRequest.h"
#include "SCADAConnection.h"
#include "UnitCommands.h"

#include <QtCore/QDateTime>
#include <QtCore/QFile>

#include <algorithm>
#include <cstring>

extern "C" {
#include <lzf.h>
}

namespace
{
// Keeps a card's gauge records and turns the unit's messages into record changes and signals. A
// gauge list message rebuilds the records through addGauge, which asks the unit for each gauge's
// information, and the replies then fill the records in. The driver card's handleNewMessage takes
// its own commands and passes the rest to handleSharedGaugeMessage, which the simulator card uses
// directly. The gauges list is the shared state, searched by address and sorted by gauge index.
// Handlers test replyFits before they read a message's parameters.
constexpr int LzfBufferBytes = 9024;

QString latin1(const Message *message, int index)
{
    return QString::fromLatin1(message->parameterAsString(index));
}

// Reads and parses a coefficient file; false (with a line) when it cannot be read or is no
// coefficient file of the gauge family.
bool readCoefficients(const QString &file, QByteArray *bytes, HXRCoefficients *coefficients)
{
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly)) {
        DeskLog::line(QStringLiteral("Coefficient file %1 cannot be read: %2").arg(file, in.errorString()));
        return false;
    }
    *bytes = in.read(GaugeCoefficients::MaximumContentBytes + 1);
    // One byte more than the limit was asked for, so an oversized file shows up as too long
    // instead of being cut to a length that passes. The size test comes first, so loadContents is
    // not run on such a file.
    if (bytes->size() > GaugeCoefficients::MaximumContentBytes || !coefficients->loadContents(file, *bytes)) {
        DeskLog::line(
            QStringLiteral("Coefficient file %1 is not a coefficient file; nothing sent").arg(file));
        return false;
    }
    // The address travels as a 16-bit "s" parameter. A value such as 40000 does not fit: cut to 16
    // bits it would read as -25536 and name a different gauge.
    if (coefficients->address() < -32768 || coefficients->address() > 32767) {
        DeskLog::line(
            QStringLiteral("Coefficient file %1 names address %2, which no gauge can have; nothing sent")
                .arg(file)
                .arg(coefficients->address()));
        return false;
    }
    return true;
}

// The file's name after its last slash or backslash.
QString baseFileName(const QString &file)
{
    // lastIndexOf gives -1 for a missing separator, so a bare name has cut -1 and mid(0) returns
    // it whole. For "dir/gauge.txt" cut is 3 and mid(4) returns "gauge.txt".
    const int cut = qMax(file.lastIndexOf(QLatin1Char('/')), file.lastIndexOf(QLatin1Char('\\')));
    return file.mid(cut + 1);
}

bool buildCoefficientMessage(Message *message, int slot, int address, const QString &name,
                             const QByteArray &bytes)
{
    if (message->construct(MESSAGE_SET_GAUGE_COEFFICIENTS, "csSB", slot, address, name.toLatin1(), bytes))
        return true;
    DeskLog::line(
        QStringLiteral("MESSAGE_SET_GAUGE_COEFFICIENTS : %1 does not fit in a message; not sent").arg(name));
    return false;
}

// The waveform subscription of a line (with the view above 1.775) and, above 2.025, the
// sample-rate request.
void sendWaveformRequests(SCADAConnection *connection, int slot, bool enabled, int view)
{
    // The firmware decides the form of the request. Version 1.8 gets the three-parameter form and
    // no sample-rate request, 2.1 gets both, and 1.7 gets the short form, in which the view is not
    // sent at all.
    const double version = connection->firmwareVersion();
    if (version > 1.775)
        LinkRequest::send(connection, MESSAGE_GAUGEDRIVER_WAVEFORM_SUBSCRIBE, "cci", slot, enabled ? 1 : 0,
                          view);
    else
        LinkRequest::send(connection, MESSAGE_GAUGEDRIVER_WAVEFORM_SUBSCRIBE, "cc", slot, enabled ? 1 : 0);
    // The rate is asked for when the waveform is switched off as well as on; the reply ends up in
    // m_lastSampleRate.
    if (version > 2.025)
        LinkRequest::send(connection, MESSAGE_GAUGEDRIVER_SAMPLE_RATE, "c", slot);
    DeskLog::linef("Waveform for slot %d is now %s", slot, enabled ? "ON" : "OFF");
}

} // namespace

// ---- GaugeController ----

GaugeController::GaugeController(GenericGaugeCardController *card, int address, QObject *parent)
    : QObject(parent), m_address(address), m_card(card)
{
    // Until the unit sends a name, the gauge is called after its system, slot and address: system
    // 7, slot 2, address 5 gives "Gauge 7:2:5". A missing card or connection counts as 0.
    const int systemID = card && card->connection() ? card->connection()->systemID() : 0;
    const int slot = card ? card->slot() : 0;
    m_name = QStringLiteral("Gauge %1:%2:%3").arg(systemID).arg(slot).arg(address);
}

// Copies identity and settings field by field, because a QObject cannot be copied. The last
// reading stays that of this record, and so does its QObject parent. A new setting has to be added
// here by hand or it is lost in the copy.
void GaugeController::copyFrom(const GaugeController &other)
{
    m_address = other.m_address;
    m_card = other.m_card;
    m_enabled = other.m_enabled;
    m_gaugeIndex = other.m_gaugeIndex;
    m_secondsPerSample = other.m_secondsPerSample;
    m_secondsPerLogWrite = other.m_secondsPerLogWrite;
    m_retryCountBeforePowerCycle = other.m_retryCountBeforePowerCycle;
    m_powerCyclesUntilIgnored = other.m_powerCyclesUntilIgnored;
    m_secondsIgnoredUntilRetry = other.m_secondsIgnoredUntilRetry;
    m_powerCycleRecovery = other.m_powerCycleRecovery;
    m_name = other.m_name;
    m_nameKnown = other.m_nameKnown;
    m_serialNumber = other.m_serialNumber;
    m_desc = other.m_desc;
    m_coeffFile = other.m_coeffFile;
    m_extendedInfo = other.m_extendedInfo;
}

void GaugeController::setLastReading(int timestamp, float pressure, float temperature, int status)
{
    m_lastTimestamp = timestamp;
    m_lastPressure = pressure;
    m_lastTemperature = temperature;
    m_lastStatus = status;
}

// A null pointer means the caller does not want that value. The values are written even when the
// result is false, so the result has to be tested before they are used.
bool GaugeController::lastReading(int *time, float *pressure, float *temperature, int *status) const
{
    if (time)
        *time = m_lastTimestamp;
    if (pressure)
        *pressure = m_lastPressure;
    if (temperature)
        *temperature = m_lastTemperature;
    if (status)
        *status = m_lastStatus;
    return hasLastReading();
}

// Sends the record's settings to the unit. True means that the message was built and handed to the
// link, not that the unit has accepted the settings; false means that nothing was sent.
bool GaugeController::sendSettings()
{
    if (!m_card || !m_card->connection())
        return false;
    SCADAConnection *connection = m_card->connection();
    Message message;
    bool built;
    // Firmware below 1.595 takes 11 parameters, newer firmware takes 13, with the gauge index and
    // the serial number at the end. Each format letter belongs to one argument, so a change to
    // either list needs the same change in its format text.
    if (connection->firmwareVersion() < 1.595)
        built =
            message.construct(MESSAGE_SET_GAUGE_INFO, "cscSSiiiiic", m_card->slot(), m_address,
                              m_enabled ? 1 : 0, m_name.toLatin1(), m_desc.toLatin1(), m_secondsPerSample,
                              m_secondsPerLogWrite, m_retryCountBeforePowerCycle, m_powerCyclesUntilIgnored,
                              m_secondsIgnoredUntilRetry, m_powerCycleRecovery ? 1 : 0);
    else
        built = message.construct(MESSAGE_SET_GAUGE_INFO, "cscSSiiiiiciS", m_card->slot(), m_address,
                                  m_enabled ? 1 : 0, m_name.toLatin1(), m_desc.toLatin1(), m_secondsPerSample,
                                  m_secondsPerLogWrite, m_retryCountBeforePowerCycle,
                                  m_powerCyclesUntilIgnored, m_secondsIgnoredUntilRetry,
                                  m_powerCycleRecovery ? 1 : 0, m_gaugeIndex, m_serialNumber.toLatin1());
    if (!built) {
        DeskLog::line(
            QStringLiteral("MESSAGE_SET_GAUGE_INFO : settings of gauge %1 make no message (%2); not sent")
                .arg(m_address)
                .arg(QString::fromLatin1(message.errorString())));
        return false;
    }
    LinkRequest::sendBuilt(connection, message);
    return true;
}

// ---- GenericGaugeCardController ----

GenericGaugeCardController::GenericGaugeCardController(SCADAConnection *connection, int slot, QObject *parent)
    : CardController(connection, slot, parent)
{
}

GenericGaugeCardController::~GenericGaugeCardController()
{
    // Records made by addGauge are also QObject children of this controller. Deleting one here
    // takes it off the child list, so the QObject destructor does not delete it a second time.
    qDeleteAll(gauges);
    gauges.clear();
}

void GenericGaugeCardController::clearGauges()
{
    // The list is emptied before the first record is deleted, so code reached from a record's
    // destroyed signal finds no pointers to dead records in gauges.
    QList<GaugeController *> old;
    old.swap(gauges);
    qDeleteAll(old);
}

// Changes the local record at once and then tells the unit, without waiting for a reply. An
// address that is not listed sends nothing.
void GenericGaugeCardController::setGaugeEnabled(int address, bool enabled)
{
    GaugeController *gauge = gaugeForAddress(address);
    if (!gauge)
        return;
    gauge->setEnabled(enabled);
    LinkRequest::send(m_connection, MESSAGE_SET_GAUGE_ENABLED, "csc", m_slot, address, enabled ? 1 : 0);
}

void GenericGaugeCardController::sortGauges()
{
    // A stable sort keeps gauges with equal indexes in their present order, for instance several
    // that still have -1 because their information came in the short form.
    std::stable_sort(gauges.begin(), gauges.end(), [](const GaugeController *a, const GaugeController *b) {
        return a->gaugeIndex() < b->gaugeIndex();
    });
}

void GenericGaugeCardController::setWaveformEnabled(bool) {}

// The shared handler calls this for each block of line data; the driver card has its own version
// that keeps a total and tells its page.
void GenericGaugeCardController::countSamples(int) {}

// Returns the first record with the address, or null. A unit's list that names an address twice
// makes two records, and this one reaches just the first of them.
GaugeController *GenericGaugeCardController::gaugeForAddress(int address) const
{
    for (GaugeController *gauge : gauges)
        if (gauge->address() == address)
            return gauge;
    return nullptr;
}

// Takes the record off the list without deleting it, so a caller that wants it gone must hold the
// pointer before calling this.
void GenericGaugeCardController::removeFirstWithAddress(int address)
{
    for (int i = 0; i < gauges.size(); ++i) {
        if (gauges[i]->address() == address) {
            gauges.removeAt(i);
            return;
        }
    }
}

// Sends a coefficient file for the gauge it names, or for the simulator's gauge, and adds a record
// when there is none. False means that the coefficients were not sent.
bool GenericGaugeCardController::uploadCoefficients(const QString &file, bool simulated)
{
    QByteArray bytes;
    HXRCoefficients coefficients;
    if (!readCoefficients(file, &bytes, &coefficients))
        return false;
    // The simulator's gauge sits at address -1 and takes its model from the file.
    const int address = simulated ? -1 : coefficients.address();
    const QString name = baseFileName(file);
    // The message is built before any record is added or enabled, so a file that does not fit in a
    // message leaves the gauge list as it was.
    Message message;
    if (!buildCoefficientMessage(&message, m_slot, address, name, bytes))
        return false;
    GaugeController *gauge = gaugeForAddress(address);
    if (!gauge) {
        addGauge(address);
        gauge = gaugeForAddress(address);
    }
    // addGauge refuses when the list is full, and it returns nothing, so the record is looked up
    // again; null here means there was no room.
    if (!gauge)
        return false;
    gauge->setEnabled(true);
    if (simulated)
        gauge->setDesc(QStringLiteral("%1:14:25").arg(SimGaugeSettings::typeText(coefficients.model())));
    // The coefficients go out first, then the simulator's settings, and the information request
    // last, so that it asks about the gauge after the changes.
    LinkRequest::sendBuilt(m_connection, message);
    if (simulated) {
        // Just the last extension is cut: "a.b.txt" names the gauge "a.b", and a file name without
        // a dot is used whole.
        const int dot = name.lastIndexOf(QLatin1Char('.'));
        gauge->setName(dot >= 0 ? name.left(dot) : name);
        gauge->sendSettings();
    }
    requestGaugeInfo(address);
    return true;
}

void GenericGaugeCardController::updateInfoComplete()
{
    // Complete when every record has its information (no records: complete).
    bool complete = true;
    for (GaugeController *gauge : gauges)
        complete = complete && gauge->infoReceived();
    cardInfoComplete = complete ? 1 : 0;
}

// Handles the messages both card kinds have in common. The result says whether the command is
// known here, not whether its data was usable, so a message that fails replyFits still returns
// true. With countInfo set, as the driver card does, cardInfoComplete follows each change to the
// records.
bool GenericGaugeCardController::handleSharedGaugeMessage(Message *message, bool countInfo)
{
    switch (message->command()) {
    case MESSAGE_GAUGEDRIVER_LINE_DATA: {
        if (!replyFits(message))
            return true;
        int count = 0;
        const qint32 *samples = message->parameterAsInt32Array(1, &count);
        emit newData(1, message->parameterAsInt8(0),
                     const_cast<int *>(reinterpret_cast<const int *>(samples)), count);
        countSamples(count);
        return true;
    }
    case MESSAGE_GAUGEDRIVER_LINE_DATA_LZF: {
        if (!replyFits(message))
            return true;
        int length = 0;
        const char *block = message->parameterAsBLOB(1, &length);
        // Static, so one buffer serves all cards, and the next packed block overwrites it; a
        // receiver that needs the samples after the signal has to copy them. The alignment is that
        // of a 32-bit integer, as the bytes are passed on as int.
        alignas(4) static char buffer[LzfBufferBytes];
        // lzf_decompress returns 0 when the block is damaged or unpacks to more than the buffer
        // holds. An empty block skips the call and also gives 0, so these cases share the failure
        // line below.
        int bytes = length > 0 ? int(lzf_decompress(block, unsigned(length), buffer, LzfBufferBytes)) : 0;
        if (bytes <= 0) {
            DeskLog::line(QStringLiteral("MESSAGE_GAUGEDRIVER_LINE_DATA_LZF data failed decompression!"));
            return true;
        }
        // The count is in samples, not bytes: a full buffer of 9024 bytes gives 2256. One to three
        // bytes left over at the end are not counted.
        emit newData(1, message->parameterAsInt8(0), reinterpret_cast<int *>(buffer), bytes / 4);
        countSamples(bytes / 4);
        return true;
    }
    case MESSAGE_GAUGE_DATA_EVENT:
        if (!replyFits(message))
            return true;
        // The temporary byte array lives until the end of the whole statement, so the pointer from
        // constData is still valid while the line is written.
        DeskLog::linef("%s MESSAGE_GAUGE_DATA_EVENT 0x%04X slot %d address %d %d %d %d %s",
                       QTime::currentTime().toString(QStringLiteral("hh:mm:ss.zzz")).toLatin1().constData(),
                       message->command(), message->parameterAsInt8(0), message->parameterAsInt16(1),
                       message->parameterAsInt32(2), message->parameterAsInt32(3),
                       message->parameterAsInt32(4), message->parameterAsString(5));
        return true;
    case MESSAGE_GAUGEDRIVER_SAMPLE_RATE:
        if (!replyFits(message))
            return true;
        m_lastSampleRate = message->parameterAsFloat(1);
        emit sampleRate(m_lastSampleRate);
        return true;
    case MESSAGE_GET_GAUGE_LIST_FOR_CARD: {
        if (!replyFits(message))
            return true;
        int count = 0;
        const qint32 *addresses = message->parameterAsInt32Array(1, &count);
        // The addresses are copied out of the message first, so the loop does not lean on the
        // message's memory while addGauge sends requests and emits signals.
        QList<qint32> copy(addresses, addresses + count);
        // A new list replaces the old one whole. Records and their last readings are deleted even
        // for addresses that are listed again, so a GaugeController pointer must not be kept
        // across this message.
        clearGauges();
        for (qint32 address : copy)
            addGauge(address);
        // An empty list counts as complete at once; otherwise completeness waits for the
        // information replies.
        if (countInfo)
            updateInfoComplete();
        emit newGaugeList(this);
        return true;
    }
    case MESSAGE_GET_GAUGE_INFO: {
        const bool full = message->parameterCount() == 14; // with index and serial number
        if (!replyFits(message))
            return true;
        const int address = message->parameterAsInt16(1);
        GaugeController *gauge = gaugeForAddress(address);
        // A reply for an address that is no longer listed changes no record and emits nothing.
        if (gauge) {
            gauge->setEnabled(message->parameterAsInt8(2) != 0);
            gauge->setName(latin1(message, 3));
            gauge->setDesc(latin1(message, 4));
            gauge->setCoeffFile(latin1(message, 5));
            gauge->setSecondsPerSample(message->parameterAsInt32(6));
            gauge->setSecondsPerLogWrite(message->parameterAsInt32(7));
            gauge->setRetryCountBeforePowerCycle(message->parameterAsInt32(8));
            gauge->setPowerCyclesUntilIgnored(message->parameterAsInt32(9));
            gauge->setSecondsIgnoredUntilRetry(message->parameterAsInt32(10));
            gauge->setPowerCycleRecovery(message->parameterAsInt8(11) != 0);
            // The short form has no index or serial number. Index -1 sorts before 0 and up, so
            // such gauges come first after sortGauges.
            gauge->setGaugeIndex(full ? message->parameterAsInt32(12) : -1);
            gauge->setSerialNumber(full ? latin1(message, 13) : QStringLiteral("SN?"));
            DeskLog::linef("Gauge index %d, name %s at address %d", gauge->gaugeIndex(),
                           gauge->name().toLatin1().constData(), address);
            // The signals follow the last setter, so a receiver that reads the record sees the
            // complete new information and not a mixture.
            emit eventInfo(gauge->name(), address);
            emit gaugeChanged(this, address);
            // Both the window and its live view can be missing, and each is tested before use.
            if (ConnectionWindow *window = m_connection->connectionWindow())
                if (LiveDataView *live = window->liveData())
                    live->gaugeNamed(m_slot, address);
            if (countInfo)
                gauge->setInfoReceived(true);
        }
        if (countInfo)
            updateInfoComplete();
        return true;
    }
    case MESSAGE_GAUGE_ORDER: {
        if (!replyFits(message))
            return true;
        DeskLog::line(QStringLiteral("MESSAGE_GAUGE_ORDER"));
        const int address = message->parameterAsInt16(1);
        const int index = message->parameterAsInt32(2);
        GaugeController *gauge = gaugeForAddress(address);
        // An index the gauge already has ends here; otherwise the loop below would push the others
        // down for no move at all.
        if (!gauge || gauge->gaugeIndex() == index)
            return true;
        // Provisional: the others at or after the new place move one down until the unit's
        // own order messages give every gauge its final index.
        for (GaugeController *other : gauges)
            if (other != gauge && other->gaugeIndex() >= index)
                other->setGaugeIndex(other->gaugeIndex() + 1);
        gauge->setGaugeIndex(index);
        // Sorted before the signal, so receivers find the list already in its new order.
        sortGauges();
        emit eventReorder(address, index);
        return true;
    }
    case MESSAGE_DELETE_GAUGE: {
        if (!replyFits(message))
            return true;
        // The unit has deleted the gauge: its record goes too.
        const int address = message->parameterAsInt16(1);
        // Emitted while the record is still listed, so a receiver can look the gauge up by its
        // address for the last time. It is emitted even when no record has that address.
        emit eventRemoveGauge(address);
        if (GaugeController *gauge = gaugeForAddress(address)) {
            removeFirstWithAddress(address);
            // Deletion waits for the event loop, so code further up the call chain that still
            // holds the pointer does not lose the object under it.
            gauge->deleteLater();
        }
        // The deleted gauge may have been the last one without information, in which case the card
        // becomes complete now.
        if (countInfo)
            updateInfoComplete();
        return true;
    }
    case MESSAGE_GAUGE_ERROR_MESSAGE:
        if (!replyFits(message))
            return true;
        emit eventErrorMessage(message->parameterAsInt16(1), message->parameterAsInt32(2),
                               message->parameterAsString(3));
        return true;
    default:
        return false;
    }
}

// ---- GaugeDriverCardController ----

GaugeDriverCardController::GaugeDriverCardController(SCADAConnection *connection, int cardTypeId, int slot,
                                                     QObject *parent)
    : GenericGaugeCardController(connection, slot, parent), m_cardTypeId(cardTypeId)
{
    // The driver card starts as incomplete; updateInfoComplete sets 1 once the listed gauges have
    // their information.
    cardInfoComplete = 0;
    connect(this, &GaugeDriverCardController::gaugeFrameDataItems, connection,
            &SCADAConnection::gaugeFrameDataItems);
}

GaugeDriverCardController::~GaugeDriverCardController()
{
    // Done here, while the object is still a driver card; the base destructor then finds an empty
    // list and has nothing left to delete.
    clearGauges();
    m_panel.destroy();
}

CardPanel *GaugeDriverCardController::createPanel(QObject *parent)
{
    CardPanel *panel = CardController::createPanel(parent);
    m_panel = panel;
    // There may be no page, as the factory can return null. Code that feeds the page tests m_panel
    // first for the same reason.
    if (m_panel)
        connect(this, &GaugeDriverCardController::debugCaptureFileReady, m_connection,
                &SCADAConnection::debugCaptureFileReady);
    return panel;
}

bool GaugeDriverCardController::hideInputsTab() const
{
    // Counted over the whole card list, so a second line card later in the list counts too.
    int lines = 0;
    for (int s = 0; s < SCADAConnection::SlotCount; ++s) {
        const unsigned type = unsigned(m_connection->cardType(s));
        if (CardType::isGaugeDriver(type))
            ++lines;
    }
    // The tab is shown when the connection has an Analog420Input card and at most one gauge driver
    // card. Input card and one driver: false. Input card and two drivers: true. No input card:
    // true, however many drivers there are.
    return !(m_connection->hasCardType(int(CardType::Analog420Input)) && lines <= 1);
}

bool GenericGaugeCardController::roomForGauge()
{
    // Both addGauge versions ask this before they make a record. With MaxGauges records listed the
    // next address is refused and noted, and neither a request nor a signal follows for it.
    if (gauges.size() < MaxGauges)
        return true;
    m_drops.note(
        "MESSAGE_GET_GAUGE_LIST_FOR_CARD",
        QStringLiteral("slot %1 lists more than %2 gauges; the others dropped").arg(m_slot).arg(MaxGauges));
    return false;
}

void GaugeDriverCardController::requestCapture()
{
    // Set before the request goes out, so that even a quick start report is accepted. Asking again
    // during a capture goes back to Asked, and files are then dropped until a new start report
    // arrives.
    m_capture = Capture::Asked;
    LinkRequest::send(m_connection, MESSAGE_CAPTURE_DEBUG_DATA, "c", m_slot);
}

void GaugeDriverCardController::addGauge(int address)
{
    if (!roomForGauge())
        return;
    auto *gauge = new GaugeController(this, address, this);
    // The record is listed before its requests go out and before the signal, because replies and
    // receivers find it by its address.
    gauges.append(gauge);
    requestGaugeInfo(address);
    requestGaugeErrorCounts(address);
    requestGaugeFrame(address);
    emit eventAddGauge(address);
}

// Takes the gauge off the list and announces it, but does not delete it; the record stays a child
// of this controller. The signal comes first, while the gauge can still be looked up.
void GaugeDriverCardController::removeGauge(GaugeController *gauge)
{
    emit eventRemoveGauge(gauge->address());
    removeFirstWithAddress(gauge->address());
}

bool GaugeDriverCardController::sendCoefficients(QString file)
{
    return uploadCoefficients(file, false);
}

void GaugeDriverCardController::sendWaveformSettings()
{
    sendWaveformRequests(m_connection, m_slot, waveformEnabled, waveformView);
}

void GaugeDriverCardController::setWaveformEnabled(bool on)
{
    // The unit is told about changes only. setWaveformView differs: it sends each time it is
    // called, also for the same view and while the waveform is off.
    if (on == waveformEnabled)
        return;
    waveformEnabled = on;
    sendWaveformSettings();
}

void GaugeDriverCardController::setWaveformView(int view)
{
    waveformView = view;
    sendWaveformSettings();
}

bool GaugeDriverCardController::hasAVGauge() const
{
    for (GaugeController *gauge : gauges)
        if (gauge->isAutoVoltage())
            return true;
    return false;
}

void GaugeDriverCardController::countSamples(int count)
{
    // The total grows whether or not there is a page; a page made later is told just the samples
    // that arrive from then on.
    receivedSampleCount += count;
    if (m_panel)
        m_panel->addReceivedSamples(count);
}

void GaugeDriverCardController::handleNewMessage(Message *message)
{
    const int command = message->command();
    LiveDataView *live = nullptr;
    if (ConnectionWindow *window = m_connection->connectionWindow())
        live = window->liveData();
    // Passes an AV message to the live view: the address from parameter 1 and then count values
    // from parameter 2 on, each read by its own type. A count of 3 takes parameters 2, 3 and 4.
    // The count given must match the message, as the types are looked up by position.
    auto withLive = [&](int count) {
        if (!replyFits(message) || !live)
            return;
        QList<QVariant> values;
        for (int i = 2; i < 2 + count; ++i) {
            switch (message->parameterType(i)) {
            case Message::TypeFloat:
                values.append(double(message->parameterAsFloat(i)));
                break;
            case Message::TypeString:
                values.append(latin1(message, i));
                break;
            default:
                values.append(message->parameterAsInt32(i));
            }
        }
        live->addAvReport(command, m_slot, message->parameterAsInt16(1), values);
    };

    switch (command) {
    case MESSAGE_GAUGEDRIVER_LINE_DATA: {
        if (!replyFits(message))
            return;
        int count = 0;
        // Read here for the count in the log line; the shared handler fetches the samples again
        // and emits them.
        message->parameterAsInt32Array(1, &count);
        DeskLog::linef("MESSAGE_GAUGEDRIVER_LINE_DATA slot %d sampleCount %d messageLength %d",
                       message->parameterAsInt8(0), count, message->length());
        handleSharedGaugeMessage(message, true);
        return;
    }
    case MESSAGE_GAUGEDRIVER_LINE_DATA_LZF:
        handleSharedGaugeMessage(message, true);
        return;
    case MESSAGE_GAUGEDRIVER_WAVEFORM_STATE:
        // None of the message's parameters is read, so there is no replyFits test here.
        emit lineDataClear();
        return;
    case MESSAGE_GAUGEDRIVER_AVERAGE_DATA: {
        // The form with six parameters ends with the gauge address, sent in 8 bits here and not in
        // the 16 used by the other gauge messages. Without it the live view gets -1 as the
        // address.
        const bool withAddress = message->parameterCount() == 6;
        if (!replyFits(message))
            return;
        if (live)
            live->addGaugeCardData(message->parameterAsInt8(0),
                                   withAddress ? message->parameterAsInt8(5) : -1,
                                   message->parameterAsInt32(1), message->parameterAsInt32(2),
                                   message->parameterAsFloat(3), message->parameterAsFloat(4));
        return;
    }
    case MESSAGE_GAUGEDRIVER_IDLE_LEVELS:
        if (!replyFits(message))
            return;
        DeskLog::linef("IdleLevels %f V %f A", double(message->parameterAsFloat(1)),
                       double(message->parameterAsFloat(2)));
        emit lineIdleLevels(message->parameterAsFloat(1), message->parameterAsFloat(2));
        return;
    case MESSAGE_GET_GAUGE_ERROR_COUNTS: {
        if (!replyFits(message))
            return;
        int count = 0;
        const qint32 *pairs = message->parameterAsInt32Array(2, &count);
        DeskLog::linef("MESSAGE_GET_GAUGE_ERROR_COUNTS : length %d entryCount %d", message->length(), count);
        const int address = message->parameterAsInt16(1);
        // The array holds two integers for each entry, and the signal wants entries: 12 integers
        // are reported as 6.
        emit eventGaugeErrorCounts(address, const_cast<int *>(reinterpret_cast<const int *>(pairs)),
                                   count / 2);
        // Sent after the counts, so the row is redrawn with the new ones.
        emit eventUpdateRowForAddress(address);
        return;
    }
    case MESSAGE_GAUGE_FRAME:
        if (!replyFits(message))
            return;
        handleGaugeFrame(message);
        return;
    case MESSAGE_GAUGE_FRAME_DATA_ITEMS: {
        if (!replyFits(message))
            return;
        int length = 0;
        const char *data = message->parameterAsBLOB(2, &length);
        // QByteArray copies the bytes, so receivers may keep them after the message is gone. A
        // null block goes out as an empty array.
        emit gaugeFrameDataItems(message->parameterAsInt8(0), message->parameterAsInt16(1),
                                 data ? QByteArray(data, length) : QByteArray());
        return;
    }
    case MESSAGE_AV_COMMAND:
        withLive(3);
        return;
    case MESSAGE_AV_RESPONSE:
        withLive(5);
        return;
    case MESSAGE_AV_RESPONSE_CALC_ACK:
        withLive(5);
        return;
    case MESSAGE_AV_RESPONSE_CALC_VS:
        withLive(5);
        return;
    case MESSAGE_AV_RESPONSE_CALC_LS:
        withLive(4);
        return;
    case MESSAGE_AV_PROMPT_RECORD_STATUS:
        if (!replyFits(message))
            return;
        DeskLog::linef("MESSAGE_AV_PROMPT_RECORD_STATUS adr%d showPrompt:%d", message->parameterAsInt16(1),
                       message->parameterAsInt8(2));
        emit avPromptToRecord(message->parameterAsInt16(1), message->parameterAsInt8(2) != 0);
        return;
    case MESSAGE_A420IN_LINE_VALUES:
        if (!replyFits(message) || !m_panel)
            return;
        // The parameters lie in three groups of four: flags at 1 to 4, values shown with two
        // decimals at 5 to 8, and values shown with three at 9 to 12. Row 2, for example, takes
        // parameters 3, 7 and 11.
        for (int i = 0; i < 4; ++i)
            m_panel->setInputRow(
                i, message->parameterAsInt8(1 + i) ? QStringLiteral("Yes") : QStringLiteral("No"),
                QString::number(double(message->parameterAsFloat(5 + i)), 'f', 2),
                QString::number(double(message->parameterAsFloat(9 + i)), 'f', 3));
        return;
    case MESSAGE_GAUGE_SELECTED:
        if (replyFits(message))
            emit eventSelectGauge(message->parameterAsInt16(1));
        return;
    case MESSAGE_GAUGE_TIMEOUT:
        if (replyFits(message))
            emit eventGaugeTimeout(message->parameterAsInt16(1));
        return;
    case MESSAGE_CAPTURE_DEBUG_DATA: {
        if (!replyFits(message))
            return;
        // An empty name is the start report and moves Asked to Started; a name is accepted in
        // Started alone. A second start report is therefore dropped, while one start may be
        // followed by several files.
        const QString file = latin1(message, 1);
        // The start of an asked capture once, then its files; nothing else reaches the window.
        if (file.isEmpty() ? m_capture != Capture::Asked : m_capture != Capture::Started) {
            DeskLog::line(QStringLiteral("MESSAGE_CAPTURE_DEBUG_DATA : report nobody asked for; dropped"));
            return;
        }
        if (file.isEmpty())
            m_capture = Capture::Started;
        emit debugCaptureFileReady(message->parameterAsInt8(0), file);
        return;
    }
    case MESSAGE_GET_GAUGEDRIVER_STATUS:
        if (!replyFits(message) || !m_panel)
            return;
        // The dial changes stand between beginRemoteUpdate and endRemoteUpdate; keep the pair
        // around both calls and let nothing return in between.
        m_panel->beginRemoteUpdate();
        // The voltage dial counts tenths. Adding 0.5 before the cut to int rounds to the nearest
        // step: 12.37 gives 123.7, then 124.2, then 124, where a plain cut would give 123.
        m_panel->setVoltageDial(int(message->parameterAsFloat(1) * 10.0f + 0.5f));
        // The current dial counts thousandths, so a limit of 0.25 sets it to 250.
        m_panel->setCurrentLimitDial(int(message->parameterAsFloat(2) * 1000.0f + 0.5f));
        m_panel->endRemoteUpdate();
        voltageOffsetADC = message->parameterAsFloat(3);
        voltageFactorADC = message->parameterAsFloat(4);
        currentOffsetADC = message->parameterAsFloat(5);
        currentFactorADC = message->parameterAsFloat(6);
        m_panel->setGraphCalibration(voltageOffsetADC, voltageFactorADC, currentOffsetADC, currentFactorADC);
        return;
    case MESSAGE_GET_GAUGEDRIVER_CALIBRATION: {
        if (!replyFits(message) || !m_panel)
            return;
        int length = 0;
        // A block shorter than FlashConfigLength is ignored, so the page is not given part of a
        // calibration.
        const char *block = message->parameterAsBLOB(1, &length);
        // The unit sends its whole block (177 bytes); the desktop reads the first 174.
        if (length >= FlashConfigLength)
            m_panel->setGraphFlashData(QByteArray(block, FlashConfigLength));
        return;
    }
    case MESSAGE_GET_GAUGE_EXTENDED_INFO: {
        if (!replyFits(message))
            return;
        const int address = message->parameterAsInt16(1);
        // A reply for a gauge that has left the list is dropped: there is no record to keep the
        // text in, and no signal goes out.
        if (GaugeController *gauge = gaugeForAddress(address)) {
            gauge->setExtendedInfo(latin1(message, 2));
            emit gaugeExtendedInfo(this, address);
        }
        return;
    }
    case MESSAGE_GET_GAUGE_EXTENDED_STATE: {
        if (!replyFits(message))
            return;
        const int address = message->parameterAsInt16(1);
        if (gaugeForAddress(address))
            emit gaugeExtendedState(this, address, latin1(message, 2));
        return;
    }
    case MESSAGE_DO_CUSTOM_COMMAND: {
        if (!replyFits(message))
            return;
        const int address = message->parameterAsInt16(1);
        if (gaugeForAddress(address))
            emit gaugeCustomCommand(this, address, message->parameterAsInt8(2) != 0);
        return;
    }
    case MESSAGE_GET_GAUGE_FILE_LENGTH:
        if (replyFits(message))
            emit gaugeFileInfo(message->parameterAsInt8(0), message->parameterAsInt16(1),
                               message->parameterAsInt8(2), message->parameterAsInt32(3));
        return;
    case MESSAGE_GET_GAUGE_FILE_DATA:
    case MESSAGE_GET_GAUGE_FILE_HASH: {
        // Both replies have the same parameter layout, so they are read together and differ just
        // in the signal they end in.
        const bool data = command == MESSAGE_GET_GAUGE_FILE_DATA;
        if (!replyFits(message))
            return;
        int length = 0;
        const char *bytes = message->parameterAsBLOB(5, &length);
        Q_UNUSED(length);
        if (data)
            emit gaugeFileData(message->parameterAsInt8(0), message->parameterAsInt16(1),
                               message->parameterAsInt8(2), message->parameterAsInt32(3), bytes,
                               message->parameterAsInt32(4));
        else
            emit gaugeFileHash(message->parameterAsInt8(0), message->parameterAsInt16(1),
                               message->parameterAsInt8(2), message->parameterAsInt32(3), bytes,
                               message->parameterAsInt32(4));
        return;
    }
    case MESSAGE_GET_DIAGNOSTIC_FILE_LENGTH:
        if (replyFits(message))
            emit gaugeDiagnosticInfo(message->parameterAsInt8(0), message->parameterAsInt16(1),
                                     message->parameterAsInt16(2), message->parameterAsInt32(3),
                                     message->parameterAsInt32(4));
        return;
    case MESSAGE_GET_DIAGNOSTIC_FILE_DATA:
    case MESSAGE_GET_DIAGNOSTIC_FILE_HASH: {
        const bool data = command == MESSAGE_GET_DIAGNOSTIC_FILE_DATA;
        if (!replyFits(message))
            return;
        int length = 0;
        const char *bytes = message->parameterAsBLOB(5, &length);
        // A block's count and a digest must lie within the bytes the reply carries.
        const int count = message->parameterAsInt32(4);
        // Receivers of file data get a bare pointer and this count, so a count beyond the block
        // would send them past its end: with 512 bytes, 512 passes and 513 is dropped. A digest
        // must be exactly 16 bytes, and the count plays no part in that test.
        if (data ? (count < 0 || count > length) : length != 16) {
            DeskLog::linef("%s : BLOB of %d bytes for %d: dropped",
                           data ? "MESSAGE_GET_DIAGNOSTIC_FILE_DATA" : "MESSAGE_GET_DIAGNOSTIC_FILE_HASH",
                           length, count);
            return;
        }
        if (data)
            emit gaugeDiagnosticData(message->parameterAsInt8(0), message->parameterAsInt16(1),
                                     message->parameterAsInt16(2), message->parameterAsInt32(3), bytes,
                                     count);
        else
            emit gaugeDiagnosticHash(message->parameterAsInt8(0), message->parameterAsInt16(1),
                                     message->parameterAsInt16(2), message->parameterAsInt32(3), bytes,
                                     message->parameterAsInt32(4));
        return;
    }
    case MESSAGE_CARD_READ_FLASH:
        if (replyFits(message))
            handleFlashRead(message);
        return;
    case MESSAGE_CARD_WRITE_FLASH:
        if (replyFits(message))
            emit cardWriteFlash(message->parameterAsInt8(0), message->parameterAsInt32(1),
                                message->parameterAsInt16(2), message->parameterAsInt8(3));
        return;
    case MESSAGE_CARD_ERASE_FLASH_PAGE:
        if (replyFits(message))
            emit cardErasePage(message->parameterAsInt8(0), message->parameterAsInt32(1),
                               message->parameterAsInt8(2));
        return;
    case MESSAGE_AV_DEBUG_GET_STATE:
        if (replyFits(message))
            emit avTestState(message->parameterAsInt32(1), latin1(message, 2));
        return;
    case MESSAGE_AV_DEBUG_RECV:
        if (replyFits(message))
            emit avTestRecv(message->parameterAsInt32(1), message->parameterAsInt32(2), latin1(message, 3));
        return;
    case MESSAGE_AV_MESSAGE:
        if (replyFits(message))
            emit avMessage(message->parameterAsInt8(0), message->parameterAsInt16(1), latin1(message, 2));
        return;
    default:
        handleSharedGaugeMessage(message, true);
        return;
    }
}

// Takes one reading to the places that show it: the console line, or else the live view and the
// page, and in both cases the gauge's record and the gaugeData signal. Parameters 0 to 4 are slot,
// address, time, pressure and temperature. Parameters 5 to 9 and 10 to 14 are two groups with the
// same layout, and the status used for the reading is the last of the first group.
void GaugeDriverCardController::handleGaugeFrame(Message *message)
{
    const int slot = message->parameterAsInt8(0);
    const int address = message->parameterAsInt16(1);
    const int time = message->parameterAsInt32(2);
    const float pressure = message->parameterAsFloat(3);
    const float temperature = message->parameterAsFloat(4);
    const int status = message->parameterAsInt8(9);

    if (m_connection->consoleForms) {
        // Console form: frames count only while live values are collected; one line each.
        if (!m_connection->liveValuesMode)
            return;
        // The console form takes the first record with the address, and a frame for an unlisted
        // gauge is ignored.
        GaugeController *gauge = gaugeForAddress(address);
        if (!gauge)
            return;
        DeskLog::linef("%s \"%s\" p:%f t:%f",
                       QDateTime::fromSecsSinceEpoch(time)
                           .toLocalTime()
                           .toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"))
                           .toLatin1()
                           .constData(),
                       gauge->name().toUtf8().constData(), double(pressure), double(temperature));
        gauge->setLastReading(time, pressure, temperature, status);
        emit gaugeData(this, address, time, pressure, temperature, status);
        return;
    }

    // gaugeForAddress would return the first match. The two results differ when the unit's list
    // names an address more than once.
    GaugeController *gauge = nullptr;
    for (GaugeController *candidate : gauges)
        if (candidate->address() == address)
            gauge = candidate; // the last match wins
    if (!gauge)
        return;
    if (ConnectionWindow *window = m_connection->connectionWindow()) {
        if (LiveDataView *live = window->liveData()) {
            // An auto-voltage gauge sends the live view its temperature and parameter 12 in place
            // of pressure and status. The cast brings the signed 16-bit parameter back to 0 to
            // 65535, so -1 is passed on as 65535.
            if (gauge->isAutoVoltage())
                live->addGaugeCalcAVTemp(slot, address, time, temperature,
                                         quint16(message->parameterAsInt16(12)));
            else
                live->addGaugeCalc(slot, address, time, pressure, temperature, status);
        }
    }
    if (m_panel) {
        // Each arg call fills the lowest numbered place left, so the calls must keep this order:
        // places 2 to 6 take parameters 10 to 14, and places 7 to 11 take 5 to 9. The status bytes
        // go through quint8 so that a negative one prints as two hex digits; -128 prints as 80.
        const QString text = QStringLiteral("%1\nFCODE %2 FCNT %3 RCNT %4 CRC %5 STATUS 0x%6\nFCODE %7 FCNT "
                                            "%8 RCNT %9 CRC %10 STATUS 0x%11")
                                 .arg(QDateTime::fromSecsSinceEpoch(time).toLocalTime().toString(
                                     QStringLiteral("MM/dd/yyyy hh:mm:ss")))
                                 .arg(message->parameterAsInt8(10))
                                 .arg(message->parameterAsInt32(11))
                                 .arg(message->parameterAsInt16(12))
                                 .arg(message->parameterAsInt8(13))
                                 .arg(QString::number(quint8(message->parameterAsInt8(14)), 16))
                                 .arg(message->parameterAsInt8(5))
                                 .arg(message->parameterAsInt32(6))
                                 .arg(message->parameterAsInt16(7))
                                 .arg(message->parameterAsInt8(8))
                                 .arg(QString::number(quint8(message->parameterAsInt8(9)), 16));
        emit eventPressure(address, pressure);
        emit eventTemperature(address, temperature, status == 100);
        emit eventDecodeText(address, text);
        emit eventHandleGaugeData(address, quint32(time), pressure, temperature);
    }
    // The record is updated before gaugeData goes out, so its receivers get this frame from
    // lastReading. Receivers of the page signals above still find the reading before it there.
    gauge->setLastReading(time, pressure, temperature, status);
    emit gaugeData(this, address, time, pressure, temperature, status);
}

void GaugeDriverCardController::handleFlashRead(Message *message)
{
    const int slot = message->parameterAsInt8(0);
    const int address = message->parameterAsInt32(1);
    const int count = message->parameterAsInt16(2);
    int length = 0;
    const char *block = message->parameterAsBLOB(3, &length);
    // A block whose length differs from the count it states is dropped without a signal, so
    // receivers of cardReadFlash do not take a partial block for a whole one.
    if (length != count)
        return;
    // This branch only writes the calibration block to the log. The test on count also guarantees
    // that the fixed positions read below, up to byte 80, lie inside the block.
    if (address == FlashConfigAddress && count == FlashConfigLength) {
        // Puts four bytes together with the lowest first, whatever the byte order of the host: 78
        // 56 34 12 gives 0x12345678. Without the quint8 cast a negative char would spread its sign
        // over the higher bytes.
        auto u32 = [block](int at) {
            quint32 v = 0;
            for (int i = 3; i >= 0; --i)
                v = v << 8 | quint8(block[at + i]);
            return v;
        };
        // The same for eight bytes. memcpy then moves the bits into the double, which a pointer
        // cast could not do within the language's aliasing rules.
        auto f64 = [block](int at) {
            quint64 bits = 0;
            for (int i = 7; i >= 0; --i)
                bits = bits << 8 | quint8(block[at + i]);
            double value;
            std::memcpy(&value, &bits, sizeof value);
            return value;
        };
        DeskLog::linef("SLOT %d FLASH CONFIG : BEGIN", slot);
        const quint32 magic = u32(0);
        DeskLog::linef(" MAGIC 0x%08X", magic);
        // The fields are printed only behind a matching magic; without it the bytes are not taken
        // for calibration numbers.
        if (magic == FlashMagic) {
            DeskLog::linef(" SV %d SS %d", qint32(u32(4)), qint32(u32(8)));
            DeskLog::linef(" GIC ID %d", qint32(u32(12)));
            // The names stand in the order of the values in the block, so their order must not
            // change.
            static const char *const names[] = {
                "voltageOffsetDAC", "voltageFactorDAC", "currentLimitOffsetDAC", "currentLimitFactorDAC",
                "voltageOffsetADC", "voltageFactorADC", "currentOffsetADC",      "currentFactorADC"};
            // Four 32-bit words come first, so the doubles begin at byte 16. The eighth starts at
            // 16 + 8 * 7 = 72 and ends at 79, which leaves byte 80 for the crc.
            for (int i = 0; i < 8; ++i)
                DeskLog::linef(" %s %f", names[i], f64(16 + 8 * i));
            DeskLog::linef(" crc 0x%02X", quint8(block[80]));
        } else {
            DeskLog::line(QStringLiteral("  Bad MAGIC, card not calibrated."));
        }
        DeskLog::linef("SLOT %d FLASH CONFIG : DONE", slot);
    }
    // Each block of the stated length is passed on, the calibration block included, as a copy that
    // receivers may keep.
    emit cardReadFlash(slot, address, QByteArray(block, length));
}

// ---- GaugeSimCardController ----

GaugeSimCardController::GaugeSimCardController(SCADAConnection *connection, int slot, QObject *parent)
    : GenericGaugeCardController(connection, slot, parent)
{
}

GaugeSimCardController::~GaugeSimCardController()
{
    // The panel belongs to the widget it was made under.
    clearGauges();
}

int GaugeSimCardController::cardType()
{
    // Fixed here, while the driver card is given its type when it is made, because that class
    // serves more than one card type.
    return int(CardType::GaugeSimulator);
}

CardPanel *GaugeSimCardController::createPanel(QObject *parent)
{
    panel = CardController::createPanel(parent);
    return panel;
}

void GaugeSimCardController::addGauge(int address)
{
    if (!roomForGauge())
        return;
    // As on the driver card, the record is listed before the requests and the signal, so that
    // replies find it. Error counts are not asked for here.
    gauges.append(new GaugeController(this, address, this));
    requestGaugeInfo(address);
    requestGaugeFrame(address);
    emit eventAddGauge(address);
}

void GaugeSimCardController::removeGauge(GaugeController *gauge)
{
    emit eventRemoveGauge(gauge->address());
    removeFirstWithAddress(gauge->address());
}

bool GaugeSimCardController::sendCoefficients(QString file)
{
    // True selects address -1 whatever address the file names, and has the gauge renamed after the
    // file and its settings sent.
    return uploadCoefficients(file, true);
}

void GaugeSimCardController::sendWaveformSettings()
{
    sendWaveformRequests(m_connection, m_slot, waveformEnabled, waveformView);
}

void GaugeSimCardController::setWaveformEnabled(bool on)
{
    // As on the driver card, setting the present state again sends nothing to the unit.
    if (on == waveformEnabled)
        return;
    waveformEnabled = on;
    sendWaveformSettings();
}

void GaugeSimCardController::handleNewMessage(Message *message)
{
    // False leaves cardInfoComplete alone, so this card does not wait for its gauges' information.
    // The result is not used: a command the shared handler does not know is ignored.
    handleSharedGaugeMessage(message, false);
}
