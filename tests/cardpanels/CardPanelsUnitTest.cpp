// The card pages offscreen against the cards unit: a real connection through a relay that
// records what the desktop sends and what the unit answers, the pages built by their
// controllers. What each page asks for when built and on its timer, the VKD output and relay
// fields in kPa reaching the unit in psi, the pages and buttons of each set of rights, and the
// line data stopping once the line's Comms tab is left.
#include "CardsUnit.h"
#include "LinkRequest.h"
#include "LinkTestSupport.h"

#include "CardPanelFactory.h"
#include "DeskHooks.h"
#include "PermissionNames.h"
#include "RightsOnly.h"
#include "SCADAConnection.h"
#include "UnitCommands.h"
#include "UnitsCatalogue.h"
#include "VKDControllers.h"
#include "wgtDGHD5251InputCard.h"
#include "wgtGaugeDriverCard.h"
#include "wgtVKDIOCard.h"
#include "wgtVKDIOOutputSettings.h"
#include "wgtVKDIORelaySettings.h"
#include "wgtWireless.h"

#include <QtCore/QTemporaryDir>
#include <QtNetwork/QTcpServer>
#include <QtNetwork/QTcpSocket>
#include <QtTest/QTest>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QDial>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTabWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

using namespace UnitCommand;

namespace
{
// Relays one desktop connection to the unit's link port and keeps the commands the desktop sent
// and the unit answered, each in its order.
class RecordingRelay : public QObject
{
public:
    explicit RecordingRelay(int unitPort) : m_unitPort(unitPort)
    {
        m_server.listen(QHostAddress::LocalHost);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            m_desk = m_server.nextPendingConnection();
            m_unit = new QTcpSocket(this);
            m_unit->connectToHost(QHostAddress::LocalHost, quint16(m_unitPort));
            connect(m_unit, &QTcpSocket::connected, this, [this] { m_unit->write(m_pending); });
            connect(m_desk, &QTcpSocket::readyRead, this, [this] {
                const QByteArray bytes = m_desk->readAll();
                record(m_fromDesk, sent, bytes);
                if (m_unit->state() == QAbstractSocket::ConnectedState)
                    m_unit->write(bytes);
                else
                    m_pending += bytes;
            });
            connect(m_unit, &QTcpSocket::readyRead, this, [this] {
                const QByteArray bytes = m_unit->readAll();
                record(m_fromUnit, received, bytes);
                m_desk->write(bytes);
            });
        });
    }
    quint16 port() const { return m_server.serverPort(); }
    size_t mark() const { return sent.size(); }
    // How many times the command was sent from the mark on.
    int count(int command, size_t from) const
    {
        return int(std::count(sent.begin() + qint64(from), sent.end(), command));
    }

    std::vector<int> sent;     // by the desktop
    std::vector<int> received; // from the unit

private:
    static void record(MessageFrameReader &reader, std::vector<int> &commands, const QByteArray &bytes)
    {
        reader.append(bytes.constData(), int(bytes.size()));
        Message message;
        while (reader.next(message).status != MessageFrameReader::NeedMore) {
            if (message.isValid())
                commands.push_back(message.command());
        }
    }

    int m_unitPort;
    QTcpServer m_server;
    QTcpSocket *m_desk = nullptr;
    QTcpSocket *m_unit = nullptr;
    QByteArray m_pending;
    MessageFrameReader m_fromDesk{0x100000};
    MessageFrameReader m_fromUnit{0x100000};
};

QWidget *tab(QTabWidget *tabs, const char *title)
{
    for (int i = 0; i < tabs->count(); ++i)
        if (tabs->tabText(i) == QLatin1String(title))
            return tabs->widget(i);
    return nullptr;
}

template <typename Page> std::unique_ptr<Page> pageOf(CardController *controller)
{
    return std::unique_ptr<Page>(controller ? dynamic_cast<Page *>(controller->createPanel(nullptr))
                                            : nullptr);
}

class CardPanelsOnUnit : public LinkEndToEnd
{
protected:
    void SetUp() override
    {
        LinkEndToEnd::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(cards.start(root(), environment(), python)) << cards.error().toStdString();
        ASSERT_TRUE(cards.startScada(scada)) << cards.error().toStdString();
        const long long served = testNowMs() + 40000;
        while (!(link.connect(port) && link.identify(2000))) {
            link.close();
            ASSERT_LT(testNowMs(), served) << "the unit did not answer";
            ::usleep(100 * 1000);
        }
        // Pressures in kPa.
        clearUnitsCatalogue();
        createDefaultUnitsConversions();
        ASSERT_TRUE(
            findUnitsClass(QStringLiteral("Pressure")).setCurrentConversion(QStringLiteral("Pressure.kPa")));
        installCardPanelFactory();
        relay = std::make_unique<RecordingRelay>(port);
        connection = std::make_unique<SCADAConnection>(dir.path());
        connection->connectToHost(QHostAddress::LocalHost, relay->port());
        // Every card known, the VKD card's lines among them.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                return connection->isOpen && connection->controllerForSlot(2) &&
                       connection->controllerForSlot(3) && connection->controllerForSlot(9);
            },
            60000));
        ASSERT_TRUE(QTest::qWaitFor([&] { return relay->count(MESSAGE_VKDIO_IO_VALIDITY, 0) > 0; }, 20000));
        QTest::qWait(1000);
    }
    void TearDown() override
    {
        connection.reset();
        relay.reset();
        DeskHooks::setPanelFactory(nullptr);
        CardsUnit::stopScada(scada);
    }
    // The unit's stored settings of a VKD output or relay (0x2341 / 0x2351).
    Message stored(int command, int slot, int index)
    {
        Message reply;
        const long long deadline = testNowMs() + 10000;
        while (testNowMs() < deadline &&
               link.request(&reply, 10000, command, "cc", qint8(slot), qint8(index))) {
            if (reply.parameterAsInt8(0) == slot && reply.parameterAsInt8(1) == index)
                return reply;
        }
        return Message();
    }
    // The VKD card's lines come with the answer to the presence request, as when the window
    // builds the page on the card's arrival.
    void askForLines()
    {
        Message request;
        ASSERT_TRUE(request.construct(MESSAGE_VKDIO_IO_VALIDITY, "c", qint8(3)));
        LinkRequest::sendBuilt(connection.get(), request);
    }
    template <typename T> T *child(QWidget *page, const char *name)
    {
        return page->findChild<T *>(QLatin1String(name));
    }

    QTemporaryDir dir;
    CardsUnit cards;
    RawLink link;
    std::unique_ptr<RecordingRelay> relay;
    std::unique_ptr<SCADAConnection> connection;
};
} // namespace

TEST_F(CardPanelsOnUnit, BuildingEachPageAsksOnlyForItsOwnValues)
{
    // The line's page: only its span's subscription and the sample rate (the unit is above 2.025).
    size_t from = relay->mark();
    // The line's controller owns its page.
    auto *line = dynamic_cast<wgtGaugeDriverCard *>(connection->controllerForSlot(2)->createPanel(nullptr));
    ASSERT_NE(line, nullptr);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return relay->count(MESSAGE_GAUGEDRIVER_WAVEFORM_SUBSCRIBE, from) > 0 &&
                   relay->count(MESSAGE_GAUGEDRIVER_SAMPLE_RATE, from) > 0;
        },
        20000));
    QTest::qWait(1500); // time for a second request, which must not come
    EXPECT_EQ(relay->count(MESSAGE_GAUGEDRIVER_WAVEFORM_SUBSCRIBE, from), 1);
    EXPECT_EQ(relay->count(MESSAGE_GAUGEDRIVER_SAMPLE_RATE, from), 1);

    // The VKD page with the relay card: per input, output and relay its settings and values.
    from = relay->mark();
    auto vkd = pageOf<wgtVKDIOCard>(connection->controllerForSlot(3));
    ASSERT_NE(vkd, nullptr);
    auto *tabs = child<QTabWidget>(vkd.get(), "tabWidget");
    askForLines();
    ASSERT_TRUE(QTest::qWaitFor([&] { return tabs->count() == 7; }, 20000)) << tabs->count();
    const struct {
        int command, times;
    } asked[] = {{MESSAGE_VKDIO_GET_INPUT_SETTINGS, 3},
                 {MESSAGE_VKDIO_INPUT_VALUES, 3},
                 {MESSAGE_VKDIO_GET_OUTPUT_SETTINGS, 2},
                 {MESSAGE_VKDIO_OUTPUT_VALUES, 2},
                 {MESSAGE_VKD_RELAY_GET_SETTINGS, 2}};
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            for (const auto &a : asked) {
                if (relay->count(a.command, from) < a.times)
                    return false;
            }
            return relay->count(MESSAGE_VKD_RELAY_GET_VALUE, from) >= 2;
        },
        20000));
    QTest::qWait(1500); // time for more requests, which must not come
    for (const auto &a : asked)
        EXPECT_EQ(relay->count(a.command, from), a.times) << std::hex << a.command;
    // The relay tabs' timers run meanwhile: at least one state request per relay.
    EXPECT_GE(relay->count(MESSAGE_VKD_RELAY_GET_VALUE, from), 2);

    // Each relay tab's timer asks once for its relay's state.
    auto *relay1 = qobject_cast<wgtVKDIORelaySettings *>(tab(tabs, "Relay 1"));
    ASSERT_NE(relay1, nullptr);
    from = relay->mark();
    relay1->onTimer();
    EXPECT_TRUE(QTest::qWaitFor([&] { return relay->count(MESSAGE_VKD_RELAY_GET_VALUE, from) >= 1; }, 10000));
    // The unit answered: the relay shows its state, no longer the grey "?".
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return child<QLabel>(relay1, "txtCurrentValue")->text() != QLatin1String("?"); }, 10000));
}

TEST_F(CardPanelsOnUnit, OutputAndRelayFieldsInKpaReachTheUnitInPsi)
{
    auto vkd = pageOf<wgtVKDIOCard>(connection->controllerForSlot(3));
    ASSERT_NE(vkd, nullptr);
    auto *tabs = child<QTabWidget>(vkd.get(), "tabWidget");
    askForLines();
    ASSERT_TRUE(QTest::qWaitFor([&] { return tabs->count() == 7; }, 20000));
    constexpr double KpaPerPsi = 6.894757293168361;

    // Output 2 follows gauge 1's pressure over 0..10000 psi in the fixture: shown in kPa.
    QWidget *output2 = tab(tabs, "Output 2");
    ASSERT_NE(qobject_cast<wgtVKDIOOutputSettings *>(output2), nullptr);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return child<QComboBox>(output2, "cmbSensor")->currentText() == QLatin1String("Pressure"); },
        20000));
    auto *maxField = child<QLineEdit>(output2, "txtMaxValue");
    ASSERT_TRUE(QTest::qWaitFor([&] { return maxField->text() == QLatin1String("68947.57"); }, 20000))
        << maxField->text().toStdString();
    maxField->setText(QStringLiteral("34473.79"));
    emit maxField->editingFinished();
    child<QPushButton>(output2, "btnSaveSettings")->click();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const Message s = stored(MESSAGE_VKDIO_GET_OUTPUT_SETTINGS, 3, 1);
            return s.isValid() && std::abs(s.parameterAsFloat(5) - 5000.0f) < 0.01f;
        },
        20000))
        << stored(MESSAGE_VKDIO_GET_OUTPUT_SETTINGS, 3, 1).parameterAsFloat(5);
    // The unit's broadcast of the stored settings shows them back.
    EXPECT_TRUE(QTest::qWaitFor([&] { return maxField->text() == QLatin1String("34473.79"); }, 10000))
        << maxField->text().toStdString();

    // Relay 1 on above 1000 psi, off below 500 psi, typed in kPa.
    QWidget *relay1 = tab(tabs, "Relay 1");
    ASSERT_NE(relay1, nullptr);
    child<QComboBox>(relay1, "cmbSensorRelay")->setCurrentIndex(1);
    child<QComboBox>(relay1, "cmbThresholdOnType")->setCurrentIndex(1);
    child<QComboBox>(relay1, "cmbThresholdOffType")->setCurrentIndex(2);
    auto *on = child<QLineEdit>(relay1, "txtThresholdOn");
    auto *off = child<QLineEdit>(relay1, "txtThresholdOff");
    on->setText(QString::number(1000 * KpaPerPsi, 'f', 2));
    emit on->editingFinished();
    off->setText(QString::number(500 * KpaPerPsi, 'f', 2));
    emit off->editingFinished();
    child<QPushButton>(relay1, "btnSaveSettingsRelay")->click();
    Message settings;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            settings = stored(MESSAGE_VKD_RELAY_GET_SETTINGS, 9, 0);
            return settings.isValid() && settings.parameterAsInt8(2) == 1;
        },
        20000));
    EXPECT_STREQ(settings.formatString(), "cccscfcfc");
    EXPECT_EQ(settings.parameterAsInt8(4), 1);
    EXPECT_NEAR(settings.parameterAsFloat(5), 1000.0f, 0.01f);
    EXPECT_EQ(settings.parameterAsInt8(6), 2);
    EXPECT_NEAR(settings.parameterAsFloat(7), 500.0f, 0.01f);
}

namespace
{
// What a page sends that changes the unit: settings, saves, register writes, captures.
const int SettingCommands[] = {MESSAGE_WRITE_REGISTER,
                               MESSAGE_SAVE_CONFIGURATION,
                               MESSAGE_SET_GAUGEDRIVER_LINE_VOLTAGE,
                               MESSAGE_SET_GAUGEDRIVER_CURRENT_LIMIT,
                               MESSAGE_CLEAR_GAUGE_ERROR_COUNTS,
                               MESSAGE_CAPTURE_DEBUG_DATA,
                               MESSAGE_A420IN_SET_LINE_POWER,
                               MESSAGE_A420IN_SET_SAMPLE_RATE,
                               MESSAGE_A420IN_SET_SCALING,
                               MESSAGE_VKDIO_SET_INPUT_SETTINGS,
                               MESSAGE_VKDIO_SET_OUTPUT_SETTINGS,
                               MESSAGE_VKD_RELAY_SET_SETTINGS,
                               MESSAGE_DGH_D5251_SET_SAMPLE_RATE,
                               MESSAGE_DGH_D5251_SET_SCALING};

QStringList tabTitles(QWidget *page)
{
    auto *tabs = page->findChild<QTabWidget *>(QStringLiteral("tabs"));
    QStringList titles;
    for (int i = 0; tabs && i < tabs->count(); ++i)
        titles << tabs->tabText(i);
    return titles;
}

// Those of the named widgets under the page that are not hidden (hidden true) or not shown.
std::string namesHidden(QWidget *page, const QStringList &names, bool hidden)
{
    QStringList wrong;
    for (const QString &name : names) {
        const QList<QWidget *> found = page->findChildren<QWidget *>(name);
        if (found.isEmpty())
            wrong << name + QStringLiteral(" (missing)");
        for (QWidget *w : found)
            if (w->isHidden() != hidden)
                wrong << name;
    }
    return wrong.join(QLatin1Char(' ')).toStdString();
}
} // namespace

TEST_F(CardPanelsOnUnit, PagesAndButtonsFollowTheRights)
{
    using namespace PermissionNames;
    const QStringList all{advancedFunctions, control, diagnostics, viewData, downloadData};
    const auto without = [&](const QString &right) {
        QStringList rights = all;
        rights.removeAll(right);
        return rights;
    };
    const QStringList lineControl{"btnClearErrorCounts", "btnConfigureGauges", "btnInputPower",
                                  "btnInputSampleRate",  "btnInputSave",       "btnInputScaling"};
    const QStringList lineExpert{"cbxZoom", "cbxView", "btnStart", "btnSendCoefficients"};
    const struct {
        QStringList rights;
        QStringList lineTabs;
        QStringList lineShown, lineHidden;
        QStringList wirelessTabs;
    } cases[] = {
        {all,
         {"Gauges", "Inputs", "Comms", "Settings"},
         lineControl + lineExpert + QStringList{"btnCaptureDebug", "btnDiagnosticAnalysis"},
         {"btnAVTest", "btnTestDecoder"},
         {"Status", "Settings"}},
        {without(control), {"Gauges", "Inputs", "Comms"}, lineExpert, lineControl, {"Status"}},
        {without(viewData), {"Gauges", "Inputs", "Settings"}, lineControl, {}, {"Status", "Settings"}},
        {without(advancedFunctions),
         {"Gauges", "Inputs", "Comms", "Settings"},
         lineControl,
         lineExpert + QStringList{"btnTestDecoder"},
         {"Status", "Settings"}},
        {without(downloadData),
         {"Gauges", "Inputs", "Comms", "Settings"},
         {},
         {"btnCaptureDebug"},
         {"Status", "Settings"}},
        {without(diagnostics),
         {"Gauges", "Inputs", "Comms", "Settings"},
         {},
         {"btnDiagnosticAnalysis"},
         {"Status", "Settings"}},
        // A field user who only watches.
        {{viewData},
         {"Gauges", "Inputs", "Comms"},
         {},
         lineControl + lineExpert + QStringList{"btnCaptureDebug", "btnDiagnosticAnalysis"},
         {"Status"}},
    };
    CardController *wireless =
        connection->controllerForSlot(connection->slotOfCardType(int(CardType::BottomWirelessBoard)));
    CardController *dgh = connection->controllerForSlot(connection->slotOfCardType(int(CardType::DGH_D5251)));
    ASSERT_NE(wireless, nullptr);
    ASSERT_NE(dgh, nullptr);
    for (const auto &c : cases) {
        const std::string rights = c.rights.join(QLatin1Char(',')).toStdString();
        SCOPED_TRACE(rights);
        DesktopTest::RightsOnly scope(c.rights);
        const bool control = c.rights.contains(QLatin1String(PermissionNames::control));

        auto line = pageOf<wgtGaugeDriverCard>(connection->controllerForSlot(2));
        ASSERT_NE(line, nullptr);
        EXPECT_EQ(tabTitles(line.get()), c.lineTabs);
        EXPECT_EQ(namesHidden(line.get(), c.lineShown, false), std::string());
        EXPECT_EQ(namesHidden(line.get(), c.lineHidden, true), std::string());

        auto wirelessPage = pageOf<wgtWireless>(wireless);
        ASSERT_NE(wirelessPage, nullptr);
        EXPECT_EQ(tabTitles(wirelessPage.get()), c.wirelessTabs);

        auto dghPage = pageOf<wgtDGHD5251InputCard>(dgh);
        ASSERT_NE(dghPage, nullptr);
        EXPECT_EQ(
            namesHidden(dghPage.get(), {"btnInputScaling", "btnInputSampleRate", "btnInputSave"}, !control),
            std::string());

        // The VKD card's inputs, outputs and relays: their saves and quick buttons only with control.
        auto vkd = pageOf<wgtVKDIOCard>(connection->controllerForSlot(3));
        ASSERT_NE(vkd, nullptr);
        auto *vkdTabs = child<QTabWidget>(vkd.get(), "tabWidget");
        askForLines();
        ASSERT_TRUE(QTest::qWaitFor([&] { return vkdTabs->count() == 7; }, 20000)) << vkdTabs->count();
        EXPECT_EQ(namesHidden(vkd.get(),
                              {"btnSaveSettings", "btnSaveSettingsRelay", "btnRelayOn", "btnRelayOff"},
                              !control),
                  std::string());
        for (QLineEdit *field : vkd->findChildren<QLineEdit *>()) {
            if (field->objectName().startsWith(QLatin1String("txtScaled")) ||
                field->objectName().startsWith(QLatin1String("txtThreshold"))) {
                EXPECT_EQ(field->isReadOnly(), !control) << field->objectName().toStdString();
            }
        }

        if (control)
            continue;
        // Reached all the same, the sending slots send nothing without control.
        const size_t from = relay->mark();
        line->findChild<QDial *>(QStringLiteral("dialSetVoltage"))->setValue(240);
        line->findChild<QDial *>(QStringLiteral("dialSetCurrentLimit"))->setValue(300);
        line->findChild<QComboBox *>(QStringLiteral("cbxView"))->setCurrentIndex(9);
        line->on_btnSaveSettings_clicked();
        line->findChild<QPushButton *>(QStringLiteral("btnInputSave"))->click();
        dghPage->findChild<QPushButton *>(QStringLiteral("btnInputSave"))->click();
        for (const char *name : {"btnSaveSettings", "btnSaveSettingsRelay", "btnRelayOn", "btnRelayOff",
                                 "btnMinValue", "btnMaxValue"})
            for (QPushButton *button : vkd->findChildren<QPushButton *>(QLatin1String(name)))
                button->click();
        // The unit has seen all of it once it answers a later request.
        LinkRequest::sendCommand(connection.get(), MESSAGE_GET_JOB);
        ASSERT_TRUE(QTest::qWaitFor([&] { return relay->count(MESSAGE_GET_JOB, from) > 0; }, 10000));
        QTest::qWait(500);
        for (int command : SettingCommands)
            EXPECT_EQ(relay->count(command, from), 0) << std::hex << command;
    }
}

TEST_F(CardPanelsOnUnit, LeavingCommsStopsTheLineDataOnceTheUnitHasAnsweredALaterRequest)
{
    const auto lineData = [&](size_t from) {
        return int(
            std::count_if(relay->received.begin() + qint64(from), relay->received.end(), [](int command) {
                return command == MESSAGE_GAUGEDRIVER_LINE_DATA ||
                       command == MESSAGE_GAUGEDRIVER_LINE_DATA_LZF;
            }));
    };
    // The first reply to a line status request from the mark on (its index), or -1.
    const auto statusReply = [&](size_t from) -> qint64 {
        const auto at = std::find(relay->received.begin() + qint64(from), relay->received.end(),
                                  MESSAGE_GET_GAUGEDRIVER_STATUS);
        return at == relay->received.end() ? -1 : at - relay->received.begin();
    };
    const auto askStatus = [&] {
        Message request;
        ASSERT_TRUE(request.construct(MESSAGE_GET_GAUGEDRIVER_STATUS, "c", qint8(2)));
        LinkRequest::sendBuilt(connection.get(), request);
    };
    auto line = pageOf<wgtGaugeDriverCard>(connection->controllerForSlot(2));
    ASSERT_NE(line, nullptr);
    auto *tabs = child<QTabWidget>(line.get(), "tabs");
    QWidget *comms = tab(tabs, "Comms");
    ASSERT_NE(comms, nullptr);

    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        // On Comms the unit streams the line.
        size_t from = relay->received.size();
        tabs->setCurrentWidget(comms);
        ASSERT_TRUE(QTest::qWaitFor([&] { return lineData(from) >= 5; }, 20000)) << lineData(from);

        // Gauges: the subscription goes off; once the unit answers a status request sent after
        // it, nothing of the line follows.
        from = relay->mark();
        tabs->setCurrentIndex(0);
        const size_t answered = relay->received.size();
        askStatus();
        ASSERT_TRUE(QTest::qWaitFor([&] { return statusReply(answered) >= 0; }, 10000));
        EXPECT_EQ(relay->count(MESSAGE_GAUGEDRIVER_WAVEFORM_SUBSCRIBE, from), 1);
        const size_t after = size_t(statusReply(answered)) + 1;
        // Long enough for a streaming line to send many blocks; a second answer closes the window.
        QTest::qWait(1500);
        askStatus();
        ASSERT_TRUE(QTest::qWaitFor([&] { return statusReply(after) >= 0; }, 10000));
        EXPECT_EQ(lineData(after), 0);
    }
}
