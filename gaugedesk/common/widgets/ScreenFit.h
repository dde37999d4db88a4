// Windows within the screen's available area. The room a window has there (the area less its
// frame and title bar), a fit that makes a window and its minimum at most that room (the screen
// wins over any minimum) and moves it onto the area, and a filter for the application that fits
// every window and dialog as it shows, so that no path opens one off the screen.
#pragma once

#include <QtCore/QRect>
#include <QtCore/QSize>

class QCoreApplication;
class QWidget;

namespace ScreenFit
{
// The available area of the widget's screen (the primary screen's while it has none).
QRect availableArea(const QWidget *widget);
// What the window's frame and title bar add to it: the frame of another shown window (its
// parent's first), else an allowance for a window manager's frame. Never its own, so that its
// room is the same before and after it shows.
QSize frameAllowance(const QWidget *window);
// The size the window may have on its screen: the available area less the frame.
QSize room(const QWidget *window);
// Makes the window (and its minimum) at most its room.
void bound(QWidget *window);
// Bounds the window and moves it onto the available area.
void fit(QWidget *window);
// Moves the window so that its frame lies on the available area, its top left first.
void moveOnto(QWidget *window);
// Fits every window and dialog of the application when it shows (menus, lists and tips aside).
void install(QCoreApplication *application);
} // namespace ScreenFit
