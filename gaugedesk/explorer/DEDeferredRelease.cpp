// Freeing objects in slices on the GUI thread.
#include "DEDeferredRelease.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <QtCore/QPointer>
#include <QtCore/QThread>
#include <QtCore/QTimer>

#include <deque>

namespace
{

// Holds a queue of owned objects that a zero-interval timer drains in slices. The timer runs only
// while something waits, so an empty queue costs the event loop nothing.
class Releaser : public QObject
{
public:
    explicit Releaser(QObject *parent) : QObject(parent)
    {
        m_timer.setInterval(0);
        QObject::connect(&m_timer, &QTimer::timeout, this, [this] { slice(); });
    }
    // Runs when the application deletes its children, and frees whatever the slices had not
    // reached.
    ~Releaser() override
    {
        for (QObject *object : m_pending)
            delete object;
    }
    void add(const QVector<QObject *> &objects)
    {
        m_pending.insert(m_pending.end(), objects.cbegin(), objects.cend());
        if (!m_pending.empty() && !m_timer.isActive())
            m_timer.start();
    }
    qsizetype waiting() const { return qsizetype(m_pending.size()); }

private:
    void slice()
    {
        QElapsedTimer timer;
        timer.start();
        // The time is checked between single deletions, so one object with thousands of children
        // can span several slices. It stays at the front of the queue until its last child is
        // gone.
        while (!m_pending.empty() && timer.elapsed() < DEDeferredRelease::SliceMs) {
            QObject *object = m_pending.front();
            // Children one by one from the front of the list (each leaves it at once), then
            // the object itself.
            if (!object->children().isEmpty()) {
                delete object->children().constFirst();
                continue;
            }
            m_pending.pop_front();
            delete object;
        }
        if (m_pending.empty())
            m_timer.stop();
    }

    std::deque<QObject *> m_pending;
    QTimer m_timer;
};

// Becomes null when the application deletes the releaser, so hand() makes a new one for a later
// application instead of using a dangling pointer.
QPointer<Releaser> releaser;

} // namespace

namespace DEDeferredRelease
{

void hand(QVector<QObject *> objects)
{
    QCoreApplication *app = QCoreApplication::instance();
    if (!app || QThread::currentThread() != app->thread()) {
        qDeleteAll(objects);
        return;
    }
    if (!releaser)
        releaser = new Releaser(app);
    releaser->add(objects);
}

qsizetype waiting()
{
    return releaser ? releaser->waiting() : 0;
}

} // namespace DEDeferredRelease
