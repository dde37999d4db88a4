// Changes to a downloaded job on disk: deleting selected files, the whole job, broken
// diagnostic captures, and rebuilding the job's monthly thumbnails. Nothing here follows a
// symbolic link or touches anything outside the unit's serial folder.
#pragma once

#include <QtCore/QDate>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <functional>

class DataFileJobSet;

namespace JobMaintenance
{
// Removes the selected files of the job set that lie inside the serial folder, and each
// folder a removal leaves empty. Returns the removed paths (already dropped from the set).
QStringList deleteSelectedFiles(DataFileJobSet &jobSet, const QString &serialFolder);

// Removes a job folder, or its "Archive_<job>.zip": first renamed to a hidden name in the
// serial folder, then removed; on a failed removal what is left goes back under the job's
// name. False (with *error) when anything is left.
bool deleteJob(const QString &serialFolder, const QString &job, bool archived, QString *error = nullptr);

// Removes "nextDiagnostic.txt"/"nextFailure.txt" files and ".rec"/".rec.bz2" captures of at
// most 8 bytes below folder, and subfolders that held nothing of that kind and are empty.
// The top folder itself always stays. Returns the number of files removed.
int cleanDiagnostics(const QString &folder);

// Rebuilds the monthly thumbnails of a job for every day from first to last (the first day
// at least once). The month files are staged in a hidden folder of the serial folder and
// replace the originals only when every write held. False (with *error) leaves the
// originals as they were.
class ThumbnailRebuild
{
public:
    ThumbnailRebuild(const QString &serialFolder, const QString &job);
    bool run(const QDate &first, const QDate &last, QString *error = nullptr);
    // Days processed by the last run.
    QStringList days() const { return m_days; }
    // Month files of the last run's months that could not be read and that no day of their
    // month could build anew (paths relative to the job folder); they are left as they were.
    // A month file that cannot be read is otherwise rebuilt from all the days of its month.
    QStringList unrebuilt() const { return m_unrebuilt; }
    // Called after each day (the page lets pending events run there).
    void setAfterDay(std::function<void()> afterDay) { m_afterDay = std::move(afterDay); }

private:
    QString m_serialFolder;
    QString m_job;
    QStringList m_days;
    QStringList m_unrebuilt;
    std::function<void()> m_afterDay;
};
} // namespace JobMaintenance
