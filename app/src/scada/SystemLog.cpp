// Default folders, the memory card test, the messages log, users and the temperature limit.
#include "System.h"

#include "MessagesLog.h"
#include "SystemActions.h"
#include "UnitPaths.h"
#include "link/ConnectionManager.h"

#include <QDir>
#include <QFile>

namespace
{

// Prepares the unit's folders, checks that the memory card takes writes, and keeps the messages
// log along with the user list and the temperature deviation limit. Folder paths, the log path and
// the card's test file all pass through UnitPaths. The folder list keeps each parent ahead of its
// children, because it is worked through in order and a child cannot be made first. Log lines go
// through logSystemMessage(), which can drop a line or end the run.
const char *const defaultFolders[] = {
    "/root/config", "/root/config/properties", "/root/config/slavetypes", "/root/config/templates",
    "/root/data",   "/root/data/updates",
};

QString memoryCardTestFile()
{
    return UnitPaths::machinePath(QStringLiteral("/mmc/.test"));
}

// Creates the memory card's test file and removes it again; whether that worked.
bool memoryCardIsWritable()
{
    QFile test(memoryCardTestFile());
    if (!test.open(QIODevice::WriteOnly))
        return false;
    test.close();
    test.remove();
    return true;
}

} // namespace

void System::createDefaultDirectories()
{
    // One level at a time: a folder whose parent is missing is passed over, as is one
    // that exists already or cannot be made.
    QDir root;
    for (const char *folder : defaultFolders)
        root.mkdir(UnitPaths::machinePath(QLatin1String(folder)));
}

// Returns true when the card can be written, whatever the name suggests. The answer comes from
// really creating a file, and a failed first try leads to one remount and one more try.
bool System::testReadOnly()
{
    if (memoryCardIsWritable()) {
        logSystemMessage(QStringLiteral("testReadOnly() : /mmc is writable"));
        return true;
    }
    logSystemMessage(
        QStringLiteral("testReadOnly() : *** /mmc is not writable!  Attempting remount as rw..."));
    const SystemActions::Result remount =
        SystemActions::run(QStringLiteral("mount"), {QStringLiteral("-o"), QStringLiteral("remount,rw"),
                                                     UnitPaths::memoryCardFolder()});
    // Only a mount command that did not start is logged here. One that ran and failed shows up in
    // the second write test, which alone decides the result.
    if (remount.outcome == SystemActions::Outcome::NotFound ||
        remount.outcome == SystemActions::Outcome::StartFailed)
        logSystemMessage(QStringLiteral("testReadOnly() : *** remount system() call returned -1!"));

    if (memoryCardIsWritable()) {
        logSystemMessage(QStringLiteral("testReadOnly() : /mmc is now writable"));
        return true;
    }
    logSystemMessage(QStringLiteral("testReadOnly() : *** /mmc is still not writable!"));
    return false;
}

void System::logSystemMessage(const QString &text)
{
    // A line written for a desktop's request counts against its connection's share.
    if (m_connectionManager && !m_connectionManager->mayLogNow())
        return;
    // The log object lives for this one call, so what must outlast it, m_logOutage, is held by
    // System and passed by address.
    const MessagesLog log(UnitPaths::machinePath(MessagesLog::unitPath()), clock(), &m_logOutage);
    const MessagesLog::Appended appended = log.append(text);
    if (!appended.written)
        return;
    if (m_debugTarget)
        debug("%s", text.trimmed().toLatin1().constData());
    // The run ends after this turn; the next start-up trims the log.
    if (appended.tooLarge())
        g_quit = true;
}

void System::checkMessagesLogSize()
{
    MessagesLog(UnitPaths::machinePath(MessagesLog::unitPath()), clock()).trimIfTooLarge();
}

void System::error(const QString &text)
{
    debug("%s", text.toLatin1().constData());
}

bool System::requiresLogin() const
{
    return m_requiresLogin;
}

bool System::hasUsers() const
{
    return !m_users.isEmpty();
}

// Takes the first user whose name matches exactly, including case. The caller's object is left
// untouched when there is no match.
bool System::findUser(const QString &name, UserObject &user) const
{
    for (const UserObject &candidate : m_users) {
        if (candidate.name() == name) {
            user = candidate;
            return true;
        }
    }
    return false;
}

QList<UserObject> &System::users()
{
    return m_users;
}

bool System::temperatureStandardDeviationMaxEnabled() const
{
    return m_temperatureStandardDeviationMaxEnabled;
}

float System::temperatureStandardDeviationMax() const
{
    return m_temperatureStandardDeviationMax;
}

bool System::setTemperatureStandardDeviationMax(bool enabled, float limit)
{
    // An unchanged setting counts as success without writing the file again.
    if (enabled == m_temperatureStandardDeviationMaxEnabled && limit == m_temperatureStandardDeviationMax)
        return true;
    const bool enabledBefore = m_temperatureStandardDeviationMaxEnabled;
    const float limitBefore = m_temperatureStandardDeviationMax;
    m_temperatureStandardDeviationMaxEnabled = enabled;
    m_temperatureStandardDeviationMax = limit;
    // The new values must be in the members before save() runs. When it fails, the old ones are
    // put back, so a caller that gets false still finds the former limit in force, and the gauges
    // are not repopulated.
    if (!save(QString())) {
        m_temperatureStandardDeviationMaxEnabled = enabledBefore;
        m_temperatureStandardDeviationMax = limitBefore;
        return false;
    }
    populateGaugeSettings();
    return true;
}
