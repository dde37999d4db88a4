// Debug line hook of the desktop core.
#include "DeskLog.h"

#include <cstdarg>

namespace
{
DeskLog::Handler &handlerSlot()
{
    static DeskLog::Handler handler;
    return handler;
}
} // namespace

DeskLog::Handler DeskLog::setHandler(Handler handler)
{
    Handler previous = std::move(handlerSlot());
    handlerSlot() = std::move(handler);
    return previous;
}

void DeskLog::line(const QString &text)
{
    if (handlerSlot())
        handlerSlot()(text);
}

void DeskLog::linef(const char *format, ...)
{
    if (!handlerSlot())
        return;
    va_list args;
    va_start(args, format);
    QString text = QString::vasprintf(format, args);
    va_end(args);
    handlerSlot()(text);
}
