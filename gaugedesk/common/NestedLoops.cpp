// Deferred deletion until nested event loops have returned.
#include "NestedLoops.h"

#include <QtCore/QPointer>
#include <QtCore/QThread>
#include <QtCore/QTimer>

namespace NestedLoops
{
namespace
{
int g_mainLoopLevel = 1;
// How often a deletion waiting on a nested loop looks again.
constexpr int RetryMs = 50;
} // namespace

void setMainLoopLevel(int level)
{
    g_mainLoopLevel = level;
}

int mainLoopLevel()
{
    return g_mainLoopLevel;
}

bool running()
{
    return QThread::currentThread()->loopLevel() > g_mainLoopLevel;
}

void deleteWhenReturned(QObject *object, const std::function<void()> &whileWaiting)
{
    if (!object)
        return;
    if (!running()) {
        // Posted from the main loop's level: Qt does not run it inside a loop opened later.
        object->deleteLater();
        return;
    }
    if (whileWaiting)
        whileWaiting();
    QPointer<QObject> guard(object);
    QTimer::singleShot(RetryMs, object, [guard, whileWaiting] {
        if (guard)
            deleteWhenReturned(guard.data(), whileWaiting);
    });
}
} // namespace NestedLoops
