// Lists the sub-folders of a given list of folders on a thread of its own, in that order, while
// the caller works through them: a job-set scan takes each day folder's channel folders from
// here instead of waiting for readdir itself. Destroying it stops the thread and waits for it.
#pragma once

#include <QtCore/QHash>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

class DEFolderPrefetch
{
public:
    explicit DEFolderPrefetch(const QStringList &folders);
    ~DEFolderPrefetch();
    DEFolderPrefetch(const DEFolderPrefetch &) = delete;
    DEFolderPrefetch &operator=(const DEFolderPrefetch &) = delete;

    // The folder's sub-folders sorted by name (DEFolderListing::subfolders), waiting for them
    // when not listed yet; a folder not given at construction is listed here and now.
    QStringList subfolders(const QString &folder);

private:
    void run();

    const QStringList m_folders;
    QHash<QString, int> m_position;
    // m_mutex guards m_listed and m_count; m_more signals a new listing.
    std::mutex m_mutex;
    std::condition_variable m_more;
    std::vector<QStringList> m_listed;
    int m_count = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};
