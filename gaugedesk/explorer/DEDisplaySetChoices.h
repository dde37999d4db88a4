// The display sets an explorer page offers: the standard sets with their display-flag masks and
// the saved ".deds" files of the application data folder, in the order the chooser lists them.
#pragma once

#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QVector>

class DEPlotSettings;

struct DEDisplaySetChoice {
    QString text;
    // The standard set's key (":Default"), a saved set's path, empty for a header.
    QString key;
    bool header = false;
};

namespace DEDisplaySetChoices
{
// "Standard display sets", the six standard sets, then "Saved display sets" and the saved
// sets (sorted by file name) when there are any.
QVector<DEDisplaySetChoice> list(const QString &applicationDataLocation);
QString folder(const QString &applicationDataLocation);
// A saved set's name: the file name cut before its first ".deds".
QString savedSetName(const QString &fileName);
// True for a standard key; mask is its display-flag mask.
bool standardMask(const QString &key, qint32 &mask);
bool isStandardKey(const QString &key);
// The members of the active scale groups in group and member order, each once.
QStringList activeMembers(const DEPlotSettings &settings);

extern const char *const StandardHeader;
extern const char *const SavedHeader;
} // namespace DEDisplaySetChoices
