// Card day files: open or create, then time records and records.
#include "CardDayFile.h"

#include "DataFile.h"
#include "DebugText.h"
#include "System.h"
#include "UnitPaths.h"

// Keeps one card's day file together with the folder and date noted for it. recreate() has to
// succeed before writeRecord() can store anything. The rollover methods compare the noted date
// with the one asked for, and reopen the file through the card's callback when they differ.
CardDayFile::CardDayFile() = default;
// Defined here because unique_ptr needs the complete DataFile type to delete it, and the header
// only declares that class.
CardDayFile::~CardDayFile() = default;

bool CardDayFile::recreate(const QString &folder, const QString &date, const QString &source,
                           const std::function<bool(DataFile &)> &addTypes, DebugTextTarget &debug,
                           const Texts &texts)
{
    m_file.reset();
    m_folder = folder;
    m_date = date;
    const QString path = UnitPaths::machinePath(folder + QString::fromLatin1(texts.fileName));
    std::unique_ptr<DataFile> file(new DataFile(source, System::dayFileEnvironment()));
    if (file->open(path, 8192)) {
        if (texts.opened)
            debug.send("%s", texts.opened);
        m_file = std::move(file);
        return true;
    }
    // Starts over with a fresh object after the failed open. m_file stays empty until all steps
    // have worked, so a half-made file is not written to.
    file.reset(new DataFile(source, System::dayFileEnvironment()));
    if (!file->create(path, 8192)) {
        debug.send("%s", texts.createFailed);
        return false;
    }
    if (!addTypes(*file)) {
        debug.send("%s", texts.addFailed);
        return false;
    }
    if (!file->writeHeader()) {
        debug.send("%s", texts.headerFailed);
        return false;
    }
    if (texts.created)
        debug.send("%s", texts.created);
    m_file = std::move(file);
    return true;
}

bool CardDayFile::writeRecord(quint32 second, const char *bytes, int length, DebugTextTarget &debug)
{
    if (!m_file) {
        debug.send("NO _rawData!");
        return false;
    }
    // The time record goes first; if it fails, the record is left out instead of following an
    // earlier time.
    if (!m_file->addRecordTimestamp(second))
        return false;
    return m_file->writeRecord(bytes, length);
}

bool CardDayFile::safeForFileRollover(const QString &date, const QString &foundText,
                                      const std::function<bool()> &recreate) const
{
    if (g_pSystem)
        g_pSystem->logSystemMessage(foundText.arg(m_date));
    if (date != m_date)
        recreate();
    // Compared again because the callback can change m_date by calling recreate() on this object.
    return date == m_date;
}

bool CardDayFile::safeForFileRollover(const QString &date) const
{
    if (m_rollover.onDateUntilOpened && m_folder.isEmpty())
        return true;
    // Calling an empty std::function would throw, so a callback that returns false takes its
    // place.
    return safeForFileRollover(date, m_rollover.foundText,
                               m_rollover.recreate ? m_rollover.recreate
                                                   : std::function<bool()>([] { return false; }));
}

bool CardDayFile::allFilesAreOnDate(const QString &date) const
{
    if (m_rollover.onDateUntilOpened && m_folder.isEmpty())
        return true;
    return allFilesAreOnDate(date, m_rollover.offDateText);
}

bool CardDayFile::allFilesAreOnDate(const QString &date, const QString &offDateText) const
{
    if (date == m_date)
        return true;
    if (g_pSystem)
        g_pSystem->logSystemMessage(offDateText.arg(date, m_date));
    return false;
}

void CardDayFile::close()
{
    m_file.reset();
}
