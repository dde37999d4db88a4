/*
 * Takes key presses and releases away from the watched widget and passes them to the console while
 * enabled; other events get the default handling.
 */
#include "KeyEventFilter.h"

#include "Console.h"

#include <QtGui/QKeyEvent>

namespace Console
{
KeyEventFilter::KeyEventFilter(Console *console, QObject *parent) : QObject(parent), console_(console) {}

bool KeyEventFilter::eventFilter(QObject *obj, QEvent *event)
{
    if (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease) {
        // Disabled, the filter still swallows keys: neither console nor widget gets them.
        if (enabled_) {
            auto *ke = static_cast<QKeyEvent *>(event);
            if (event->type() == QEvent::KeyPress)
                console_->keyPressed(ke);
            else
                console_->keyReleased(ke);
        }
        // Keys never reach the widget itself, Tab included.
        return true;
    }
    return QObject::eventFilter(obj, event);
}
} // namespace Console
