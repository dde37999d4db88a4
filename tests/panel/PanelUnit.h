// A unit for the display's end-to-end tests: its own bus daemon, the card-rack simulator
// with a display card in slot 5, the real panelkeeper, and the test playing scada on the
// bus (properties, keepalives, commands). Screens are read from the simulator and
// compared with goldens kept beside the tests.
#pragma once

#include "CardRackProcess.h"
#include "UnitTestSupport.h"

#include <gtest/gtest.h>

#include <QHash>
#include <QString>

#include <functional>
#include <string>

class PanelUnit
{
public:
    enum Kind { TextDisplay, Oled };

    explicit PanelUnit(Kind kind, const std::string &extraRack = std::string());
    ~PanelUnit();

    // "NAME=value" entries for both the simulator and panelkeeper (before start).
    void setSharedEnvironment(const QStringList &entries) { m_sharedEnvironment = entries; }
    // Starts the daemon, the simulator and panelkeeper (with the given arguments).
    bool start(const QStringList &arguments = {QStringLiteral("k")});
    // Property values this "scada" answers with (missing ones answer empty).
    void setProperty(const QString &name, const QByteArray &value) { m_properties.insert(name, value); }
    // Answers every record on requestToken with payload (or what make returns for the
    // request) on responseToken, as scada would.
    void setReply(const QString &requestToken, const QString &responseToken, const QByteArray &payload,
                  std::function<QByteArray(const QByteArray &)> make = {});
    // Waits until a request with this payload came on the token (answered or not).
    bool waitForRequest(const QString &token, const QByteArray &payload, int timeoutMs = 10000);
    // Reads the bus, answers property requests and the requests given to setReply.
    void pump(int microseconds = 1000);

    std::string screen();
    // Polls the screen until it matches (bounded); false at the deadline.
    bool waitForScreen(const std::function<bool(const std::string &)> &match, int timeoutMs = 10000);
    bool waitForText(const std::string &text, int timeoutMs = 10000);
    // Waits until the screen equals the golden "screens/<name>.txt"; on a mismatch keeps
    // the screen as "<name>.png" and "<name>.txt" in the failure folder and says where.
    ::testing::AssertionResult matchesGolden(const std::string &name, int timeoutMs = 10000);
    bool keys(const std::string &letters);
    std::string control(const std::string &command) { return m_rack.control(command); }

    // A message to panelkeeper on its own token, as scada's process manager sends it.
    bool sendToPanel(const Message &message);
    bool sendOn(const QString &token, const Message &message) { return m_scada.send(token, message); }
    bool sendRaw(const QString &token, const QByteArray &payload);
    TestBusClient &scada() { return m_scada; }
    TestProcess &panel() { return m_panel; }
    TestUnit &unit() { return m_unit; }
    CardRackProcess &rack() { return m_rack; }
    // A file under the unit root.
    bool writeUnitFile(const QString &unitPath, const QByteArray &bytes);

private:
    TestUnit m_unit;
    CardRackProcess m_rack;
    TestBusClient m_scada;
    TestProcess m_panel;
    struct Reply {
        QString responseToken;
        QByteArray payload;
        std::function<QByteArray(const QByteArray &)> make;
    };
    QStringList m_sharedEnvironment;
    QHash<QString, QByteArray> m_properties;
    QHash<QString, Reply> m_replies;
    QList<QPair<QString, QByteArray>> m_requests;
};

std::string rackText(PanelUnit::Kind kind, const std::string &extra);
// The display's name in golden file names: "oled" or "text".
inline const char *kindName(PanelUnit::Kind kind)
{
    return kind == PanelUnit::Oled ? "oled" : "text";
}
