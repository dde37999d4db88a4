// Where a widget lies in its window, for the tests that check that windows show their
// controls whole.
#pragma once

#include <QtCore/QRect>
#include <QtWidgets/QWidget>

namespace WindowParts
{
// The part of the widget that its window shows: clipped by every parent up to the window.
inline QRect shownPart(const QWidget *widget)
{
    QRect part = widget->rect();
    for (const QWidget *w = widget; !w->isWindow(); w = w->parentWidget()) {
        part.translate(w->pos());
        part &= w->parentWidget()->rect();
    }
    return part;
}

// The widget's whole rectangle in its window's coordinates.
inline QRect inWindow(const QWidget *widget)
{
    return QRect(widget->mapTo(widget->window(), QPoint(0, 0)), widget->size());
}
} // namespace WindowParts
