// Opens the unit window in a main window on a new connection to the in-process stand-in unit,
// as the start screen does once a connection opens, and waits for the window's version ask.
#pragma once

#include "DesktopTestEnvironment.h"
#include "FakeUnit.h"
#include "MainWindow.h"
#include "SCADAConnection.h"
#include "UnitCommands.h"
#include "wgtSCADAConnection.h"

#include <gtest/gtest.h>

namespace DesktopTest
{
// The window, or null (with a failure) when the unit does not take the connection.
inline wgtSCADAConnection *openUnitWindow(FakeUnit &unit, MainWindow *main, const QString &folder)
{
    auto *connection = new SCADAConnection(freshFolder(folder));
    connection->connectToHost(QHostAddress::LocalHost, unit.port());
    if (!waitUntil([&] { return unit.connected() && connection->isOpen; })) {
        ADD_FAILURE() << "the unit did not take the connection";
        return nullptr;
    }
    auto *window = new wgtSCADAConnection(connection, main);
    main->addPage(window);
    main->setConnectionWindow(window);
    main->showPage(window);
    EXPECT_TRUE(unit.waitFor(MESSAGE_VERSION)) << "the window asks for the unit's version";
    return window;
}
} // namespace DesktopTest
