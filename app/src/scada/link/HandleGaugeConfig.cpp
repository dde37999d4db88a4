// Handlers of the gauge configuration commands: the line's gauge list, a gauge's settings,
// extended information and state, its place on the line, its deletion, custom commands,
// error counters and last frame.
#include "Connection.h"
#include "ConnectionManager.h"
#include "LinkCommandTable.h"
#include "LinkHandlers.h"
#include "LinkText.h"

#include "CardTypeTable.h"
#include "System.h"
#include "cards/ExpansionCard.h"
#include "gauges/Gauge.h"
#include "gauges/GaugeManager.h"
#include "gauges/hxr/HXRGauge.h"

#include "LinkConstants.h"
#include "Message.h"
#include "UnitPaths.h"

#include <QDir>
#include <QFile>
#include <QHash>

#include <climits>
#include <cstdio>
#include <cstring>

namespace
{

// The limit counts pairs, not integers: broadcastErrorCounts sizes its stack buffer at twice this,
// 512 values of four bytes.
constexpr int ErrorCountPairsMax = 256;

// Null both for a slot without a card and for a card without a gauge manager, so callers need a
// single test.
GaugeManager *lineOf(int slot)
{
    ExpansionCard *card = g_pSystem->cardInSlot(slot);
    return card ? card->gaugeManager() : nullptr;
}

// The line of a request of the format; null after the empty reply.
GaugeManager *checkedLine(const LinkRequest &request, const char *format)
{
    // The format is tested before the slot is read, so parameter 0 is taken only from a message of
    // the expected layout. A wrong format and a missing line end in the same empty reply.
    GaugeManager *line =
        request.message.formatIs(format) ? lineOf(request.message.parameterAsInt8(0)) : nullptr;
    if (!line)
        request.replyEmpty();
    return line;
}

// The gauge (slot, address first) of a request of the format; null after the empty reply.
Gauge *checkedGauge(const LinkRequest &request, const char *format)
{
    // When checkedLine gives null it has already sent the empty reply. This method returns without
    // a second one, and its own callers must likewise just return on null.
    GaugeManager *line = checkedLine(request, format);
    if (!line)
        return nullptr;
    // The address travels in a signed 16-bit field and the cast brings back its upper half: 0xFFFE
    // arrives as -2 and is looked up as 65534.
    Gauge *gauge = line->gaugeAtAddress(quint16(request.message.parameterAsInt16(1)));
    if (!gauge)
        request.replyEmpty();
    return gauge;
}

// Latin-1 maps each byte to one character, so bytes above 0x7F come through one by one instead of
// being decoded as UTF-8 sequences.
QString text(const Message &message, int index)
{
    return QString::fromLatin1(message.parameterAsString(index));
}

// A gauge's desktop settings as they were before a change, put back when the change
// cannot be saved, so the line runs on what its settings file says.
class GaugeSettingsSnapshot
{
public:
    // Copies the values, so it has to be built before the first setter runs. The members match the
    // settings that handleSetGaugeInfo writes: a setting added there needs a member here and a
    // line in restore, or a failed save would leave the new value in memory.
    explicit GaugeSettingsSnapshot(const Gauge &gauge)
        : m_enabled(gauge.enabled()), m_name(gauge.name()), m_desc(gauge.desc()),
          m_secondsPerSample(gauge.secondsPerSample()), m_secondsPerLogWrite(gauge.secondsPerLogWrite()),
          m_retryCount(gauge.retryCountBeforePowerCycle()), m_powerCycles(gauge.powerCyclesUntilIgnored()),
          m_secondsIgnored(gauge.secondsIgnoredUntilRetry()),
          m_powerCycleRecovery(gauge.powerCycleRecovery()), m_index(gauge.gaugeIndex()),
          m_serialNumber(gauge.serialNumber())
    {
    }
    // Goes back through the same setters as the change did and calls no save itself.
    void restore(Gauge &gauge) const
    {
        gauge.setEnabled(m_enabled);
        gauge.setName(m_name);
        gauge.setDesc(m_desc);
        gauge.setSecondsPerSample(m_secondsPerSample);
        gauge.setSecondsPerLogWrite(m_secondsPerLogWrite);
        gauge.setRetryCountBeforePowerCycle(m_retryCount);
        gauge.setPowerCyclesUntilIgnored(m_powerCycles);
        gauge.setSecondsIgnoredUntilRetry(m_secondsIgnored);
        gauge.setPowerCycleRecovery(m_powerCycleRecovery);
        gauge.setGaugeIndex(m_index);
        gauge.setSerialNumber(m_serialNumber);
    }

private:
    bool m_enabled;
    QString m_name, m_desc;
    int m_secondsPerSample, m_secondsPerLogWrite, m_retryCount, m_powerCycles, m_secondsIgnored;
    bool m_powerCycleRecovery;
    int m_index;
    QString m_serialNumber;
};

// Saves the changed gauge; when that fails its settings go back to the snapshot.
bool saveOrRestore(const LinkRequest &request, Gauge &gauge, const GaugeSettingsSnapshot &before)
{
    // The gauge already carries its new values at this point, so callers take the snapshot, run
    // the setters and then come here. True leaves the new values in place, false the old ones, and
    // the callers pass that result on in their reply.
    if (gauge.save(QString()))
        return true;
    before.restore(gauge);
    request.manager.debug("0x%X: gauge %d's settings could not be saved, they are put back",
                          request.message.command(), gauge.address());
    return false;
}

// Common answer of the commands that act on one gauge: slot, address and 1 or 0. The address is
// narrowed to the signed 16-bit field, so 40000 travels as -25536 and a receiver gets it back by
// reading the field as unsigned.
void replyResult(const LinkRequest &request, const Gauge *gauge, bool result)
{
    request.reply("csc", gauge->slot(), qint16(gauge->address()), result ? 1 : 0);
}

// A line that is found gets no reply from here: its manager sends the list to the connection with
// the given ID. A request without a connection therefore produces nothing.
void handleGaugeList(const LinkRequest &request)
{
    GaugeManager *line = checkedLine(request, "c");
    if (line && request.connection)
        line->sendGaugeListForCard(request.connection->connectionID());
}

// Works in two halves. Everything up to the save can still refuse and leaves the gauge alone;
// after it the gauge leaves the line, its files are removed and the reply is sent.
void handleDeleteGauge(const LinkRequest &request)
{
    const Message &m = request.message;
    // The lambda returns void, so "return refuse(...)" logs the reason, sends the empty reply and
    // leaves the handler in one statement.
    auto refuse = [&](const char *why) {
        request.manager.debug("MESSAGE_DELETE GAUGE : %s", why);
        request.replyEmpty();
    };
    if (!m.formatIs("csS"))
        return refuse("bad syntax");
    // The third parameter must equal the confirmation text exactly, letter case included, before
    // the slot and address are even read.
    if (std::strcmp(m.parameterAsString(2), LinkConstants::DeleteGaugeConfirmation) != 0)
        return refuse("not valid");
    const int slot = m.parameterAsInt8(0);
    const int address = quint16(m.parameterAsInt16(1));
    ExpansionCard *card = g_pSystem->cardInSlot(slot);
    // Stricter than checkedGauge: the card must also be of a type that carries line data, which is
    // why the lookup is spelled out here.
    if (!card || !card->gaugeManager() || !CardType::carriesLineData(card->type()))
        return refuse("no card");
    GaugeManager *line = card->gaugeManager();
    Gauge *gauge = line->gaugeAtAddress(address);
    if (!gauge)
        return refuse("no gauge");
    // The path is asked for while the gauge is still on its line. After removeGauge the pointer is
    // not used again; the cleanup and the reply work from this copy and from slot and address.
    const QString folder = UnitPaths::machinePath(gauge->configFileDirectory());
    // The configuration must save before anything goes: a unit that cannot write it keeps
    // the gauge on its line and every file of its folder.
    if (!g_pSystem->save(QString())) {
        request.manager.debug("MESSAGE_DELETE_GAUGE failed to update system file");
        request.replyEmpty();
        return;
    }
    line->removeGauge(gauge);
    // The settings folder's files by name; hidden files and sub-folders stay.
    QDir directory(folder);
    // entryList returns a finished list of names, so removing files inside the loop does not
    // disturb the iteration.
    for (const QString &name : directory.entryList(QDir::Files))
        directory.remove(name);
    // rmdir removes an empty directory only, so a folder that still holds something stays where it
    // is. The reply does not depend on the outcome.
    QDir().rmdir(folder);
    request.reply("cs", slot, qint16(address));
}

void handleGaugeInfo(const LinkRequest &request)
{
    Gauge *gauge = checkedGauge(request, "cs");
    if (!gauge)
        return;
    Message info, extended;
    // One call fills both messages. If it fails neither is sent, and the failure reply uses the
    // format of the first; otherwise the settings go out first and the extended information
    // follows.
    if (!gauge->buildGaugeInfo(info, extended)) {
        request.replyFailed("cscSSSiiiiiciS", true);
        return;
    }
    request.sendBuilt(info, "cscSSSiiiiiciS", true);
    request.sendBuilt(extended, "csS", false);
}

void handleSetGaugeInfo(const LinkRequest &request)
{
    // The format fixes the indexes used below: 0 slot, 1 address, 2 enabled, 3 and 4 the texts, 5
    // to 9 the five integers, 10 power cycle recovery, 11 the place, 12 the serial number. A
    // change to the format shifts them.
    Gauge *gauge = checkedGauge(request, "cscSSiiiiiciS");
    if (!gauge)
        return;
    const Message &m = request.message;
    const GaugeSettingsSnapshot before(*gauge);
    // Flags arrive as a byte, and any value other than zero counts as true.
    gauge->setEnabled(m.parameterAsInt8(2) != 0);
    gauge->setName(text(m, 3));
    gauge->setDesc(text(m, 4));
    gauge->setSecondsPerSample(m.parameterAsInt32(5));
    gauge->setSecondsPerLogWrite(m.parameterAsInt32(6));
    gauge->setRetryCountBeforePowerCycle(m.parameterAsInt32(7));
    gauge->setPowerCyclesUntilIgnored(m.parameterAsInt32(8));
    gauge->setSecondsIgnoredUntilRetry(m.parameterAsInt32(9));
    gauge->setPowerCycleRecovery(m.parameterAsInt8(10) != 0);
    gauge->setGaugeIndex(m.parameterAsInt32(11));
    gauge->setSerialNumber(text(m, 12));
    const bool saved = saveOrRestore(request, *gauge, before);
    // Runs after a failed save too, since the gauge's place was changed and then put back. The
    // reply reports the gauge's own save only, not the result of this renumbering.
    lineOf(gauge->slot())->renumberGauges();
    replyResult(request, gauge, saved);
}

void handleSetGaugeEnabled(const LinkRequest &request)
{
    Gauge *gauge = checkedGauge(request, "csc");
    if (!gauge)
        return;
    // The snapshot covers all the settings though only one changes here. The gauge's place is
    // untouched, so the line needs no renumbering.
    const GaugeSettingsSnapshot before(*gauge);
    gauge->setEnabled(request.message.parameterAsInt8(2) != 0);
    replyResult(request, gauge, saveOrRestore(request, *gauge, before));
}

// Moves one gauge to a target place by giving the whole line provisional indexes, then letting
// renumberGauges turn them into final ones. If that cannot be saved, the old indexes are put back
// in memory and in the files.
void handleReorderGauge(const LinkRequest &request)
{
    const Message &m = request.message;
    if (!m.formatIs("csi")) {
        request.replyEmpty();
        return;
    }
    const int address = quint16(m.parameterAsInt16(1));
    const int target = m.parameterAsInt32(2);
    std::fprintf(stderr, "MESSAGE_REORDER_GAUGE adr %d -> %d\n", address, target);
    GaugeManager *line = lineOf(m.parameterAsInt8(0));
    if (!line) {
        request.replyEmpty();
        return;
    }
    Gauge *moved = line->gaugeAtAddress(address);
    if (!moved) {
        request.manager.debug("MESSAGE_REORDER_GAUGE : no gauge");
        request.replyEmpty();
        return;
    }
    const int present = moved->gaugeIndex();
    bool saved = true;
    // A move to the place the gauge already holds writes nothing and is answered with 1.
    if (present != target) {
        // Remembers every gauge's index, not just the moved one's, because the loop below may
        // shift any of them.
        QHash<Gauge *, int> places;
        for (Gauge *gauge : line->gauges())
            places.insert(gauge, gauge->gaugeIndex());
        // Provisional places around the target; the renumbering closes the gaps.
        const qint64 n = target;
        // The moved gauge takes n + 1, and the others make room for it. With A0 B1 C2 D3, moving A
        // to 2 gives B1 C2 A3 D5, so A ends third; moving D to 1 gives A0 D2 B3 C4, so D ends
        // second. Moving up, the gauge at n stays in front of the moved one; moving down, it goes
        // behind, hence the two cases.
        for (Gauge *gauge : line->gauges()) {
            const qint64 index = gauge->gaugeIndex();
            qint64 provisional = index;
            if (gauge == moved)
                provisional = n + 1;
            else if (present < n)
                provisional = index == n ? n : (index > n ? index + 2 : index);
            else
                provisional = index >= n ? index + 2 : index;
            // The target comes from the client without a range check, so the sums are done in 64
            // bits. A target of 2147483647 makes n + 1 too large for an int; it is held at
            // 2147483647 instead of wrapping to a negative index that would sort first.
            gauge->setGaugeIndex(int(qBound(qint64(INT_MIN), provisional, qint64(INT_MAX))));
        }
        saved = line->renumberGauges();
        if (!saved) {
            // The line keeps the order its settings files hold.
            request.manager.debug(
                "MESSAGE_REORDER_GAUGE : the new order could not be saved, the old one is put back");
            // The hash has no fixed order, which does not matter here: each gauge gets its own
            // remembered index.
            for (auto place = places.cbegin(); place != places.cend(); ++place)
                place.key()->setGaugeIndex(place.value());
            // The result is not taken over: saved stays false, so the client hears 0 even when the
            // old order is restored completely.
            line->renumberGauges();
            // Files that took a new place get the old one back; those that failed kept it.
            for (Gauge *gauge : line->gauges()) {
                // Gauges without a settings file are skipped, so the way back does not create
                // files that were not there.
                if (QFile::exists(UnitPaths::machinePath(gauge->configFile())))
                    gauge->save(QString());
            }
        }
    }
    request.reply("csc", int(m.parameterAsInt8(0)), qint16(address), saved ? 1 : 0);
}

// Accepts the command and does nothing; not even the empty reply is sent.
void handleUnused(const LinkRequest &) {}

// The text goes out as Latin-1, the encoding in which this file also reads strings; a character
// outside it does not survive.
void handleExtendedInfo(const LinkRequest &request)
{
    if (Gauge *gauge = checkedGauge(request, "cs"))
        request.reply("csS", gauge->slot(), qint16(gauge->address()), gauge->extendedInfo().toLatin1());
}

// The format demands the string, but its content is not used. The gauge is saved and the line
// renumbered as after a settings change, with no snapshot because no setting was altered.
void handleSetExtendedInfo(const LinkRequest &request)
{
    Gauge *gauge = checkedGauge(request, "csS");
    if (!gauge)
        return;
    // No gauge family keeps extended information of the desktop's.
    const bool saved = gauge->save(QString());
    lineOf(gauge->slot())->renumberGauges();
    replyResult(request, gauge, saved);
}

// For a gauge that exists the state is an empty string; the empty reply is left for a bad request
// or an unknown gauge.
void handleExtendedState(const LinkRequest &request)
{
    if (Gauge *gauge = checkedGauge(request, "cs"))
        request.reply("csS", gauge->slot(), qint16(gauge->address()), "");
}

void handleCustomCommand(const LinkRequest &request)
{
    Gauge *gauge = checkedGauge(request, "csS");
    if (!gauge)
        return;
    // The gauge's family decides: Zenith gauges queue the command for their sequence.
    const QString text = QString::fromLatin1(request.message.parameterAsString(2));
    // The cast serves only as a type test for the debug line; the command goes to the gauge
    // whatever its family.
    if (qobject_cast<HXRGauge *>(gauge))
        request.manager.debug("initiateCustomCommand(%s)", request.message.parameterAsString(2));
    // The result is what the gauge returns at once, so for a gauge that queues the command a 1
    // does not mean it has run.
    replyResult(request, gauge, gauge->initiateCustomCommand(text));
}

// The answer is broadcast through the connection manager instead of being sent as a reply to the
// requester. Both callers ignore the returned bool.
bool broadcastErrorCounts(const LinkRequest &request, const Gauge *gauge)
{
    qint32 pairs[2 * ErrorCountPairsMax];
    const int count = gauge->buildErrorCounts(pairs, ErrorCountPairsMax);
    Message counts;
    // buildErrorCounts returns a number of pairs while the array is measured in integers, hence
    // the doubling: 3 pairs make 6 values.
    if (!counts.construct(MESSAGE_GET_GAUGE_ERROR_COUNTS, "csA", gauge->slot(), qint16(gauge->address()),
                          Message::Int32Array{pairs, 2 * count}))
        return false;
    request.manager.broadcastMessage(counts);
    return true;
}

void handleErrorCounts(const LinkRequest &request)
{
    if (Gauge *gauge = checkedGauge(request, "cs"))
        broadcastErrorCounts(request, gauge);
}

void handleClearErrorCounts(const LinkRequest &request)
{
    GaugeManager *line = checkedLine(request, "c");
    if (!line)
        return;
    // Each family empties its counts; those that keep day files also mark them.
    for (Gauge *gauge : line->gauges())
        gauge->resetErrorCounters();
    // A second pass, so the first counts go out only after the whole line has been reset. These
    // broadcasts, one per gauge, are the only answer to the command.
    for (const Gauge *gauge : line->gauges())
        broadcastErrorCounts(request, gauge);
}

void handleResendFrame(const LinkRequest &request)
{
    Gauge *gauge = checkedGauge(request, "cs");
    if (!gauge)
        return;
    // An HXR gauge's frame is built and broadcast here, while other families send theirs through
    // sendLastFrame. When neither works only a debug line is written; the requester gets no reply.
    auto *hxr = qobject_cast<HXRGauge *>(gauge);
    Message frame;
    // A gauge that has not read yet has no frame to send (a frame of time 0 would pass for a reading).
    if (hxr && hxr->lastFrame().time != 0 && hxr->constructGaugeFrameMessage(hxr->lastFrame(), frame))
        request.manager.broadcastMessage(frame);
    else if (!hxr && gauge->sendLastFrame())
        return;
    else
        request.manager.debug("MESSAGE_RESEND_GAUGE_FRAME: no last frame of gauge %d", gauge->address());
}

} // namespace

// Pairs each command with its handler and its access rule. The handlers check no rights
// themselves, so the rule given here matters: queries take loginOnly, while commands that change a
// gauge or act on it take controlAccess with the text for an unauthorized attempt.
void registerGaugeConfigHandlers(LinkHandlerTable &table)
{
    table.add(MESSAGE_GET_GAUGE_LIST_FOR_CARD, handleGaugeList, loginOnly());
    table.add(MESSAGE_DELETE_GAUGE, handleDeleteGauge,
              controlAccess("Unauthorized attempt to delete a gauge!"));
    table.add(MESSAGE_GET_GAUGE_INFO, handleGaugeInfo, loginOnly());
    table.add(MESSAGE_SET_GAUGE_INFO, handleSetGaugeInfo,
              controlAccess("Unauthorized attempt to change a gauge's settings!"));
    table.add(MESSAGE_SET_GAUGE_ENABLED, handleSetGaugeEnabled,
              controlAccess("Unauthorized attempt to enable or disable a gauge!"));
    table.add(MESSAGE_REORDER_GAUGE, handleReorderGauge,
              controlAccess("Unauthorized attempt to reorder the gauges!"));
    table.add(MESSAGE_GAUGE_UNUSED_2120, handleUnused, loginOnly());
    table.add(MESSAGE_GET_GAUGE_EXTENDED_INFO, handleExtendedInfo, loginOnly());
    table.add(MESSAGE_SET_GAUGE_EXTENDED_INFO, handleSetExtendedInfo,
              controlAccess("Unauthorized attempt to change a gauge's settings!"));
    table.add(MESSAGE_GET_GAUGE_EXTENDED_STATE, handleExtendedState, loginOnly());
    table.add(MESSAGE_DO_CUSTOM_COMMAND, handleCustomCommand,
              controlAccess("Unauthorized attempt to send a gauge command!"));
    table.add(MESSAGE_GET_GAUGE_ERROR_COUNTS, handleErrorCounts, loginOnly());
    table.add(MESSAGE_CLEAR_GAUGE_ERROR_COUNTS, handleClearErrorCounts,
              controlAccess("Unauthorized attempt to clear the gauges' error counters!"));
    table.add(MESSAGE_RESEND_GAUGE_FRAME, handleResendFrame, loginOnly());
}
