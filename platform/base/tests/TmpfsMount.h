// A size-limited tmpfs that only this test sees: a holder process keeps a private mount
// namespace alive (unshare, mapping root when not root), and the test reaches the mount
// through /proc/<holder>/root. The mount goes when the holder ends.
#pragma once

#include <QProcess>
#include <QString>

class TmpfsMount
{
public:
    TmpfsMount() = default;
    ~TmpfsMount();
    TmpfsMount(const TmpfsMount &) = delete;
    TmpfsMount &operator=(const TmpfsMount &) = delete;

    // Mounts a tmpfs of sizeBytes. False with reason() where namespaces or tmpfs are refused.
    bool mount(qint64 sizeBytes);
    void unmount();

    // The mount's folder as this process reaches it.
    QString path() const { return m_path; }
    QString path(const QString &rest) const { return m_path + rest; }
    QString reason() const { return m_reason; }

    // Fills the file system with one file, leaving at most freeBytes (rounded down to pages).
    bool fillLeaving(qint64 freeBytes);

private:
    QProcess m_holder;
    QString m_hostFolder;
    QString m_path;
    QString m_reason;
};
