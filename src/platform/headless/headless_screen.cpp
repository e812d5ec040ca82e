/*
 * Answers screen queries from scripted lists of monitors and windows, and paints each captured
 * picture from a formula of desktop position and seed. Public methods that touch the lists take
 * the one mutex, while the private lookup relies on its caller to hold it. A capture finds its
 * entry, settles the area and passes it to scripted_picture, which asks desktop_pixel for each
 * pixel, so a test can work out the expected bytes with the same function.
 */
#include "platform/headless/headless_screen.hpp"

#include <algorithm>

namespace pn::platform {

namespace {

// The title and name reads return this result as it is; reads with another value type take only
// its error text and wrap it anew.
Result<std::string> window_gone(WindowId window) {
  return fail("window " + std::to_string(window) + " is gone");
}

}  // namespace

std::array<std::uint8_t, 4> HeadlessScreen::desktop_pixel(std::int32_t x, std::int32_t y,
                                                          std::uint8_t seed) {
  // Residues modulo primes below 256 keep neighbouring monitors (whose
  // coordinates differ by a multiple of 256 or so) from repeating each other.
  const auto mod = [](std::int64_t value, std::int64_t m) {
    // In C++ the remainder of a negative number is negative, so m is added and the remainder taken
    // again. For -1 and 251 that gives -1, then 250; for 5 it gives 5, 256 and 5 again.
    return static_cast<std::uint8_t>(((value % m) + m) % m);
  };
  // The widening to 64 bits keeps 3 * y from overflowing. For x 300, y 10 and seed 1, red is 49,
  // green is 10 and blue is 330 % 239 = 91, which the seed turns into 90.
  return {mod(x, 251), mod(y, 241),
          static_cast<std::uint8_t>(mod(x + 3 * std::int64_t{y}, 239) ^ seed), 255};
}

Image scripted_picture(const Rect& area, std::uint8_t seed, PixelLayout layout) {
  Image image;
  image.width = area.width;
  image.height = area.height;
  image.layout = layout;
  // The loops below step four bytes per pixel and skip nothing at the end of a row, so they count
  // on a stride of exactly four times the width.
  image.pixels.resize(image.stride() * area.height);
  std::uint8_t* out = image.pixels.data();
  for (std::uint32_t row = 0; row < area.height; ++row) {
    for (std::uint32_t col = 0; col < area.width; ++col) {
      // The column is unsigned and the area may begin left of the origin, so the sum is made in 64
      // bits: x -100 with column 30 gives -70.
      const auto rgba = HeadlessScreen::desktop_pixel(
          static_cast<std::int32_t>(area.x + static_cast<std::int64_t>(col)),
          static_cast<std::int32_t>(area.y + static_cast<std::int64_t>(row)), seed);
      // In the other layout red and blue trade places: the colour 49, 10, 90 is stored as 90, 10,
      // 49.
      if (layout == PixelLayout::Rgba) {
        out[0] = rgba[0];
        out[1] = rgba[1];
        out[2] = rgba[2];
        out[3] = rgba[3];
      } else {
        // The fourth byte of a screen pixel carries nothing; fill it with noise
        // so that an encoder that copies it through is caught.
        out[0] = rgba[2];
        out[1] = rgba[1];
        out[2] = rgba[0];
        out[3] = static_cast<std::uint8_t>(col * 37 + row);
      }
      out += 4;
    }
  }
  return image;
}

void HeadlessScreen::set_monitors(std::vector<ScriptedMonitor> monitors) {
  std::lock_guard lock(m_mutex);
  m_monitors = std::move(monitors);
}

// Makes only the listing fail; capture_monitor does not look at this error. An empty optional lets
// the listing work again.
void HeadlessScreen::set_monitors_error(std::optional<std::string> error) {
  std::lock_guard lock(m_mutex);
  m_monitors_error = std::move(error);
}

void HeadlessScreen::set_windows(std::vector<ScriptedWindow> windows) {
  std::lock_guard lock(m_mutex);
  m_windows = std::move(windows);
}

void HeadlessScreen::set_windows_error(std::optional<std::string> error) {
  std::lock_guard lock(m_mutex);
  m_windows_error = std::move(error);
}

void HeadlessScreen::set_foreground(std::optional<WindowId> window) {
  std::lock_guard lock(m_mutex);
  m_foreground = window;
}

void HeadlessScreen::close_window(WindowId window) {
  std::lock_guard lock(m_mutex);
  std::erase_if(m_windows, [&](const ScriptedWindow& w) { return w.id == window; });
}

int HeadlessScreen::captures_taken() const {
  std::lock_guard lock(m_mutex);
  return m_captures;
}

Result<std::vector<Monitor>> HeadlessScreen::monitors() {
  std::lock_guard lock(m_mutex);
  if (m_monitors_error) return fail(*m_monitors_error);
  std::vector<Monitor> out;
  for (const auto& scripted : m_monitors) out.push_back(scripted.monitor);
  return out;
}

Result<Image> HeadlessScreen::capture_monitor(MonitorId monitor) {
  std::lock_guard lock(m_mutex);
  for (const auto& scripted : m_monitors) {
    if (scripted.monitor.id != monitor) continue;
    // The error leaves before the counter is raised, so a scripted failure does not count as a
    // picture.
    if (scripted.capture_error) return fail(*scripted.capture_error);
    const Monitor& m = scripted.monitor;
    const Rect area = scripted.picture_area.value_or(
        Rect{m.x.value_or(0), m.y.value_or(0), m.width.value_or(0), m.height.value_or(0)});
    ++m_captures;
    return scripted_picture(area, scripted.seed, scripted.layout);
  }
  return fail("monitor " + std::to_string(monitor) + " is gone");
}

Result<std::vector<WindowId>> HeadlessScreen::windows() {
  std::lock_guard lock(m_mutex);
  if (m_windows_error) return fail(*m_windows_error);
  std::vector<WindowId> out;
  for (const auto& window : m_windows) {
    if (!window.own) out.push_back(window.id);
  }
  return out;
}

// The pointer leads into m_windows, so it holds only while the caller keeps the lock: set_windows
// and close_window may move or drop the entries. Null means no window has this id.
const HeadlessScreen::ScriptedWindow* HeadlessScreen::find_window(WindowId window) const {
  const auto it = std::find_if(m_windows.begin(), m_windows.end(),
                               [&](const ScriptedWindow& w) { return w.id == window; });
  return it == m_windows.end() ? nullptr : &*it;
}

Result<std::string> HeadlessScreen::window_title(WindowId window) {
  std::lock_guard lock(m_mutex);
  const auto* found = find_window(window);
  if (found == nullptr) return window_gone(window);
  // The scripted title is itself a result, so a scripted failure reaches the caller unchanged.
  return found->title;
}

Result<std::string> HeadlessScreen::window_app_name(WindowId window) {
  std::lock_guard lock(m_mutex);
  const auto* found = find_window(window);
  if (found == nullptr) return window_gone(window);
  return found->app_name;
}

Result<bool> HeadlessScreen::window_minimised(WindowId window) {
  std::lock_guard lock(m_mutex);
  const auto* found = find_window(window);
  if (found == nullptr) return fail(window_gone(window).error());
  return found->minimised;
}

Result<Rect> HeadlessScreen::window_bounds(WindowId window) {
  std::lock_guard lock(m_mutex);
  const auto* found = find_window(window);
  if (found == nullptr) return fail(window_gone(window).error());
  return found->bounds;
}

Result<Image> HeadlessScreen::capture_window(WindowId window) {
  std::lock_guard lock(m_mutex);
  const auto* found = find_window(window);
  // A closed window gets the same general text here as one whose bounds cannot be read, unlike the
  // other reads, which say that it is gone.
  if (found == nullptr) return fail("Capture window failed");
  if (found->capture_error) return fail(*found->capture_error);
  if (!found->bounds) return fail("Capture window failed");
  ++m_captures;
  return scripted_picture(*found->bounds, found->seed, PixelLayout::Rgba);
}

// The answer is the scripted flag alone, so the window to ignore changes nothing. A window that is
// not in the list counts as covered.
bool HeadlessScreen::window_uncovered(WindowId window, std::optional<WindowId> ignore) {
  (void)ignore;
  std::lock_guard lock(m_mutex);
  const auto* found = find_window(window);
  return found != nullptr && found->uncovered;
}

std::optional<WindowId> HeadlessScreen::foreground_window() {
  std::lock_guard lock(m_mutex);
  return m_foreground;
}

}  // namespace pn::platform
