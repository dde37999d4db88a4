// What one desktop connection holds for file transfers: fragments not yet complete and the
// files they refer to. Owned by its connection and emptied when the connection closes.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

class FileTrackerConnectionData
{
public:
    struct Fragment {
        QString file;
        qint64 offset = 0;
        QByteArray bytes;
    };

    FileTrackerConnectionData() = default;
    ~FileTrackerConnectionData() { clear(); }
    FileTrackerConnectionData(const FileTrackerConnectionData &) = delete;
    FileTrackerConnectionData &operator=(const FileTrackerConnectionData &) = delete;

    void addFragment(const Fragment &fragment) { m_fragments.append(fragment); }
    void addFileReference(const QString &file)
    {
        if (!m_files.contains(file))
            m_files.append(file);
    }
    const QList<Fragment> &pendingFragments() const { return m_fragments; }
    const QStringList &fileReferences() const { return m_files; }
    bool isEmpty() const { return m_fragments.isEmpty() && m_files.isEmpty(); }

    // Frees every pending fragment and file reference.
    void clear()
    {
        m_fragments.clear();
        m_files.clear();
    }

private:
    QList<Fragment> m_fragments;
    QStringList m_files;
};
