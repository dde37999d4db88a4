// The harness's close button (x11-close-window) on a display of its own: every request it sends
// reaches the window, however quickly the tool hangs up after it, and it asks only mapped
// windows that take WM_DELETE_WINDOW, as a window manager does.
#include "DesktopHarness.h"

#include <gtest/gtest.h>

#include <QtCore/QMap>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

namespace
{
class CloseWindowTool : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!desk.startDisplay(QSize(640, 480)))
            GTEST_SKIP() << desk.reason().toStdString();
        QByteArray display;
        for (const QString &entry : desk.environment())
            if (entry.startsWith(QLatin1String("DISPLAY=")))
                display = entry.mid(8).toLocal8Bit();
        connection = xcb_connect(display.constData(), nullptr);
        ASSERT_EQ(xcb_connection_has_error(connection), 0);
        screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
        protocols = atom("WM_PROTOCOLS");
        deleteWindow = atom("WM_DELETE_WINDOW");
    }
    void TearDown() override
    {
        if (connection)
            xcb_disconnect(connection);
    }
    xcb_atom_t atom(const char *name)
    {
        xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(
            connection, xcb_intern_atom(connection, 0, uint16_t(strlen(name)), name), nullptr);
        const xcb_atom_t result = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        free(reply);
        return result;
    }
    // A top-level window with the title, mapped or not, taking WM_DELETE_WINDOW or not.
    xcb_window_t window(const char *title, bool mapped, bool takesDelete)
    {
        const xcb_window_t id = xcb_generate_id(connection);
        const uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
        xcb_create_window(connection, XCB_COPY_FROM_PARENT, id, screen->root, 0, 0, 100, 100, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_EVENT_MASK, &mask);
        xcb_change_property(connection, XCB_PROP_MODE_REPLACE, id, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                            uint32_t(strlen(title)), title);
        if (takesDelete)
            xcb_change_property(connection, XCB_PROP_MODE_REPLACE, id, protocols, XCB_ATOM_ATOM, 32, 1,
                                &deleteWindow);
        if (mapped)
            xcb_map_window(connection, id);
        sync();
        return id;
    }
    // A round trip: what the server sent before its answer is queued here afterwards.
    void sync() { free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr)); }
    // The close requests that reached each window since the last count.
    QMap<xcb_window_t, int> closeRequests()
    {
        sync();
        QMap<xcb_window_t, int> count;
        while (xcb_generic_event_t *event = xcb_poll_for_event(connection)) {
            if ((event->response_type & 0x7f) == XCB_CLIENT_MESSAGE) {
                const auto *message = reinterpret_cast<const xcb_client_message_event_t *>(event);
                if (message->type == protocols && message->data.data32[0] == deleteWindow)
                    ++count[message->window];
            }
            free(event);
        }
        return count;
    }

    DesktopHarness desk{QStringLiteral("close_window_tool")};
    xcb_connection_t *connection = nullptr;
    xcb_screen_t *screen = nullptr;
    xcb_atom_t protocols = XCB_ATOM_NONE, deleteWindow = XCB_ATOM_NONE;
};

TEST_F(CloseWindowTool, EveryRequestReachesTheWindow)
{
    const xcb_window_t target = window("Global Settings", true, true);
    // A tool that hangs up right after its message saw the server drop one in ten of them, one
    // in three on a loaded machine.
    constexpr int Requests = 200;
    int asked = 0;
    for (int i = 0; i < Requests; ++i)
        asked += desk.closeWindow(QStringLiteral("Global Settings")) ? 1 : 0;
    EXPECT_EQ(asked, Requests);
    EXPECT_EQ(closeRequests().value(target), Requests);
}

TEST_F(CloseWindowTool, AsksOnlyMappedWindowsThatTakeTheRequest)
{
    const xcb_window_t shown = window("Diagnostic File Analysis", true, true);
    const xcb_window_t hidden = window("Diagnostic File Analysis", false, true);
    const xcb_window_t deaf = window("Diagnostic File Analysis", true, false);
    const xcb_window_t other = window("Diagnostic File Analysis 2", true, true);
    ASSERT_TRUE(desk.closeWindow(QStringLiteral("Diagnostic File Analysis")));
    const QMap<xcb_window_t, int> reached = closeRequests();
    EXPECT_EQ(reached.value(shown), 1);
    EXPECT_EQ(reached.value(hidden), 0);
    EXPECT_EQ(reached.value(deaf), 0);
    EXPECT_EQ(reached.value(other), 0);
    // No window of that title to ask.
    EXPECT_FALSE(desk.closeWindow(QStringLiteral("Manage Permissions")));
    const xcb_window_t unmapped = window("Manage Permissions", false, true);
    EXPECT_FALSE(desk.closeWindow(QStringLiteral("Manage Permissions")));
    xcb_map_window(connection, unmapped);
    sync();
    EXPECT_TRUE(desk.closeWindow(QStringLiteral("Manage Permissions")));
    EXPECT_EQ(closeRequests().value(unmapped), 1);
}
} // namespace
