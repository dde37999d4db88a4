// The day rollover of the system data file, and which days are still in use.
#include "System.h"

#include "StorageManager.h"
#include "cards/ExpansionCard.h"

#include "Clock.h"
#include "DataFile.h"
#include "UnitPaths.h"

namespace
{

// Moves the system data file to a new day's folder and answers which days are still being written.
// A changed file prefix reopens the file at once, but the old day's files are moved only when
// every enabled card is ready, which may take several calls. m_systemFilePrefix and
// m_currentDateString describe the open day and are set together by reopenFilesOn(), in the
// year-month-day form made here. The cards are asked about dates in that same text form.
QString dateText(const QDate &date)
{
    return date.toString(QStringLiteral("yyyy-MM-dd"));
}

} // namespace

void System::checkForFileRollover()
{
    if (!m_storageManager)
        return;
    // One clock reading names both the folder and the date.
    const QDate today = m_clock->now().date();
    if (m_storageManager->filePrefixForSystem(today) != m_systemFilePrefix) {
        // Logged before the reopening, while m_currentDateString still names the old day.
        logSystemMessage(QStringLiteral("System::checkForFileRollover() : need to move files \"%1\"")
                             .arg(m_currentDateString));
        reopenFilesOn(today);
        m_pendingMove = true;
    }
    // m_pendingMove outlasts the call, so a move held up by a card is tried again on later calls
    // although the prefix no longer differs.
    if (!m_pendingMove || m_currentDateString.isEmpty())
        return;
    for (ExpansionCard *card : m_cards) {
        // One enabled card that is not ready puts off the whole move. Disabled cards are not
        // asked.
        if (card->isEnabled() && !card->safeForFileRollover(m_currentDateString))
            return;
    }
    logSystemMessage(QStringLiteral("System::checkForFileRollover() : READY TO MOVE!"));
    m_pendingMove = false;
    m_storageManager->moveOldDateFiles(m_currentDateString);
    checkForOldJobToMove();
}

void System::reopenFiles()
{
    reopenFilesOn(m_clock->now().date());
}

void System::reopenFilesOn(const QDate &date)
{
    delete m_systemDataFile;
    m_systemDataFile = new DataFile(QStringLiteral("sys%1").arg(m_serialNumber), dayFileEnvironment());
    // The turn's second is read afresh for the new day's file, which is dated with it (a
    // start-up that took seconds would otherwise stamp the file's first records late).
    clearCurrentTime();
    m_currentDateString = dateText(date);
    // Without a storage manager there is no folder to write to, so the new data file object stays
    // unopened and the prefix empty.
    if (!m_storageManager) {
        m_systemFilePrefix.clear();
        return;
    }
    m_systemFilePrefix = m_storageManager->filePrefixForSystem(date);
    const QString path = UnitPaths::machinePath(m_systemFilePrefix + QStringLiteral("systemData.gdf"));
    // Opening comes first, so a restart during the day carries on with that day's file. A new one
    // is created only when this fails.
    if (m_systemDataFile->open(path, 8192)) {
        debug("systemData file opened.");
        return;
    }
    if (!m_systemDataFile->create(path, 8192)) {
        debug("Failed to create systemData.gdf");
        return;
    }
    // Record types are added before the header is written, and a failure there skips the header.
    if (!addFileRecordTypes())
        debug("Failed to add record types to systemData.gdf");
    else if (!m_systemDataFile->writeHeader())
        debug("Failed to write systemData.gdf header");
    else
        debug("systemData file created!");
}

bool System::dateStringInUse(const QString &date) const
{
    // debug() is not a const method, hence the cast; nothing that this query answers from is
    // changed.
    const_cast<System *>(this)->debug("dateStringInUse \"%s\"", date.toLatin1().constData());
    if (date == m_currentDateString)
        return true;
    for (ExpansionCard *card : m_cards) {
        if (card->isEnabled() && card->dateStringInUse(date))
            return true;
    }
    return false;
}

// Stricter than dateStringInUse(): there one match is enough, here the system file and all enabled
// cards must be on the date.
bool System::allFilesAreOnDate(const QString &date) const
{
    System *self = const_cast<System *>(this);
    if (date != m_currentDateString) {
        self->logSystemMessage(
            QStringLiteral("allFilesAreOnDate(%1) system log is on %2").arg(date, m_currentDateString));
        return false;
    }
    for (ExpansionCard *card : m_cards) {
        if (card->isEnabled() && !card->allFilesAreOnDate(date))
            return false;
    }
    self->logSystemMessage(QStringLiteral("allFilesAreOnDate(%1) TRUE").arg(date));
    return true;
}
