/*
 * Runs an X server of its own in a child process and drives the windows shown on it over one xcb
 * connection. start() brings the server up, learns its display number and connects; listing
 * windows and sending input both depend on that connection and on the root window recorded with
 * it. windows() takes a snapshot, and click() and key() address their events by the ids and
 * positions in it, without waiting for any effect. After kill() the connection is gone, so the
 * list comes back empty and input is dropped.
 */
#include "x_display.h"

#include <signal.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace window_test {
namespace {

template <typename T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

// xcb replies come from malloc and belong to the caller, so they are released with free; a failed
// request gives a null reply, which callers test for.
template <typename T>
Reply<T> reply(T *raw) {
  return Reply<T>(raw, &std::free);
}

constexpr const char kServer[] = "/usr/bin/Xvfb";

}  // namespace

XDisplay::~XDisplay() { kill(); }

bool XDisplay::start(const std::string &dir, std::string *error) {
  if (access(kServer, X_OK) != 0) {
    *error = "no Xvfb: install it with make deps (tools/setup/install-deps.sh)";
    return false;
  }
  // The server picks a free display and writes its number to descriptor 3.
  int number[2];
  if (pipe(number) != 0) {
    *error = std::string("pipe: ") + std::strerror(errno);
    return false;
  }
  test_support::ChildOptions options;
  options.dir = dir;
  options.extraFd = number[1];
  const bool started = m_server.start({kServer, "-displayfd", "3", "-nolisten", "tcp"}, options, error);
  // The parent's copy of the write end has to go before the read: with it open, a server that
  // exits without writing would never produce end of file and the loop below would block.
  close(number[1]);
  std::string digits;
  char c = 0;
  while (started && read(number[0], &c, 1) == 1 && c != '\n') digits += c;
  close(number[0]);
  if (!started) return false;
  if (digits.empty()) {
    *error = "Xvfb gave no display number";
    return false;
  }
  m_name = ":" + digits;
  m_connection = xcb_connect(m_name.c_str(), nullptr);
  // xcb_connect returns an object even when it fails, so the error is asked for separately and
  // kill() still has to release it.
  if (xcb_connection_has_error(m_connection)) {
    *error = "could not connect to the X server at " + m_name;
    return false;
  }
  const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data;
  m_root = screen->root;
  m_width = screen->width_in_pixels;
  m_height = screen->height_in_pixels;
  return true;
}

// Ends the server with SIGKILL, so clients lose the display without notice. The null connection
// left behind lets the destructor come here again.
void XDisplay::kill() {
  if (m_server.pid() > 0) {
    ::kill(m_server.pid(), SIGKILL);
    m_server.wait();
  }
  if (m_connection) xcb_disconnect(m_connection);
  m_connection = nullptr;
}

std::vector<TopWindow> XDisplay::windows() {
  std::vector<TopWindow> found;
  if (!m_connection) return found;
  auto tree = reply(xcb_query_tree_reply(m_connection, xcb_query_tree(m_connection, m_root), nullptr));
  if (!tree) return found;
  const xcb_window_t *children = xcb_query_tree_children(tree.get());
  for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i) {
    const xcb_window_t id = children[i];
    auto attributes = reply(
        xcb_get_window_attributes_reply(m_connection, xcb_get_window_attributes(m_connection, id), nullptr));
    auto geometry = reply(xcb_get_geometry_reply(m_connection, xcb_get_geometry(m_connection, id), nullptr));
    // A window can vanish between the tree query and these requests; its null replies then just
    // leave it out.
    if (!attributes || !geometry || attributes->map_state != XCB_MAP_STATE_VIEWABLE) continue;
    TopWindow window;
    window.id = id;
    window.x = geometry->x;
    window.y = geometry->y;
    window.width = geometry->width;
    window.height = geometry->height;
    window.popup = attributes->override_redirect != 0;
    // The length limit counts 32-bit units: 256 allows a title of 1024 bytes.
    auto name = reply(xcb_get_property_reply(
        m_connection, xcb_get_property(m_connection, 0, id, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, 0, 256),
        nullptr));
    if (name) {
      window.title.assign(static_cast<const char *>(xcb_get_property_value(name.get())),
                          static_cast<std::size_t>(xcb_get_property_value_length(name.get())));
    }
    found.push_back(window);
  }
  return found;
}

void XDisplay::click(const TopWindow &window, int x, int y, int button) {
  if (!m_connection) return;
  // State holds the buttons down before the event: none for the press, the button itself for the
  // release. Button 3 gives 256 << 2 = 1024, the mask of button 3.
  const std::uint16_t held = static_cast<std::uint16_t>(XCB_BUTTON_MASK_1 << (button - 1));
  for (const bool press : {true, false}) {
    // The size of every core event, as xcb_send_event wants it.
    char bytes[32] = {};
    auto *event = reinterpret_cast<xcb_button_press_event_t *>(bytes);
    event->response_type = press ? XCB_BUTTON_PRESS : XCB_BUTTON_RELEASE;
    event->detail = static_cast<xcb_button_t>(button);
    event->time = XCB_CURRENT_TIME;
    event->root = m_root;
    event->event = window.id;
    event->root_x = static_cast<std::int16_t>(window.x + x);
    event->root_y = static_cast<std::int16_t>(window.y + y);
    event->event_x = static_cast<std::int16_t>(x);
    event->event_y = static_cast<std::int16_t>(y);
    event->state = press ? 0 : held;
    event->same_screen = 1;
    // No event mask: the event goes to the program that made the window.
    xcb_send_event(m_connection, 0, window.id, XCB_EVENT_MASK_NO_EVENT, bytes);
  }
  // Sent events only queue in xcb's buffer; the flush gets them to the server.
  xcb_flush(m_connection);
}

// Looks the keysym up in the server's keyboard map, since events carry keycodes. A keysym with no
// match there sends nothing.
void XDisplay::key(const TopWindow &window, std::uint32_t keysym) {
  if (!m_connection) return;
  const xcb_setup_t *setup = xcb_get_setup(m_connection);
  const int count = setup->max_keycode - setup->min_keycode + 1;
  auto mapping = reply(xcb_get_keyboard_mapping_reply(
      m_connection, xcb_get_keyboard_mapping(m_connection, setup->min_keycode, static_cast<std::uint8_t>(count)),
      nullptr));
  if (!mapping) return;
  const xcb_keysym_t *syms = xcb_get_keyboard_mapping_keysyms(mapping.get());
  const int perCode = mapping->keysyms_per_keycode;
  xcb_keycode_t code = 0;
  for (int i = 0; i < count && code == 0; ++i) {
    // Each keycode has a row of perCode keysyms, and only the first, unshifted one is compared.
    // With a lowest keycode of 8 and 7 per row, i = 2 reads entry 14 and stands for keycode 10.
    if (syms[i * perCode] == keysym) code = static_cast<xcb_keycode_t>(setup->min_keycode + i);
  }
  if (code == 0) return;
  for (const bool press : {true, false}) {
    char bytes[32] = {};
    auto *event = reinterpret_cast<xcb_key_press_event_t *>(bytes);
    event->response_type = press ? XCB_KEY_PRESS : XCB_KEY_RELEASE;
    event->detail = code;
    event->time = XCB_CURRENT_TIME;
    event->root = m_root;
    event->event = window.id;
    event->same_screen = 1;
    xcb_send_event(m_connection, 0, window.id, XCB_EVENT_MASK_NO_EVENT, bytes);
  }
  xcb_flush(m_connection);
}

}  // namespace window_test
