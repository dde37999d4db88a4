// The day file of a card ("rawData.gdf" in its day folder): the day's file is opened when
// it exists, else created with the card's record types and header; never emptied.
#pragma once

#include <QString>

#include <functional>
#include <memory>

class DataFile;
class DebugTextTarget;

class CardDayFile
{
public:
    // The log lines of each step, as the card type words them.
    struct Texts {
        const char *opened = nullptr; // nullptr: no line
        const char *created = nullptr;
        const char *createFailed = "rawData create failed";
        const char *addFailed = "rawData add raw failed";
        const char *headerFailed = "rawData raw write header failed";
        const char *fileName = "rawData.gdf";
    };

    CardDayFile();
    ~CardDayFile();

    // Closes the open file, notes the folder and today's date, then opens or creates
    // "<folder>rawData.gdf" with the source name. addTypes adds the record types of a new
    // file. False when no file could be had.
    bool recreate(const QString &folder, const QString &date, const QString &source,
                  const std::function<bool(DataFile &)> &addTypes, DebugTextTarget &debug,
                  const Texts &texts);
    // Writes the time record of the second, then the record; "NO _rawData!" without a file.
    bool writeRecord(quint32 second, const char *bytes, int length, DebugTextTarget &debug);

    // A card's words for the day rollover of its file on the system message log, and how
    // the file is reopened on today's date.
    struct Rollover {
        // "... found <card> on date \"%1\"", %1 the file's date.
        QString foundText;
        // %1 the date asked for, %2 the file's date.
        QString offDateText;
        std::function<bool()> recreate;
        // A file that has no folder yet counts as on date.
        bool onDateUntilOpened = false;
    };
    void setRollover(Rollover rollover) { m_rollover = std::move(rollover); }
    // The day rollover and the date check with the card's words set above.
    bool safeForFileRollover(const QString &date) const;
    bool allFilesAreOnDate(const QString &date) const;

    // The day rollover of one card file. foundText names the card on the system message log
    // ("... found <card> on date \"%1\"", %1 the file's date); recreate reopens the file
    // on today's date. True when the file is on date afterwards.
    bool safeForFileRollover(const QString &date, const QString &foundText,
                             const std::function<bool()> &recreate) const;
    bool dateStringInUse(const QString &date) const { return date == m_date; }
    // True when the file is on date; else offDateText (%1 date, %2 the file's date) goes to
    // the system message log.
    bool allFilesAreOnDate(const QString &date, const QString &offDateText) const;
    // The folder the storage names for today differs from the open file's.
    bool needsRollover(const QString &currentFolder) const { return currentFolder != m_folder; }

    // Closes the file; folder and date stay as they were.
    void close();

    DataFile *file() const { return m_file.get(); }
    const QString &folder() const { return m_folder; }
    const QString &dateString() const { return m_date; }

private:
    std::unique_ptr<DataFile> m_file;
    QString m_folder;
    QString m_date;
    Rollover m_rollover;
};
