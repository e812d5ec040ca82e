#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/screen_source.hpp"

namespace pn::platform {

// A screen that exists only in memory, for tests and for the command-line front
// end without a display. Monitors and windows are scripted, each read can be
// made to fail, and the pictures have known content: unless a script supplies
// its own image, the pixel at desktop position (x, y) is `desktop_pixel(x, y,
// seed)`, so a test can tell exactly which part of which monitor it got.
class HeadlessScreen : public ScreenSource {
 public:
  struct ScriptedMonitor {
    Monitor monitor;
    // The rectangle the picture covers; when absent, the monitor's own
    // rectangle with unreadable parts taken as 0.
    std::optional<Rect> picture_area;
    std::uint8_t seed = 0;
    PixelLayout layout = PixelLayout::Bgrx;
    std::optional<std::string> capture_error;
  };

  struct ScriptedWindow {
    WindowId id = 0;
    Result<std::string> title = std::string();
    Result<std::string> app_name = std::string();
    Result<bool> minimised = false;
    Result<Rect> bounds = Rect{};
    std::uint8_t seed = 0;
    // A window of this program: never listed, but it can have the focus.
    bool own = false;
    // Nothing lies over it on the screen.
    bool uncovered = false;
    std::optional<std::string> capture_error;
  };

  HeadlessScreen() = default;

  // The colour of a scripted picture at a desktop position: red and green
  // follow the position, blue mixes in the seed so that monitors and windows
  // with different seeds never look alike. Fully opaque; red, green, blue, alpha.
  static std::array<std::uint8_t, 4> desktop_pixel(std::int32_t x, std::int32_t y,
                                                   std::uint8_t seed);

  void set_monitors(std::vector<ScriptedMonitor> monitors);
  void set_monitors_error(std::optional<std::string> error);
  // Windows topmost first.
  void set_windows(std::vector<ScriptedWindow> windows);
  void set_windows_error(std::optional<std::string> error);
  void set_foreground(std::optional<WindowId> window);
  // The window closes: it leaves the list and every read of it fails.
  void close_window(WindowId window);

  // How many pictures were taken, to show that a failed call took none.
  int captures_taken() const;

  Result<std::vector<Monitor>> monitors() override;
  Result<Image> capture_monitor(MonitorId monitor) override;
  Result<std::vector<WindowId>> windows() override;
  Result<std::string> window_title(WindowId window) override;
  Result<std::string> window_app_name(WindowId window) override;
  Result<bool> window_minimised(WindowId window) override;
  Result<Rect> window_bounds(WindowId window) override;
  Result<Image> capture_window(WindowId window) override;
  bool window_uncovered(WindowId window, std::optional<WindowId> ignore) override;
  std::optional<WindowId> foreground_window() override;

 private:
  const ScriptedWindow* find_window(WindowId window) const;

  mutable std::mutex m_mutex;
  std::vector<ScriptedMonitor> m_monitors;
  std::optional<std::string> m_monitors_error;
  std::vector<ScriptedWindow> m_windows;
  std::optional<std::string> m_windows_error;
  std::optional<WindowId> m_foreground;
  int m_captures = 0;
};

// A picture of `area` of the scripted desktop in the given layout.
Image scripted_picture(const Rect& area, std::uint8_t seed, PixelLayout layout);

}  // namespace pn::platform
