// A file listing written in a forked child for a desktop connection, answered with
// MESSAGE_FILE_LISTING_READY (0x14A1 "SS": the folder, the listing's unit path or "").
#pragma once

#include "LinkCommandTable.h"

#include <QString>

#include <functional>
#include <sys/types.h>

class Clock;
class LogSink;
class PubSubInterface;

namespace FileListingWorker
{

// What the worker needs from its program.
struct Context {
    PubSubInterface &bus;
    LogSink &log;
    Clock &clock;
    // The program's next notification id (scada: System::getNextRemoteID).
    std::function<int()> nextNotificationId;
};

// True for a folder a PC may have listed: an absolute unit path that is "/root/config",
// "/root/data" or "/mmc" or lies below one of them, segment by segment, with no "." or
// ".." segment, and whose real location on this machine (symbolic links resolved) stays
// below the same root. A folder that does not exist yet is judged by its name alone.
bool isListableFolder(const QString &folder);

// Checks job and folder, then lists folder for job in a forked child (lowered priorities)
// with a notification for folders under "/mmc" or outside "/root", and sends 0x14A1 to the
// connection. A refused job or folder is answered at once with (folder, "") and nothing is
// forked. Answers the child's pid, 0 when refused, -1 when the fork failed.
pid_t forkGenerateFileListing(int connectionID, const QString &job, const QString &folder,
                              const Context &context);

} // namespace FileListingWorker
