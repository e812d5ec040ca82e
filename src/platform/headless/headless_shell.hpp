#pragma once

#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/window_shell.hpp"

namespace pn::platform {

// A window shell with no windows on screen: it keeps each window's state in
// memory and records events, for tests and the command-line front end.
// `run_on_main` queues work; the owner of the "main thread" drains the queue
// with `run_pending`.
class HeadlessShell : public WindowShell {
 public:
  struct Window {
    bool visible = false;
    Point position;
    Size size;
  };
  struct Event {
    std::string name;
    std::string payload;  // JSON text
  };

  HeadlessShell();

  // Scripting for tests.
  void add_window(std::string label, Size size);
  void set_monitors(std::vector<MonitorArea> monitors);
  void set_cursor(std::optional<std::pair<double, double>> position);
  std::optional<Window> window(std::string_view label) const;
  std::vector<Event> events() const;
  void clear_events();
  // Called for every event as it is sent (pnctl prints them).
  void on_event(std::function<void(const Event&)> listener);
  std::optional<int> exit_code() const;

  // Runs the queued main-thread work; answers how many items ran.
  std::size_t run_pending();

  bool exists(std::string_view label) override;
  Result<void> show(std::string_view label) override;
  Result<void> hide(std::string_view label) override;
  Result<void> focus(std::string_view label) override;
  Result<bool> is_visible(std::string_view label) override;
  Result<Size> outer_size(std::string_view label) override;
  Result<Point> outer_position(std::string_view label) override;
  Result<void> set_outer_position(std::string_view label, Point where) override;
  Result<void> destroy(std::string_view label) override;
  Result<void> open_guest_window(GuestWindowRequest request) override;
  // Called when a visible window hides.
  void set_page_left_handler(std::function<void(std::string_view label)> handler) override;

  // What an opened guest window "navigates" to, in order, as a browser would.
  // With no script the window stays open until destroyed.
  void script_guest_navigations(std::vector<std::string> urls);
  std::optional<GuestWindowRequest> last_guest_request() const;
  std::vector<MonitorArea> monitors() override;
  std::optional<std::pair<double, double>> cursor_position() override;
  void broadcast(std::string_view event, std::string_view payload_json) override;
  void run_on_main(std::function<void()> work) override;
  void exit(int code) override;

 private:
  Result<Window*> find(std::string_view label);

  mutable std::mutex m_mutex;
  std::map<std::string, Window, std::less<>> m_windows;
  std::vector<MonitorArea> m_monitors;
  std::optional<std::pair<double, double>> m_cursor;
  std::vector<Event> m_events;
  std::function<void(const Event&)> m_listener;
  std::deque<std::function<void()>> m_main_queue;
  std::optional<int> m_exit_code;
  std::vector<std::string> m_guest_script;
  std::optional<GuestWindowRequest> m_guest;
  std::function<void(std::string_view)> m_page_left;
};

}  // namespace pn::platform
