// A connection to an in-process unit, open and past the version request.
#pragma once

#include "DeskHooks.h"
#include "FakeUnit.h"

#include "SCADAConnection.h"
#include "UnitCommands.h"

#include <QtCore/QTemporaryDir>
#include <QtTest/QSignalSpy>

#include <gtest/gtest.h>

#include <memory>

class ConnectedUnitTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A test before may have closed a link as the program does when it quits, which
        // leaves every link unread.
        DeskHooks::setClosing(false);
        connection = std::make_unique<SCADAConnection>(dir.path());
        connection->connectToHost(QHostAddress::LocalHost, unit.port());
        ASSERT_TRUE(waitUntil([&] { return unit.connected() && connection->isOpen; }));
        ASSERT_TRUE(unit.waitFor(MESSAGE_VERSION));
    }

    // The unit reports its cards (type ids for slots 1, 2, ...).
    void cardList(const std::vector<qint32> &types)
    {
        QSignalSpy got(connection.get(), &SCADAConnection::gotCardList);
        unit.send(MESSAGE_GET_CARD_LIST, "A", types);
        ASSERT_TRUE(waitUntil([&] { return got.count() == 1; }));
    }
    // Lets the connection handle everything the unit sent so far.
    void sync()
    {
        static int n = 0;
        const QString marker = QStringLiteral("sync%1").arg(++n);
        unit.send(MESSAGE_GET_JOB, "S", marker.toLatin1().constData());
        ASSERT_TRUE(waitUntil([&] { return connection->job() == marker; }));
    }

    QTemporaryDir dir;
    FakeUnit unit;
    std::unique_ptr<SCADAConnection> connection;
};
