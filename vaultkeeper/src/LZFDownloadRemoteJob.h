// The compressed batch download: streams the files and folder listings of one request as
// LZFDownloadRecords in 0x14B0 block messages, paced by the connection's unwritten bytes.
#pragma once

#include "RemoteJob.h"

#include "DebugText.h"

#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <vector>

class LZFDownloadRemoteJob : public RemoteJob
{
public:
    static constexpr int SendBufferBytes = 72664;
    static constexpr quint32 PacingLimit = 90112; // unwritten bytes that still allow sending
    static constexpr quint32 InitialEstimate = 1073741824;
    static constexpr quint32 FlushAfterMs = 4000;    // a block message at least this often
    static constexpr quint32 QueryRepeatMs = 250;    // 80 "i" again while paced
    static constexpr quint32 CountTimeoutMs = 60000; // no write count for this long ends the job

    LZFDownloadRemoteJob(RemoteJobManager *manager, int connectionID, int downloadID, const QString &list);
    ~LZFDownloadRemoteJob() override;

    QString type() const override { return QStringLiteral("LZFDownloadRemoteJob"); }
    void runSlice() override;

    int downloadID() const { return m_downloadID; }
    void handleWriteCount(int count);
    // Stops the download at once, without an end record.
    void cancel(const char *why);

    static QString writeCountToken(int connectionID);

private:
    void addData(quint8 type, const char *bytes, int length);
    void addError(const QString &text, bool entryStarted);
    void sendData();
    void nextEntry();
    void produceBlock();
    void finishEntry();

    int m_downloadID;
    QStringList m_entries;
    QFile m_file;
    QFileInfo m_current; // empty between entries
    bool m_currentIsFolder = false;
    QFileInfoList m_folderEntries;
    int m_nextFolderEntry = 0;
    qint32 m_size = 0;
    qint32 m_position = 0;
    bool m_firstBlock = false;
    qint32 m_resumeOffset = 0;
    std::vector<char> m_sendBuffer;
    int m_sendCount = 0;
    std::vector<char> m_blockBuffer;
    int m_blockCount = 0;
    std::vector<char> m_compressBuffer;
    quint32 m_lastSend = 0; // ticks
    quint32 m_pendingEstimate = InitialEstimate;
    quint32 m_lastCount = 0; // ticks of the last write count (or the start)
    quint32 m_lastQuery = 0; // ticks of the last 80 "i"
    DebugTextTarget m_debug;
};
