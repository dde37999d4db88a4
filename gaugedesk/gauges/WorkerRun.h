// Work run on a pool worker whose result comes back to a QObject's thread.
#pragma once

#include <QtCore/QFutureWatcher>
#include <QtCore/QPromise>
#include <QtCore/QThreadPool>

#include <memory>
#include <utility>

// Starts work() on the global pool and returns a watcher, a child of owner, whose finished
// calls done(watcher) on owner's thread. The work must hold copies only: owner may go while
// it runs, and its result then goes unseen.
template <typename T, typename Work, typename Done>
QFutureWatcher<T> *runOnWorker(QObject *owner, Work work, Done done)
{
    auto *watcher = new QFutureWatcher<T>(owner);
    QObject::connect(watcher, &QFutureWatcherBase::finished, owner, [watcher, done] { done(watcher); });
    auto promise = std::make_shared<QPromise<T>>();
    watcher->setFuture(promise->future());
    promise->start();
    QThreadPool::globalInstance()->start([promise, work = std::move(work)]() mutable {
        promise->addResult(work());
        promise->finish();
    });
    return watcher;
}
