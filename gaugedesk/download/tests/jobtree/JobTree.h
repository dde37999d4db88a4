// Writes a unit's job into a unit root for tests and benchmarks: days of gauge data files
// (calculated, raw, error), gauge cards, inputs, system data, monthly thumbnails (".gdt",
// built by the unit's thumbnail builder), configuration XML, the system log and memory-card
// copies, all with deterministic values.
#pragma once

#include <QtCore/QDate>
#include <QtCore/QString>

struct JobTreeSpec {
    QString root; // the unit root (files go below "root/data", "root/config", "mmc")
    QString job = QStringLiteral("wellA");
    QDate firstDay = QDate(2025, 11, 1);
    int days = 3;
    int gauges = 2;    // gauges slt1_adr1 .. slt1_adrN
    int gaugeSlot = 1; // the gauges' folders: slt<slot>_adr<first address + i>
    int firstAddress = 1;
    int interval = 600;        // seconds between records of one gauge
    int systemInterval = 0;    // seconds between system records; 0 follows interval
    int secondsPerDay = 86400; // records only in the first seconds of each day
    int dayStart = 0;          // seconds after midnight (UTC) at which each day's files start
    bool cpu = true;           // system files hold "SyE3" records
    // Every system value of a record group is its base value plus jobTreeSystemStep(t), so
    // that neighbouring groups differ in each column (idle goes down by it).
    bool changingSystem = false;
    bool extras = true;     // gauge cards, inputs, errors, raw, memory card
    bool thumbnails = true; // the months' ".gdt" files of every kind
    // Gauge values as a field record looks: drift, noise, spikes, and gaps without records.
    bool wave = false;
    bool writeJobFile = true; // "/root/config/job.xml" naming the job
    qint64 bulkBytes = 0;     // an incompressible misc file of this size (last day, first gauge)
    QString oddName;          // a file of this name in the first day folder (hostile names)
    // The first days as a midnight move leaves them: their day folders on the memory card
    // only, with the card's diagnostics and its backups of the system log and configuration
    // (which a download leaves alone). With none, the card holds a copy of one raw file.
    int cardDays = 0;
};

// Relative unit paths of the bulk file and of the system log.
QString jobTreeBulkPath(const JobTreeSpec &spec);

bool writeJobTree(const JobTreeSpec &spec, QString *error);

// Moves the job's day folders of that day from internal storage to the memory card, as the
// unit's midnight move does (modification times kept), and rewrites the card's listing.
bool moveJobTreeDayToCard(const JobTreeSpec &spec, const QDate &day, QString *error);

// Writes the listing the unit keeps of the job's card folder,
// "/root/data/<job>/.files..mmc.<job>": "size,modification time,unit path" per file.
bool writeCardListing(const JobTreeSpec &spec, QString *error);

// What a changing system record group of time t adds to its base values.
inline int jobTreeSystemStep(qint64 t)
{
    return int(t % 9);
}

// The deterministic values of gauge g (1-based) for the record at time t.
float jobTreePressure(int gauge, qint64 t);
float jobTreeTemperature(int gauge, qint64 t);
// The same with wave set, and whether the wave has a record at t.
float jobTreeWavePressure(int gauge, qint64 t);
float jobTreeWaveTemperature(int gauge, qint64 t);
bool jobTreeWaveHasRecord(int gauge, qint64 t);

// Writes the job as a download leaves it in a desktop data folder: "<dataFolder>/SN_<serial>/
// <job>/" with the data and memory-card day folders in one place, "config/", "messages.txt",
// "description.txt" and the gauge name files "slt<slot>_adr<address>.txt". spec.root is
// not used: the unit root is a scratch folder inside the data folder, removed afterwards.
// An existing job folder of that name is refused.
bool writeLocalJobTree(const JobTreeSpec &spec, const QString &dataFolder, const QString &serial,
                       QString *error);
