// Where "Decode all diagnostics" works: the capture folder of a job that holds the current
// capture, its scratch CSV, and the captures of the folder's sub-folders in the order they
// are decoded.
#pragma once

#include <QtCore/QString>
#include <QtCore/QStringList>

namespace DecodeAllDiagnostics
{
// The scratch file written into the capture folder while a run lasts.
inline const QString CsvName = QStringLiteral("decodedDiagnostics.csv");
inline const QString CsvHeader = QStringLiteral("Date,Pressure,Temperature\n");

// The capture folder of a capture: its path up to and including "/diagnostics", else
// "/failures", else "/capturedDebugData" (each followed by "/" in the path). Empty when the
// file's name does not begin with "slt" and hold "_adr", or no such folder is on its path.
QString captureFolderOf(const QString &captureFile);

// Every file of every sub-folder of the capture folder: sub-folders, then their files, in
// name order ignoring case; as "%1/%2/%3" (folder, sub-folder, file name).
QStringList capturesIn(const QString &captureFolder);
} // namespace DecodeAllDiagnostics
