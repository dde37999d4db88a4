// x11-close-window TITLE: asks every top-level window titled TITLE on $DISPLAY to close, as a
// window manager's close button does (a WM_DELETE_WINDOW message); the display of the end-to-end
// tests has no window manager. Like a window manager it asks only windows that are mapped and
// take WM_DELETE_WINDOW, and it hangs up only once the server has handled the request: a client
// that closes its connection right after an unanswered request can see the server drop it.
// Exit status 0 when at least one window was asked, 1 when none with the title takes the
// request, 2 when the display cannot be opened or a request fails.
#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace
{
xcb_atom_t atom(xcb_connection_t *connection, const char *name)
{
    xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, uint16_t(strlen(name)), name), nullptr);
    const xcb_atom_t result = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    free(reply);
    return result;
}

std::string property(xcb_connection_t *connection, xcb_window_t window, xcb_atom_t name, xcb_atom_t type)
{
    xcb_get_property_reply_t *reply = xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, window, name, type, 0, 1024), nullptr);
    std::string text;
    if (reply && reply->format == 8)
        text.assign(static_cast<const char *>(xcb_get_property_value(reply)),
                    size_t(xcb_get_property_value_length(reply)));
    free(reply);
    return text;
}

bool viewable(xcb_connection_t *connection, xcb_window_t window)
{
    xcb_get_window_attributes_reply_t *reply =
        xcb_get_window_attributes_reply(connection, xcb_get_window_attributes(connection, window), nullptr);
    const bool mapped = reply && reply->map_state == XCB_MAP_STATE_VIEWABLE;
    free(reply);
    return mapped;
}

bool takesDelete(xcb_connection_t *connection, xcb_window_t window, xcb_atom_t protocols,
                 xcb_atom_t deleteWindow)
{
    xcb_get_property_reply_t *reply = xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, window, protocols, XCB_ATOM_ATOM, 0, 64), nullptr);
    bool found = false;
    if (reply && reply->format == 32) {
        const auto *atoms = static_cast<const xcb_atom_t *>(xcb_get_property_value(reply));
        for (int i = 0; i < xcb_get_property_value_length(reply) / 4; ++i)
            found = found || atoms[i] == deleteWindow;
    }
    free(reply);
    return found;
}
} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: x11-close-window TITLE\n");
        return 2;
    }
    xcb_connection_t *connection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection)) {
        fprintf(stderr, "x11-close-window: cannot open the display\n");
        return 2;
    }
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    const xcb_atom_t protocols = atom(connection, "WM_PROTOCOLS");
    const xcb_atom_t deleteWindow = atom(connection, "WM_DELETE_WINDOW");
    const xcb_atom_t netName = atom(connection, "_NET_WM_NAME");
    const xcb_atom_t utf8 = atom(connection, "UTF8_STRING");

    xcb_query_tree_reply_t *tree =
        xcb_query_tree_reply(connection, xcb_query_tree(connection, root), nullptr);
    int asked = 0;
    bool failed = false;
    if (tree) {
        const xcb_window_t *children = xcb_query_tree_children(tree);
        for (int i = 0; i < xcb_query_tree_children_length(tree); ++i) {
            const xcb_window_t window = children[i];
            if (property(connection, window, netName, utf8) != argv[1] &&
                property(connection, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING) != argv[1])
                continue;
            if (!viewable(connection, window) || !takesDelete(connection, window, protocols, deleteWindow))
                continue;
            xcb_client_message_event_t event;
            memset(&event, 0, sizeof event);
            event.response_type = XCB_CLIENT_MESSAGE;
            event.format = 32;
            event.window = window;
            event.type = protocols;
            event.data.data32[0] = deleteWindow;
            event.data.data32[1] = XCB_CURRENT_TIME;
            // Checked: the answer comes once the server has delivered the message.
            xcb_generic_error_t *error = xcb_request_check(
                connection, xcb_send_event_checked(connection, 0, window, XCB_EVENT_MASK_NO_EVENT,
                                                   reinterpret_cast<const char *>(&event)));
            if (error) {
                fprintf(stderr, "x11-close-window: window 0x%x refused the message (error %d)\n", window,
                        error->error_code);
                free(error);
                failed = true;
                continue;
            }
            ++asked;
        }
        free(tree);
    }
    xcb_disconnect(connection);
    if (failed)
        return 2;
    return asked > 0 ? 0 : 1;
}
