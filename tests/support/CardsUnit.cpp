// The cards unit: fixture, instruments, rack and scada's environment.
#include "CardsUnit.h"
#include "ChildProcesses.h"
#include "FixtureTree.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace
{

// Arguments for a single mbpoll run (-1) over MODBUS TCP with a 2 s timeout; type 4 selects
// holding registers. The host comes last, so a value appended after it turns the read into a
// write, which is how mbpollWrite() uses it.
QStringList mbpollArguments(int port, int reg)
{
    return {QStringLiteral("-m"), QStringLiteral("tcp"), QStringLiteral("-p"), QString::number(port),
            QStringLiteral("-1"), QStringLiteral("-o"),  QStringLiteral("2"),  QStringLiteral("-t"),
            QStringLiteral("4"),  QStringLiteral("-r"),  QString::number(reg), QStringLiteral("127.0.0.1")};
}

} // namespace

// Entry i is loaded into hub register 2 + i by startInstruments(): 147 at index 6 lands in
// register 8.
const int CardsUnit::HubConfiguration[10] = {8, 5, 60, 15, 77, 1, 147, 0, 0, 0};

CardsUnit::~CardsUnit() = default;

// Returns false in every case, so a failing step can record its reason and return in one
// statement.
bool CardsUnit::fail(const QString &why)
{
    m_error = why;
    return false;
}

// Each socat pair is started before the program that opens its peer end. The first failure ends
// the sequence, and what was already started stays in the members.
bool CardsUnit::startInstruments()
{
    // The pair is stored before it is started, so m_pairs owns it even when the start fails.
    auto pair = [this](const char *unitName, const char *peerName) {
        m_pairs.push_back(std::make_unique<SocatPair>());
        return m_pairs.back()->start(m_root, QString::fromLatin1(unitName), QString::fromLatin1(peerName));
    };
    auto device = [this](const char *name) { return m_root + QStringLiteral("/dev/") + QLatin1String(name); };
    // Python runs unbuffered (-u), otherwise the "ready" line could sit in its output buffer until
    // the wait times out.
    auto instrument = [this](TestProcess &process, const char *script, const QStringList &arguments) {
        QStringList all{QStringLiteral("-u"), QStringLiteral(SERIAL_TOOLS_DIR "/") + QLatin1String(script)};
        all << arguments;
        return process.start(m_python, all, {QStringLiteral("PYTHONDONTWRITEBYTECODE=1")}, -1,
                             TestProcess::Capture::OutputOnly) &&
               process.waitForLine("ready", 15000);
    };
    auto server = [](TestProcess &process, const QStringList &arguments) {
        return process.start(QStringLiteral(RTU_SERVER_PATH), arguments, {}, -1,
                             TestProcess::Capture::OutputAndErrors) &&
               process.waitForLine("ready", 15000);
    };
    if (!QDir().mkpath(m_root + QStringLiteral("/dev")))
        return fail(QStringLiteral("no dev folder"));
    if (!pair("ttySP0", "wits0") || !instrument(witsReader, "wits_reader.py", {device("wits0")}))
        return fail(QStringLiteral("the WITS receiver did not start"));
    if (!pair("ttySP1", "relay1") || !instrument(relayBoard, "relay_board.py", {device("relay1")}))
        return fail(QStringLiteral("the relay board did not start"));
    if (!pair("ttySP2", "dgh2") ||
        !instrument(dghModule, "dgh_module.py",
                    {device("dgh2"), QStringLiteral("--channels"), QStringLiteral("4.0,8.0,12.0,20.0")}))
        return fail(QStringLiteral("the DGH module did not start"));
    // RD-1 at address 9 on port 5 (port 3 is the access panel's): 0x4000 is 39.2105 V,
    // 25 degrees.
    if (!pair("ttySP5", "rd1") ||
        !server(rd1, {device("rd1"), QStringLiteral("--slave"), QStringLiteral("9"), QStringLiteral("--set"),
                      QStringLiteral("0=16384"), QStringLiteral("--set"), QStringLiteral("5=25")}))
        return fail(QStringLiteral("the RD-1 did not start"));
    // The hub at address 8 behind the echo line: logger 4321, its configuration words,
    // channel 1 a pressure sensor reading 1.0, hub time 2026-01-15 10:30:45.
    QStringList hubArguments{device("hub-dev"), QStringLiteral("--slave"), QStringLiteral("8"),
                             QStringLiteral("--baud"), QStringLiteral("38400")};
    QStringList words{QStringLiteral("0=4321")};
    for (int i = 0; i < 10; ++i)
        words << QStringLiteral("%1=%2").arg(2 + i).arg(HubConfiguration[i]);
    // The time words are packed decimal digits: 9729 is 0x2601 (year 26, month 01), 5376 is 0x1500
    // (day 15), 4144 is 0x1030 (10:30) and 17664 is 0x4500 (45 s). 16256 is 0x3F80, the upper half
    // of 1.0 as a 32-bit float.
    words << QStringLiteral("60=1") << QStringLiteral("108=9729") << QStringLiteral("109=5376")
          << QStringLiteral("110=4144") << QStringLiteral("111=17664") << QStringLiteral("161=16256");
    for (const QString &word : words)
        hubArguments << QStringLiteral("--set") << word;
    // Two pairs with the echo program between them: ttySP4 to hub-unit, across to hub-bus, then
    // hub-dev, where the hub listens. Both pairs must exist before the echo program opens its two
    // ends.
    if (!pair("ttySP4", "hub-unit") || !pair("hub-bus", "hub-dev") ||
        !instrument(hubLine, "rs485_echo.py", {device("hub-unit"), device("hub-bus")}) ||
        !server(hub, hubArguments))
        return fail(QStringLiteral("the sensor hub did not start"));
    return true;
}

// The root must not yet hold any of the fixture's files, because copyTree() refuses to overwrite.
// Instruments come up before the rack, and the scada environment is built last, once the port and
// the programs folder are known.
bool CardsUnit::start(const QString &root, const QStringList &environment, const QString &python)
{
    m_root = root;
    m_python = python;
    if (!copyTree(QStringLiteral(CARDS_FIXTURE), root + QStringLiteral("/root")))
        return fail(QStringLiteral("the fixture was not copied"));
    if (!startInstruments())
        return false;
    if (!rack.start(
            unitBinDir() + QStringLiteral("/cardrack-sim"),
            {QStringLiteral("--rack"), QStringLiteral(CARDS_RACKS "/cards.rack"), QStringLiteral("--quiet")},
            environment, -1, TestProcess::Capture::Nothing))
        return fail(QStringLiteral("the simulator did not start"));
    // A started process may not answer on its control socket yet, so the status is polled every 50
    // ms for up to 15 s.
    const long long deadline = testNowMs() + 15000;
    while (control("status").rfind("ok", 0) != 0 && testNowMs() < deadline)
        ::usleep(50 * 1000);
    // Asked once more after the loop, which may have ended by its deadline rather than by an "ok".
    if (control("status").rfind("ok", 0) != 0)
        return fail(QStringLiteral("the simulator did not come up"));
    m_tcpPort = freeTcpPort();
    if (m_tcpPort <= 0)
        return fail(QStringLiteral("no free TCP port"));
    // The unit's programs, with the link process's stand-in as "linkwarden".
    if (!m_programs.isValid())
        return fail(QStringLiteral("no programs folder"));
    const QDir real(unitBinDir());
    for (const QString &name : real.entryList(QDir::Files | QDir::Executable)) {
        if (name != QLatin1String("linkwarden") &&
            !QFile::link(real.filePath(name), m_programs.filePath(name)))
            return fail(QStringLiteral("cannot link ") + name);
    }
    if (!QFile::link(QStringLiteral(LINKWARDEN_STANDIN), m_programs.filePath(QStringLiteral("linkwarden"))))
        return fail(QStringLiteral("cannot link the stand-in"));
    // The caller's UNIT_BIN_DIR is dropped so that the one naming the folder of links is the
    // single entry.
    m_scadaEnvironment.clear();
    for (const QString &entry : environment)
        if (!entry.startsWith(QLatin1String("UNIT_BIN_DIR=")))
            m_scadaEnvironment << entry;
    m_scadaEnvironment << QStringLiteral("UNIT_BIN_DIR=") + m_programs.path()
                       << QStringLiteral("MODBUS_TCP_PORT=%1").arg(m_tcpPort);
    return true;
}

// Needs a successful start() first, which fills m_scadaEnvironment. It does not wait for the
// MODBUS server; mbpoll() copes with that by retrying.
bool CardsUnit::startScada(TestProcess &scada)
{
    if (!scada.start(unitBinDir() + QStringLiteral("/scada"), {}, m_scadaEnvironment, -1,
                     TestProcess::Capture::Nothing))
        return fail(QStringLiteral("scada did not start"));
    return true;
}

void CardsUnit::stopScada(TestProcess &scada)
{
    if (scada.pid() <= 0)
        return;
    // Collected while scada still lives: once it ends, its children get another parent and can no
    // longer be found by its pid.
    const QList<pid_t> responders = childrenOf(scada.pid(), "netresponder");
    if (scada.running()) {
        scada.signal(SIGINT);
        // SIGKILL is the fallback when scada has not ended within 15 s of SIGINT.
        if (scada.wait(15000) < 0)
            scada.signal(SIGKILL);
    }
    // Each responder has its own 10 s limit, after which the function goes on regardless. alive()
    // ends the wait for a zombie, which kill(pid, 0) still reports as existing.
    for (pid_t pid : responders) {
        const long long deadline = testNowMs() + 10000;
        while (::kill(pid, 0) == 0 && testNowMs() < deadline && alive(pid))
            ::usleep(20000);
    }
}

std::string CardsUnit::control(const std::string &command) const
{
    return rackControl(m_root, command);
}

int CardsUnit::dac(int line) const
{
    const std::string details = control("card 3");
    // The newline ties the match to the start of a line, and the trailing space keeps output 1
    // from matching output 12. With "\noutput 1 2048" in the reply, dac(1) gives 2048.
    const std::string key = "\noutput " + std::to_string(line) + " ";
    const size_t at = details.find(key);
    return at == std::string::npos ? -1 : std::atoi(details.c_str() + at + key.size());
}

// The deadline is looked at only after a run, so mbpoll runs at least once. Any failure other than
// a refused connection is returned at once, since a write may already have reached the server.
int CardsUnit::mbpoll(const QStringList &arguments, QByteArray *output) const
{
    const long long deadline = testNowMs() + ServerWaitMs;
    for (;;) {
        QProcess tool;
        tool.setProcessChannelMode(QProcess::MergedChannels);
        tool.start(QStringLiteral("/usr/bin/mbpoll"), arguments);
        // Also false when mbpoll could not be started, so that gives -1 too.
        if (!tool.waitForFinished(20000))
            return -1;
        const QByteArray said = tool.readAll();
        // Refused: nothing was sent, so it is tried again until the server is back.
        const bool refused = tool.exitCode() != 0 && said.contains("Connection failed");
        if (!refused || testNowMs() >= deadline) {
            if (tool.exitCode() != 0)
                std::fprintf(stderr, "mbpoll (exit status %d): %s\n", tool.exitCode(), said.constData());
            if (output)
                *output = said;
            return tool.exitCode();
        }
        ::usleep(500 * 1000);
    }
}

int CardsUnit::mbpollWrite(int reg, int value) const
{
    return mbpoll(mbpollArguments(m_tcpPort, reg) << QString::number(value));
}

int CardsUnit::mbpollRead(int reg) const
{
    QByteArray output;
    if (mbpoll(mbpollArguments(m_tcpPort, reg), &output) != 0)
        return -1;
    // "[6301]: 	1"
    const QRegularExpression value(QStringLiteral("\\[%1\\]:\\s*(-?\\d+)").arg(reg));
    // The register number is part of the pattern, so the other text mbpoll prints is passed over.
    const QRegularExpressionMatch match = value.match(QString::fromLatin1(output));
    return match.hasMatch() ? match.captured(1).toInt() : -1;
}
