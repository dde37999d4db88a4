// Frees objects a slice at a time from the GUI thread's event loop, so that letting go of
// years of fragments (closing a job) never holds the GUI thread longer than one slice. Without
// an application, or off its thread, they are freed at once; those still waiting when the
// application goes are freed with it.
#pragma once

#include <QtCore/QObject>
#include <QtCore/QVector>

namespace DEDeferredRelease
{
// A slice ends after this long.
constexpr qint64 SliceMs = 10;
// Takes ownership of the objects (none may have a parent); an object's children are freed one
// by one before it.
void hand(QVector<QObject *> objects);
// Objects still waiting, for tests.
qsizetype waiting();
} // namespace DEDeferredRelease
