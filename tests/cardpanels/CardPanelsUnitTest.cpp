// The card pages offscreen against the cards unit: a real connection through a relay that
// records what the desktop sends, the pages built by their controllers. What each page asks
// for when built and on its timer, and the VKD output and relay fields in kPa reaching the
// unit in psi.
#include "CardsUnit.h"
#include "LinkTestSupport.h"

#include "CardPanelFactory.h"
#include "DeskHooks.h"
#include "SCADAConnection.h"
#include "UnitCommands.h"
#include "UnitsCatalogue.h"
#include "VKDControllers.h"
#include "wgtGaugeDriverCard.h"
#include "wgtVKDIOCard.h"
#include "wgtVKDIOOutputSettings.h"
#include "wgtVKDIORelaySettings.h"

#include <QtCore/QTemporaryDir>
#include <QtNetwork/QTcpServer>
#include <QtNetwork/QTcpSocket>
#include <QtTest/QTest>
#include <QtWidgets/QComboBox>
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
// Relays one desktop connection to the unit's link port and keeps the commands the desktop sent.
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
                record(bytes);
                if (m_unit->state() == QAbstractSocket::ConnectedState)
                    m_unit->write(bytes);
                else
                    m_pending += bytes;
            });
            connect(m_unit, &QTcpSocket::readyRead, this, [this] { m_desk->write(m_unit->readAll()); });
        });
    }
    quint16 port() const { return m_server.serverPort(); }
    size_t mark() const { return sent.size(); }
    // How many times the command was sent from the mark on.
    int count(int command, size_t from) const
    {
        return int(std::count(sent.begin() + qint64(from), sent.end(), command));
    }

    std::vector<int> sent;

private:
    void record(const QByteArray &bytes)
    {
        m_reader.append(bytes.constData(), int(bytes.size()));
        Message message;
        while (m_reader.next(message).status != MessageFrameReader::NeedMore) {
            if (message.isValid())
                sent.push_back(message.command());
        }
    }

    int m_unitPort;
    QTcpServer m_server;
    QTcpSocket *m_desk = nullptr;
    QTcpSocket *m_unit = nullptr;
    QByteArray m_pending;
    MessageFrameReader m_reader{0x100000};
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
    return std::unique_ptr<Page>(controller ? dynamic_cast<Page *>(controller->createPanel(nullptr)) : nullptr);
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
        ASSERT_TRUE(findUnitsClass(QStringLiteral("Pressure")).setCurrentConversion(QStringLiteral("Pressure.kPa")));
        installCardPanelFactory();
        relay = std::make_unique<RecordingRelay>(port);
        connection = std::make_unique<SCADAConnection>(dir.path());
        connection->connectToHost(QHostAddress::LocalHost, relay->port());
        // Every card known, the VKD card's lines among them.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                return connection->isOpen && connection->controllerForSlot(2) && connection->controllerForSlot(3) &&
                       connection->controllerForSlot(9);
            },
            60000));
        ASSERT_TRUE(QTest::qWaitFor([&] { return relay->count(VkdioIoValidity, 0) > 0; }, 20000));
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
        while (testNowMs() < deadline && link.request(&reply, 10000, command, "cc", qint8(slot), qint8(index))) {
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
        ASSERT_TRUE(request.construct(VkdioIoValidity, "c", qint8(3)));
        connection->sendMessage(request);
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
    QTest::qWait(1500);
    EXPECT_EQ(relay->count(GaugeDriverWaveformSubscribe, from), 1);
    EXPECT_EQ(relay->count(GaugeDriverSampleRate, from), 1);

    // The VKD page with the relay card: per input, output and relay its settings and values.
    from = relay->mark();
    auto vkd = pageOf<wgtVKDIOCard>(connection->controllerForSlot(3));
    ASSERT_NE(vkd, nullptr);
    auto *tabs = child<QTabWidget>(vkd.get(), "tabWidget");
    askForLines();
    ASSERT_TRUE(QTest::qWaitFor([&] { return tabs->count() == 7; }, 20000)) << tabs->count();
    QTest::qWait(1500);
    const struct {
        int command, times;
    } asked[] = {{VkdioGetInputSettings, 3}, {VkdioInputValues, 3},   {VkdioGetOutputSettings, 2},
                 {VkdioOutputValues, 2},     {VkdRelayGetSettings, 2}};
    for (const auto &a : asked)
        EXPECT_EQ(relay->count(a.command, from), a.times) << std::hex << a.command;
    // The relay tabs' timers run meanwhile: at least one state request per relay.
    EXPECT_GE(relay->count(VkdRelayGetValue, from), 2);

    // Each relay tab's timer asks once for its relay's state.
    auto *relay1 = qobject_cast<wgtVKDIORelaySettings *>(tab(tabs, "Relay 1"));
    ASSERT_NE(relay1, nullptr);
    from = relay->mark();
    relay1->onTimer();
    QTest::qWait(200);
    EXPECT_GE(relay->count(VkdRelayGetValue, from), 1);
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
        [&] { return child<QComboBox>(output2, "cmbSensor")->currentText() == QLatin1String("Pressure"); }, 20000));
    auto *maxField = child<QLineEdit>(output2, "txtMaxValue");
    ASSERT_TRUE(QTest::qWaitFor([&] { return maxField->text() == QLatin1String("68947.57"); }, 20000))
        << maxField->text().toStdString();
    maxField->setText(QStringLiteral("34473.79"));
    emit maxField->editingFinished();
    child<QPushButton>(output2, "btnSaveSettings")->click();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const Message s = stored(VkdioGetOutputSettings, 3, 1);
            return s.isValid() && std::abs(s.parameterAsFloat(5) - 5000.0f) < 0.01f;
        },
        20000))
        << stored(VkdioGetOutputSettings, 3, 1).parameterAsFloat(5);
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
            settings = stored(VkdRelayGetSettings, 9, 0);
            return settings.isValid() && settings.parameterAsInt8(2) == 1;
        },
        20000));
    EXPECT_STREQ(settings.formatString(), "cccscfcfc");
    EXPECT_EQ(settings.parameterAsInt8(4), 1);
    EXPECT_NEAR(settings.parameterAsFloat(5), 1000.0f, 0.01f);
    EXPECT_EQ(settings.parameterAsInt8(6), 2);
    EXPECT_NEAR(settings.parameterAsFloat(7), 500.0f, 0.01f);
}
