// Capture folder and capture order of "Decode all diagnostics".
#include "DecodeAllDiagnostics.h"

#include <QtCore/QDir>

namespace DecodeAllDiagnostics
{
// Finds the capture folder by cutting a capture's path after a known folder name, and lists the
// files one level below such a folder.
QString captureFolderOf(const QString &captureFile)
{
    const int slash = captureFile.lastIndexOf(QLatin1Char('/'));
    const QString name = captureFile.mid(slash + 1);
    if (slash < 0 || name.isEmpty() || !name.startsWith(QLatin1String("slt")) ||
        !name.contains(QLatin1String("_adr")))
        return QString();
    for (const QLatin1String folder :
         {QLatin1String("/diagnostics"), QLatin1String("/failures"), QLatin1String("/capturedDebugData")}) {
        // The order of the names decides, not their place in the path:
        // "/failures/a/diagnostics/b/" is cut after "/diagnostics". The added slash keeps a longer
        // name such as "/diagnostics2" from matching.
        const int at = captureFile.indexOf(folder + QLatin1Char('/'));
        if (at >= 0)
            return captureFile.left(at + folder.size());
    }
    return QString();
}

QStringList capturesIn(const QString &captureFolder)
{
    QStringList captures;
    const QDir folder(captureFolder);
    const QDir::SortFlags order = QDir::Name | QDir::IgnoreCase;
    for (const QString &sub : folder.entryList(QDir::Dirs | QDir::NoDotAndDotDot, order)) {
        // Files lying directly in the capture folder, where the scratch CSV is written, are not
        // listed.
        for (const QString &file : QDir(folder.filePath(sub)).entryList(QDir::Files, order))
            captures << QStringLiteral("%1/%2/%3").arg(captureFolder, sub, file);
    }
    return captures;
}
} // namespace DecodeAllDiagnostics
