#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/screen_source.hpp"

namespace pn::test {

// Whether a program can be found on PATH.
bool have_program(const std::string& name);

// A process of ours, ended (and reaped) by its id when the object goes.
class Child {
 public:
  Child() = default;
  explicit Child(pid_t pid) : m_pid(pid) {}
  Child(Child&& other) noexcept : m_pid(other.m_pid) { other.m_pid = -1; }
  Child& operator=(Child&& other) noexcept;
  ~Child() { stop(); }
  pid_t pid() const { return m_pid; }
  void stop();

 private:
  pid_t m_pid = -1;
};

// Starts a program with extra environment; its output goes nowhere.
Child spawn(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env);

// An Xvfb of our own on a free display number.
class XServer {
 public:
  static std::optional<XServer> start(std::uint32_t width, std::uint32_t height);
  const std::string& display() const { return m_display; }
  // Starts openbox and waits until it manages the screen.
  bool start_window_manager();
  // Runs a command on this display and waits for it; answers its exit status.
  int run(const std::vector<std::string>& argv) const;

 private:
  bool start_window_manager_once();
  std::string m_display;
  Child m_server;
  Child m_window_manager;
};

// A picture on the whole screen under every window: an override-redirect
// window at the bottom of the stack whose background the server paints.
// Held by this (test) process's own connection.
class Backdrop {
 public:
  Backdrop(const std::string& display, const platform::Image& rgba);
  ~Backdrop();
  Backdrop(const Backdrop&) = delete;
  Backdrop& operator=(const Backdrop&) = delete;

 private:
  void* m_display = nullptr;
};

// Top-level windows made by a separate client process, each a solid colour.
struct WindowSpec {
  std::string title;          // _NET_WM_NAME (UTF-8) unless `latin1_title`
  bool latin1_title = false;  // WM_NAME as STRING only
  std::string wm_class;
  int x = 0, y = 0;
  unsigned width = 100, height = 100;
  std::uint32_t colour = 0;  // 0xRRGGBB
  bool minimise = false;
  bool names_process = true;  // sets _NET_WM_PID and WM_CLIENT_MACHINE
};

struct ClientWindows {
  Child process;
  std::vector<std::uint32_t> ids;  // in spec order
};

// Forks a client that makes the windows, maps them in order (the last ends on
// top), minimises those asked, then stays until ended.
std::optional<ClientWindows> open_client_windows(const std::string& display,
                                                 const std::vector<WindowSpec>& specs);

// The outer rectangle of a window's frame once the window manager has framed
// the whole window (after 5 s, whatever holds it then; the window itself
// where nothing reparents it), read by this process.
std::optional<platform::Rect> frame_rect(const std::string& display, std::uint32_t window);

// Runs pnctl with the display and a private profile; answers exit status and
// standard output.
struct PnctlResult {
  int status = -1;
  std::string out;
};
PnctlResult run_pnctl(const std::string& display, const std::filesystem::path& home,
                      const std::vector<std::string>& args);

}  // namespace pn::test
