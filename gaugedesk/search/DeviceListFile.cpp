/*
 * Turns a tree of units and folders into XML and back, and keeps a damaged file's bytes before its
 * contents replace the caller's list. Saving serializes the tree recursively and hands the bytes
 * to StagedFile. Loading checks size and NUL bytes, then parses into a scratch list; entries cut
 * through by a parse error are noted during reading and removed afterwards. Entries are raw
 * pointers owned by their list or parent entry, so each path that gives up a list has to delete
 * them.
 */
#include "DeviceListFile.h"

#include "DeskLog.h"
#include "StagedFile.h"

#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QSet>
#include <QtCore/QStringList>
#include <QtCore/QXmlStreamReader>
#include <QtCore/QXmlStreamWriter>

namespace DeviceListFile
{
namespace
{
void writeDevice(QXmlStreamWriter &writer, const DeviceListEntry *entry)
{
    writer.writeStartElement(QStringLiteral("device"));
    writer.writeTextElement(QStringLiteral("name"), entry->name);
    writer.writeTextElement(QStringLiteral("address"), entry->address);
    writer.writeTextElement(QStringLiteral("host"), entry->host);
    writer.writeTextElement(QStringLiteral("port"), QString::number(entry->port));
    writer.writeTextElement(QStringLiteral("poll"), entry->poll ? QStringLiteral("1") : QStringLiteral("0"));
    writer.writeTextElement(QStringLiteral("desc"), entry->description);
    writer.writeTextElement(QStringLiteral("SN"), entry->serialNumber);
    writer.writeTextElement(QStringLiteral("version"), entry->version);
    writer.writeTextElement(QStringLiteral("status"), entry->status);
    // Children come after the entry's own fields. The reader relies on this: an error inside a
    // child finds the folder's fields complete, so the folder is kept.
    for (const DeviceListEntry *child : entry->children)
        writeDevice(writer, child);
    writer.writeEndElement();
}

// Nesting deeper than this is not a list a person made; it stops the reader.
constexpr int MaximumDepth = 64;

// The text elements the writer gives every entry.
const QStringList &fieldNames()
{
    // Has to match the text elements of writeDevice(): readDevice() compares its count of fields
    // read with the size of this list to tell a torn entry from a complete one.
    static const QStringList names{
        QStringLiteral("name"), QStringLiteral("address"), QStringLiteral("host"),
        QStringLiteral("port"), QStringLiteral("poll"),    QStringLiteral("desc"),
        QStringLiteral("SN"),   QStringLiteral("version"), QStringLiteral("status")};
    return names;
}

// Counts the entry itself and everything below it: a folder with two units gives 3.
int countEntries(const DeviceListEntry *entry)
{
    int count = 1;
    for (const DeviceListEntry *child : entry->children)
        count += countEntries(child);
    return count;
}

// Reads one entry; false at a parse error. An entry the error tore (its element not ended and
// a field not yet read) joins *torn.
bool readDevice(QXmlStreamReader &reader, DeviceListEntry *entry, int linkPort, int depth,
                QSet<const DeviceListEntry *> *tornEntries)
{
    // Set before any field is read, so an entry without a port element keeps the link port.
    entry->port = linkPort;
    // Outermost entries have depth 0, so 65 nested levels are read. One more raises a reader
    // error, which ends the whole parse and bounds the recursion.
    if (depth > MaximumDepth) {
        reader.raiseError(QStringLiteral("folders nested too deep"));
        return false;
    }
    int fieldsRead = 0;
    const auto torn = [&]() { return fieldsRead < fieldNames().size(); };
    while (!reader.atEnd()) {
        reader.readNext();
        // An ended element is accepted even with fields missing; the field count matters only when
        // an error stops the reading.
        if (reader.isEndElement() && reader.name() == QLatin1String("device"))
            return true;
        if (!reader.isStartElement())
            continue;
        const QStringView name = reader.name();
        if (name == QLatin1String("device")) {
            auto *child = new DeviceListEntry;
            // Attached before it is read, so the tree owns the child even when reading fails and
            // dropTorn() can find it there.
            entry->children.append(child);
            if (!readDevice(reader, child, linkPort, depth + 1, tornEntries)) {
                // After an error in a child, a folder with its own fields still incomplete is torn
                // as well; a complete one stays with the children read so far.
                if (torn())
                    break;
                return false;
            }
            continue;
        }
        const QString text = reader.readElementText(QXmlStreamReader::SkipChildElements);
        // Checked before the text is used, so a value cut off by the error is neither stored nor
        // counted.
        if (reader.hasError())
            break;
        if (fieldNames().contains(name.toString()))
            ++fieldsRead;
        if (name == QLatin1String("name")) {
            entry->name = text;
        } else if (name == QLatin1String("address")) {
            entry->address = text;
        } else if (name == QLatin1String("host")) {
            entry->host = text;
        } else if (name == QLatin1String("desc")) {
            entry->description = text;
        } else if (name == QLatin1String("SN")) {
            entry->serialNumber = text;
        } else if (name == QLatin1String("version")) {
            entry->version = text;
        } else if (name == QLatin1String("status")) {
            entry->status = text;
        } else if (name == QLatin1String("port")) {
            const int port = text.toInt();
            // Text that is not a number reads as 0, so it takes the link port just as 0 or 70000
            // does.
            entry->port = port > 0 && port <= 65535 ? port : linkPort;
        } else if (name == QLatin1String("poll")) {
            entry->poll = text.toInt() != 0;
        }
        // Runs after either field, so their order does not matter: an address followed by an empty
        // host element still ends with the address as host.
        if ((name == QLatin1String("address") || name == QLatin1String("host")) && entry->host.isEmpty())
            entry->host = entry->address;
    }
    if (torn())
        tornEntries->insert(entry);
    return false;
}

// Takes the torn entries out of the list and its folders, with what they hold; the count of
// entries taken.
int dropTorn(DeviceList *list, const QSet<const DeviceListEntry *> &torn)
{
    int dropped = 0;
    // Runs backwards so that removing an entry does not shift those still to be visited.
    for (qsizetype i = list->size() - 1; i >= 0; --i) {
        DeviceListEntry *entry = list->at(i);
        if (torn.contains(entry)) {
            // Counted before the delete, which takes the children too. A torn entry's children are
            // not searched, so none is counted twice.
            dropped += countEntries(entry);
            list->removeAt(i);
            delete entry;
        } else {
            dropped += dropTorn(&entry->children, torn);
        }
    }
    return dropped;
}
} // namespace

QByteArray serialize(const DeviceList &list)
{
    QByteArray bytes;
    QXmlStreamWriter writer(&bytes);
    writer.setAutoFormatting(true);
    writer.setAutoFormattingIndent(2);
    writer.writeStartDocument();
    writer.writeStartElement(QStringLiteral("deviceList"));
    for (const DeviceListEntry *entry : list)
        writeDevice(writer, entry);
    writer.writeEndElement();
    writer.writeEndDocument();
    return bytes;
}

bool save(const QString &path, const DeviceList &list, QString *error)
{
    return StagedFile::writeAll(path, serialize(list), error);
}

// Expects a non-null error pointer, which is written on a parse error; dropped may be null.
bool parse(const QByteArray &bytes, DeviceList *list, int linkPort, QString *error, int *dropped)
{
    QXmlStreamReader reader(bytes);
    QSet<const DeviceListEntry *> torn;
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.isStartElement() && reader.name() == QLatin1String("device")) {
            auto *entry = new DeviceListEntry;
            list->append(entry);
            if (!readDevice(reader, entry, linkPort, 0, &torn))
                break;
        }
    }
    // Removal waits until reading is over, because the recursion still holds pointers to the
    // enclosing entries while it unwinds.
    const int count = torn.isEmpty() ? 0 : dropTorn(list, torn);
    if (dropped)
        *dropped = count;
    if (reader.hasError()) {
        *error = reader.errorString();
        DeskLog::linef("stream.error() %s", qUtf8Printable(*error));
        return false;
    }
    return true;
}

LoadResult load(const QString &path, DeviceList *list, int linkPort, const QString &backupFolder)
{
    LoadResult result;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        result.problem = file.errorString();
        return result;
    }
    // One byte over the limit is enough to tell a file of exactly MaxFileSize from a larger one
    // without reading the rest.
    QByteArray bytes = file.read(MaxFileSize + 1);
    file.close();
    if (bytes.size() > MaxFileSize) {
        result.status = LoadResult::TooLarge;
        result.problem = QStringLiteral("larger than %1 MB").arg(MaxFileSize / (1024 * 1024));
        return result;
    }

    // A blank file counts as an empty list; the XML reader would report it as a parse error.
    if (bytes.trimmed().isEmpty()) {
        qDeleteAll(*list);
        list->clear();
        result.status = LoadResult::Loaded;
        return result;
    }

    // With backupFolder "/b", "/a/units.dl" is kept as "/b/units.dl.corrupt"; without one, as
    // "/a/units.dl.corrupt".
    const QString backup =
        (backupFolder.isEmpty() ? path : backupFolder + QLatin1Char('/') + QFileInfo(path).fileName()) +
        QStringLiteral(".corrupt");
    // Sets backupPath only on success. That path later tells whether a backup exists already and
    // whether the result is Repaired.
    auto keepBackup = [&](const QByteArray &raw) {
        QString error;
        if (!StagedFile::writeAll(backup, raw, &error)) {
            result.problem = error;
            return false;
        }
        result.backupPath = backup;
        return true;
    };

    if (bytes.contains('\0')) {
        result.hadNul = true;
        // XML does not allow NUL, so it is replaced in memory, but only after the unchanged bytes
        // are stored.
        if (!keepBackup(bytes)) {
            result.status = LoadResult::BackupFailed;
            return result;
        }
        bytes.replace('\0', '?');
    }

    // Parse into a scratch list first: a parse error keeps the raw bytes before the list is read.
    DeviceList parsed;
    QString parseError;
    const bool clean = parse(bytes, &parsed, linkPort, &parseError, &result.dropped);
    // If the NUL step already wrote a backup, it holds the raw bytes and is not written again.
    if (!clean && result.backupPath.isEmpty()) {
        QFile again(path);
        QByteArray raw = again.open(QIODevice::ReadOnly) ? again.read(MaxFileSize + 1) : bytes;
        if (!keepBackup(raw)) {
            // The list holds plain pointers, so the scratch entries must be deleted by hand; the
            // caller's list is still untouched here.
            qDeleteAll(parsed);
            result.status = LoadResult::BackupFailed;
            return result;
        }
    }
    if (!clean) {
        result.problem = parseError;
        result.partial = true;
    }
    // From here nothing can fail. The old entries are deleted and the assignment hands over the
    // new pointers, so parsed must not be deleted afterwards.
    qDeleteAll(*list);
    list->clear();
    *list = parsed;
    result.status = result.backupPath.isEmpty() ? LoadResult::Loaded : LoadResult::Repaired;
    return result;
}
} // namespace DeviceListFile
