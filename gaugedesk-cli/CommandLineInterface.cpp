// CommandLineInterface: option parsing, start-up checks, login, time-outs, live values,
// download and export hand-over.
#include "CommandLineInterface.h"

#include "DeskLog.h"
#include "DownloadData.h"
#include "GaugeControllers.h"
#include "Message.h"
#include "SCADAConnection.h"
#include "StagedFile.h"
#include "UnitCommands.h"
#include "UnitNames.h"
#include "UnitsCatalogue.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDateTime>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QTimeZone>
#include <QtCore/QTimer>
#include <QtNetwork/QHostAddress>
#include <QtNetwork/QHostInfo>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace
{
// Where out() writes. It is shared by the whole program and stays on standard output unless
// chooseMessageStream() finds -liveonly, when standard output is kept for the live values and
// messages move to standard error.
FILE *messageStream = stdout;

// False when the stream took not all of it (a full disk, a pipe whose reader went away).
bool write(FILE *stream, const QString &text)
{
    // Text leaves in the locale's 8-bit encoding, so a short write is measured in bytes, not in
    // characters.
    const QByteArray bytes = text.toLocal8Bit();
    const size_t size = size_t(bytes.size());
    const bool written = std::fwrite(bytes.constData(), 1, size, stream) == size;
    // The flush stands first so that it also runs after a short fwrite(). stdio buffers, so a full
    // disk may show up only here and not in the count of bytes accepted.
    return std::fflush(stream) == 0 && written;
}

// Program messages, exactly as given.
void out(const QString &text)
{
    write(messageStream, text);
}

// Errors bypass messageStream, so they reach standard error whichever stream the messages use.
void err(const QString &text)
{
    write(stderr, text);
}

// Texts from the unit shown in our own lines: control characters escaped.
QString printable(const QString &text)
{
    return UnitNames::shown(text);
}

// Options that swallow the next word. parse(), chooseMessageStream() and optionWords() all rely on
// this table through takesValue() or directly. A word added here also needs a branch in parse(),
// otherwise its value is consumed without effect.
const char *const OptionsWithValue[] = {"-u",
                                        "-p",
                                        "-pf",
                                        "-H",
                                        "-P",
                                        "-D",
                                        "-cto",
                                        "-csv",
                                        "-sn",
                                        "-job",
                                        "-st",
                                        "-et",
                                        "-rsdo",
                                        "-redo",
                                        "-rsto",
                                        "-reto",
                                        "-tzoffset",
                                        "-gon",
                                        "-goff",
                                        "-erratictempcomp",
                                        "-fixbadtimestamps",
                                        "-interval"};
// Options that stand alone. A word must be in one table only: parse() tests for a flag first,
// while chooseMessageStream() tests for a value first, and the two would then count words
// differently.
const char *const Flags[] = {"-h",        "-?",   "--help",     "-nodownload",     "-liveonly",
                             "-noheader", "-utc", "-gnone",     "-linedata",       "-inputdata",
                             "-sysdata",  "-t",   "-reprocess", "-correctbadtemps"};

// Exact and case-sensitive, which keeps pairs such as -p and -P or -h and -H apart.
bool takesValue(const QString &word)
{
    for (const char *option : OptionsWithValue)
        if (word == QLatin1String(option))
            return true;
    return false;
}

bool isFlag(const QString &word)
{
    for (const char *flag : Flags)
        if (word == QLatin1String(flag))
            return true;
    return false;
}

// Leaves *value untouched on failure, so callers may pass a variable that already holds something.
// Base 10 is fixed: "010" is ten, and "0x10" or a number too large for an int is refused. Blanks
// around the number are allowed.
bool parseInteger(const QString &text, int *value)
{
    bool ok = false;
    int v = text.trimmed().toInt(&ok, 10);
    if (ok)
        *value = v;
    return ok;
}

// A whole number from the lowest to the highest value given.
bool parseInteger(const QString &text, int lowest, int highest, int *value)
{
    // Parsed into a local first, so a number that is well formed but out of range does not reach
    // the caller's variable.
    int v = 0;
    if (!parseInteger(text, &v) || v < lowest || v > highest)
        return false;
    *value = v;
    return true;
}

// Limits of the numeric options. Timers hold milliseconds in an int and the stall limit is
// four connect time-outs, so the time-out stays far below 2^31 / 4000 s.
constexpr int MaxConnectTimeout = 86400;
constexpr int MaxSampleInterval = 86400;
// About a hundred years either way, which keeps the date arithmetic of -rsdo and -redo within
// sensible dates.
constexpr int MaxRelativeDays = 36600;
// Zone offsets run from 12 hours behind UTC (-43200 s) to 14 hours ahead (50400 s). The text of
// the -tzoffset error repeats both numbers and must change with them.
constexpr int MinZoneOffset = -12 * 3600;
constexpr int MaxZoneOffset = 14 * 3600;

// "yyyyMMddhhmmss" as local time or UTC; false when the text does not match.
bool parseStamp(const QString &text, bool utc, qint64 *seconds)
{
    // The length is checked apart from the format, so a date without a time, or a stamp with extra
    // characters, is refused before Qt looks at it.
    if (text.size() != 14)
        return false;
    // Digits alone are not enough: month 13 or hour 25 gives an invalid QDateTime and the option
    // is reported as malformed.
    QDateTime stamp = QDateTime::fromString(text, QStringLiteral("yyyyMMddhhmmss"));
    if (!stamp.isValid())
        return false;
    // Setting the zone keeps the clock reading and changes the moment it stands for.
    // "20000101000000" read as UTC is 946684800; read as local time it differs by the zone's
    // offset. The result is then cut to its low 32 bits, the width in which the time limits are
    // compared later.
    if (utc)
        stamp.setTimeZone(QTimeZone::utc());
    else
        stamp.setTimeSpec(Qt::LocalTime);
    *seconds = stamp.toSecsSinceEpoch() & Q_INT64_C(0xFFFFFFFF);
    return true;
}

// Gives seconds after midnight, from 0 to 86399: "013000" becomes 5400. -rsto and -reto add this
// number to a limit that is already set.
bool parseTimeOfDay(const QString &text, int *seconds)
{
    if (text.size() != 6)
        return false;
    QTime time = QTime::fromString(text, QStringLiteral("hhmmss"));
    if (!time.isValid())
        return false;
    *seconds = QTime(0, 0).secsTo(time);
    return true;
}

// Around midnight the local and the UTC date differ, so -utc can move what "days before the
// current date" counts from.
QDate today(bool utc)
{
    return utc ? QDateTime::currentDateTimeUtc().date() : QDate::currentDate();
}

// Uses the zone's rules for the given date and not today's offset, so a start date on the other
// side of a daylight saving change still begins at its own local midnight.
qint64 secondsAt(const QDate &date, const QTime &time, bool utc)
{
    return QDateTime(date, time, utc ? QTimeZone::utc() : QTimeZone::systemTimeZone()).toSecsSinceEpoch();
}
} // namespace

// Used by connectToUnit() when m_host is empty, which an empty host argument or an empty -H value
// brings about. Leaving out the host argument does not lead here: the constructor refuses that.
QString CommandLineInterface::defaultHost()
{
    return QStringLiteral("192.168.1.100");
}

// Built from the same two tables that parse() uses, so the list cannot drift from what is
// accepted. Options with a value come first, then the flags.
QStringList CommandLineInterface::optionWords()
{
    QStringList words;
    for (const char *option : OptionsWithValue)
        words << QLatin1String(option);
    for (const char *flag : Flags)
        words << QLatin1String(flag);
    return words;
}

// The text is kept apart from the tables above: a new option has to be described here by hand. It
// ends in two blank lines, one from the last empty entry and one added on return.
QString CommandLineInterface::usageText()
{
    static const char *const lines[] = {
        "gaugedesk-cli {options} <hostname>",
        "",
        "\t-D TolvarData folder (defaults to My Documents/TolvarData)",
        "\t-P host_port (defaults to 1102)",
        "\t-H hostname (replaces the host argument, which is still required)",
        "\t-u username",
        "\t-p password (NOT SECURE)",
        "\t-pf password_file",
        "\t-nodownload (do not attempt to download data, command should not include hostname)",
        "\t-liveonly (do not download data, just retrieve current data values)",
        "",
        "Export options:",
        "\t-csv filename (name of the CSV output file)",
        "\t-sn serial_number (export data for the specified serial number)",
        "\t-job job_name (export data for the specified job name)",
        "\t-noheader (skip CSV header lines, default off)",
        "\t-utc (use UTC instead of local timezone for -st/et/rsdo/redo, default is off, MUST BE BEFORE "
        "OTHER TIME "
        "PARAMETERS)",
        "\t-st start_time (YYYYMMDDhhmmss, default is based on data set start)",
        "\t-et end_date (YYYYMMDDhhmmss, default is based on data set end)",
        "\t-rsdo relative_start_date (days before the current date to start export)",
        "\t-redo relative_end_date (days before the current date to stop export)",
        "\t-rsto relative_start_time_offset (hhmmss, time on start date to begin export, default 00:00:00, "
        "MUST BE "
        "AFTER -rsdo)",
        "\t-reto relative_end_time_offset (hhmmss, time on end date to end export, default 23:59:59, MUST BE "
        "AFTER "
        "-redo)",
        "\t-tzoffset offset_in_seconds (offset from UTC for timestamps in the CSV file, defaults to local "
        "timezone)",
        "\t-gon gaugename (export a gauge by name)",
        "\t-goff gaugename (do NOT export gauge by name)",
        "\t-gnone (do not export gauge data)",
        "\t-linedata (export line voltage and current readings)",
        "\t-inputdata (export 4-20mA input readings including D5251)",
        "\t-sysdata (export system temperatures, memory, connections, etc)",
        "\t-t test only (do not perform export, just show which gauges were selected)",
        "\t-reprocess (reprocess from raw files and coefficient files)",
        "\t-correctbadtemps (correct bad temperature readings)",
        "\t-erratictempcomp std_factor (correct erratic temperature readings greater than std_factor)",
        "\t-fixbadtimestamps start_time (move any dates < 2011-01-01, start_time should be what to move "
        "2000-01-01 "
        "to)",
        "\t-interval sample_interval (sample interval in seconds, default to 60)",
        "\t-cto interval (connect timeout in seconds, default to 30)",
        "",
    };
    QString text;
    for (const char *line : lines)
        text += QLatin1String(line) + QLatin1Char('\n');
    return text + QLatin1Char('\n');
}

// Has to run before the constructor, because parse() and the constructor already write messages.
// It walks the words as parse() does and steps over option values, so in "-csv -liveonly" the
// second word is a file name and standard output stays in use.
void CommandLineInterface::chooseMessageStream(const QStringList &arguments)
{
    messageStream = stdout;
    for (int i = 1; i < arguments.size(); ++i) {
        if (takesValue(arguments.at(i)))
            ++i;
        else if (arguments.at(i) == QLatin1String("-liveonly"))
            messageStream = stderr;
    }
}

// Lets code outside this file write to the stream chosen above, which is private to it.
void CommandLineInterface::message(const QString &text)
{
    out(text);
}

// Runs in a fixed order: parse the words, judge their combination, print a usage problem, load the
// units, then connect the signals and start the connect timer. It does not connect to the unit
// itself; connectToUnit() does. The connection is the QObject parent, so it deletes this object
// and must outlive it.
CommandLineInterface::CommandLineInterface(const QStringList &arguments, SCADAConnection *connection)
    : QObject(connection), m_connection(connection)
{
    parse(arguments);

    if (m_helpRequested) {
        // Help wins over everything else: the usage text once, on standard output.
        out(usageText());
        // Clears whatever parse() found wrong. With "-h -P 0" the user gets the usage text and
        // status Done, without a line about the port.
        m_done = true;
        m_startupStatus = ExitStatus::Done;
        m_usageProblem.clear();
    } else if (!m_done) {
        // Live values need a connection, so -liveonly wins when both are given, and the host
        // argument is then required again.
        if (m_noDownload && m_liveOnly)
            m_noDownload = false;
        const bool connecting = !m_noDownload;
        // Two combinations are valid: a host when connecting, or no host together with -csv under
        // -nodownload. "-nodownload -csv a.csv" passes, "-nodownload a" fails because of the host,
        // and a bare "-nodownload" fails for want of something to do.
        const bool valid = (m_hostSeen && connecting) ||
                           (!m_hostSeen && m_noDownload && !m_options.outputFileName.isEmpty());
        if (valid) {
            out(QStringLiteral("Using data folder: %1\n").arg(m_connection->dataLocation()));
        } else if (connecting) {
            // -H replaces the host argument but does not stand in for it.
            usageError(
                m_host.isEmpty()
                    ? QStringLiteral("no host address given")
                    : QStringLiteral("no host address given (-H replaces the host argument, it does not "
                                     "stand in for it)"));
        } else if (m_hostSeen) {
            usageError(QStringLiteral("-nodownload takes no host address"));
        } else {
            usageError(QStringLiteral("-nodownload needs -csv"));
        }
        // Both names are needed because they form the folder path that startExport() reads. The
        // test looks at -csv alone, so it holds for -liveonly runs as well.
        if (!m_done && !m_options.outputFileName.isEmpty() &&
            (m_options.serialNumber.isEmpty() || m_options.jobName.isEmpty()))
            usageError(QStringLiteral("You must enter a serial number and job name when exporting data."));
    }
    // Empty after a startupFailure() that came first: such a failure has printed its own text and
    // the option list would not help.
    if (!m_usageProblem.isEmpty()) {
        err(QStringLiteral("gaugedesk-cli: %1\n").arg(m_usageProblem));
        err(usageText());
    }

    // Skipped when the run ends here, since loadUnits() may write files.
    if (!m_done)
        loadUnits();

    connect(m_connection, &SCADAConnection::loginRequested, this,
            &CommandLineInterface::handleLoginRequested);
    connect(m_connection, &SCADAConnection::loginFailed, this, &CommandLineInterface::handleLoginFailed);
    connect(m_connection, &SCADAConnection::loginComplete, this, &CommandLineInterface::handleLoginComplete);
    connect(m_connection, &SCADAConnection::debugText, this, &CommandLineInterface::handleDebugText);
    connect(m_connection, &SCADAConnection::debugMessage, this, &CommandLineInterface::handleDebugMessage);
    connect(m_connection, &SCADAConnection::connectionOpened, this, &CommandLineInterface::handleConnect);
    connect(m_connection, &SCADAConnection::connectionClosed, this,
            &CommandLineInterface::handleConnectionClosed);
    connect(m_connection, &SCADAConnection::gotGaugeData, this, &CommandLineInterface::handleGotGaugeData);
    connect(m_connection, &SCADAConnection::gotAllLiveValues, this,
            &CommandLineInterface::handleGotAllLiveValues);
    connect(m_connection, &SCADAConnection::unsafeUnitName, this, &CommandLineInterface::handleUnsafeName);
    DownloadData *download = m_connection->downloadData();
    connect(download, &DownloadData::fileListingsProcessed, this,
            &CommandLineInterface::handleFileListingsProcessed);
    connect(download, &DownloadData::stateMessageChange, this,
            &CommandLineInterface::handleStateMessageChanged);
    connect(download, &DownloadData::progressValueChange, this,
            &CommandLineInterface::handleProgressValueChanged);
    connect(download, &DownloadData::downloadComplete, this, &CommandLineInterface::handleDownloadComplete);
    connect(download, &DownloadData::downloadFailed, this, &CommandLineInterface::handleDownloadFailed);

    // The time-out runs from construction, so a slow host name lookup counts against it. An export
    // with -nodownload gets no timer. handleConnect() later removes this one or turns it into the
    // gauge watchdog.
    if (!m_done && !m_noDownload) {
        m_timer = new QTimer(this);
        m_timer->setInterval(m_connectTimeout * 1000);
        connect(m_timer, &QTimer::timeout, this, &CommandLineInterface::onTimer);
        m_timer->start();
    }
}

CommandLineInterface::~CommandLineInterface()
{
    // The characters are overwritten before the string gives its memory back.
    m_password.fill(QLatin1Char('\0'));
}

// Only the first problem is kept, so the user sees the cause and not what followed from it.
// Parsing goes on after the call; m_done is what stops the run.
void CommandLineInterface::usageError(const QString &problem)
{
    // Must come before the status is set below: a status other than 0 marks that an earlier
    // failure has already been recorded.
    if (m_startupStatus == 0 && m_usageProblem.isEmpty() && !m_done)
        m_usageProblem = problem;
    if (m_startupStatus == 0)
        m_startupStatus = ExitStatus::Usage;
    m_done = true;
}

// For failures that are not a wrong use of the options. The first status is kept as in
// usageError(), but the text is printed at once and is not followed by the usage text.
void CommandLineInterface::startupFailure(int status, const QString &stdoutText)
{
    if (m_startupStatus == 0)
        m_startupStatus = status;
    out(stdoutText);
    m_done = true;
}

// Works from left to right in one pass and applies each option as it is met. The order therefore
// matters for -utc, which affects only later time options, and for -rsto and -reto, which change a
// limit set before them.
void CommandLineInterface::parse(const QStringList &arguments)
{
    for (int i = 1; i < arguments.size(); ++i) {
        const QString word = arguments.at(i);
        // A word in neither table is taken as the host. After a real host, a mistyped option is
        // thus reported as a second host argument.
        if (!takesValue(word) && !isFlag(word)) {
            if (!m_hostSeen) {
                m_host = word;
                m_hostSeen = true;
            } else {
                usageError(QStringLiteral("a second host argument: %1").arg(printable(word)));
            }
            continue;
        }
        if (isFlag(word)) {
            if (word == QLatin1String("-h") || word == QLatin1String("-?") || word == QLatin1String("--help"))
                m_helpRequested = true;
            else if (word == QLatin1String("-nodownload"))
                m_noDownload = true;
            else if (word == QLatin1String("-liveonly"))
                m_liveOnly = true;
            else if (word == QLatin1String("-noheader"))
                m_options.noHeader = true;
            else if (word == QLatin1String("-utc"))
                m_utc = true;
            else if (word == QLatin1String("-gnone"))
                m_options.noGauges = true;
            else if (word == QLatin1String("-linedata"))
                m_options.exportLineData = true;
            else if (word == QLatin1String("-inputdata"))
                m_options.exportInputs = true;
            else if (word == QLatin1String("-sysdata"))
                m_options.exportSystemData = true;
            else if (word == QLatin1String("-t"))
                m_options.testOnly = true;
            else if (word == QLatin1String("-reprocess"))
                m_options.reprocess = true;
            else if (word == QLatin1String("-correctbadtemps"))
                m_options.correctBadTemperatures = true;
            continue;
        }
        // The option was the last word, so there is nothing left to parse.
        if (i + 1 >= arguments.size()) {
            usageError(QStringLiteral("%1 needs a value").arg(word));
            break;
        }
        // Taken as it stands, even when it looks like an option. That is what allows negative
        // numbers, as in "-rsdo -1" for tomorrow.
        const QString value = arguments.at(++i);
        // The value of -p is never repeated in any message.
        const QString shown = word == QLatin1String("-p") ? QString() : printable(value);
        // All three texts go into one arg() call, which fills the places in a single pass. A "%1"
        // typed by the user as part of the value is therefore shown and not replaced. The option's
        // own field keeps its earlier value.
        auto malformed = [&](const char *what) {
            usageError(QStringLiteral("%1 needs %2, not \"%3\"").arg(word, QLatin1String(what), shown));
        };
        int number = 0;
        qint64 stamp = 0;
        if (word == QLatin1String("-u")) {
            m_userName = value;
        } else if (word == QLatin1String("-p")) {
            m_password = value;
        } else if (word == QLatin1String("-pf")) {
            QFile file(value);
            // Parsing continues after the failure, but m_done is set and the recorded status
            // stays, so no connection timer starts.
            if (!file.open(QIODevice::ReadOnly)) {
                startupFailure(ExitStatus::LocalFile, QStringLiteral("\nFailed to open password file!\n"));
                continue;
            }
            QFileInfo info(value);
            // Only a warning: the password is still used.
            if (info.permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther))
                err(QStringLiteral("warning: password file \"%1\" is readable by other users\n")
                        .arg(printable(value)));
            QByteArray bytes = file.readAll();
            // Trimming drops the line end that editors add. It also drops blanks at either end, so
            // a password that begins or ends with a blank cannot come from a file.
            m_password = QString::fromLocal8Bit(bytes).trimmed();
            bytes.fill('\0');
        } else if (word == QLatin1String("-H")) {
            m_host = value;
        } else if (word == QLatin1String("-P")) {
            if (!parseInteger(value, 1, 65535, &number))
                malformed("a port number from 1 to 65535");
            else
                m_port = number;
        } else if (word == QLatin1String("-D")) {
            // Takes effect during parsing, before the constructor prints the data folder in use.
            m_connection->setDataLocation(value);
        } else if (word == QLatin1String("-cto")) {
            // Values below 1 mean 1 s.
            if (!parseInteger(value, INT_MIN, MaxConnectTimeout, &number))
                malformed("a number of seconds up to 86400");
            else
                m_connectTimeout = qMax(1, number);
        } else if (word == QLatin1String("-csv")) {
            m_options.outputFileName = value;
        } else if (word == QLatin1String("-sn")) {
            m_options.serialNumber = value;
        } else if (word == QLatin1String("-job")) {
            m_options.jobName = value;
        } else if (word == QLatin1String("-st") || word == QLatin1String("-et")) {
            // m_utc is read as it stands at this word, so a -utc further right comes too late for
            // this stamp.
            if (!parseStamp(value, m_utc, &stamp))
                malformed("a time as yyyyMMddhhmmss");
            else if (word == QLatin1String("-st"))
                m_options.startTime = stamp;
            else
                m_options.endTime = stamp;
        } else if (word == QLatin1String("-rsdo")) {
            // Positive numbers go back in time. On 10 March, "-rsdo 7" sets the start to 3 March
            // 00:00:00.
            if (!parseInteger(value, -MaxRelativeDays, MaxRelativeDays, &number))
                malformed("a number of days from -36600 to 36600");
            else
                m_options.startTime = secondsAt(today(m_utc).addDays(-number), QTime(0, 0, 0), m_utc);
        } else if (word == QLatin1String("-redo")) {
            // Ends on the last second of the day, so "-rsdo 1 -redo 1" covers the whole of
            // yesterday.
            if (!parseInteger(value, -MaxRelativeDays, MaxRelativeDays, &number))
                malformed("a number of days from -36600 to 36600");
            else
                m_options.endTime = secondsAt(today(m_utc).addDays(-number), QTime(23, 59, 59), m_utc);
        } else if (word == QLatin1String("-rsto")) {
            // Adds to the start and does not replace it: "-rsdo 1 -rsto 060000" is yesterday's
            // midnight plus 21600 s. An -rsdo that follows would overwrite the sum.
            if (!parseTimeOfDay(value, &number))
                malformed("a time of day as hhmmss");
            else
                m_options.startTime += number;
        } else if (word == QLatin1String("-reto")) {
            // -redo has already put the end at 23:59:59, so that time of day is taken off again.
            // "180000" gives 64800 - 86399 = -21599, which moves 23:59:59 back to 18:00:00.
            if (!parseTimeOfDay(value, &number))
                malformed("a time of day as hhmmss");
            else
                m_options.endTime += number - (23 * 3600 + 59 * 60 + 59);
        } else if (word == QLatin1String("-tzoffset")) {
            if (!parseInteger(value, MinZoneOffset, MaxZoneOffset, &number))
                malformed("a number of seconds from -43200 to 50400");
            else
                m_options.chooseZone(number);
        } else if (word == QLatin1String("-gon")) {
            m_options.includedGauges.append(value);
        } else if (word == QLatin1String("-goff")) {
            m_options.excludedGauges.append(value);
        } else if (word == QLatin1String("-erratictempcomp")) {
            bool ok = false;
            double factor = value.trimmed().toDouble(&ok);
            if (!ok || !std::isfinite(factor) || factor < 0 || factor > 1e6) {
                malformed("a number from 0 to 1000000");
            } else {
                m_options.erraticTemperatureCompensation = true;
                // Stored as the square, since the field is a variance: a factor of 3 is kept as 9.
                m_options.maxTemperatureVariance = factor * factor;
            }
        } else if (word == QLatin1String("-fixbadtimestamps")) {
            // Read as UTC whatever -utc says, because the constant subtracted below is 2000-01-01
            // 00:00:00 UTC. "20120101000000" is 1325376000 and gives a shift of 378691200 s, or
            // 4383 days.
            if (!parseStamp(value, true, &stamp))
                malformed("a time as yyyyMMddhhmmss");
            else
                m_options.timestampShift = stamp - Q_INT64_C(946684800);
        } else if (word == QLatin1String("-interval")) {
            // Values below 1 mean 1 s to the exporter.
            if (!parseInteger(value, INT_MIN, MaxSampleInterval, &number))
                malformed("a number of seconds up to 86400");
            else
                m_options.sampleInterval = number;
        }
    }
}

void CommandLineInterface::connectToUnit()
{
    const QString host = m_host.isEmpty() ? defaultHost() : m_host;
    out(QStringLiteral("Trying to connect to host: %1 (port %2)...\n").arg(host).arg(m_port));
    // Null when the text is no literal address, which is how a host name is recognised. A literal
    // needs no lookup and is connected to at once.
    const QHostAddress address(host);
    if (!address.isNull()) {
        m_connection->connectToHost(address, m_port);
        return;
    }
    // A host name: looked up while the connect time-out runs. The unit listens on IPv4.
    QHostInfo::lookupHost(host, this, [this, host](const QHostInfo &info) {
        // The first IPv4 address wins, and without one the first address of another kind is used.
        // From two IPv6 addresses followed by an IPv4 one the last is taken; from the two IPv6
        // ones alone, the first.
        QHostAddress found;
        for (const QHostAddress &candidate : info.addresses()) {
            if (candidate.protocol() == QAbstractSocket::IPv4Protocol) {
                found = candidate;
                break;
            }
            if (found.isNull())
                found = candidate;
        }
        // A lookup can succeed and still bring no address, so the empty result is tested here and
        // the error code only selects the wording.
        if (found.isNull()) {
            const QString reason =
                info.error() == QHostInfo::NoError ? QStringLiteral("no address") : info.errorString();
            out(QStringLiteral("\nUnknown host: %1 (%2)\n").arg(host, reason));
            finish(ExitStatus::HostUnknown);
            return;
        }
        DeskLog::linef("%s is %s", host.toLocal8Bit().constData(), found.toString().toLatin1().constData());
        m_connection->connectToHost(found, m_port);
    });
}

void CommandLineInterface::loadUnits()
{
    loadUnitsConversions(QStringLiteral("unitsConversions.xml"));
    loadUnitsClasses(QStringLiteral("unitsClasses.xml"));
    // The Pressure class serves as the sign that usable tables were loaded. Without it the
    // built-in defaults are created first and then saved, so that a later start can load them.
    if (findUnitsClass(QStringLiteral("Pressure")).name.isEmpty()) {
        createDefaultUnitsConversions();
        saveUnitsClasses(QStringLiteral("unitsClasses.xml"));
        saveUnitsConversions(QStringLiteral("unitsConversions.xml"));
    }
}

// The first status wins: a link that closes after a refused login does not change the exit code.
// The call only queues the exit and returns, so callers must leave their own function themselves.
void CommandLineInterface::finish(int status)
{
    if (m_finished)
        return;
    m_finished = true;
    // Queued: an export can end inside startExport(), before the event loop runs.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [status] { QCoreApplication::exit(status); }, Qt::QueuedConnection);
}

// Also used as the sign of life: start() on a running timer begins the full wait again. The limit
// is four connect time-outs, 120 s for the 30 s default, and at most 345600000 ms, which fits an
// int. The interval is set once, after parsing has fixed the time-out.
void CommandLineInterface::restartStall()
{
    if (!m_stallTimer) {
        m_stallTimer = new QTimer(this);
        m_stallTimer->setSingleShot(true);
        m_stallTimer->setInterval(4 * m_connectTimeout * 1000);
        connect(m_stallTimer, &QTimer::timeout, this, &CommandLineInterface::onStall);
    }
    m_stallTimer->start();
}

// Ends the connect phase. From here the stall timer guards the login, in live and download runs
// alike.
void CommandLineInterface::handleConnect()
{
    if (m_liveOnly) {
        // The gauge watchdog starts once the unit has admitted us: it sends no frames before.
        if (m_timer) {
            m_timer->stop();
            // Stopped and only given its new interval here; handleLoginComplete() starts it again.
            // From then on the same timer means 5 s without gauge data.
            m_timer->setInterval(5000);
        }
        m_connection->liveValuesMode = true;
    } else if (m_timer) {
        m_timer->stop();
        m_timer->deleteLater();
        // Cleared at once because deleteLater() deletes only when control is back in the event
        // loop; the other methods test this pointer before they use the timer.
        m_timer = nullptr;
    }
    restartStall(); // waits for the login verdict
}

// Live runs swap the stall timer for two others: m_timer catches a unit that falls silent, and
// m_firstReadingTimer catches one that keeps sending while some gauge never gets a reading.
// Downloads keep the stall timer.
void CommandLineInterface::handleLoginComplete()
{
    if (m_liveOnly) {
        if (m_stallTimer)
            m_stallTimer->stop();
        if (m_timer)
            m_timer->start();
        if (!m_firstReadingTimer) {
            m_firstReadingTimer = new QTimer(this);
            m_firstReadingTimer->setSingleShot(true);
            m_firstReadingTimer->setInterval(m_connectTimeout * 1000);
            connect(m_firstReadingTimer, &QTimer::timeout, this,
                    &CommandLineInterface::onFirstReadingTimeout);
        }
        m_firstReadingTimer->start();
    } else {
        restartStall(); // now waits for download states
    }
}

void CommandLineInterface::onTimer()
{
    if (!m_timer)
        return;
    // One timer serves two phases, and the state of the link tells which of them ran out.
    if (m_connection->isOpen) {
        out(QStringLiteral("\nTIMEOUT waiting for data!\n"));
        finish(ExitStatus::NoGaugeData);
    } else {
        out(QStringLiteral("\nTIMEOUT trying to connect!\n"));
        finish(ExitStatus::ConnectTimeout);
    }
}

// Despite its name it does not guard only the first reading: handleGotGaugeData() restarts the
// timer whenever one more gauge has a reading. It fires after a full connect time-out without such
// progress. Once all values have arrived m_liveOnly is false, and a late time-out is ignored.
void CommandLineInterface::onFirstReadingTimeout()
{
    if (!m_liveOnly || m_finished)
        return;
    out(QStringLiteral("\nTIMEOUT waiting for data!\n"));
    finish(ExitStatus::NoGaugeData);
}

void CommandLineInterface::onStall()
{
    // An export may run long after the last word from the unit, so silence no longer counts once
    // the work is done.
    if (m_finished || m_workDone)
        return;
    err(QStringLiteral("The unit stopped answering (no reply for %1 s).\n").arg(4 * m_connectTimeout));
    finish(ExitStatus::Stalled);
}

void CommandLineInterface::handleLoginRequested(QByteArray challenge)
{
    m_connection->sendLoginResponse(m_userName, m_password, challenge);
    // Restarted only if it already runs. Before handleConnect() has started it, the connect timer
    // is still in charge.
    if (m_stallTimer && m_stallTimer->isActive())
        restartStall();
}

void CommandLineInterface::handleLoginFailed()
{
    out(QStringLiteral("\nLOGIN FAILURE!\n"));
    finish(ExitStatus::LoginRefused);
}

void CommandLineInterface::handleConnectionClosed()
{
    // After the work is done, or once an exit is on its way, a closing link is expected and not
    // reported.
    if (m_workDone || m_finished)
        return;
    err(QStringLiteral("The unit closed the connection.\n"));
    finish(ExitStatus::LinkClosed);
}

// Ends the whole run and not just the one file. The name comes from the unit, so it is escaped
// before it is shown.
void CommandLineInterface::handleUnsafeName(QString what, QString name)
{
    err(QStringLiteral("The unit's %1 \"%2\" cannot be used as a file name; nothing was written for it.\n")
            .arg(what, printable(name)));
    finish(ExitStatus::LocalFile);
}

void CommandLineInterface::handleDebugText(QString target, QString text)
{
    DeskLog::linef("%s : %s", printable(target).toLocal8Bit().constData(),
                   printable(text).toLocal8Bit().constData());
}

void CommandLineInterface::handleDebugMessage(QString target, QByteArray msg)
{
    Message message;
    message.construct(msg);
    // The log gets the command number and the length, not the content of the message.
    DeskLog::linef("%s : message command %d length %d", printable(target).toLocal8Bit().constData(),
                   message.command(), message.length());
}

void CommandLineInterface::handleGotGaugeData()
{
    if (!m_liveOnly)
        return;
    // Any gauge data restarts the 5 s watchdog, whether or not it brought something new.
    if (m_timer)
        m_timer->start();
    const int count = gaugesWithReading();
    // Only a higher count is progress. If three of four gauges have readings and the fourth stays
    // empty, the count remains 3 and the first-reading timer runs out although data keeps
    // arriving.
    if (count > m_readingCount) {
        m_readingCount = count;
        if (m_firstReadingTimer)
            m_firstReadingTimer->start();
    }
}

int CommandLineInterface::gaugesWithReading() const
{
    int count = 0;
    for (CardController *card : m_connection->cards()) {
        unsigned type = unsigned(card->cardType());
        // This test is what makes the cast below valid: a card type accepted by isGaugeDriver()
        // has to derive from GenericGaugeCardController.
        if (!CardType::isGaugeDriver(type))
            continue;
        for (GaugeController *gauge : static_cast<GenericGaugeCardController *>(card)->gauges)
            if (gauge->hasLastReading())
                ++count;
    }
    return count;
}

void CommandLineInterface::handleGotAllLiveValues()
{
    if (!m_liveOnly)
        return;
    // Cleared first, so a repeated signal does not print the values twice and later gauge data no
    // longer restarts the timers. m_workDone then keeps a closing link from being reported as an
    // error.
    m_liveOnly = false;
    m_workDone = true;
    DeskLog::line(QStringLiteral("Got all live values!"));
    const QString text = m_connection->liveValuesCsv();
    // The values are the program's result: standard output, so "> file" keeps them. The
    // header holds the unit's gauge names and is shown escaped; the row is ours alone.
    const QString body = text.endsWith(QLatin1Char('\n')) ? text.chopped(1) : text;
    // The last line break parts the header from the row. For "A,B\n1,2\n" the body is "A,B\n1,2"
    // and the break is at 3, so "A,B" is escaped and "1,2" is passed on as it is. Escaping the
    // whole text would also change the break between them.
    const qsizetype rowStart = body.lastIndexOf(QLatin1Char('\n'));
    int status = ExitStatus::Done;
    const QString values =
        printable(body.left(rowStart)) + QLatin1Char('\n') + body.mid(rowStart + 1) + QLatin1Char('\n');
    // Cleared so that the reason logged below belongs to this write and not to some earlier call.
    errno = 0;
    if (!write(stdout, values)) {
        DeskLog::linef("Could not write the live values to standard output: %s",
                       errno == EPIPE ? "its reader went away" : std::strerror(errno));
        status = ExitStatus::LocalFile;
    }
    // The file is written even if standard output failed, and a failure of either gives LocalFile.
    // Unlike standard output, the file gets the text unchanged, in UTF-8 and with the gauge names
    // not escaped.
    const QString file = m_options.outputFileName;
    if (!file.isEmpty()) {
        // Staged: a full disk or a killed run leaves an earlier file whole. A target that
        // exists and is no regular file (a device, a pipe) is written directly.
        QString why;
        const QFileInfo target(file);
        bool written = false;
        if (target.exists() && !target.isFile()) {
            QFile direct(file);
            // QFile buffers, so the flush is part of the test: a device without room may accept
            // the write and fail only there.
            written = direct.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
                      direct.write(text.toUtf8()) == text.toUtf8().size() && direct.flush();
            if (!written)
                why = direct.errorString();
        } else {
            written = StagedFile::writeAll(file, text.toUtf8(), &why);
        }
        if (written) {
            DeskLog::linef("Live data written to \"%s\"", file.toLocal8Bit().constData());
        } else {
            DeskLog::linef("Could not create the export file \"%s\": %s", file.toLocal8Bit().constData(),
                           why.toLocal8Bit().constData());
            status = ExitStatus::LocalFile;
        }
    }
    finish(status);
}

// Narrows the dates found on the unit to those asked for and then starts the download. A limit can
// only shrink the range: with files from 1 to 31 March and a start on 10 March, 10 to 31 March is
// fetched.
void CommandLineInterface::handleFileListingsProcessed()
{
    DownloadData *download = m_connection->downloadData();
    QDate first = download->firstValidDate();
    QDate last = download->lastValidDate();
    // 0 means that no start was set, just as 4294967295, the highest 32-bit value, means no end
    // below.
    if (m_options.startTime != 0) {
        QDate date = QDateTime::fromSecsSinceEpoch(m_options.startTime & 0xFFFFFFFF, QTimeZone::utc()).date();
        DeskLog::linef("START DATE %04d-%02d-%02d", date.year(), date.month(), date.day());
        if (date.isValid() && date > first)
            first = date;
    }
    if (m_options.endTime != 4294967295LL) {
        QDate date = QDateTime::fromSecsSinceEpoch(m_options.endTime & 0xFFFFFFFF, QTimeZone::utc()).date();
        DeskLog::linef("END DATE %04d-%02d-%02d", date.year(), date.month(), date.day());
        if (date.isValid() && date < last)
            last = date;
    }
    // A limit outside the listed dates can turn the pair round. Files up to 10 March with a start
    // on 20 March give 20 to 10, which is passed on as 10 to 20 March. The selection must be set
    // before the download starts.
    if (first > last)
        std::swap(first, last);
    download->setSelectedDates(first, last);
    download->startDownload();
}

void CommandLineInterface::handleStateMessageChanged(QString text)
{
    // Skipped when the downloader has logged the text itself, which avoids double entries. Texts
    // of several lines are logged line by line.
    if (!m_connection->downloadData()->stateMessageLogged())
        for (const QString &line : text.split(QLatin1Char('\n')))
            DeskLog::line(line);
    // Any change of state shows that the unit still answers, so the stall wait begins anew.
    if (m_stallTimer && !m_workDone)
        restartStall();
}

void CommandLineInterface::handleProgressValueChanged(int value)
{
    if (m_stallTimer && !m_workDone)
        restartStall();
    // At most one progress line a second goes to the log. The clock is not valid before its first
    // start, so the first value is logged at once. The stall timer above is restarted for each
    // value, logged or not.
    if (!m_lastProgressText.isValid() || m_lastProgressText.elapsed() >= 1000) {
        m_lastProgressText.start();
        DeskLog::linef("Download progress %d%%", value);
    }
}

// Decides between three ends: files given up fail the run without an export, skipped files let it
// go on but mark it partial, and otherwise it is complete.
void CommandLineInterface::handleDownloadComplete()
{
    if (m_stallTimer)
        m_stallTimer->stop();
    m_workDone = true; // a link closed after a completed download does not cut the export
    const QStringList givenUp = m_connection->downloadData()->givenUpFiles();
    if (!givenUp.isEmpty()) {
        // The file names go in last. With chained arg() calls, a "%1" inside a name would
        // otherwise be filled by the next call.
        err(QStringLiteral("Download failed: gave up on %1 file%2: %3\n")
                .arg(givenUp.size())
                .arg(givenUp.size() == 1 ? "" : "s")
                .arg(printable(givenUp.join(QStringLiteral(", ")))));
        finish(ExitStatus::TransferFailed);
        return;
    }
    // Files the unit cannot be asked for are named; the rest of the job is complete.
    for (const UnfetchableFile &file : m_connection->downloadData()->skippedFiles())
        err(QStringLiteral("Skipped the unit file \"%1\": %2\n").arg(printable(file.unitPath), file.reason));
    // Remembered beyond this method, because with -csv the exit status is chosen only in
    // handleExportComplete().
    m_partial = !m_connection->downloadData()->skippedFiles().isEmpty();
    if (!m_options.outputFileName.isEmpty()) {
        startExport();
    } else {
        m_done = true;
        finish(m_partial ? ExitStatus::PartialDownload : ExitStatus::Done);
    }
}

void CommandLineInterface::handleDownloadFailed(QString reason)
{
    err(QStringLiteral("Download failed: %1\n").arg(reason));
    finish(ExitStatus::TransferFailed);
}

void CommandLineInterface::startExport()
{
    // A serial number or job without local data is an error, not an empty CSV file.
    const QString serialFolder =
        QStringLiteral("%1/SN_%2").arg(m_connection->dataLocation(), m_options.serialNumber);
    // Data lies in <data folder>/SN_<serial number>/<job name>. The two levels are tested one
    // after the other so that the message can say which name is wrong.
    const QString jobFolder = serialFolder + QLatin1Char('/') + m_options.jobName;
    // Reports and queues the exit but cannot leave startExport(), so each use is followed by a
    // return.
    auto noData = [this](const QString &problem) {
        err(problem + QLatin1Char('\n'));
        m_done = true;
        finish(ExitStatus::NoLocalData);
    };
    if (!QFileInfo(serialFolder).isDir()) {
        noData(QStringLiteral("No local data for serial number \"%1\" (no folder \"%2\")")
                   .arg(printable(m_options.serialNumber), printable(serialFolder)));
        return;
    }
    if (!QFileInfo(jobFolder).isDir()) {
        noData(
            QStringLiteral("No local data for job \"%1\" of serial number \"%2\" (no folder \"%3\")")
                .arg(printable(m_options.jobName), printable(m_options.serialNumber), printable(jobFolder)));
        return;
    }
    m_exporter =
        new ExportData(m_connection->dataLocation(), m_options.serialNumber, m_options.jobName, this);
    // Connected before any work starts, since the export can end, and send its signal, inside
    // startExport().
    connect(m_exporter, &ExportData::exportComplete, this, &CommandLineInterface::handleExportComplete);
    connect(m_exporter, &ExportData::exportError, this, &CommandLineInterface::handleExportError);
    m_exporter->options = m_options;
    // The limits from the command line are put back after findGauges(), so the export uses them
    // whatever the search leaves in the exporter's options.
    const qint64 start = m_options.startTime;
    const qint64 end = m_options.endTime;
    DeskLog::line(QStringLiteral("Finding gauges..."));
    m_exporter->findGauges();
    // A folder that could not be listed is no absence of data: the export names it.
    if (m_exporter->firstTime() == 0 && m_exporter->lastTime() == 0 && m_exporter->unreadable().isEmpty()) {
        noData(
            QStringLiteral("No local data for job \"%1\" of serial number \"%2\" (no day folders in \"%3\")")
                .arg(printable(m_options.jobName), printable(m_options.serialNumber), printable(jobFolder)));
        return;
    }
    m_exporter->options.startTime = start;
    m_exporter->options.endTime = end;
    DeskLog::line(QStringLiteral("Starting export..."));
    m_exporter->startExport();
}

// Reports what could not be read and what was damaged before choosing the status. Missing or
// damaged local data outranks a partial download, and Done is left for a run with neither.
void CommandLineInterface::handleExportComplete()
{
    m_done = true;
    const QStringList &unread = m_exporter->unreadable();
    for (const QString &path : unread)
        err(QStringLiteral("Could not read \"%1\": its data is missing from the export\n")
                .arg(printable(path)));
    const QList<ExportData::DamagedFile> &damaged = m_exporter->damaged();
    for (const ExportData::DamagedFile &file : damaged)
        err(QStringLiteral("Damaged data in \"%1\" %2\n")
                .arg(printable(file.path), m_exporter->damageText(file.damage)));
    // "%2" stands twice and one arg() fills both places: "1 folder or file", "3 folders or files".
    if (!unread.isEmpty())
        err(QStringLiteral("The export is incomplete: %1 folder%2 or file%2 could not be read\n")
                .arg(unread.size())
                .arg(unread.size() == 1 ? "" : "s"));
    if (!damaged.isEmpty())
        err(QStringLiteral("The export is incomplete: %1 damaged place%2 in its data files\n")
                .arg(damaged.size())
                .arg(damaged.size() == 1 ? "" : "s"));
    if (!unread.isEmpty() || !damaged.isEmpty()) {
        finish(ExitStatus::IncompleteExport);
        return;
    }
    finish(m_partial ? ExitStatus::PartialDownload : ExitStatus::Done);
}

// Shares its exit status with a failed download, so the text on standard error is what tells the
// two apart.
void CommandLineInterface::handleExportError(QString title, QString message)
{
    err(QStringLiteral("%1: %2\n").arg(title, message));
    m_done = true;
    finish(ExitStatus::TransferFailed);
}
