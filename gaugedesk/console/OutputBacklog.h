// The shell's output not yet decoded: the console takes it in chunks within a time budget
// per turn of the event loop, so a flood of output never stalls the window. Beyond its
// capacity the oldest bytes are dropped: the newest output is what the screen must show.
#pragma once

#include <QtCore/QByteArray>

#include <functional>

namespace Console
{
class OutputBacklog
{
public:
    static constexpr qsizetype ChunkSize = 4096;
    static constexpr qsizetype DefaultCapacity = 16 * 1024 * 1024;

    explicit OutputBacklog(qsizetype capacity = DefaultCapacity) : capacity_(capacity) {}

    void append(const QByteArray &data);
    // Passes chunks of at most ChunkSize bytes, oldest first, to take until the backlog is
    // empty or budgetMs have passed (at least one chunk). True when empty.
    bool feed(const std::function<void(const QByteArray &)> &take, int budgetMs);
    void clear();
    bool isEmpty() const { return size() == 0; }
    qsizetype size() const { return bytes_.size() - start_; }
    // Bytes dropped for want of room since the backlog was made or cleared.
    qint64 dropped() const { return dropped_; }

private:
    qsizetype capacity_;
    QByteArray bytes_;
    qsizetype start_ = 0; // bytes_ before start_ were fed already
    qint64 dropped_ = 0;
};
} // namespace Console
