#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "platform/text_direction.hpp"

namespace pn::platform {

// Positions and sizes in physical (device) pixels of the whole desktop.
struct Point {
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool operator==(const Point&) const = default;
};

struct Size {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const Size&) const = default;
};

struct Rect {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const Rect&) const = default;
  bool contains(double px, double py) const {
    return px >= x && py >= y && px < static_cast<double>(x) + width &&
           py < static_cast<double>(y) + height;
  }
};

struct MonitorArea {
  Rect bounds;
  Rect work_area;  // the monitor without panels and task bars
  bool primary = false;
  double scale = 1.0;
};

enum class NavigationVerdict { Allow, Deny };

// The small window in which the hosting service runs its security check.
// `on_navigation` is asked about every navigation the window is about to make
// (its first load included); `on_closed` is called once when the window goes
// away for any reason (the user closed it, or `destroy("guest")`);
// `on_unreachable` once when the first page cannot be had: the load failed, or
// it did not finish within `load_limit` (a server that takes the connection
// but never answers). All run on the main thread.
struct GuestWindowRequest {
  std::string label = "guest";
  std::string url;
  std::string title;
  Size size;  // logical pixels
  std::chrono::milliseconds load_limit = std::chrono::seconds(20);
  std::function<NavigationVerdict(std::string_view url)> on_navigation;
  std::function<void()> on_closed;
  std::function<void(std::string reason)> on_unreachable;
};

// The desktop window shell: the program's windows by label, the monitors, the
// pointer, events to the pages and the main thread.
//
// Threading: window operations, monitors and the cursor are main thread only.
// `broadcast`, `run_on_main` and `exit` may be called from any thread; the
// shell carries the work over to the main thread itself.
class WindowShell {
 public:
  virtual ~WindowShell() = default;

  virtual bool exists(std::string_view label) = 0;
  virtual Result<void> show(std::string_view label) = 0;
  virtual Result<void> hide(std::string_view label) = 0;
  virtual Result<void> focus(std::string_view label) = 0;
  virtual Result<bool> is_visible(std::string_view label) = 0;
  virtual Result<Size> outer_size(std::string_view label) = 0;
  virtual Result<Point> outer_position(std::string_view label) = 0;
  virtual Result<void> set_outer_position(std::string_view label, Point where) = 0;
  virtual Result<void> destroy(std::string_view label) = 0;
  // For a see-through window that is about to appear: where the desktop
  // cannot be trusted to show through, takes a picture of the screen where the
  // window will appear (before it covers the spot) for its page to paint
  // under everything else, and answers the address the page loads it from.
  // Answers nothing when the desktop shows through by itself or the window is
  // not see-through. The next `show` uses the same picture.
  virtual Result<std::optional<std::string>> prepare_backdrop(std::string_view label) {
    (void)label;
    return std::optional<std::string>();
  }
  // Opens a window that shows an outside page under the shell's control.
  virtual Result<void> open_guest_window(GuestWindowRequest request) = 0;

  // The reading direction of the language in use, for what the toolkit draws
  // itself around the pages (the list of a drop-down, a text field's menu).
  // Main thread only.
  virtual void set_text_direction(TextDirection direction) { (void)direction; }

  // Called on the main thread, with its label, whenever a program window's
  // page stops being in front of the user: the window hides, or its page
  // starts loading anew (the web process ended). A shell without such moments
  // never calls it.
  virtual void set_page_left_handler(std::function<void(std::string_view label)> handler) {
    (void)handler;
  }

  virtual std::vector<MonitorArea> monitors() = 0;
  // The pointer in physical desktop pixels, or nothing when it cannot be read.
  virtual std::optional<std::pair<double, double>> cursor_position() = 0;

  // Delivers an event to every window's page. Never waits for the pages.
  virtual void broadcast(std::string_view event, std::string_view payload_json) = 0;
  virtual void run_on_main(std::function<void()> work) = 0;
  virtual void exit(int code) = 0;
};

}  // namespace pn::platform
