/*
 * Builds the rows of a display set chooser from a fixed table and a folder listing, and turns a
 * chosen key back into its mask. The leading colon marks the keys of the table, while saved sets
 * use their file path as key. Nothing is cached, so each list() call reads the folder again.
 */
#include "DEDisplaySetChoices.h"

#include "DEPlotSettings.h"

#include <QtCore/QDir>

namespace DEDisplaySetChoices
{
const char *const StandardHeader = "Standard display sets";
const char *const SavedHeader = "Saved display sets";

namespace
{
struct Standard {
    const char *key;
    qint32 mask;
};
// The masks combine as bits: 0x3 of gauge data is 0x1 of pressures plus 0x2 of temperatures, and
// -1 sets all 32 bits.
const Standard standards[] = {
    {":Default", 0x7},           {":Gauge data only", 0x3}, {":Pressures only", 0x1},
    {":Temperatures only", 0x2}, {":Detailed", 0x1F7F},     {":Everything", -1},
};
} // namespace

QString folder(const QString &applicationDataLocation)
{
    return applicationDataLocation + QStringLiteral("/DisplaySets");
}

QString savedSetName(const QString &fileName)
{
    // The first match counts, so "a.deds.deds" gives "a"; a name without the suffix stays whole.
    const int cut = fileName.indexOf(QStringLiteral(".deds"));
    return cut < 0 ? fileName : fileName.left(cut);
}

QVector<DEDisplaySetChoice> list(const QString &applicationDataLocation)
{
    QVector<DEDisplaySetChoice> choices;
    choices.append({QString::fromLatin1(StandardHeader), QString(), true});
    for (const Standard &s : standards) {
        const QString key = QString::fromLatin1(s.key);
        // The shown text drops the colon: ":Default" appears as "Default".
        choices.append({key.mid(1), key, false});
    }
    if (applicationDataLocation.isEmpty())
        return choices;
    const QDir dir(folder(applicationDataLocation));
    const QFileInfoList files = dir.entryInfoList({QStringLiteral("*.deds")}, QDir::Files, QDir::Name);
    if (!files.isEmpty())
        choices.append({QString::fromLatin1(SavedHeader), QString(), true});
    for (const QFileInfo &file : files)
        choices.append({savedSetName(file.fileName()), file.filePath(), false});
    return choices;
}

// Leaves mask untouched when the key is unknown; the comparison is case-sensitive.
bool standardMask(const QString &key, qint32 &mask)
{
    for (const Standard &s : standards) {
        if (key == QLatin1String(s.key)) {
            mask = s.mask;
            return true;
        }
    }
    return false;
}

bool isStandardKey(const QString &key)
{
    qint32 mask = 0;
    return standardMask(key, mask);
}

QStringList activeMembers(const DEPlotSettings &settings)
{
    QStringList names;
    for (const DEScaleGroup &group : settings.scaleGroups()) {
        if (!group.active())
            continue;
        // A member of several active groups keeps the place of its first appearance.
        for (const QString &name : group.mnemonics())
            if (!names.contains(name))
                names.append(name);
    }
    return names;
}
} // namespace DEDisplaySetChoices
