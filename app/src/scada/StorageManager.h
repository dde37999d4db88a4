// Where the unit's data lives: the two storage roots, the job folder tree and the day folders
// every data-file writer is handed.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>

class Clock;
class LogSink;
class QXmlStreamReader;
class QXmlStreamWriter;

// Paths are unit paths ("/root/data/Default/..."): they are what writers, PCs and other
// processes exchange. Folders are made at their machine paths (UnitPaths::machinePath), so
// a writer maps a returned folder the same way before opening a file in it.
//
// The job name and the date are read anew at every call, so a job change or a new day shows
// at the next call. Debug lines go to the log sink under "StorageManager".
class StorageManager : public QObject
{
    Q_OBJECT

public:
    // The active job's name, asked at every call.
    using JobName = std::function<QString()>;

    static QString defaultInternalStorageLocation() { return QStringLiteral("/root/data"); }
    static QString defaultCardStorageLocation() { return QStringLiteral("/mmc"); }

    // Starts on the default roots and creates the job's folder tree on them
    // (createJobFolders). The clock dates the day folders; without a sink lines are dropped.
    StorageManager(JobName jobName, const Clock &clock, LogSink *log = nullptr, QObject *parent = nullptr);

    // The storage keywords (kinds of data folder) in the order every walk of the folders
    // follows: "gauges", "gaugecards", "relays", "chargewatch", "inputs", "tarvix",
    // "wireless", "system".
    static QStringList keywordList();

    // Creates, with missing parents, "updates" on the internal root, then job/keyword on the
    // internal and on the card root for every keyword, then job/diagnostics on both. A folder
    // that cannot be made is passed over: its writers report their own failure.
    void createJobFolders();

    // Reads the storage section of the system configuration. False, reading nothing, unless
    // the reader stands on a start element named elementName. Children
    // "internalStorageLocation" and "cardStorageLocation" set the roots; other children are
    // skipped whole. A root that is not an absolute unit path without ".." is logged and the
    // previous root kept. False when the XML breaks inside the section.
    bool load(QXmlStreamReader &reader, const QString &elementName);

    // Writes the section under elementName, holding each root that differs from its
    // default, so configured roots survive a rewrite of the configuration. Writes nothing
    // while both roots are the defaults. Always true.
    bool save(QXmlStreamWriter &writer, const QString &elementName) const;

    QString internalStorageLocation() const { return m_internalStorageLocation; }
    QString cardStorageLocation() const { return m_cardStorageLocation; }

    // Today's folder of one data source on the internal root, ending in "/"; each call
    // creates it (with missing parents) and returns it whether or not that worked.
    QString filePrefixForGauge(int slot, int address) const;        // gauges/<date>/slt%1_adr%2/
    QString filePrefixForGaugeCard(int slot, int address) const;    // gaugecards/<date>/slt%1/ (address < 0)
                                                                    // or .../slt%1-adr%2/
    QString filePrefixForInputCard(int slot) const;                 // inputs/<date>/slt%1/
    QString filePrefixForRelayCard(int slot) const;                 // relays/<date>/slt%1/
    QString filePrefixForTarvixCard(int slot) const;                // tarvix/<date>/slt%1/
    QString filePrefixForTarvixSensor(int slot, int address) const; // tarvix/<date>/slt%1-adr%2/
    QString filePrefixForWirelessCard(int slot) const;              // wireless/<date>/slt%1/
    QString filePrefixForMorningstarRD1Card(int slot) const;        // chargewatch/<date>/slt%1/
    QString filePrefixForDiagnostics() const;                       // diagnostics/ (no date level)
    QString filePrefixForSystem() const;                            // system/<date>/

private:
    // "<internal root>/<job>/<keyword>/<today>/<source>/", created; no source level when empty.
    QString dayFolder(const QString &keyword, const QString &source) const;
    bool acceptLocation(const QString &element, const QString &location) const;
    void log(const QString &text) const;

    QString m_internalStorageLocation;
    QString m_cardStorageLocation;
    JobName m_jobName;
    const Clock &m_clock;
    LogSink *m_log;
};
