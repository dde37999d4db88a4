// The display's end-to-end unit.
#include "PanelUnit.h"

#include "PubSubInterface.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fstream>
#include <sstream>

#ifndef PANEL_SCREENS_DIR
// Used when the build sets no folder; the path is then relative to the working directory.
#define PANEL_SCREENS_DIR "screens"
#endif
#ifndef PANEL_FAILURE_DIR
#define PANEL_FAILURE_DIR "panel-failures"
#endif

// Builds and drives a small unit around the real panelkeeper: a bus daemon, a card simulator and
// the test's own bus client in the role of scada. Keys and screens pass through the simulator's
// control commands, while properties, requests and messages pass over the bus. Nothing reads the
// bus in the background, so the panel's requests are answered only while pump() runs, and the
// waiting functions here call it between looks. Replies may be registered before or after start().
std::string rackText(PanelUnit::Kind kind, const std::string &extra)
{
    return std::string("slot 5 ") + (kind == PanelUnit::Oled ? "display-oled" : "display") +
           "\n  fpga 0x00000301\n" + extra;
}

PanelUnit::PanelUnit(Kind kind, const std::string &extraRack) : m_rack(rackText(kind, extraRack)) {}

// panelkeeper is asked to end first and gets up to 5 s, so that its bus and its card are still
// there while it shuts down.
PanelUnit::~PanelUnit()
{
    if (m_panel.running()) {
        m_panel.signal(SIGINT);
        m_panel.wait(5000);
    }
    m_rack.stop();
}

bool PanelUnit::writeUnitFile(const QString &unitPath, const QByteArray &bytes)
{
    // unitPath is appended as it is, so it must begin with a slash; missing folders are created.
    const QString path = QString::fromStdString(m_rack.root()) + unitPath;
    QDir().mkpath(QFileInfo(path).path());
    return writeFile(path, bytes);
}

bool PanelUnit::start(const QStringList &arguments)
{
    std::vector<std::string> rackEnvironment;
    for (const QString &entry : m_sharedEnvironment)
        rackEnvironment.push_back(entry.toStdString());
    // The simulator must have its environment before it is started in the next line.
    m_rack.setEnvironment(rackEnvironment);
    if (!m_unit.start() || !m_rack.start())
        return false;
    // Both files must be there before panelkeeper starts: the version appears on the start-up
    // screen that the end of this function waits for.
    writeUnitFile(QStringLiteral("/root/version.txt"), "3.32\n");
    writeUnitFile(QStringLiteral("/sys/fsl_otp/HW_OCOTP_CUST0"), "0x64\n");
    // Sets the socket for the test process itself, whose client joins next; panelkeeper gets the
    // same path in its own environment below.
    setenv("TOPICSVC_SOCKET", m_unit.socketPath().toLocal8Bit().constData(), 1);
    // scada joins and subscribes before panelkeeper starts, otherwise the panel's first property
    // requests could go unheard.
    if (!m_scada.join(QStringLiteral("scada")) || !m_scada.want(QStringLiteral("System.property.get")))
        return false;
    for (auto it = m_replies.cbegin(); it != m_replies.cend(); ++it)
        m_scada.want(it.key());
    // The interface is fixed to lo, so the start-up screen reads "v3.32 lo" on any machine.
    const QStringList environment =
        QStringList{QStringLiteral("SCADA_ROOT=") + QString::fromStdString(m_rack.root()),
                    QStringLiteral("TOPICSVC_SOCKET=") + m_unit.socketPath(),
                    QStringLiteral("SCADA_PANEL_NETWORK_INTERFACE=lo")} +
        m_sharedEnvironment;
    if (!m_panel.start(unitBinDir() + QStringLiteral("/panelkeeper"), arguments, environment, -1,
                       TestProcess::Capture::OutputAndErrors))
        return false;
    // Ready once the start-up screen is up: the process has joined the bus by then.
    return waitForText("v3.32 lo");
}

void PanelUnit::setReply(const QString &requestToken, const QString &responseToken, const QByteArray &payload,
                         std::function<QByteArray(const QByteArray &)> make)
{
    // A second reply for the same request token replaces the first.
    m_replies.insert(requestToken, {responseToken, payload, std::move(make)});
    // Before the start there is no process id, and start() does the subscribing; later it has to
    // happen here.
    if (m_panel.pid() > 0)
        m_scada.want(requestToken);
}

bool PanelUnit::waitForRequest(const QString &token, const QByteArray &payload, int timeoutMs)
{
    // The search covers all requests recorded since the unit was made, so one that came earlier
    // matches at once. pump() records only tokens that were given to setReply.
    const long long deadline = testNowMs() + timeoutMs;
    for (;;) {
        for (const auto &request : m_requests)
            if (request.first == token && request.second == payload)
                return true;
        if (testNowMs() > deadline)
            return false;
        pump(20000);
    }
}

void PanelUnit::pump(int microseconds)
{
    m_scada.poll(microseconds);
    auto &records = m_scada.records();
    // The iterator moves on only past records that are kept; erase() already returns the next one.
    // Kept records stay available for the test's own waitFor().
    for (auto it = records.begin(); it != records.end();) {
        auto canned = m_replies.constFind(it->token);
        if (canned != m_replies.cend()) {
            // Token and payload are copied to the list before the record is erased, so
            // waitForRequest can still find them.
            m_requests.append({it->token, it->payload});
            const QByteArray answer = canned->make ? canned->make(it->payload) : canned->payload;
            m_scada.bus().sendToken(canned->responseToken, answer.constData(), int(answer.size()));
            m_scada.bus().flush();
            it = records.erase(it);
            continue;
        }
        if (it->token != QLatin1String("System.property.get")) {
            ++it;
            continue;
        }
        QByteArray name = it->payload;
        // The name may come with or without a terminator; it is cut at the first zero so that it
        // matches the key in m_properties.
        const int end = int(name.indexOf('\0'));
        if (end >= 0)
            name.truncate(end);
        Message reply;
        // An unknown name gives an empty value, which is still sent, so the panel gets an answer
        // instead of silence.
        if (reply.construct(0, "SB", name, m_properties.value(QString::fromLatin1(name))))
            m_scada.send(QStringLiteral("System.property.value"), reply);
        m_scada.bus().flush();
        it = records.erase(it);
    }
}

std::string PanelUnit::screen()
{
    const std::string reply = m_rack.control("screen 5");
    // Any reply without the "ok" line is returned whole, so the simulator's error text appears in
    // the test's failure message.
    return reply.compare(0, 3, "ok\n") == 0 ? reply.substr(3) : reply;
}

bool PanelUnit::waitForScreen(const std::function<bool(const std::string &)> &match, int timeoutMs)
{
    const long long deadline = testNowMs() + timeoutMs;
    for (;;) {
        // The screen is looked at before the deadline is checked, so even a timeout of 0 gets one
        // look.
        if (match(screen()))
            return true;
        if (testNowMs() > deadline)
            return false;
        pump(20000);
    }
}

bool PanelUnit::waitForText(const std::string &text, int timeoutMs)
{
    return waitForScreen([&](const std::string &shown) { return shown.find(text) != std::string::npos; },
                         timeoutMs);
}

::testing::AssertionResult PanelUnit::matchesGolden(const std::string &name, int timeoutMs)
{
    const std::string goldenPath = std::string(PANEL_SCREENS_DIR) + "/" + name + ".txt";
    std::ifstream file(goldenPath);
    std::stringstream golden;
    golden << file.rdbuf();
    // A missing file leaves the stream failed and the text empty. An existing but empty file still
    // counts as a golden.
    const bool haveGolden = file.good() || !golden.str().empty();
    if (haveGolden &&
        waitForScreen([&](const std::string &shown) { return shown == golden.str(); }, timeoutMs))
        return ::testing::AssertionSuccess();
    std::string shown = screen();
    if (!haveGolden) {
        // A new golden is the screen once it has stayed the same for 1.5 s.
        long long stableSince = testNowMs();
        const long long deadline = testNowMs() + timeoutMs;
        // Each change restarts the 1.5 s: a screen that last changes after 1 s is taken at about
        // 2.5 s. One that never settles is taken as it stands at the deadline.
        while (testNowMs() - stableSince < 1500 && testNowMs() < deadline) {
            pump(50000);
            const std::string now = screen();
            if (now != shown) {
                shown = now;
                stableSince = testNowMs();
            }
        }
    }
    QDir().mkpath(QStringLiteral(PANEL_FAILURE_DIR));
    const std::string base = std::string(PANEL_FAILURE_DIR) + "/" + name;
    std::ofstream(base + ".txt") << shown;
    m_rack.control("screen-png 5 " + base + ".png");
    // Only a missing golden is written, and only when the variable is set. The check still fails
    // on that run, so a new screen gets noticed; the next run compares with it.
    if (!haveGolden && getenv("PANEL_WRITE_GOLDENS")) {
        std::ofstream(goldenPath) << shown;
        return ::testing::AssertionFailure() << "wrote the missing golden " << goldenPath << ":\n" << shown;
    }
    return ::testing::AssertionFailure()
           << "screen differs from " << goldenPath << " (kept as " << base << ".png):\n"
           << shown << "expected:\n"
           << golden.str();
}

bool PanelUnit::keys(const std::string &letters)
{
    // True means that the simulator accepted the keys, not that the screen has followed, so
    // callers wait for the screen afterwards.
    return m_rack.control("key 5 " + letters).compare(0, 3, "ok\n") == 0;
}

bool PanelUnit::sendToPanel(const Message &message)
{
    // The token carries the process id, so panelkeeper must have been started.
    const bool sent = m_scada.send(QStringLiteral("Message.ExtProc.to.%1").arg(m_panel.pid()), message);
    m_scada.bus().flush();
    return sent;
}

bool PanelUnit::sendRaw(const QString &token, const QByteArray &payload)
{
    const bool sent = m_scada.bus().sendToken(token, payload.constData(), int(payload.size())) >= 0;
    // Flushed at once, as the caller may not pump the bus next.
    m_scada.bus().flush();
    return sent;
}
