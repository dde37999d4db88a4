/*
 * Loads the desktop's settings from an INI file, replaces unusable folders by defaults and writes
 * the folder settings back. The constructor supplies the defaults, load() overlays what the file
 * holds, and save() merges three values into a scratch copy whose bytes StagedFile then writes to
 * the real path. load() has to run before save(), because it records the path to write and the two
 * flags that decide whether the old contents are carried over.
 */
#include "DesktopSettings.h"

#include "DeskLog.h"
#include "DeskPaths.h"
#include "StagedFile.h"

#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QSettings>
#include <QtCore/QTemporaryDir>

namespace
{
const char *const DefaultDeviceList = "default.dl";
} // namespace

DesktopSettings::DesktopSettings()
    : dataLocation(DeskPaths::defaultDataLocation()),
      applicationDataLocation(DeskPaths::defaultApplicationDataLocation()),
      deviceListFilename(QLatin1String(DefaultDeviceList))
{
}

QString DesktopSettings::iniPathFor(const QString &programFolder, const QString &configFolder)
{
    return DeskPaths::scadaIniPath(programFolder, configFolder);
}

bool DesktopSettings::folderIsWritable(const QString &folder)
{
    // Writability is tested by really creating a file. A folder where the file can be created but
    // not removed also counts as not writable.
    QFile probe(QStringLiteral("%1/.testFile.%2").arg(folder).arg(QDateTime::currentSecsSinceEpoch()));
    if (!probe.open(QIODevice::WriteOnly))
        return false;
    probe.close();
    return probe.remove();
}

void DesktopSettings::load(const QString &iniPath)
{
    m_iniPath = iniPath;
    DeskLog::linef("INI file location: %s", qUtf8Printable(iniPath));
    m_fileExisted = QFileInfo(iniPath).isFile();
    // A missing file is not a problem to report: the defaults stay, and m_iniPath is already set
    // for a later save().
    if (!m_fileExisted)
        return;

    QSettings ini(iniPath, QSettings::IniFormat);
    ini.value(QStringLiteral("DeviceListFilename")); // makes Qt parse the file
    if (ini.status() != QSettings::NoError) {
        // Tells save() to start from an empty file instead of copying the unreadable one.
        m_fileCorrupt = true;
        QFile file(iniPath);
        QString error;
        const QString backup = iniPath + QStringLiteral(".corrupt");
        if (file.open(QIODevice::ReadOnly) && StagedFile::writeAll(backup, file.readAll(), &error))
            m_problems << QStringLiteral("%1 could not be read; its contents were kept as %2 and the default "
                                         "folders are used.")
                              .arg(iniPath, backup);
        else
            m_problems << QStringLiteral(
                              "%1 could not be read, and no copy could be kept (%2); the default folders "
                              "are used.")
                              .arg(iniPath, error.isEmpty() ? file.errorString() : error);
        DeskLog::line(m_problems.last());
        return;
    }

    // A fresh object provides the fallbacks, since the members of this one are about to be
    // overwritten by the file's values.
    const DesktopSettings defaults;
    dataLocation = ini.value(QStringLiteral("StrovikDataLocation"), dataLocation).toString();
    DeskLog::linef("Download folder: %s", qUtf8Printable(dataLocation));
    applicationDataLocation =
        ini.value(QStringLiteral("ApplicationDataLocation"), applicationDataLocation).toString();
    deviceListFilename = ini.value(QStringLiteral("DeviceListFilename"), deviceListFilename).toString();
    cloudServer = ini.value(QStringLiteral("cloudServer"), cloudServer).toString();
    cloudCAFile = ini.value(QStringLiteral("cloudCAFile")).toString();
    trustAnchors = ini.value(QStringLiteral("trustAnchors")).toString();

    // Each setting falls back on its own: an unwritable data folder is replaced while a usable
    // application data folder from the same file is kept.
    if (dataLocation.isEmpty() || !folderIsWritable(dataLocation))
        dataLocation = defaults.dataLocation;
    if (applicationDataLocation.isEmpty() || !folderIsWritable(applicationDataLocation))
        applicationDataLocation = defaults.applicationDataLocation;
    QFile list(deviceListFilename);
    if (deviceListFilename.isEmpty() || !list.open(QIODevice::ReadOnly))
        deviceListFilename = defaults.deviceListFilename;
}

bool DesktopSettings::save(QString *error) const
{
    // Qt writes the INI form into a scratch copy; its bytes then replace the file in one step.
    QTemporaryDir scratch;
    if (!scratch.isValid()) {
        *error = scratch.errorString();
        return false;
    }
    const QString copy = scratch.filePath(QStringLiteral("SCADA.ini"));
    // Starting from a copy of the existing file is what preserves the keys that are not set below.
    if (m_fileExisted && !m_fileCorrupt && QFileInfo(m_iniPath).isFile() && !QFile::copy(m_iniPath, copy)) {
        *error = QStringLiteral("could not read %1").arg(m_iniPath);
        return false;
    }
    // QFile::copy also copies the permissions, so a read-only original would give a scratch copy
    // that QSettings cannot write.
    QFile::setPermissions(copy, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    {
        // The inner block ends the QSettings object before the copy is read back below.
        QSettings ini(copy, QSettings::IniFormat);
        ini.setValue(QStringLiteral("StrovikDataLocation"), dataLocation);
        ini.setValue(QStringLiteral("ApplicationDataLocation"), applicationDataLocation);
        ini.setValue(QStringLiteral("DeviceListFilename"), deviceListFilename);
        ini.sync();
        if (ini.status() != QSettings::NoError) {
            *error = QStringLiteral("could not write the settings");
            return false;
        }
    }
    QFile written(copy);
    if (!written.open(QIODevice::ReadOnly)) {
        *error = written.errorString();
        return false;
    }
    QDir().mkpath(QFileInfo(m_iniPath).absolutePath());
    return StagedFile::writeAll(m_iniPath, written.readAll(), error);
}
