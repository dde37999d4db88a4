// Local data folders for the data-management tests: gdf-jobtree jobs moved to
// "<data>/SN_<serial>/<job>", the odd entries a data folder collects, and the find/awk
// oracle that classifies a job folder independently of the program.
#pragma once

#include "JobTree.h"

#include <QtCore/QMap>
#include <QtCore/QString>
#include <QtCore/QStringList>

namespace DataFolderFixture
{
// Writes a job tree and moves its job folder to "<dataFolder>/SN_<serial>/<spec.job>".
bool addJob(JobTreeSpec spec, const QString &dataFolder, const QString &serial, QString *error);

// Writes a file (parents created).
bool writeFile(const QString &path, const QByteArray &bytes);

// SN_10, SN_9, SN_9a and sn_5 (one job each), "SN_a:b", SN_7 with jobs "Default" and
// "wellB" (small gdf-jobtree jobs), "Archive_X.zip", capturedDebugData, properties,
// systemInfo.txt with "Comments:", SN_8 with only capturedDebugData, and in SN_7/wellB a
// link "canary" to "<dataFolder>/../canary" holding one file.
bool buildListing(const QString &dataFolder, QString *error);

struct OracleType {
    int count = 0;
    qint64 bytes = 0;
    QString first; // "-" when none
    QString last;
};
struct Oracle {
    QMap<int, OracleType> types;
    QStringList selected; // relative paths
    bool ok = false;
};
// Runs job_oracle.sh; types as flags, first and last as "yyyy-MM-dd" (empty: no selection).
Oracle runOracle(const QString &jobFolder, const QList<int> &types = {}, const QString &first = QString(),
                 const QString &last = QString());

// Every regular file below folder (links not followed), relative, sorted.
QStringList filesBelow(const QString &folder);
// Every folder below folder, relative, sorted.
QStringList foldersBelow(const QString &folder);
} // namespace DataFolderFixture
