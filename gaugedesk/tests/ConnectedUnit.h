// A connection to an in-process unit, open and past the version request.
#pragma once

#include "FakeUnit.h"

#include "SCADAConnection.h"
#include "UnitCommands.h"

#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

// Connects over loopback and waits until both ends report the link open, then for the version
// request, before a test body runs.
class ConnectedUnitTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        connection = std::make_unique<SCADAConnection>(dir.path());
        connection->connectToHost(QHostAddress::LocalHost, unit.port());
        ASSERT_TRUE(waitUntil([&] { return unit.connected() && connection->isOpen; }));
        ASSERT_TRUE(unit.waitFor(UnitCommand::Version));
    }

    // Members are destroyed in reverse order, so the connection goes before the unit and the
    // directory.
    QTemporaryDir dir;
    FakeUnit unit;
    std::unique_ptr<SCADAConnection> connection;
};
