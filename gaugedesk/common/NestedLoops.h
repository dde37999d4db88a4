// The end of a unit's link may come while a modal dialog or a menu runs its own event loop.
// Whatever such a dialog's caller still uses afterwards (its page, the card's controller, the
// unit window) is deleted only once every nested event loop has returned.
#pragma once

#include <QtCore/QObject>

#include <functional>

namespace NestedLoops
{
// The event-loop level of the program's main loop: 1 under QCoreApplication::exec (the
// default); tests that turn the loop with processEvents set 0.
void setMainLoopLevel(int level);
int mainLoopLevel();

// True while an event loop runs above the main loop (a modal dialog, a menu, a local loop).
bool running();

// Deletes the object (deleteLater) once no nested event loop runs. While one runs, `whileWaiting`
// is called and the look repeated a moment later, so the caller can close what keeps a loop open.
void deleteWhenReturned(QObject *object, const std::function<void()> &whileWaiting = {});
} // namespace NestedLoops
