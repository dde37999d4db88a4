// Debug line hook of the desktop core.
#include "DeskLog.h"

#include "UnitNames.h"

#include <QtCore/QElapsedTimer>

#include <cstdarg>

namespace
{
// A function-local static is built on first use, so a line logged while other statics are still
// being set up finds a valid, empty handler.
DeskLog::Handler &handlerSlot()
{
    static DeskLog::Handler handler;
    return handler;
}

std::function<qint64()> &clockSlot()
{
    static std::function<qint64()> clock;
    return clock;
}

qint64 nowMs()
{
    if (clockSlot())
        return clockSlot()();
    static QElapsedTimer steady;
    if (!steady.isValid())
        steady.start();
    return steady.elapsed();
}

// Lines that may pass now, refilled with time; lines left out since the last that passed.
struct Budget {
    bool thinned = false;
    double lines = DeskLog::BurstLines;
    // -1 means no line was measured yet: the first one sets the time and refills nothing.
    qint64 at = -1;
    long long leftOut = 0;
};

Budget &budget()
{
    static Budget b;
    return b;
}

bool takeLine()
{
    Budget &b = budget();
    if (!b.thinned)
        return true;
    const qint64 now = nowMs();
    // Refills by elapsed time: 250 ms add 25 lines, never above 400. Fractions are kept, so 5 ms
    // add half a line. A clock that stands still or runs back adds nothing.
    if (b.at >= 0 && now > b.at)
        b.lines = qMin<double>(DeskLog::BurstLines,
                               b.lines + double(now - b.at) * DeskLog::LinesPerSecond / 1000.0);
    b.at = now;
    if (b.lines < 1.0) {
        ++b.leftOut;
        return false;
    }
    b.lines -= 1.0;
    return true;
}

QString bounded(const QString &text)
{
    // Escaping comes before the cut, so the limit counts the characters as written out; the note
    // about the rest comes on top of it.
    const QString oneLine = UnitNames::shown(text);
    if (oneLine.size() <= DeskLog::MaxLineCharacters)
        return oneLine;
    return oneLine.left(DeskLog::MaxLineCharacters) +
           QStringLiteral("... (%1 more characters)").arg(oneLine.size() - DeskLog::MaxLineCharacters);
}

void handOn(const QString &text)
{
    if (!takeLine())
        return;
    Budget &b = budget();
    // The count goes out ahead of the line that passes and takes nothing from the budget. It is
    // cleared before the handler runs, so a handler that logs a line itself does not report it
    // twice.
    if (b.leftOut > 0) {
        const long long leftOut = b.leftOut;
        b.leftOut = 0;
        handlerSlot()(QStringLiteral("%1 debug lines left out").arg(leftOut));
    }
    handlerSlot()(bounded(text));
}
} // namespace

DeskLog::Handler DeskLog::setHandler(Handler handler)
{
    Handler previous = std::move(handlerSlot());
    handlerSlot() = std::move(handler);
    return previous;
}

void DeskLog::setThinned(bool thinned)
{
    // A new budget starts with a full burst and forgets the lines counted as left out.
    budget() = Budget();
    budget().thinned = thinned;
}

void DeskLog::setClock(std::function<qint64()> clock)
{
    clockSlot() = std::move(clock);
    // Times of the old clock mean nothing to the new one, so all but the thinning switch starts
    // over.
    const bool thinned = budget().thinned;
    budget() = Budget();
    budget().thinned = thinned;
}

void DeskLog::line(const QString &text)
{
    if (handlerSlot())
        handOn(text);
}

void DeskLog::linef(const char *format, ...)
{
    if (!handlerSlot())
        return;
    va_list args;
    va_start(args, format);
    QString text = QString::vasprintf(format, args);
    va_end(args);
    handOn(text);
}
