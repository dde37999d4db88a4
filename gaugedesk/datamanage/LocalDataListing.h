// What a local data folder holds: its units (folders "SN_<serial>") and each unit's jobs (job
// folders and "Archive_<job>.zip" files). Names reach a path only when UnitNames::isSafe
// accepts them, and symbolic links are never listed.
#pragma once

#include <QtCore/QList>
#include <QtCore/QString>

namespace LocalDataListing
{
struct SystemEntry {
    QString serial;
    QString description;
};

struct JobRecord {
    QString name;
    QString folder;   // "<serial folder>/<name>"; empty for an archive
    qint64 size = -1; // -1 while unknown; the zip's size for an archive
    bool archived = false;
};

// Order of serial folder names: "SN_" names by the number after the prefix, then by name.
bool serialFolderLessThan(const QString &a, const QString &b);

// "<data folder>/SN_<serial>"; empty when the serial cannot name a folder.
QString serialFolder(const QString &dataFolder, const QString &serial);
// "<serial folder>/<job>"; empty when either name cannot name a folder.
QString jobFolder(const QString &dataFolder, const QString &serial, const QString &job);

// The job folders and job archives of a serial folder ("capturedDebugData" aside).
int countJobs(const QString &serialFolder);

// The text after the last "Comments:" line of "<serial folder>/systemInfo.txt" ("System
// <serial>" when the file cannot be read).
QString systemDescription(const QString &serialFolder, const QString &serial);

// The listed units of a data folder in folder order (units without jobs left out).
QList<SystemEntry> listSystems(const QString &dataFolder);

// The jobs of a serial folder sorted by name; folders get size -1, archives their zip size.
QList<JobRecord> listJobs(const QString &serialFolder);

// True when path lies inside folder once both are cleaned (the folder itself excluded).
bool isInside(const QString &path, const QString &folder);
} // namespace LocalDataListing
