/*
 * Holds bytes in one array with a moving start, so feeding moves an index and the remaining bytes
 * are shifted less often.
 */
#include "OutputBacklog.h"

#include <QtCore/QElapsedTimer>

namespace Console
{
void OutputBacklog::append(const QByteArray &data)
{
    if (data.size() >= capacity_) {
        dropped_ += size() + (data.size() - capacity_);
        bytes_ = data.right(capacity_);
        start_ = 0;
        return;
    }
    // data is shorter than the capacity here, so over is less than size() and start_ stays inside
    // bytes_.
    const qsizetype over = size() + data.size() - capacity_;
    if (over > 0) {
        start_ += over;
        dropped_ += over;
    }
    // Fed bytes are let go once they are half of what is kept.
    if (start_ > 0 && start_ >= bytes_.size() / 2) {
        bytes_.remove(0, start_);
        start_ = 0;
    }
    bytes_.append(data);
}

bool OutputBacklog::feed(const std::function<void(const QByteArray &)> &take, int budgetMs)
{
    QElapsedTimer clock;
    clock.start();
    while (!isEmpty()) {
        const qsizetype length = qMin(ChunkSize, size());
        // The chunk points into bytes_ without a copy: take must not keep it, nor append to or
        // clear this backlog.
        take(QByteArray::fromRawData(bytes_.constData() + start_, length));
        start_ += length;
        if (clock.elapsed() >= budgetMs)
            break;
    }
    if (isEmpty()) {
        bytes_.clear();
        start_ = 0;
    }
    return isEmpty();
}

void OutputBacklog::clear()
{
    bytes_.clear();
    start_ = 0;
    dropped_ = 0;
}
} // namespace Console
