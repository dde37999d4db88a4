/*
 * Works out which user item a unit path or a command needs, using one ordered table. A path goes
 * through itemFor to rowFor, which hands each row to matches and stops at the first that fits;
 * itemFor then picks the row's write or read item, or the default for the configuration folder.
 * itemForCommand searches the same rows by their command lists instead of by path. The table is
 * built once and not changed afterwards, so the order of its rows is part of the rule.
 */
#include "FileItems.h"

#include "LinkCommandTable.h"
#include "UnitItems.h"

#include "LinkConstants.h"
#include "UnitPaths.h"

namespace FileItems
{

namespace
{

using namespace LinkConstants;
using UnitItems::Control;
using UnitItems::UserAdmin;

// The slash is added before the comparison so that a folder does not claim its neighbours: "/mmc"
// covers "/mmc" and "/mmc/a.txt", but not "/mmcx/a.txt".
bool below(const QString &path, const QString &folder)
{
    return path == folder || path.startsWith(folder + QLatin1Char('/'));
}

// The configuration folder's name of its direct entry, empty for a deeper or other path.
QString directConfigEntry(const QString &path)
{
    const QString config = UnitPaths::configFolder() + QLatin1Char('/');
    if (!path.startsWith(config))
        return QString();
    const QString name = path.mid(config.size());
    return name.contains(QLatin1Char('/')) ? QString() : name;
}

bool matches(const Row &row, const QString &path)
{
    // File and Folder rows compare the whole path with the row's text. Suffix and Prefix rows see
    // just the entry's name, so a file of the same name in a deeper folder does not fit them.
    switch (row.shape) {
    case Shape::File:
        return path == QLatin1String(row.path);
    case Shape::Folder:
        return below(path, QLatin1String(row.path));
    case Shape::Suffix: {
        const QString name = directConfigEntry(path);
        // "Unit1.CONFIGBACKUP" fits ".configBackup", but "Unit1.configBackup.part" does not end
        // that way, which is why the part files have a row of their own.
        return !name.isEmpty() && name.endsWith(QLatin1String(row.path), Qt::CaseInsensitive);
    }
    case Shape::Prefix: {
        const QString name = directConfigEntry(path);
        return !name.isEmpty() && name.startsWith(QLatin1String(row.path));
    }
    case Shape::AnyFolder: {
        // Below a folder of the configuration folder: the folder's own entry has a slash after it.
        const QString config = UnitPaths::configFolder() + QLatin1Char('/');
        // The row's own path text is not read for this shape. With "/root/config" as the folder,
        // the search starts at 13: "/root/config/job1/a.xml" has its next slash at 17 and fits,
        // while "/root/config/job1" gives -1 and does not.
        return path.startsWith(config) && path.indexOf(QLatin1Char('/'), config.size()) > 0;
    }
    }
    return false;
}

} // namespace

const QList<Row> &rows()
{
    // Narrow rows must stand before the wide ones that also cover them: "/root/data/updates"
    // before "/root/data", "/mmc/updates" before "/mmc", and the named configuration folders
    // before AnyFolder. Moved below, they would get the wider row's items.
    static const QList<Row> table = {
        {"/root/config/system.xml",
         Shape::File,
         UserAdmin,
         UserAdmin,
         {MESSAGE_CREATE_USER, MESSAGE_DELETE_USER, MESASGE_SET_USER_AUTH},
         "the users and their keys, the unit's settings"},
        // Copies of it: the dated copy kept of a file that loaded in part, and the one being
        // written before it replaces the file.
        {"system.xml.", Shape::Prefix, UserAdmin, UserAdmin, {}, "a kept copy of the users and their keys"},
        {".system.xml.", Shape::Prefix, UserAdmin, UserAdmin, {}, "the users and their keys being written"},
        {"/root/config/options.txt", Shape::File, UserAdmin, UserAdmin, {}, "the unit's options"},
        {".options.txt.", Shape::Prefix, UserAdmin, UserAdmin, {}, "the unit's options being written"},
        {"/root/config/job.xml", Shape::File, UserAdmin, nullptr, {MESSAGE_SET_JOB}, "the job the unit runs"},
        {"/root/config/snmp.txt",
         Shape::File,
         UserAdmin,
         nullptr,
         {MESSAGE_SNMP_SET_STATUS, MESSAGE_SNMP_SET_PASSWORD},
         "the SNMP settings"},
        {"/root/config/modbus-map.xml", Shape::File, UserAdmin, nullptr, {}, "the MODBUS register map"},
        {"/root/config/modbus-groups.xml", Shape::File, UserAdmin, nullptr, {}, "the MODBUS register groups"},
        {"modbus-port-", Shape::Prefix, UserAdmin, nullptr, {}, "the MODBUS ports"},
        {"/root/config/ntp_servers.txt", Shape::File, UserAdmin, nullptr, {}, "the time servers"},
        {"/root/config/slavetypes",
         Shape::Folder,
         UserAdmin,
         nullptr,
         {MESSAGE_MODBUSMASTER_SET_SLAVE_TYPE_CONFIG},
         "the MODBUS slave types"},
        {"/root/config/configBackup",
         Shape::Folder,
         UserAdmin,
         UserAdmin,
         {MESSAGE_CONFIG_BACKUP_CREATE, MESSAGE_CONFIG_BACKUP_RESTORE},
         "a configuration backup being made"},
        {".configBackup",
         Shape::Suffix,
         UserAdmin,
         UserAdmin,
         {MESSAGE_CONFIG_BACKUP_CREATE, MESSAGE_CONFIG_BACKUP_RESTORE},
         "configuration backups"},
        {".configBackup.part",
         Shape::Suffix,
         UserAdmin,
         UserAdmin,
         {},
         "a configuration backup being written"},
        {"/root/data/updates", Shape::Folder, UserAdmin, UserAdmin, {}, "the unit's software updates"},
        {"/mmc/updates", Shape::Folder, UserAdmin, UserAdmin, {}, "software updates on the memory card"},
        {"/root/config/user-mnemonics.xml", Shape::File, Control, nullptr, {}, "the user mnemonics"},
        {"/root/config/properties",
         Shape::Folder,
         Control,
         nullptr,
         {MESSAGE_SET_SYSTEM_PROPERTY, MESSAGE_DELETE_SYSTEM_PROPERTY},
         "the unit's properties"},
        {"/root/config/templates", Shape::Folder, Control, nullptr, {}, "the data file templates"},
        {"/root/config/<job>", Shape::AnyFolder, Control, nullptr, {}, "the jobs' gauge configuration"},
        {"/root/data", Shape::Folder, Control, nullptr, {}, "the data area"},
        {"/mmc", Shape::Folder, Control, nullptr, {}, "the memory card"},
    };
    return table;
}

// The match is by text alone, so the path must be cleaned first: "/root/data/../config/system.xml"
// would be judged by the row of the data area. The row returned lives in the static table and is
// not the caller's to free.
const Row *rowFor(const QString &cleanedUnitPath)
{
    for (const Row &row : rows()) {
        if (matches(row, cleanedUnitPath))
            return &row;
    }
    return nullptr;
}

const char *itemFor(const QString &cleanedUnitPath, bool write)
{
    // A matching row settles the answer even when its item is null: reading "/root/config/job.xml"
    // gives null here and does not go on to the default below, while writing it gives UserAdmin.
    if (const Row *row = rowFor(cleanedUnitPath))
        return write ? row->write : row->read;
    // The configuration folder itself, and files in it that no row names.
    if (below(cleanedUnitPath, UnitPaths::configFolder()))
        return write ? UserAdmin : nullptr;
    return nullptr;
}

const char *itemForCommand(int command)
{
    // A command may stand in several rows, and the first decides. The backup commands are in both
    // the folder row and the suffix row, so those rows must keep the same write item.
    for (const Row &row : rows()) {
        if (row.commands.contains(command))
            return row.write;
    }
    return nullptr;
}

} // namespace FileItems
