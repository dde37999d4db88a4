// Fetches the debug-data capture files a gauge-driver line records into the unit's local
// "capturedDebugData" folder, one session time stamp per capture run.
#pragma once

#include "SCADAConnection.h"

#include <QtCore/QDateTime>
#include <QtCore/QList>
#include <QtCore/QObject>
#include <QtCore/QPointer>

#include <functional>

class CaptureDownloads : public QObject
{
    Q_OBJECT
public:
    enum class Box { Information, Critical };
    // Shows a box to the user and returns when it is closed (the owner may be gone by then).
    using ShowBox = std::function<void(Box box, const QString &title, const QString &text)>;

    CaptureDownloads(SCADAConnection *connection, QObject *parent, ShowBox showBox);

    const QList<int> &pendingIds() const { return m_pending; }
    // The local name of a unit file of a line's capture; empty when the file name is no plain name.
    static QString localFileName(const QString &captureFolder, int slot, const QDateTime &sessionTime,
                                 const QString &unitFile);
    // Stops the delivery of results still awaited (the window is going).
    void detachPending();

public slots:
    void debugCaptureFileReady(int slot, QString filename);
    void fileSuccess(int id);
    void fileFailed(int id);
    void fileProgress(int id, double fraction);

private:
    void finished(int id, bool ok);
    void showBox(Box box, const QString &title, const QString &text);

    QPointer<SCADAConnection> m_connection;
    ShowBox m_showBox;
    QList<int> m_pending;
    // Capture files the unit may have downloading at once.
    static constexpr int MaxPending = 64;
    DropNotes m_drops;
    bool m_failureShown = false;
    QDateTime m_sessionTime = QDateTime::currentDateTime();
};
