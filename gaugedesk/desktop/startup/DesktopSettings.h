// The desktop's folder settings in "SCADA.ini": the program folder's file when there is one,
// else the one in the per-user configuration folder; written back where it was read, through
// StagedFile. Widget-free.
#pragma once

#include <QtCore/QString>
#include <QtCore/QStringList>

class DesktopSettings
{
public:
    // Defaults: DeskPaths' data and application data folders, "default.dl".
    DesktopSettings();

    // "<programFolder>/SCADA.ini" when it exists, else "<configFolder>/SCADA.ini".
    static QString iniPathFor(const QString &programFolder, const QString &configFolder);

    // Reads the file at iniPath when it exists. Folders that cannot be written and a device
    // list that cannot be read (relative names against the current folder) fall back to their
    // defaults. A file Qt cannot parse is first kept as "<file>.corrupt" (problems() says so).
    void load(const QString &iniPath);
    // Writes the three folder keys into the file (other keys are kept). False with *error.
    bool save(QString *error) const;

    QString iniPath() const { return m_iniPath; }
    bool fileExisted() const { return m_fileExisted; }
    QString dataLocation;
    QString applicationDataLocation;
    QString deviceListFilename;
    // The cloud server, host[:port]; empty (the default): none.
    QString cloudServer;
    // PEM certificates trusted for the cloud server besides the system's (tests); empty: none.
    QString cloudCAFile;
    // The file of the identities trusted as anchors; empty: the built-in ones.
    QString trustAnchors;
    // What went wrong while loading, for the user (one text each).
    QStringList problems() const { return m_problems; }

    // Whether a file can be made (and removed) in the folder.
    static bool folderIsWritable(const QString &folder);

private:
    QString m_iniPath;
    bool m_fileExisted = false;
    bool m_fileCorrupt = false;
    QStringList m_problems;
};
