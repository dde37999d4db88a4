/*
 * Keeps windows inside the usable part of their screen. An event filter on the application catches
 * show events and calls fit(), or only bound() for a dialog that Qt will place itself. bound()
 * limits minimum and size to room(), which is availableArea() less frameAllowance(). moveOnto()
 * comes after it in fit(), because the position depends on the final size.
 */
#include "ScreenFit.h"

#include <QtCore/QEvent>
#include <QtGui/QGuiApplication>
#include <QtGui/QScreen>
#include <QtWidgets/QApplication>
#include <QtWidgets/QDialog>
#include <QtWidgets/QWidget>

namespace
{
// Room kept for a window manager's frame and title bar while no window shows one.
constexpr int FrameWidth = 16;
constexpr int FrameHeight = 48;

QSize frameOf(const QWidget *window)
{
    return window->frameGeometry().size() - window->geometry().size();
}

bool isFramedWindow(const QWidget *widget)
{
    if (!widget || !widget->isWindow())
        return false;
    switch (widget->windowType()) {
    case Qt::Window:
    case Qt::Dialog:
    case Qt::Sheet:
    case Qt::Drawer:
    case Qt::Tool:
        return true;
    default:
        return false;
    }
}

class FitOnShow : public QObject
{
public:
    using QObject::QObject;

    // Sees the events of all the application's objects, so the cheap type test comes first.
    // Returning false lets the event go on to its widget.
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::Show || !watched->isWidgetType())
            return false;
        auto *window = static_cast<QWidget *>(watched);
        if (!isFramedWindow(window) || (window->windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen)))
            return false;
        // A dialog not placed by its code is placed by its own show, within the area.
        const bool placesItself = qobject_cast<QDialog *>(window) && !window->testAttribute(Qt::WA_Moved);
        // Moving the dialog here would set WA_Moved and keep later shows from placing it.
        if (placesItself)
            ScreenFit::bound(window);
        else
            ScreenFit::fit(window);
        return false;
    }
};
} // namespace

QRect ScreenFit::availableArea(const QWidget *widget)
{
    const QScreen *screen = widget ? widget->screen() : nullptr;
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect(0, 0, 1280, 768);
}

QSize ScreenFit::frameAllowance(const QWidget *window)
{
    // Never the window's own frame: its room stays the same before and after it shows.
    const QWidget *parent = window && window->parentWidget() ? window->parentWidget()->window() : nullptr;
    if (parent && parent != window && parent->isVisible())
        return frameOf(parent);
    for (const QWidget *shown : QApplication::topLevelWidgets())
        if (shown != window && isFramedWindow(shown) && shown->isVisible())
            return frameOf(shown);
    return QSize(FrameWidth, FrameHeight);
}

QSize ScreenFit::room(const QWidget *window)
{
    return availableArea(window).size() - frameAllowance(window);
}

void ScreenFit::bound(QWidget *window)
{
    const QSize room = ScreenFit::room(window);
    // A minimum that fits stays the layout's own, free to follow its content.
    const QSize minimum = window->minimumSize();
    // The minimum is lowered first, since resize() cannot go below it. In a room of 1264x720, a
    // minimum of 1500x600 becomes 1264x600.
    if (minimum.width() > room.width() || minimum.height() > room.height())
        window->setMinimumSize(minimum.boundedTo(room));
    if (window->width() > room.width() || window->height() > room.height())
        window->resize(window->size().boundedTo(room));
}

void ScreenFit::fit(QWidget *window)
{
    bound(window);
    moveOnto(window);
}

void ScreenFit::moveOnto(QWidget *window)
{
    const QRect area = availableArea(window);
    const QRect frame(window->pos(), window->size() + frameAllowance(window));
    // right() is left + width - 1, hence the + 1: on an area from 0 that is 1280 wide, a frame 300
    // wide at 1100 moves to 980. qMax() keeps the upper bound from dropping below the lower one
    // when the frame is wider than the area, which pins it to the left edge.
    const int x = qBound(area.left(), frame.left(), qMax(area.left(), area.right() - frame.width() + 1));
    const int y = qBound(area.top(), frame.top(), qMax(area.top(), area.bottom() - frame.height() + 1));
    if (x != frame.left() || y != frame.top())
        window->move(x, y);
}

void ScreenFit::install(QCoreApplication *application)
{
    // The application owns the filter as its parent.
    application->installEventFilter(new FitOnShow(application));
}
