/*
 * Writes one CSV file per gauge by joining that gauge's day files in order of day folder name.
 * start() works out the folders from the chosen path, gathers the gauges and opens an output for
 * each; step() is then called until it returns true, converting gauge by gauge; finish() commits
 * or cancels the outputs. Line count, start time and failure flags belong to an output and carry
 * over from day to day, while the clock and the previous values begin afresh with each day file.
 */
#include "PerGaugeExport.h"

#include "DataFile.h"
#include "DeskLog.h"
#include "GdfField.h"
#include "GdfText.h"
#include "GdfTimeRecord.h"
#include "StagedFile.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QSet>

#include <cstring>
#include <string>

namespace
{
constexpr int RecordBufferSize = 65536;

QString withoutLastComponent(const QString &path)
{
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? path : path.left(slash);
}

// start() and step() both filter by this test, so gauges are looked for in the same folders that
// are later converted.
bool isDay(const QString &name)
{
    return !name.startsWith(QLatin1Char('.')) &&
           name.compare(QLatin1String("thumbnails"), Qt::CaseInsensitive) != 0;
}

} // namespace

PerGaugeExport::PerGaugeExport() = default;
PerGaugeExport::~PerGaugeExport() = default;

// Separators, colons and control characters become underscores, as does each leading dot: "..a/b"
// gives "__a_b". An empty description still yields a name, "_".
QString PerGaugeExport::safeFileName(const QString &description)
{
    QString name = description;
    for (QChar &c : name)
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c == QLatin1Char(':') ||
            c.category() == QChar::Other_Control)
            c = QLatin1Char('_');
    for (QChar &c : name) {
        if (c != QLatin1Char('.'))
            break;
        c = QLatin1Char('_');
    }
    return name.isEmpty() ? QStringLiteral("_") : name;
}

void PerGaugeExport::start(const QString &chosenFile)
{
    m_outputs.clear();
    m_errors.clear();
    m_records = m_totalLines = 0;
    m_output = 0;
    m_day = 0;
    m_cancelled = false;

    // The layout is read upwards from the file: /w/job7/raw/0102/g3/rawData.gdf gives the kind
    // folder /w/job7/raw, the job folder /w/job7 and the job name job7.
    const QString path = QDir::fromNativeSeparators(chosenFile);
    const QString gaugeFolder = withoutLastComponent(path);
    const QString dayFolder = withoutLastComponent(gaugeFolder);
    m_kindFolder = withoutLastComponent(dayFolder);
    m_jobFolder = withoutLastComponent(m_kindFolder);
    const int slash = m_jobFolder.lastIndexOf(QLatin1Char('/'));
    m_jobName = slash < 0 ? QString() : m_jobFolder.mid(slash + 1);

    m_days = QDir(m_kindFolder).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    QStringList gauges;
    QSet<QString> taken; // output names in lower case: file systems that ignore case meet them too
    // All days are searched because a gauge may be present on only some of them; its first
    // appearance fixes its place in the output order.
    for (const QString &day : m_days) {
        if (!isDay(day))
            continue;
        const QStringList found = QDir(m_kindFolder + QLatin1Char('/') + day)
                                      .entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
        for (const QString &gauge : found) {
            if (gauge.startsWith(QLatin1Char('.')) || gauges.contains(gauge))
                continue;
            gauges << gauge;
            QString description = gauge;
            QFile text(m_jobFolder + QLatin1Char('/') + gauge + QStringLiteral(".txt"));
            // Without a readable text file the gauge's folder name serves as its description.
            if (text.open(QIODevice::ReadOnly | QIODevice::Text))
                description = QString::fromUtf8(text.read(4096)).trimmed();
            const auto outputName = [this](const QString &text) {
                const QString safe = safeFileName(text);
                return m_jobName.isEmpty()
                           ? QStringLiteral("%1/%2.csv").arg(m_jobFolder, safe)
                           : QStringLiteral("%1/%2 - %3.csv").arg(m_jobFolder, m_jobName, safe);
            };
            // Two gauges of one description would share a file: the later one adds its folder.
            QString name = outputName(description);
            if (taken.contains(name.toLower()))
                name = outputName(QStringLiteral("%1 (%2)").arg(description, gauge));
            // If even the name with the folder added is taken, the gauge gets no output, and the
            // recorded error makes finish() return false.
            if (taken.contains(name.toLower())) {
                fail(QStringLiteral("Failed to write to output file: %1").arg(name));
                continue;
            }
            taken.insert(name.toLower());
            Output output;
            output.gauge = gauge;
            output.path = name;
            output.file.reset(new StagedFile(name));
            if (!output.file->open()) {
                DeskLog::line(output.file->errorString());
                fail(QStringLiteral("Failed to write to output file: %1").arg(name));
                continue;
            }
            m_outputs.push_back(std::move(output));
        }
    }
    // With no outputs the run is over at once, which also keeps step() from indexing an empty
    // list.
    m_done = m_outputs.empty();
}

bool PerGaugeExport::step(int budgetMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!m_done) {
        if (m_cancelled) {
            m_done = true;
            break;
        }
        Output &output = m_outputs[m_output];
        // This gauge has been through all days: start again at the first day with the next output.
        if (m_day >= m_days.size()) {
            m_day = 0;
            if (++m_output >= m_outputs.size())
                m_done = true;
            continue;
        }
        const QString day = m_days.at(m_day++);
        if (!isDay(day))
            continue;
        if (onDayFile) {
            // m_day has already moved past this day: with 2 outputs and 4 days, the third day of
            // the second output reports int(50 + 37.5) = 87.
            const double perOutput = 100.0 / double(m_outputs.size());
            const int percent = int(perOutput * double(m_output) + perOutput * m_day / double(m_days.size()));
            onDayFile(percent, output.gauge, day);
        }
        convertDay(output, day);
        // The budget is checked only between day files, so one large file can overrun it.
        if (timer.elapsed() >= budgetMs)
            break;
    }
    return m_done;
}

void PerGaugeExport::convertDay(Output &output, const QString &day)
{
    // After a failed write the gauge's remaining days are skipped, since finish() will cancel its
    // output anyway.
    if (output.failed)
        return;
    const QString path = QStringLiteral("%1/%2/%3/rawData.gdf").arg(m_kindFolder, day, output.gauge);
    if (!QFileInfo::exists(path))
        return; // the gauge has no data that day
    DataFile file(QStringLiteral("gdf"));
    if (!file.openForReading(path, 8192)) {
        // A day that exists but can't be read makes finish() drop the gauge's whole output, rather
        // than commit one with a gap.
        output.incomplete = true;
        fail(QStringLiteral("Failed to open input data file %1!").arg(path));
        return;
    }
    if (!file.seekToFirstRecord()) {
        output.incomplete = true;
        fail(QStringLiteral("Failed to seek to the first record in the data file %1!").arg(path));
        return;
    }
    file.lock(); // one lock for the whole file, not one per record
    // Declared after the file, so it unlocks on leaving the function before the file is destroyed.
    const auto unlock = qScopeGuard([&file]() { file.unlock(); });
    GdfText::LocalTime localTime(false);
    std::vector<char> buffer(RecordBufferSize);
    char *record = buffer.data();
    // The creation time holds until the first time record moves the clock.
    qint64 clock = qint64(file.creationTime());
    quint32 prev = 0;
    qint16 prevRCNT = 0;
    std::string text;
    // Begins a line with its number, the local time and the seconds since output.start; line
    // numbers run on across the gauge's days.
    const auto lineStart = [&]() {
        ++output.lines;
        ++m_totalLines;
        GdfText::appendDec(text, output.lines);
        text += ',';
        text += localTime.text(quint32(clock));
        text += ',';
        GdfText::appendDec(text, clock - output.start);
    };
    for (;;) {
        DataFileRecord::Type id;
        const int length = file.readRecordLocked(record, RecordBufferSize, id);
        if (length <= 0)
            break;
        ++m_records;
        // Time records count as records read but make no line; they only set the clock for the
        // records after them.
        if (GdfTimeRecord::apply(record, length, clock))
            continue;
        const int type = int(id);
        // Eight bytes cover the type, the code, a 4-byte count and a 2-byte value at offset 6.
        if (type == 4 && length >= 8) {
            // Until a line has been written the start follows the clock, so the first line shows 0
            // elapsed seconds; after that it stays fixed for all later days.
            if (output.lines == 0)
                output.start = clock;
            const quint8 code = gdfField<quint8>(record, 1);
            const qint32 count = gdfField<qint32>(record, 2);
            const qint16 rcnt = gdfField<qint16>(record, 6);
            // Code 0 only stores the values that later lines show as previous, and code 5 is
            // passed over. Other codes write a line and leave the stored values as they are.
            if (code == 0) {
                prev = quint32(count);
                prevRCNT = rcnt;
            } else if (code != 5) {
                lineStart();
                for (qint64 v : {qint64(prev), qint64(prevRCNT), qint64(count), qint64(rcnt)}) {
                    text += ',';
                    GdfText::appendDec(text, v);
                }
                text += "\r\n";
            }
        } else if (type == 120 && length >= 6) {
            if (output.lines == 0)
                output.start = clock;
            const quint8 tag = gdfField<quint8>(record, 1);
            const qint32 data = gdfField<qint32>(record, 2);
            if (tag == 0) {
                prev = quint32(data);
            } else if (tag != 5) {
                lineStart();
                // These records carry a single value, so the previous and the current one are each
                // written twice to fill the same four columns as type 4.
                for (qint64 v : {qint64(prev), qint64(prev), qint64(data), qint64(data)}) {
                    text += ',';
                    GdfText::appendDec(text, v);
                }
                text += "\r\n";
            }
        } else if (type != 0 && !(type >= 6 && type <= 11 && type != 10) && type != 253) {
            // Types 0, 6 to 9, 11 and 253 are skipped silently. Records of type 4 or 120 too short
            // for their fields are logged here too.
            DeskLog::line(QStringLiteral("UNHANDLED RECORD TYPE %1").arg(type));
        }
    }
    // The day's lines are collected in memory and written in one call; a day without lines writes
    // nothing.
    if (!text.empty() && !output.file->write(text.data(), qint64(text.size()))) {
        DeskLog::line(output.file->errorString());
        output.failed = true;
        fail(QStringLiteral("Failed to write to output file: %1").arg(output.path));
    }
}

void PerGaugeExport::cancel()
{
    // step() sees the flag before its next day file, and finish() then cancels all outputs,
    // including gauges already converted.
    m_cancelled = true;
}

// Call it once step() has returned true, as it commits whatever has been written so far. Each
// output is settled on its own: one gauge's error makes the result false but doesn't stop the
// others from being committed.
bool PerGaugeExport::finish()
{
    for (Output &output : m_outputs) {
        if (m_cancelled || output.failed || output.incomplete) {
            output.file->cancel();
            continue;
        }
        if (!output.file->commit()) {
            DeskLog::line(output.file->errorString());
            fail(QStringLiteral("Failed to write to output file: %1").arg(output.path));
        }
    }
    m_done = true;
    return m_errors.isEmpty() && !m_cancelled;
}

QStringList PerGaugeExport::outputFiles() const
{
    QStringList paths;
    for (const Output &output : m_outputs)
        paths << output.path;
    return paths;
}
