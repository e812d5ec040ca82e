/*
 * Keeps the state of labelled windows in a map, records broadcast events and queues main-thread
 * work until run_pending drains it. One non-recursive mutex guards all of it, so listeners, page
 * and guest callbacks and queued work are copied or moved out first and called without the lock,
 * which lets them call the shell again. An opened guest window walks through its scripted
 * addresses by way of that same queue, so it makes no progress until run_pending is called.
 */
#include "platform/headless/headless_shell.hpp"

#include <memory>

namespace pn::platform {

HeadlessShell::HeadlessShell() {
  // The app's four windows with their logical sizes at scale 1.
  add_window("main", {920, 680});
  // Windows added this way start hidden; only show, or opening a guest window, makes one visible.
  add_window("overlay", {800, 600});
  add_window("annotator", {1100, 760});
  add_window("toast", {420, 88});
  MonitorArea monitor;
  monitor.bounds = {0, 0, 1920, 1080};
  // The work area is 40 rows shorter than the monitor, so code that mixes up the two gets
  // different numbers.
  monitor.work_area = {0, 0, 1920, 1040};
  monitor.primary = true;
  m_monitors.push_back(monitor);
}

void HeadlessShell::add_window(std::string label, Size size) {
  std::lock_guard lock(m_mutex);
  // A label that exists already is overwritten, which hides the window and resets its position.
  m_windows[std::move(label)] = Window{false, {}, size};
}

void HeadlessShell::set_monitors(std::vector<MonitorArea> monitors) {
  std::lock_guard lock(m_mutex);
  m_monitors = std::move(monitors);
}

void HeadlessShell::set_cursor(std::optional<std::pair<double, double>> position) {
  std::lock_guard lock(m_mutex);
  m_cursor = position;
}

std::optional<HeadlessShell::Window> HeadlessShell::window(std::string_view label) const {
  std::lock_guard lock(m_mutex);
  const auto it = m_windows.find(label);
  if (it == m_windows.end()) return std::nullopt;
  return it->second;
}

std::vector<HeadlessShell::Event> HeadlessShell::events() const {
  std::lock_guard lock(m_mutex);
  return m_events;
}

void HeadlessShell::clear_events() {
  std::lock_guard lock(m_mutex);
  m_events.clear();
}

void HeadlessShell::on_event(std::function<void(const Event&)> listener) {
  std::lock_guard lock(m_mutex);
  m_listener = std::move(listener);
}

std::optional<int> HeadlessShell::exit_code() const {
  std::lock_guard lock(m_mutex);
  return m_exit_code;
}

std::size_t HeadlessShell::run_pending() {
  std::size_t ran = 0;
  while (true) {
    std::function<void()> work;
    {
      std::lock_guard lock(m_mutex);
      // The queue is looked at afresh on each turn, so work queued by an item runs in the same
      // call and is counted too.
      if (m_main_queue.empty()) return ran;
      work = std::move(m_main_queue.front());
      m_main_queue.pop_front();
    }
    work();
    ++ran;
  }
}

// The caller must hold the lock, and must keep it for as long as it uses the pointer, since
// destroy may erase the entry.
Result<HeadlessShell::Window*> HeadlessShell::find(std::string_view label) {
  const auto it = m_windows.find(label);
  if (it == m_windows.end()) return fail("window " + std::string(label) + " not found");
  return &it->second;
}

bool HeadlessShell::exists(std::string_view label) {
  std::lock_guard lock(m_mutex);
  return m_windows.contains(label);
}

Result<void> HeadlessShell::show(std::string_view label) {
  std::lock_guard lock(m_mutex);
  auto window = find(label);
  if (!window) return fail(window.error());
  (*window)->visible = true;
  return {};
}

Result<void> HeadlessShell::hide(std::string_view label) {
  std::function<void(std::string_view)> page_left;
  {
    std::lock_guard lock(m_mutex);
    auto window = find(label);
    if (!window) return fail(window.error());
    // Only a change from visible to hidden is reported; hiding a hidden window succeeds without
    // calling the handler.
    if ((*window)->visible) page_left = m_page_left;
    (*window)->visible = false;
  }
  if (page_left) page_left(label);
  return {};
}

void HeadlessShell::set_page_left_handler(std::function<void(std::string_view)> handler) {
  std::lock_guard lock(m_mutex);
  m_page_left = std::move(handler);
}

// Checks only that the window exists; no focus is recorded.
Result<void> HeadlessShell::focus(std::string_view label) {
  std::lock_guard lock(m_mutex);
  auto window = find(label);
  if (!window) return fail(window.error());
  return {};
}

Result<bool> HeadlessShell::is_visible(std::string_view label) {
  std::lock_guard lock(m_mutex);
  auto window = find(label);
  if (!window) return fail(window.error());
  return (*window)->visible;
}

Result<Size> HeadlessShell::outer_size(std::string_view label) {
  std::lock_guard lock(m_mutex);
  auto window = find(label);
  if (!window) return fail(window.error());
  return (*window)->size;
}

Result<Point> HeadlessShell::outer_position(std::string_view label) {
  std::lock_guard lock(m_mutex);
  auto window = find(label);
  if (!window) return fail(window.error());
  return (*window)->position;
}

Result<void> HeadlessShell::set_outer_position(std::string_view label, Point where) {
  std::lock_guard lock(m_mutex);
  auto window = find(label);
  if (!window) return fail(window.error());
  (*window)->position = where;
  return {};
}

Result<void> HeadlessShell::destroy(std::string_view label) {
  std::function<void()> on_closed;
  {
    std::lock_guard lock(m_mutex);
    if (m_windows.erase(std::string(label)) == 0) {
      return fail("window " + std::string(label) + " not found");
    }
    // Only the label of the latest guest has a close callback. The request itself stays, so
    // last_guest_request still answers after the window is gone.
    if (m_guest && m_guest->label == label) on_closed = std::move(m_guest->on_closed);
  }
  if (on_closed) on_closed();
  return {};
}

Result<void> HeadlessShell::open_guest_window(GuestWindowRequest request) {
  std::vector<std::string> script;
  {
    std::lock_guard lock(m_mutex);
    if (m_windows.contains(request.label)) return fail("window " + request.label + " exists");
    m_windows[request.label] = Window{true, {}, request.size};
    // The script is copied at opening, so a later script_guest_navigations applies to the next
    // guest window.
    script = m_guest_script;
    m_guest = request;
  }
  // The page loads and moves on as the script says, one step per main-loop turn,
  // until a navigation is refused or the window is gone.
  const std::string label = request.label;
  // The steps run after this method has returned, so the addresses and the step function are
  // shared rather than kept on the stack.
  auto navigations = std::make_shared<std::vector<std::string>>(std::move(script));
  auto step = std::make_shared<std::function<void(std::size_t)>>();
  *step = [this, label, navigations, step](std::size_t index) {
    // Also ends the walk once the addresses run out. With two allowed addresses, steps 0 and 1
    // judge them and step 2 stops here, so run_pending counts three items.
    if (index >= navigations->size() || !exists(label)) return;
    std::function<NavigationVerdict(std::string_view)> judge;
    {
      std::lock_guard lock(m_mutex);
      if (m_guest) judge = m_guest->on_navigation;
    }
    // The judge runs without the lock, so it may destroy the window itself; the next step then
    // finds it gone.
    if (!judge || judge((*navigations)[index]) == NavigationVerdict::Deny) return;
    run_on_main([step, index] { (*step)(index + 1); });
  };
  run_on_main([step] { (*step)(0); });
  return {};
}

void HeadlessShell::script_guest_navigations(std::vector<std::string> urls) {
  std::lock_guard lock(m_mutex);
  m_guest_script = std::move(urls);
}

std::optional<GuestWindowRequest> HeadlessShell::last_guest_request() const {
  std::lock_guard lock(m_mutex);
  return m_guest;
}

std::vector<MonitorArea> HeadlessShell::monitors() {
  std::lock_guard lock(m_mutex);
  return m_monitors;
}

std::optional<std::pair<double, double>> HeadlessShell::cursor_position() {
  std::lock_guard lock(m_mutex);
  return m_cursor;
}

void HeadlessShell::broadcast(std::string_view event, std::string_view payload_json) {
  std::function<void(const Event&)> listener;
  Event recorded{std::string(event), std::string(payload_json)};
  {
    std::lock_guard lock(m_mutex);
    // The event is stored before the listener hears of it, so a listener that calls events() finds
    // it there.
    m_events.push_back(recorded);
    listener = m_listener;
  }
  if (listener) listener(recorded);
}

void HeadlessShell::run_on_main(std::function<void()> work) {
  std::lock_guard lock(m_mutex);
  m_main_queue.push_back(std::move(work));
}

// Nothing stops here: the code is only kept for exit_code, a later call replaces it, and queued
// work can still run.
void HeadlessShell::exit(int code) {
  std::lock_guard lock(m_mutex);
  m_exit_code = code;
}

}  // namespace pn::platform
