// Sub-folder listings made ahead on a thread.
#include "DEFolderPrefetch.h"

#include "DEFolderListing.h"

DEFolderPrefetch::DEFolderPrefetch(const QStringList &folders)
    : m_folders(folders), m_listed(size_t(folders.size()))
{
    for (int i = 0; i < m_folders.size(); ++i)
        m_position.insert(m_folders[i], i);
    // Started last, because run() uses the folder list and the sized m_listed at once.
    m_thread = std::thread([this] { run(); });
}

DEFolderPrefetch::~DEFolderPrefetch()
{
    // The flag is read between folders, so the join waits at most for the listing under way.
    m_stop = true;
    m_thread.join();
}

void DEFolderPrefetch::run()
{
    for (int i = 0; i < m_folders.size() && !m_stop; ++i) {
        // Listed outside the lock, so a caller can fetch finished listings while the disk is read.
        QStringList names = DEFolderListing::subfolders(m_folders[i], true);
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_listed[size_t(i)] = std::move(names);
            m_count = i + 1;
        }
        m_more.notify_all();
    }
}

QStringList DEFolderPrefetch::subfolders(const QString &folder)
{
    const int position = m_position.value(folder, -1);
    if (position < 0)
        return DEFolderListing::subfolders(folder, true);
    std::unique_lock<std::mutex> lock(m_mutex);
    // m_count is one past the last finished position: position 2 waits until it reaches 3.
    m_more.wait(lock, [&] { return m_count > position; });
    return m_listed[size_t(position)];
}
