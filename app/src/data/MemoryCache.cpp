// Buffer pool: first fit over the given-back buffers, never shrunk while the pool lives.
#include "MemoryCache.h"

#include <climits>
#include <cstdlib>
#include <new>

namespace
{

// Locks only when the pool was built for several threads.
class OptionalLocker
{
public:
    // The choice is stored as a null or valid pointer, so the destructor unlocks exactly when the
    // constructor locked.
    OptionalLocker(QMutex &mutex, bool use) : _mutex(use ? &mutex : nullptr)
    {
        if (_mutex)
            _mutex->lock();
    }
    ~OptionalLocker()
    {
        if (_mutex)
            _mutex->unlock();
    }

private:
    QMutex *_mutex;
};

} // namespace

MemoryCache::MemoryCache(bool useMutex) : _useMutex(useMutex) {}

MemoryCache::~MemoryCache()
{
    clearList(FreeList);
    clearList(UsedList);
}

char *MemoryCache::acquireBuffer(int minSize)
{
    if (minSize < 0)
        minSize = 0;
    OptionalLocker lock(_mutex, _useMutex);

    // Walking from the back tries the most recently returned buffer first. The first one that is
    // large enough wins, even if a closer fit lies further on.
    for (auto it = _freeList.rbegin(); it != _freeList.rend(); ++it) {
        MemoryCacheEntry *entry = *it;
        if (entry->size >= minSize) {
            // A reverse iterator's base() points one element past it, so the next iterator's
            // base() is the element itself. The erase invalidates the loop's iterators, which is
            // fine because the function returns right after.
            _freeList.erase(std::next(it).base());
            _usedList.push_back(entry);
            return entry->buffer;
        }
    }

    // Computed in double so that the extra quarter cannot overflow an int; a request for 1000
    // bytes gives 1251. The spare room lets the buffer serve somewhat larger requests later.
    const double wanted = double(minSize) * 1.25 + 1.0;
    if (wanted > double(INT_MAX) - double(sizeof(MemoryCacheEntry)))
        return nullptr;
    const int size = int(wanted);
    // Header and usable bytes share one block, so a single free() of the entry releases both.
    void *block = std::malloc(sizeof(MemoryCacheEntry) + size_t(size));
    if (!block)
        return nullptr;
    auto *entry = static_cast<MemoryCacheEntry *>(block);
    entry->size = size;
    entry->buffer = reinterpret_cast<char *>(entry + 1);
    try {
        _usedList.push_back(entry);
    } catch (const std::bad_alloc &) {
        // An entry on neither list could never be found again, so it is freed here.
        std::free(block);
        return nullptr;
    }
    return entry->buffer;
}

void MemoryCache::releaseBuffer(const void *buffer)
{
    if (!buffer)
        return;
    OptionalLocker lock(_mutex, _useMutex);
    for (auto it = _usedList.rbegin(); it != _usedList.rend(); ++it) {
        MemoryCacheEntry *entry = *it;
        // The pointer is only compared, never read through, so an unknown address does no harm.
        if (entry->buffer == buffer) {
            _usedList.erase(std::next(it).base());
            _freeList.push_back(entry);
            return;
        }
    }
}

void MemoryCache::clearList(List list)
{
    OptionalLocker lock(_mutex, _useMutex);
    std::vector<MemoryCacheEntry *> &entries = list == FreeList ? _freeList : _usedList;
    for (MemoryCacheEntry *entry : entries)
        std::free(entry);
    entries.clear();
}

int MemoryCache::bufferSize(const void *buffer) const
{
    OptionalLocker lock(_mutex, _useMutex);
    // Only the used list is searched, so a buffer already given back yields -1 too.
    for (const MemoryCacheEntry *entry : _usedList) {
        if (entry->buffer == buffer)
            return entry->size;
    }
    return -1;
}

int MemoryCache::usedCount() const
{
    OptionalLocker lock(_mutex, _useMutex);
    return int(_usedList.size());
}

int MemoryCache::freeCount() const
{
    OptionalLocker lock(_mutex, _useMutex);
    return int(_freeList.size());
}
