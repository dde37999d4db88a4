// The day file of a card ("rawData.gdf" in its day folder): the day's file is opened when
// it exists, else created with the card's record types and header; never emptied.
#pragma once

#include <QString>

#include <functional>
#include <memory>

class DataFile;
class DebugTextTarget;

class CardDayFile {
public:
    // The log lines of each step, as the card type words them.
    struct Texts {
        const char *opened = nullptr; // nullptr: no line
        const char *created = nullptr;
        const char *createFailed = "rawData create failed";
        const char *addFailed = "rawData add raw failed";
        const char *headerFailed = "rawData raw write header failed";
    };

    CardDayFile();
    ~CardDayFile();

    // Closes the open file, notes the folder and today's date, then opens or creates
    // "<folder>rawData.gdf" with the source name. addTypes adds the record types of a new
    // file. False when no file could be had.
    bool recreate(const QString &folder, const QString &date, const QString &source,
                  const std::function<bool(DataFile &)> &addTypes, DebugTextTarget &debug, const Texts &texts);
    // Writes the time record of the second, then the record; "NO _rawData!" without a file.
    bool writeRecord(quint32 second, const char *bytes, int length, DebugTextTarget &debug);

    DataFile *file() const { return m_file.get(); }
    const QString &folder() const { return m_folder; }
    const QString &dateString() const { return m_date; }

private:
    std::unique_ptr<DataFile> m_file;
    QString m_folder;
    QString m_date;
};
