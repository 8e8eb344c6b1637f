// An X server of a test's own (Xvfb) and a client of it that does what a
// user's mouse and keyboard would to another program's windows: it lists
// the top-level windows and sends them clicks and key presses. The events
// are sent as the core protocol's synthetic events, which the toolkit
// handles as it does real input, so no input extension is needed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "child_process.h"

struct xcb_connection_t;

namespace window_test {

struct TopWindow {
  std::uint32_t id = 0;
  int x = 0, y = 0, width = 0, height = 0;
  bool popup = false;  // override-redirect: a menu, placed by the program itself
  std::string title;
};

class XDisplay {
 public:
  XDisplay() = default;
  XDisplay(const XDisplay &) = delete;
  XDisplay &operator=(const XDisplay &) = delete;
  ~XDisplay();

  // Starts Xvfb (working directory dir) and connects to it; false, with the
  // reason, when either fails.
  bool start(const std::string &dir, std::string *error);
  // ":N", for DISPLAY.
  const std::string &name() const { return m_name; }
  // The server goes away at once, as when a session ends; the client's
  // connection with it.
  void kill();

  // The screen's size in pixels.
  int screenWidth() const { return m_width; }
  int screenHeight() const { return m_height; }

  // The mapped top-level windows, bottom first.
  std::vector<TopWindow> windows();
  // A button press and release at (x, y) of the window.
  void click(const TopWindow &window, int x, int y, int button);
  // A press and release of the key that gives keysym, to the window.
  void key(const TopWindow &window, std::uint32_t keysym);

 private:
  test_support::ChildProcess m_server;
  xcb_connection_t *m_connection = nullptr;
  std::uint32_t m_root = 0;
  int m_width = 0, m_height = 0;
  std::string m_name;
};

}  // namespace window_test
