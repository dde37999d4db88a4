// Handlers of the gauge configuration commands: the line's gauge list, a gauge's settings,
// extended information and state, its place on the line, its deletion, custom commands,
// error counters and last frame.
#include "Connection.h"
#include "ConnectionManager.h"
#include "LinkCommands.h"
#include "LinkHandlers.h"
#include "LinkText.h"

#include "System.h"
#include "cards/ExpansionCard.h"
#include "cards/CardTypes.h"
#include "gauges/Gauge.h"
#include "gauges/GaugeManager.h"
#include "gauges/HXRGauge.h"

#include "LinkConstants.h"
#include "Message.h"
#include "UnitPaths.h"

#include <QDir>
#include <QFile>

#include <climits>
#include <cstdio>
#include <cstring>

using namespace LinkCommands;

namespace {

constexpr int ErrorCountPairsMax = 256;

GaugeManager *lineOf(int slot)
{
    ExpansionCard *card = g_pSystem->cardInSlot(slot);
    return card ? card->gaugeManager() : nullptr;
}

// The line of a request of the format; null after the empty reply.
GaugeManager *checkedLine(const LinkRequest &request, const char *format)
{
    GaugeManager *line = hasFormat(request.message, format) ? lineOf(request.message.parameterAsInt8(0)) : nullptr;
    if (!line)
        request.replyEmpty();
    return line;
}

// The gauge (slot, address first) of a request of the format; null after the empty reply.
Gauge *checkedGauge(const LinkRequest &request, const char *format)
{
    GaugeManager *line = checkedLine(request, format);
    if (!line)
        return nullptr;
    Gauge *gauge = line->gaugeAtAddress(quint16(request.message.parameterAsInt16(1)));
    if (!gauge)
        request.replyEmpty();
    return gauge;
}

QString text(const Message &message, int index)
{
    return QString::fromLatin1(message.parameterAsString(index));
}

void replyResult(const LinkRequest &request, const Gauge *gauge, bool result)
{
    request.reply("csc", gauge->slot(), qint16(gauge->address()), result ? 1 : 0);
}

void handleGaugeList(const LinkRequest &request)
{
    GaugeManager *line = checkedLine(request, "c");
    if (line && request.connection)
        line->sendGaugeListForCard(request.connection->connectionID());
}

void handleDeleteGauge(const LinkRequest &request)
{
    const Message &m = request.message;
    auto refuse = [&](const char *why) {
        request.manager.debug("MESSAGE_DELETE GAUGE : %s", why);
        request.replyEmpty();
    };
    if (!hasFormat(m, "csS"))
        return refuse("bad syntax");
    if (std::strcmp(m.parameterAsString(2), LinkConstants::DeleteGaugeConfirmation) != 0)
        return refuse("not valid");
    const int slot = m.parameterAsInt8(0);
    const int address = quint16(m.parameterAsInt16(1));
    ExpansionCard *card = g_pSystem->cardInSlot(slot);
    if (!card || !card->gaugeManager()
        || !(CardType::isGaugeDriver(card->type()) || card->type() == CardType::GaugeSimulator))
        return refuse("no card");
    GaugeManager *line = card->gaugeManager();
    Gauge *gauge = line->gaugeAtAddress(address);
    if (!gauge)
        return refuse("no gauge");
    const QString folder = UnitPaths::machinePath(gauge->configFileDirectory());
    line->removeGauge(gauge);
    // The settings folder's files by name; hidden files and sub-folders stay.
    QDir directory(folder);
    for (const QString &name : directory.entryList(QDir::Files))
        directory.remove(name);
    if (!g_pSystem->save(QString())) {
        request.manager.debug("MESSAGE_DELETE_GAUGE failed to update system file");
        request.replyEmpty();
        return;
    }
    QDir().rmdir(folder);
    request.reply("cs", slot, qint16(address));
}

void handleGaugeInfo(const LinkRequest &request)
{
    Gauge *gauge = checkedGauge(request, "cs");
    if (!gauge)
        return;
    Message info, extended;
    if (!gauge->buildGaugeInfo(info, extended)) {
        request.replyFailed("cscSSSiiiiiciS", true);
        return;
    }
    request.sendBuilt(info, "cscSSSiiiiiciS", true);
    request.sendBuilt(extended, "csS", false);
}

void handleSetGaugeInfo(const LinkRequest &request)
{
    Gauge *gauge = checkedGauge(request, "cscSSiiiiiciS");
    if (!gauge)
        return;
    const Message &m = request.message;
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
    const bool saved = gauge->save(QString());
    lineOf(gauge->slot())->renumberGauges();
    replyResult(request, gauge, saved);
}

void handleSetGaugeEnabled(const LinkRequest &request)
{
    Gauge *gauge = checkedGauge(request, "csc");
    if (!gauge)
        return;
    gauge->setEnabled(request.message.parameterAsInt8(2) != 0);
    replyResult(request, gauge, gauge->save(QString()));
}

void handleReorderGauge(const LinkRequest &request)
{
    const Message &m = request.message;
    if (!hasFormat(m, "csi")) {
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
    if (present != target) {
        // Provisional places around the target; the renumbering closes the gaps.
        const qint64 n = target;
        for (Gauge *gauge : line->gauges()) {
            const qint64 index = gauge->gaugeIndex();
            qint64 provisional = index;
            if (gauge == moved)
                provisional = n + 1;
            else if (present < n)
                provisional = index == n ? n : (index > n ? index + 2 : index);
            else
                provisional = index >= n ? index + 2 : index;
            gauge->setGaugeIndex(int(qBound(qint64(INT_MIN), provisional, qint64(INT_MAX))));
        }
        line->renumberGauges();
    }
    request.reply("csc", int(m.parameterAsInt8(0)), qint16(address), 1);
}

void handleUnused(const LinkRequest &) {}

void handleExtendedInfo(const LinkRequest &request)
{
    if (Gauge *gauge = checkedGauge(request, "cs"))
        request.reply("csS", gauge->slot(), qint16(gauge->address()), gauge->extendedInfo().toLatin1());
}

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
    if (qobject_cast<HXRGauge *>(gauge))
        request.manager.debug("initiateCustomCommand(%s)", request.message.parameterAsString(2));
    replyResult(request, gauge, gauge->initiateCustomCommand(text));
}

bool broadcastErrorCounts(const LinkRequest &request, const Gauge *gauge)
{
    qint32 pairs[2 * ErrorCountPairsMax];
    const int count = gauge->buildErrorCounts(pairs, ErrorCountPairsMax);
    Message counts;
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
    for (const Gauge *gauge : line->gauges())
        broadcastErrorCounts(request, gauge);
}

void handleResendFrame(const LinkRequest &request)
{
    Gauge *gauge = checkedGauge(request, "cs");
    if (!gauge)
        return;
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
