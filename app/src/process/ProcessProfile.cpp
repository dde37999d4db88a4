// The table of per-program variations of the process frame.
#include "ProcessProfile.h"

namespace
{

// Holds one row of settings per known program and hands out copies of them. Each row starts from
// the defaults in the struct, through row(), and buildTable() then sets only what differs. The
// table is built on the first lookup and kept from then on; forProgram() searches it by label, and
// a program without a row gets the plain defaults under its own name.
ProcessProfile row(const char *label)
{
    ProcessProfile profile;
    profile.label = QString::fromLatin1(label);
    return profile;
}

QList<ProcessProfile> buildTable()
{
    QList<ProcessProfile> table;

    // The same variable serves for each row. Assigning row(...) to it again resets every field, so
    // nothing set for one program carries over to the next; leaving out that assignment would leak
    // settings.
    ProcessProfile p = row("linepoller");
    p.passSleepMs = 0; // waits on serial input instead
    p.takesNoKeepaliveLetter = true;
    p.pidCheck = ProcessProfile::PidIgnore;
    p.childSignalLine = ProcessProfile::ChildLineUnlessIgnoring;
    p.loopLine = ProcessProfile::LoopLinePerTicks;
    p.unknownCommandShowsFormat = true;
    p.serialLetters = true;
    table << p;

    p = row("vaultkeeper");
    p.wantedTokens = {QStringLiteral("Message.storage"), QStringLiteral("StorageManager.to"),
                      QStringLiteral("ThumbnailManager.dayFinished")};
    p.niceValue = 5;
    p.ioPriority = 3;       // IOPriorityIdle
    p.waitMicroseconds = 0; // the process waits by its jobs' activity itself
    p.passSleepMs = 0;
    p.pidCheck = ProcessProfile::PidNoCheck;
    p.childSignalLine = ProcessProfile::ChildLineWithReapLines;
    p.exitLine = QStringLiteral("exiting!");
    table << p;

    p = row("updater");
    p.niceValue = 5;
    p.ioPriority = 3;
    // The wait for messages, 25 ms, paces this program in place of the 10 ms pause that the
    // defaults put at the end of a pass.
    p.waitMicroseconds = 25000;
    p.passSleepMs = 0;
    // 0 turns the keepalive time-out off from the start, without needing the "k" letter.
    p.keepaliveTimeoutMs = 0;
    p.pidCheck = ProcessProfile::PidNoCheck;
    p.childSignalLine = ProcessProfile::ChildLineWithReapLines;
    p.exitLine = QStringLiteral("exiting!");
    table << p;

    p = row("netbridge");
    p.wantedTokens = {QStringLiteral("ConnectionManager.status"),
                      QStringLiteral("ConnectionManager.commData"), QStringLiteral("System.description")};
    p.queueSize = 131072;
    p.niceValue = 1;
    p.changeIOPriority = false;
    p.passSleepMs = 0;
    p.pidCheck = ProcessProfile::PidNoCheck;
    p.exitLine = QStringLiteral("exiting!");
    table << p;

    // Both programs get identical settings and differ only in their label.
    for (const char *name : {"witsfeeder", "streamrelay"}) {
        p = row(name);
        p.wantedTokens = {QStringLiteral("MnemonicChanged.float"), QStringLiteral("MnemonicChanged.int"),
                          QStringLiteral("MnemonicChanged.Text")};
        p.serialLetters = true;
        p.quitLine = QStringLiteral("shutting down...");
        table << p;
    }

    p = row("clockwright");
    p.waitMicroseconds = 250000;
    p.passSleepMs = 0;
    p.takesNoKeepaliveLetter = true;
    p.loopLineOnlyWithTimeout = true;
    p.childSignalLine = ProcessProfile::ChildLineUnlessIgnoring;
    table << p;

    p = row("voltsampler");
    // With this off, the default nice value of -15 stays in the row but is not meant to be
    // applied.
    p.changeNice = false;
    p.changeIOPriority = false;
    p.serialLetters = true;
    table << p;

    p = row("tarvix");
    p.waitMicroseconds = 250000;
    p.passSleepMs = 0;
    p.keepaliveTimeoutMs = 0;
    p.serialLetters = true;
    table << p;

    p = row("relaydriver");
    p.wantedTokens = {QStringLiteral("MnemonicChanged.float")};
    p.serialLetters = true;
    p.quitLine = QStringLiteral("shutting down...");
    table << p;

    for (const char *name : {"sondereader", "chargewatch"}) {
        p = row(name);
        p.serialLetters = true;
        table << p;
    }

    p = row("snmpbridge");
    p.wantedTokens = {QStringLiteral("MnemonicChanged.int"), QStringLiteral("MnemonicChanged.float"),
                      QStringLiteral("MnemonicChanged.Text")};
    p.queueSize = 131072;
    p.changeNice = false;
    p.changeIOPriority = false;
    p.waitMicroseconds = 50000;
    p.passSleepMs = 0;
    p.pidCheck = ProcessProfile::PidNoCheck;
    p.exitLine = QStringLiteral("exiting!");
    table << p;

    p = row("iokeeper");
    p.wantedTokens = {QStringLiteral("GaugeCommand.sent"), QStringLiteral("iokeeper.to")};
    p.queueSize = 131072;
    p.passSleepMs = 0;
    p.pidCheck = ProcessProfile::PidNoCheck;
    p.exitLine = QStringLiteral("exiting!");
    table << p;

    return table;
}

const QList<ProcessProfile> &table()
{
    // A function-local static is initialised once, on the first call, so lookups share one list
    // and its order stays fixed.
    static const QList<ProcessProfile> rows = buildTable();
    return rows;
}

} // namespace

ProcessProfile ProcessProfile::forProgram(const QString &program)
{
    for (const ProcessProfile &profile : table()) {
        // The match is exact and case-sensitive.
        if (profile.label == program)
            return profile;
    }
    // The temporary Latin-1 bytes live until the end of this statement, long enough for row() to
    // copy them into the label.
    return row(program.toLatin1().constData());
}

QStringList ProcessProfile::knownPrograms()
{
    QStringList names;
    // The names come out in the order in which buildTable() adds the rows.
    for (const ProcessProfile &profile : table())
        names << profile.label;
    return names;
}
