// Card page tests: a connection to an in-process unit with the card pages' factory, the
// unit's version and card list set, and an identity with a chosen set of rights.
#pragma once

#include "FakeUnit.h"
#include "LinkRequest.h"

#include "CardPanelFactory.h"
#include "DeskHooks.h"
#include "NewUserIdentity.h"
#include "PermissionNames.h"
#include "SCADAConnection.h"
#include "TLCloudEngine.h"
#include "UnitCommands.h"

#include <QtCore/QTemporaryDir>
#include <QtTest/QSignalSpy>

#include <gtest/gtest.h>

#include <memory>

// Holds the identity with the given rights while it lives; the full set comes back after.
class RightsScope
{
public:
    explicit RightsScope(const QStringList &rights) : m_saved(TLCloudEngine::engine().identity())
    {
        QString error;
        const TLIdentity identity =
            NewUserIdentity::createSigned(QStringLiteral("Limited Engineer"), QStringLiteral("Kestrova"),
                                          QStringLiteral("Field"), rights, &error);
        EXPECT_FALSE(identity.isNull()) << error.toStdString();
        TLCloudEngine::engine().setIdentity(identity);
    }
    ~RightsScope() { TLCloudEngine::engine().setIdentity(m_saved); }

private:
    TLIdentity m_saved;
};

inline QStringList allRights()
{
    using namespace PermissionNames;
    return {advancedFunctions, control, diagnostics, viewData, downloadData};
}

inline QStringList rightsWithout(const QString &right)
{
    QStringList rights = allRights();
    rights.removeAll(right);
    return rights;
}

class CardPageTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        installCardPanelFactory();
        connection = std::make_unique<SCADAConnection>(dir.path());
        connection->connectToHost(QHostAddress::LocalHost, unit.port());
        ASSERT_TRUE(waitUntil([&] { return unit.connected() && connection->isOpen; }));
        ASSERT_TRUE(unit.waitFor(MESSAGE_VERSION));
    }
    void TearDown() override
    {
        connection.reset();
        DeskHooks::setPanelFactory(nullptr);
    }
    void version(const char *text)
    {
        unit.send(MESSAGE_GET_SYSTEM_INFO, "iSSS", 7, "1234", text, "rig");
        sync();
    }
    void cardList(const std::vector<qint32> &types)
    {
        QSignalSpy got(connection.get(), &SCADAConnection::gotCardList);
        unit.send(MESSAGE_GET_CARD_LIST, "A", types);
        ASSERT_TRUE(waitUntil([&] { return got.count() == 1; }));
    }
    // Lets the connection handle everything the unit sent and the unit everything sent to it.
    void sync()
    {
        static int n = 0;
        const QString marker = QStringLiteral("sync%1").arg(++n);
        unit.send(MESSAGE_GET_JOB, "S", marker.toLatin1().constData());
        ASSERT_TRUE(waitUntil([&] { return connection->job() == marker; }));
        const size_t before = unit.received.size();
        LinkRequest::sendCommand(connection.get(), MESSAGE_GET_JOB);
        ASSERT_TRUE(waitUntil([&] { return unit.received.size() > before; }));
    }
    // Card commands (bit 0x2000 and the register writes and saves) sent from index `from` on.
    std::vector<int> cardCommands(size_t from) const
    {
        std::vector<int> list;
        for (int command : unit.commands(from))
            if ((command & 0x2000) || command == MESSAGE_WRITE_REGISTER ||
                command == MESSAGE_SAVE_CONFIGURATION)
                list.push_back(command);
        return list;
    }

    QTemporaryDir dir;
    FakeUnit unit;
    std::unique_ptr<SCADAConnection> connection;
};
