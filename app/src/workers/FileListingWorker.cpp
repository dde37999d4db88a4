// The listing child: checks, notification, fork, listing, answer.
#include "FileListingWorker.h"

#include "Clock.h"
#include "FileHashManager.h"
#include "ForkedWorker.h"
#include "LinkCommandTable.h"
#include "LogSink.h"
#include "Message.h"
#include "PubSubInterface.h"
#include "UnitMessages.h"
#include "UnitPaths.h"

#include <QDir>
#include <QFileInfo>
#include <QStringList>

#include <unistd.h>

namespace FileListingWorker
{

namespace
{

// Lists a folder for a desktop connection without holding up the calling program. A request first
// passes the job and folder checks; a refused one is answered at once with an empty listing. An
// accepted one may announce a notification, then a forked child writes the listing, turns its
// progress into notification updates, deletes the notification and sends the answer. The
// notification record is filled before the fork, so parent and child use the same pid and id for
// it.
const QString kLabel = QStringLiteral("FileHashManager");

// Sends a listing's progress as "Notification.update".
class BusListingReporter : public FileListingReporter
{
public:
    explicit BusListingReporter(PubSubInterface &bus) : _bus(bus) {}
    void update(const FileListingProgress &p) override
    {
        UnitMessages::NotificationRecord n;
        n.pid = p.pid;
        n.id = p.id;
        n.time = p.time;
        n.text = p.text;
        n.longText = p.longText;
        n.start = p.start;
        n.end = p.end;
        n.current = p.current;
        n.timeout = p.timeout;
        UnitMessages::sendNotificationUpdate(_bus, n);
    }

private:
    PubSubInterface &_bus;
};

// Both byte arrays are named locals because construct() gets bare pointers into them. When the
// message cannot be built, nothing is sent.
void answer(PubSubInterface &bus, int connectionID, const QString &folder, const QString &listing)
{
    Message message;
    const QByteArray folderText = folder.toLatin1();
    const QByteArray listingText = listing.toLatin1();
    if (message.construct(MESSAGE_FILE_LISTING_READY, "SS", folderText.constData(), listingText.constData()))
        UnitMessages::sendMessageToConnection(bus, connectionID, message);
}

// The added slash keeps the match on whole segments: with root "/mmc", "/mmc/a" matches and
// "/mmc2" does not.
bool startsWithSegment(const QString &path, const QString &root)
{
    return path == root || path.startsWith(root + QLatin1Char('/'));
}

} // namespace

bool isListableFolder(const QString &folder)
{
    if (!folder.startsWith(QLatin1Char('/')) || folder.contains(QChar(0)) ||
        folder.contains(QLatin1Char('\\')))
        return false;
    const QStringList segments = folder.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (const QString &segment : segments) {
        if (segment == QLatin1String(".") || segment == QLatin1String(".."))
            return false;
    }
    // Joining the non-empty segments drops repeated and trailing slashes, so "//mmc//logs/" is
    // judged as "/mmc/logs".
    const QString clean = QLatin1Char('/') + segments.join(QLatin1Char('/'));
    const QStringList roots = {UnitPaths::configFolder(), UnitPaths::dataFolder(),
                               UnitPaths::memoryCardFolder()};
    for (const QString &root : roots) {
        if (!startsWithSegment(clean, root))
            continue;
        const QFileInfo target(UnitPaths::machinePath(clean));
        if (!target.exists())
            return true;
        const QString realTarget = target.canonicalFilePath();
        const QString realRoot = QFileInfo(UnitPaths::machinePath(root)).canonicalFilePath();
        // An empty root has to be ruled out first: compared with an empty root,
        // startsWithSegment() would accept every path that begins with a slash.
        return !realRoot.isEmpty() && startsWithSegment(realTarget, realRoot);
    }
    return false;
}

pid_t forkGenerateFileListing(int connectionID, const QString &job, const QString &folder,
                              const Context &context)
{
    if (!FileHashManager::isValidJobName(job) || !isListableFolder(folder)) {
        context.log.log(
            kLabel,
            QStringLiteral("forkGenerateFileListing refused job \"%1\" folder \"%2\"").arg(job, folder));
        answer(context.bus, connectionID, folder, QString());
        return 0;
    }

    UnitMessages::NotificationRecord notification;
    if (startsWithSegment(folder, UnitPaths::memoryCardFolder())) {
        notification.text = QStringLiteral("Creating file listings for card storage");
        notification.longText =
            QStringLiteral("Creating file listings for card storage : data availability may be out of date");
    } else if (!folder.startsWith(QLatin1String("/root"))) {
        notification.text = QStringLiteral("Generating file listings");
        notification.longText = QStringLiteral("Generating file listings for %1").arg(folder);
    }
    // Folders under "/root" leave the text empty, so no notification is added and its id stays -1.
    // The child tests that id before it deletes anything.
    if (!notification.text.isEmpty()) {
        // Taken before the fork, so this is the parent's pid. The child's updates and its delete
        // must carry the same pid and id to reach this notification.
        notification.pid = qint32(::getpid());
        notification.id = context.nextNotificationId ? context.nextNotificationId() : -1;
        notification.time = quint32(context.clock.now().toSecsSinceEpoch());
        UnitMessages::sendNotificationAdd(context.bus, notification);
    }

    PubSubInterface &bus = context.bus;
    LogSink &log = context.log;
    Clock &clock = context.clock;
    // Capturing by reference works because the child runs the work at once on its own copy of this
    // stack frame, while the parent goes on to return.
    const pid_t child = ForkedWorker::start(&bus, [&]() {
        BusListingReporter reporter(bus);
        const FileListingContext listingContext{log, clock, &reporter};
        const QString listing = FileHashManager::generateFileListing(job, folder, notification.pid,
                                                                     notification.id, listingContext);
        if (notification.id >= 0)
            UnitMessages::sendNotificationDelete(bus, notification.pid, notification.id);
        answer(bus, connectionID, folder, listing);
        return 0;
    });
    if (child < 0)
        log.log(kLabel, QStringLiteral("forkGenerateFileListing fork failed"));
    return child;
}

} // namespace FileListingWorker
