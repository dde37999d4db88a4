// The protocol between scada and every child process it starts: tokens, command numbers,
// keepalive timing and exit codes. Both sides include this one header.
#pragma once

#include <QString>

namespace ExtProcProtocol
{

// Commands, as Message command numbers on the two tokens below.
enum Command {
    CommandKeepalive = 0,         // "i": to the child scada's pid; back from the child its own pid
    CommandQuit = 1,              // no parameters: the child ends its loop with exit code 0
    CommandSetSerialSettings = 2, // "icc" baud, parity (0 none, 1 even, 2 odd), stop bits; reply 2 "c" 1
    CommandGetSerialSettings = 3, // no parameters; reply 3 "icc" baud, parity, stop bits
    CommandSerialLogEntry = 900,  // child -> scada "ciccB": port, time (s since 1970), type, protocol, bytes
    CommandSerialLogReference = 901, // scada -> child "c": >0 add, 0 release, <0 set count to ~value
};

// Format strings of the commands above (Message format letters).
constexpr const char *KeepaliveFormat = "i";
constexpr const char *SerialSettingsFormat = "icc";
constexpr const char *SerialSettingsReplyFormat = "c";
constexpr const char *SerialLogEntryFormat = "ciccB";
constexpr const char *SerialLogReferenceFormat = "c";

// Token patterns; %1 is the child's process id in decimal.
constexpr const char *ToChildTokenPattern = "Message.ExtProc.to.%1";
constexpr const char *FromChildTokenPattern = "Message.ExtProc.from.%1";
// Every record whose token starts with this came from a child; the pid follows it.
constexpr const char *FromChildTokenPrefix = "Message.ExtProc.from.";
constexpr int FromChildTokenPrefixLength = 21;

inline QString toChildToken(qint64 childPid)
{
    return QString::fromLatin1(ToChildTokenPattern).arg(childPid);
}
inline QString fromChildToken(qint64 childPid)
{
    return QString::fromLatin1(FromChildTokenPattern).arg(childPid);
}

// The child's pid of a "Message.ExtProc.from.%1" token name; -1 when the name is another.
inline qint64 childPidOfToken(const QString &tokenName)
{
    if (!tokenName.startsWith(QLatin1String(FromChildTokenPrefix)))
        return -1;
    bool ok = false;
    const qint64 pid = tokenName.mid(FromChildTokenPrefixLength).toLongLong(&ok);
    return ok && pid > 0 ? pid : -1;
}

// Parent side: scada's keepalive period, silence before it closes a child, and the wait
// before an inactive child is launched again (milliseconds).
constexpr int KeepaliveIntervalMs = 3000;
constexpr int ParentSilenceLimitMs = 20000;
constexpr int RelaunchDelayMs = 25000;

// Child side: a child ends itself once more than this passes without an accepted keepalive.
constexpr int ChildKeepaliveTimeoutMs = 15000;

// Exit codes of a child (as main returns them; the parent sees them modulo 256).
enum ExitCode {
    ExitQuit = 0,         // command 1, SIGUSR1, SIGINT, a wrong parent pid, the "X" argument
    ExitStartFailed = -1, // start-up failed (seen as 255)
    ExitNoKeepalive = -7, // keepalives stopped (seen as 249)
};

} // namespace ExtProcProtocol
