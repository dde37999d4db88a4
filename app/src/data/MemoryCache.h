// A pool of reusable heap buffers, so code that keeps needing scratch space of a few
// kilobytes does not allocate and free each time. Each program owns its pool and hands
// it to the code that needs it.
#pragma once

#include <QMutex>

#include <vector>

// One buffer of the pool; the usable bytes follow the entry in the same allocation.
struct MemoryCacheEntry {
    int size;     // usable bytes
    char *buffer; // the usable bytes, directly after this entry
};

class MemoryCache
{
public:
    enum List { FreeList, UsedList };

    // useMutex: take a lock around every operation (for a pool shared by threads).
    explicit MemoryCache(bool useMutex = false);
    // Frees every buffer, given back or not.
    ~MemoryCache();

    MemoryCache(const MemoryCache &) = delete;
    MemoryCache &operator=(const MemoryCache &) = delete;

    // A buffer of at least minSize usable bytes: the most recently given back buffer that
    // is large enough, else a new one of minSize * 1.25 + 1 bytes. Null when memory is
    // exhausted or the size cannot be represented. A negative size counts as 0.
    char *acquireBuffer(int minSize);

    // Gives a buffer back for reuse. A pointer the pool did not hand out, or one already
    // given back, is ignored.
    void releaseBuffer(const void *buffer);

    // Frees every buffer on one list. Buffers on the used list must no longer be in use.
    void clearList(List list);

    // The usable size of a buffer handed out and not yet given back; -1 for any other pointer.
    int bufferSize(const void *buffer) const;

    int usedCount() const;
    int freeCount() const;

private:
    // Front of each list is the vector's back: most recent first.
    std::vector<MemoryCacheEntry *> _usedList;
    std::vector<MemoryCacheEntry *> _freeList;
    bool _useMutex;
    mutable QMutex _mutex;
};

// Holds one buffer of a pool for a scope and gives it back on leaving it.
class MemoryCacheBuffer
{
public:
    MemoryCacheBuffer(MemoryCache &cache, int minSize) : _cache(cache), _buffer(cache.acquireBuffer(minSize))
    {
    }
    ~MemoryCacheBuffer()
    {
        if (_buffer)
            _cache.releaseBuffer(_buffer);
    }
    MemoryCacheBuffer(const MemoryCacheBuffer &) = delete;
    MemoryCacheBuffer &operator=(const MemoryCacheBuffer &) = delete;

    char *data() const { return _buffer; }
    bool isNull() const { return _buffer == nullptr; }

private:
    MemoryCache &_cache;
    char *_buffer;
};
