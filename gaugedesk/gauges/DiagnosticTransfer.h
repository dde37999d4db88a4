// Fetching a unit's capture files: per (slot, address, index) the digest asked for and the
// block outstanding; blocks collect in "<name>.part", which becomes the capture only when
// its MD5 equals the unit's digest.
#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QHash>
#include <QtCore/QString>

struct DiagnosticFileKey {
    int slot = 0;
    int address = 0;
    int index = 0;
    bool operator==(const DiagnosticFileKey &other) const
    {
        return slot == other.slot && address == other.address && index == other.index;
    }
};
inline size_t qHash(const DiagnosticFileKey &key, size_t seed = 0)
{
    return ::qHash(qint64(key.slot) << 40 ^ qint64(key.address) << 20 ^ key.index, seed);
}

// One block request: offset and length.
struct DiagnosticBlock {
    int offset = 0;
    int length = 0;
};

class DiagnosticTransfers
{
public:
    static constexpr int BlockSize = 1024;

    DiagnosticTransfers() = default;
    DiagnosticTransfers(const DiagnosticTransfers &) = delete;
    DiagnosticTransfers &operator=(const DiagnosticTransfers &) = delete;
    // A fetch broken off (the link ended and the tool goes) leaves no ".part" behind.
    ~DiagnosticTransfers() { abandonAll(); }
    // Drops every transfer; the ".part" files of those being fetched are removed.
    void abandonAll();

    // "slt%1_adr%2_diagnostic-%3.rec".
    static QString fileName(const DiagnosticFileKey &key);

    // Captures are kept in folder (created when needed).
    void setFolder(const QString &folder) { m_folder = folder; }
    QString folder() const { return m_folder; }
    QString localPath(const DiagnosticFileKey &key) const;

    // A digest request goes out for the file.
    void digestRequested(const DiagnosticFileKey &key);

    enum class Step {
        Ignored,   // not asked for, or not the block outstanding: nothing changed
        OpenLocal, // the local copy is whole: open it
        Request,   // send the block request in *next
        Failed,    // *error says why (for a critical box); the old file stays
    };

    // The unit's digest and length of a file asked for. The local copy is opened when its MD5
    // matches; else the fetch starts from offset 0 into the ".part" file. A length past what
    // the capture reader takes is dropped.
    Step digestReceived(const DiagnosticFileKey &key, const QByteArray &digest, int length,
                        DiagnosticBlock *next, QString *error);
    // A block reply: written only when it answers the key's outstanding request. Ends in
    // OpenLocal once the whole file arrived and its digest matched.
    Step dataReceived(const DiagnosticFileKey &key, int offset, const QByteArray &data, DiagnosticBlock *next,
                      QString *error);

    bool busy(const DiagnosticFileKey &key) const { return m_transfers.contains(key); }

    // MD5 of a whole file; empty when it cannot be read.
    static QByteArray fileDigest(const QString &path);

private:
    struct Transfer {
        bool digestAsked = false;
        bool fetching = false;
        QByteArray digest;
        int length = 0;
        DiagnosticBlock outstanding;
    };
    Step finish(const DiagnosticFileKey &key, Transfer &transfer, QString *error);

    QString m_folder;
    QHash<DiagnosticFileKey, Transfer> m_transfers;
};
