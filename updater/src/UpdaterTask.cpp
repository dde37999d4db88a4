// The post-update sequencer and its three fix-up tasks: diagnostic capture clean-up, the
// thumbnail date list and the gauge ordering.
#include "UpdaterTask.h"

#include "StagedFile.h"
#include "UnitPaths.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QXmlStreamReader>

#include <QtEndian>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace Updater
{

namespace
{

// Brings a unit's stored data up to date after a program update, one step per runSlice call.
// initialize reads the stored version and the job name, then findNextTask compares the version
// with the table g_versionInfo and sets _currentTask; each task ends by calling findNextTask
// again, until finish writes the new version. The steps share g_version, g_job, g_jobUsable and
// g_hadError, so initialize has to run before the others. An error in one task does not stop the
// later ones, but it keeps finish from storing the new version.
ConsoleSink s_sink = nullptr;
void *s_sinkContext = nullptr;

QString machine(const QString &unitPath)
{
    return UnitPaths::machinePath(unitPath);
}

// The entries of a folder as the file system gives them; symbolic links are left out, so a
// walk never leaves the folder it was given.
QFileInfoList listFolder(const QString &folder, QDir::Filters filters)
{
    // A missing folder gives the same empty list as an empty one, so callers need no check of
    // their own before walking.
    QDir dir(folder);
    if (!dir.exists())
        return {};
    return dir.entryInfoList(filters | QDir::NoDotAndDotDot | QDir::NoSymLinks | QDir::Hidden,
                             QDir::Unsorted);
}

constexpr int TypeFrameStart = 2;
constexpr int TypeBit0 = 16;
constexpr int TypeBit1 = 17;
constexpr int TypeErrorFrame = 200;
// Types 200 to 203 all count as errors while frames are scanned, but only 200 starts the scan.
constexpr int TypeErrorLast = 203;
// A frame is complete once this many bit events have followed its start event.
constexpr int FrameBits = 44;

} // namespace

void setConsoleSink(ConsoleSink sink, void *context)
{
    // The context is handed back unchanged with each line, so it must stay valid while the sink is
    // set. A null sink sends the lines to stderr again.
    s_sink = sink;
    s_sinkContext = context;
}

void console(const QString &line)
{
    if (s_sink) {
        s_sink(line, s_sinkContext);
        return;
    }
    fprintf(stderr, "%s\n", line.toLocal8Bit().constData());
    fflush(stderr);
}

uint16_t buildChecksumSetting()
{
    const QByteArray text = qgetenv("UPDATER_BUILD165_CHECKSUM").trimmed();
    if (!text.isEmpty()) {
        bool ok = false;
        // Base 0 takes the notation from the prefix: "0x1A2B" and "6699" give the same value, and
        // a leading 0 means octal. Text that is no number, or a value above 0xFFFF such as 65536,
        // falls back to Build165Checksum.
        const uint value = text.toUInt(&ok, 0);
        if (ok && value <= 0xFFFF)
            return uint16_t(value);
    }
    return Build165Checksum;
}

bool chunkChecksum(const QString &machinePath, uint16_t *sum)
{
    QFile file(machinePath);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    uint32_t total = 0;
    for (;;) {
        const QByteArray chunk = file.read(65536);
        if (chunk.isEmpty())
            break;
        // Each chunk gets its own 16-bit checksum and these are added modulo 65536: 0xFFF0 and
        // 0x0020 give 0x0010. The chunk size is therefore part of the result, and another read
        // size would give another sum for the same file.
        total = (total + qChecksum(QByteArrayView(chunk), Qt::ChecksumIso3309)) & 0xFFFF;
    }
    *sum = uint16_t(total);
    return true;
}

// Skips to the first digit and converts the rest, so "Version 1.64" gives 1.64. The whole rest
// must be a number: "v1.2.3" fails and gives 0.0, which lies below every positive threshold. The
// cut text is stored even when the conversion fails, so the log can show it.
double parseVersion(const QString &trimmed, QString *cut)
{
    QString text = trimmed;
    for (int i = 0; i < text.size(); ++i) {
        if (text.at(i).isDigit()) {
            text = text.mid(i);
            break;
        }
    }
    if (cut)
        *cut = text;
    bool ok = false;
    const double value = text.toDouble(&ok);
    return ok ? value : 0.0;
}

bool isFolderName(const QString &name)
{
    // The job name becomes one part of a card path. An empty name or "." would point at /mmc
    // itself, ".." or a slash could lead outside the job's folder, and a zero character would end
    // the path early in system calls.
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") &&
           !name.contains(QLatin1Char('/')) && !name.contains(QChar(0));
}

// Ties keep a fixed order: address, then path.
static bool tieBreak(const GaugeOrderEntry &a, const GaugeOrderEntry &b)
{
    // Folder listings arrive unsorted and std::sort does not keep equal elements in order. The
    // path as last key makes the result the same on every run, even for gauges with equal
    // addresses.
    if (a.address != b.address)
        return a.address < b.address;
    return a.path < b.path;
}

bool GaugeOrderSortByName(const GaugeOrderEntry &a, const GaugeOrderEntry &b)
{
    const int order = a.name.compare(b.name, Qt::CaseSensitive);
    return order != 0 ? order < 0 : tieBreak(a, b);
}

bool GaugeOrderSortByAddress(const GaugeOrderEntry &a, const GaugeOrderEntry &b)
{
    return tieBreak(a, b);
}

bool GaugeOrderSortByIndex(const GaugeOrderEntry &a, const GaugeOrderEntry &b)
{
    return a.index != b.index ? a.index < b.index : tieBreak(a, b);
}

QByteArray withNewIndex(const QByteArray &content, int index)
{
    // The pattern matches only an element that opens and closes without another tag inside.
    static const QRegularExpression element(QStringLiteral("<index>[^<]*</index>"));
    const QByteArray replacement = "<index>" + QByteArray::number(index) + "</index>";
    QByteArray result;
    result.reserve(content.size() + 16);
    int start = 0;
    while (start < content.size()) {
        int end = int(content.indexOf('\n', start));
        // The line keeps its newline, and a last line without one runs to the end of the content,
        // so untouched lines are copied byte for byte.
        end = end < 0 ? int(content.size()) : end + 1;
        QByteArray line = content.mid(start, end - start);
        if (line.contains("<index>")) {
            // Latin-1 maps each byte to one character, so the match positions can be used as byte
            // offsets in line. UTF-8 decoding would shift them after a non-ASCII character.
            const QString text = QString::fromLatin1(line);
            const QRegularExpressionMatch match = element.match(text);
            if (match.hasMatch()) {
                // Only the element is exchanged: with index 3, "  <index>7</index>" becomes "
                // <index>3</index>", and the indentation and any text after it stay.
                line = line.left(match.capturedStart()) + replacement + line.mid(match.capturedEnd());
            } else {
                // The element does not close on its line: the line becomes the index line.
                line = "    " + replacement + "\n";
            }
        }
        result += line;
        start = end;
    }
    return result;
}

UpdaterTask::UpdaterTask() = default;
UpdaterTask::~UpdaterTask() = default;

void UpdaterTask::writeLog(const QString &line)
{
    // Without an open log the line is dropped silently, so the update goes on when the log file
    // cannot be opened.
    if (!_logFile || !_logFile->isOpen())
        return;
    _logFile->write(line.toUtf8() + '\n');
    // Flushing after each line hands it to the system at once, so a later crash of the process
    // does not lose it.
    _logFile->flush();
}

// Does one step and returns true only after finish, which tells the caller to quit. A value of
// _currentTask outside the listed steps leads to initialize. The steps move _currentTask on
// through findNextTask; finish leaves it as it is, so a further call would run finish again.
bool UpdaterTask::runSlice()
{
    switch (_currentTask) {
    case StepDiagnostics:
        dropBadDiagnosticFiles();
        return false;
    case StepThumbnails:
        createThumbnails();
        return false;
    case StepGaugeOrder:
        fixGaugeOrdering();
        return false;
    case StepFinish:
        finish();
        return true;
    default:
        initialize();
        return false;
    }
}

void UpdaterTask::initialize()
{
    // 1. The run log.
    _logFile.reset(new QFile(machine(QStringLiteral("/root/updater.log"))));
    // Append keeps the logs of earlier runs. When the open fails the pointer is cleared, which
    // turns writeLog into a no-op.
    if (!_logFile->open(QIODevice::WriteOnly | QIODevice::Append))
        _logFile.reset();
    writeLog(QString(78, QLatin1Char('-')));
    writeLog(QStringLiteral("Updater running, app version is now %1").arg(QLatin1String(AppVersionText)));

    // 2. The stored version.
    QString text = QStringLiteral("1.00");
    QFile versionFile(machine(QStringLiteral("/root/version.txt")));
    // With no readable version file the text stays "1.00", so the unit is treated as having that
    // old version.
    if (versionFile.open(QIODevice::ReadOnly))
        text = QString::fromLatin1(versionFile.read(4096));
    QString cut;
    g_version = parseVersion(text.trimmed(), &cut);
    g_hadError = false;
    writeLog(QStringLiteral("Last version string read as %1, interpreted to %2")
                 .arg(cut)
                 .arg(g_version, 0, 'f', 2));

    // 3. The 1.64 build that is really 1.65.
    if (g_version == 1.64) {
        uint16_t sum = 0;
        if (chunkChecksum(machine(QStringLiteral("/root/scada")), &sum)) {
            console(QString::asprintf("/root/scada qChecksum() is 0x%04X", sum));
            if (sum == buildChecksumSetting()) {
                console(QStringLiteral("Version fixup to 1.65"));
                g_version = 1.65;
            }
        }
    }
    console(QString::asprintf("Detected version %0.2lf", g_version));

    // 5. The job.
    loadJob();
    console(QStringLiteral("Detected job %1").arg(g_job));
    // Checked once here; later steps that build card paths from the job name test g_jobUsable
    // instead.
    g_jobUsable = isFolderName(g_job);
    if (!g_jobUsable)
        console(QStringLiteral("Job name \"%1\" cannot name a folder: the job's card folders are left alone")
                    .arg(g_job));

    // 6. The job's folders on the card.
    if (g_jobUsable) {
        const QString failures = QStringLiteral("/mmc/%1/failures").arg(g_job);
        // rmdir removes only an empty folder, so a failures folder that still holds anything
        // stays, and no message is printed.
        if (QFileInfo::exists(machine(failures)) && QDir().rmdir(machine(failures)))
            console(QStringLiteral("Removed empty directory %1").arg(failures));
        const QString old = machine(QStringLiteral("/mmc/%1/failures.old").arg(g_job));
        if (QFileInfo(old).isDir() && !QFileInfo(old).isSymLink())
            ::rename(
                QFile::encodeName(old).constData(),
                QFile::encodeName(machine(QStringLiteral("/mmc/%1/diagnostics").arg(g_job))).constData());
    }
    findNextTask();
}

bool UpdaterTask::loadJob()
{
    QFile file(machine(QStringLiteral("/root/config/job.xml")));
    if (!file.open(QIODevice::ReadOnly)) {
        // A missing job file gives "Default", which is a usable name. A file that opens but yields
        // no name leaves g_job empty, and the card folders are then left alone.
        g_job = QStringLiteral("Default");
        return false;
    }
    g_job.clear();
    QXmlStreamReader reader(&file);
    while (!reader.atEnd()) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        if (token == QXmlStreamReader::StartElement) {
            if (reader.name() == QLatin1String("name"))
                g_job = reader.readElementText(QXmlStreamReader::SkipChildElements);
        } else if (token == QXmlStreamReader::EndElement || token == QXmlStreamReader::Invalid) {
            // readElementText consumes the end tag of name, so the first end tag the loop itself
            // meets, or malformed XML, ends the reading. A name read before that point is kept.
            break;
        }
    }
    return true;
}

void UpdaterTask::findNextTask()
{
    // Rows are tried in table order, and the first whose threshold lies above the stored version
    // decides the next step. A negative threshold marks the end of the table, so that row must
    // stay last.
    for (VersionRow &row : g_versionInfo) {
        if (row.threshold < 0) {
            _currentTask = StepFinish;
            return;
        }
        if (row.threshold > g_version) {
            _currentTask = row.task;
            writeLog(QStringLiteral("Running update process %1 (%2 > %3)")
                         .arg(row.task)
                         .arg(row.threshold, 0, 'f', 2)
                         .arg(g_version, 0, 'f', 2));
            // Zero marks the row as done, since 0.0 is not above a version of 0 or more. With
            // version 1.5, a row at 1.6 is chosen once and passed over on the next call. This has
            // to follow the log line, which prints the threshold.
            row.threshold = 0.0;
            return;
        }
    }
    _currentTask = StepFinish;
}

void UpdaterTask::finish()
{
    // Returning before the write keeps the old version in version.txt, so the next run selects the
    // same tasks again. They must therefore tolerate being repeated.
    if (g_hadError) {
        writeLog(QStringLiteral("Had error."));
        console(QStringLiteral(
            "Updater had an error: the version file keeps the old version, the next run repeats "
            "the tasks"));
        return;
    }
    QString version = QString::fromLatin1(AppVersionText);
    // Text before the first digit is cut off, as parseVersion does when the next run reads the
    // file.
    for (int i = 0; i < version.size(); ++i) {
        if (version.at(i).isDigit()) {
            version = version.mid(i);
            break;
        }
    }
    QString error;
    if (!StagedFile::writeAll(machine(QStringLiteral("/root/version.txt")), version.toLatin1() + '\n',
                              &error))
        console(QStringLiteral("Failed to rewrite /root/version.txt: %1").arg(error));
    writeLog(
        QStringLiteral("Updater complete.  Rewriting version file to %1").arg(QLatin1String(AppVersionText)));
}

// ---- diagnostic captures ----------------------------------------------------------------

void UpdaterTask::dropBadDiagnosticFiles()
{
    console(QStringLiteral("updater : Drop bad diagnostic files"));
    if (g_jobUsable)
        dropBadDiagnosticFilesDirectoryHelper(machine(QStringLiteral("/mmc/%1/failures.old").arg(g_job)));
    findNextTask();
}

// Works depth first and returns how many .rec files remain in the folder and below it. The sum
// passes up, so a single kept capture stops the removal attempt for each folder above it. Files of
// other kinds do not add to the count.
int UpdaterTask::dropBadDiagnosticFilesDirectoryHelper(const QString &folder)
{
    int kept = 0;
    for (const QFileInfo &entry : listFolder(folder, QDir::Files | QDir::Dirs | QDir::System)) {
        const QString path = entry.filePath();
        const QString shown = UnitPaths::unitPath(path);
        const QString name = entry.fileName();
        if (entry.isDir()) {
            kept += dropBadDiagnosticFilesDirectoryHelper(path);
        } else if (name.endsWith(QLatin1String("nextFailure.txt"))) {
            console(QStringLiteral("Dropping unnecessary file %1").arg(shown));
            QFile::remove(path);
        } else if (name.endsWith(QLatin1String(".rec")) && entry.size() <= 8) {
            console(QStringLiteral("Dropping truncated file %1").arg(shown));
            QFile::remove(path);
        } else if (name.endsWith(QLatin1String(".rec"))) {
            // A capture that cannot be opened or read also returns false, so it counts as kept and
            // protects its folder.
            if (!checkDiagnosticFile(path))
                ++kept;
        }
    }
    if (kept == 0) {
        console(QStringLiteral("Empty directory, removing %1").arg(UnitPaths::unitPath(folder)));
        // rmdir fails on a folder that still has files of other kinds, so those are not lost
        // although the count is 0.
        QDir().rmdir(folder);
    }
    return kept;
}

// Returns true when it removed the file. It replays the recorded events through a small state
// machine and counts complete frames that were not followed by an error; more than three mean the
// capture is dropped.
bool UpdaterTask::checkDiagnosticFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    uchar head[8];
    if (file.read(reinterpret_cast<char *>(head), 8) != 8)
        return false;
    const uint32_t count = qFromLittleEndian<uint32_t>(head);
    // The events begin after the 8-byte head and count words of 4 bytes: a count of 3 gives (3 +
    // 2) * 4 = 20.
    const uint32_t firstEvent = (count + 2u) * 4u; // 32-bit arithmetic, as unsigned
    const qint64 size = file.size();
    enum State { Waiting, Idle, InFrame, Complete } state = Waiting;
    int bits = 0;
    int frames = 0;
    if (qint64(firstEvent) < size && file.seek(firstEvent)) {
        uchar event[16];
        while (file.read(reinterpret_cast<char *>(event), 16) == 16) {
            const int32_t type = qFromLittleEndian<int32_t>(event);
            const int32_t length = qFromLittleEndian<int32_t>(event + 12);
            const bool error = type >= TypeErrorFrame && type <= TypeErrorLast;
            // Events before the first one of type 200 are ignored, so frames recorded ahead of it
            // do not count.
            if (state == Waiting) {
                if (type == TypeErrorFrame)
                    state = Idle;
            } else if (type == TypeFrameStart) {
                // A complete frame is counted only when the next start arrives, because an error
                // in between discards it. A start in the middle of a frame begins again at 0 bits.
                if (state == Complete)
                    ++frames;
                state = InFrame;
                bits = 0;
            } else if (state == InFrame) {
                if (type == TypeBit0 || type == TypeBit1) {
                    // The 44th bit completes the frame. Further bits leave it complete, since only
                    // a start or an error changes that state.
                    if (++bits >= FrameBits)
                        state = Complete;
                } else if (error) {
                    state = Idle;
                }
            } else if (state == Complete && error) {
                state = Idle;
            }
            // The event's text is passed over; a length beyond the file ends the scan.
            const qint64 next = file.pos() + (length > 0 ? length : 0);
            // The position is already past the 16 fixed bytes: an event at 20 with length 5 leads
            // to 41. A negative length counts as 0, so each round moves forward and the loop ends.
            if (next >= size || !file.seek(next))
                break;
        }
    }
    // No start follows the last frame, so it is counted here if it was still complete when the
    // scan ended.
    if (state == Complete)
        ++frames;
    file.close();
    if (frames > 3) {
        console(QStringLiteral("Dropping spurrious diagnostic file %1").arg(UnitPaths::unitPath(path)));
        QFile::remove(path);
        return true;
    }
    return false;
}

// ---- thumbnail date list ----------------------------------------------------------------

void UpdaterTask::createThumbnails()
{
    console(QStringLiteral("updater : mark all dates for thumbnail generation"));
    QStringList days;
    if (g_jobUsable) {
        for (const char *kind : {"gauges", "system"}) {
            const QString root = machine(QStringLiteral("/mmc/%1/%2").arg(g_job, QLatin1String(kind)));
            for (const QFileInfo &entry : listFolder(root, QDir::Dirs)) {
                const QString name = entry.fileName();
                // Accepts names shaped like 2020-01-31, with dashes at positions 4 and 7; the
                // other characters are not checked. A day found under both gauges and system is
                // listed once.
                if (name.size() > 7 && name.at(4) == QLatin1Char('-') && name.at(7) == QLatin1Char('-') &&
                    !days.contains(name))
                    days << name;
            }
        }
        // Descending text order puts the latest day first, because year, month and day stand in
        // that order with fixed widths.
        std::sort(days.begin(), days.end(), [](const QString &a, const QString &b) { return a > b; });
        QByteArray text;
        for (const QString &day : days)
            text += QStringLiteral("%1,%2\n").arg(g_job, day).toLatin1();
        QString error;
        // The list is written even when no day was found, which leaves an empty file rather than
        // an old list.
        if (!StagedFile::writeAll(machine(QStringLiteral("/root/data/thumbnailTodo.txt")), text, &error)) {
            console(QStringLiteral("Failed to write /root/data/thumbnailTodo.txt: %1").arg(error));
            g_hadError = true;
        }
    }
    findNextTask();
}

// ---- gauge ordering ---------------------------------------------------------------------

void UpdaterTask::fixGaugeOrdering()
{
    fixGaugeOrdering(machine(QStringLiteral("/root/config")));
    findNextTask();
}

void UpdaterTask::fixGaugeOrdering(const QString &folder)
{
    console(QStringLiteral("Fix gauge ordering: %1").arg(UnitPaths::unitPath(folder)));
    for (const QFileInfo &entry : listFolder(folder, QDir::Dirs)) {
        // A gauges folder goes to the helper and is not searched further; other folders are
        // searched at any depth. Since listFolder leaves out links, the recursion cannot run in a
        // circle.
        if (entry.fileName().compare(QLatin1String("gauges"), Qt::CaseInsensitive) == 0)
            fixGaugeOrderingHelper(entry.filePath());
        else
            fixGaugeOrdering(entry.filePath());
    }
}

void UpdaterTask::fixGaugeOrderingHelper(const QString &folder)
{
    console(QStringLiteral("Fixing order for gauge folder %1").arg(UnitPaths::unitPath(folder)));
    const QFileInfoList gauges = listFolder(folder, QDir::Dirs);
    for (int slot = 0; slot <= 98; ++slot) {
        // The underscore separates the slots: without it, "slt1" would also match the folders of
        // slt10 to slt19.
        const QString prefix = QStringLiteral("slt%1_").arg(slot);
        QList<GaugeOrderEntry> list;
        for (const QFileInfo &entry : gauges) {
            if (entry.fileName().startsWith(prefix, Qt::CaseInsensitive))
                addGauge(list, entry.filePath());
        }
        if (list.isEmpty())
            continue;
        // The stored version decides which old order is kept: by name below 1.6, by address from
        // 1.6 up to but not including 1.65, and by the existing index from 1.65 on.
        if (g_version < 1.6)
            std::sort(list.begin(), list.end(), GaugeOrderSortByName);
        else if (g_version < 1.65)
            std::sort(list.begin(), list.end(), GaugeOrderSortByAddress);
        else
            std::sort(list.begin(), list.end(), GaugeOrderSortByIndex);
        // Numbering restarts at 0 in each slot and closes gaps: sorted by index, gauges with 2, 5
        // and 5 become 0, 1 and 2, the equal pair ordered by address.
        for (int n = 0; n < list.size(); ++n)
            GaugeSaveNewIndex(list[n], n);
    }
}

bool UpdaterTask::addGauge(QList<GaugeOrderEntry> &list, const QString &gaugeFolder)
{
    const QString path = gaugeFolder + QStringLiteral("/gauge.xml");
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        console(QStringLiteral("Failed to load gauge config file \"%1\".").arg(UnitPaths::unitPath(path)));
        return false;
    }
    GaugeOrderEntry entry;
    entry.path = path;
    QXmlStreamReader reader(&file);
    while (!reader.atEnd()) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        // Each child is consumed together with its end tag, so the end tag seen here belongs to
        // root. On malformed XML the values read so far are kept and the gauge still joins the
        // list.
        if (token == QXmlStreamReader::EndElement || token == QXmlStreamReader::Invalid)
            break;
        if (token != QXmlStreamReader::StartElement)
            continue;
        const QStringView name = reader.name();
        if (name == QLatin1String("root"))
            continue;
        if (name == QLatin1String("address"))
            entry.address = reader.readElementText(QXmlStreamReader::SkipChildElements).trimmed().toInt();
        else if (name == QLatin1String("index"))
            entry.index = reader.readElementText(QXmlStreamReader::SkipChildElements).trimmed().toInt();
        else if (name == QLatin1String("name"))
            entry.name = reader.readElementText(QXmlStreamReader::SkipChildElements);
        else
            reader.skipCurrentElement();
    }
    console(QStringLiteral("Added gauge %1 index %2 address %3")
                .arg(entry.name)
                .arg(entry.index)
                .arg(entry.address));
    list.append(entry);
    return true;
}

void UpdaterTask::GaugeSaveNewIndex(const GaugeOrderEntry &entry, int index)
{
    const QString shown = UnitPaths::unitPath(entry.path);
    // An unchanged index leaves the file untouched, so a repeated run rewrites only the gauges
    // that still differ.
    if (entry.index == index) {
        console(QStringLiteral("Gauge %1 index doesn't change (%2)").arg(shown).arg(index));
        return;
    }
    console(QStringLiteral("Gauge %1 index is now %2").arg(shown).arg(index));
    QFile old(entry.path);
    if (!old.open(QIODevice::ReadOnly)) {
        console(
            QStringLiteral("Gauge %1 failed to open old configuration file \"%2\".").arg(index).arg(shown));
        // Sets the shared error flag but goes on with the other gauges; finish then keeps the old
        // version, so the next run tries this one again.
        g_hadError = true;
        return;
    }
    const QByteArray content = old.readAll();
    // The content is in memory by now, so the file is closed before the same path is written.
    old.close();
    QString error;
    if (!StagedFile::writeAll(entry.path, withNewIndex(content, index), &error)) {
        console(QStringLiteral("Gauge %1 failed to save configuration file \"%2\": %3")
                    .arg(index)
                    .arg(shown, error));
        g_hadError = true;
    }
}

} // namespace Updater
