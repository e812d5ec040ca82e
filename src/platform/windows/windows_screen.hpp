#pragma once

#include <vector>

#include "platform/screen_source.hpp"
#include "platform/window_shell.hpp"

namespace pn::platform {

// The Windows desktop: monitors from EnumDisplayMonitors, pictures copied from
// the screen with BitBlt (blue-green-red rows, as the DIB holds them), the
// top-level windows from EnumWindows in their stacking order, and window
// pictures from PrintWindow with the screen under the window as fall-back.
//
// Bounds are physical pixels when the process is per-monitor DPI aware (the
// programs make themselves so at start).
class WindowsScreen : public ScreenSource {
 public:
  WindowsScreen();

  [[nodiscard]] Result<std::vector<Monitor>> monitors() override;
  [[nodiscard]] Result<Image> capture_monitor(MonitorId monitor) override;

  [[nodiscard]] Result<std::vector<WindowId>> windows() override;
  [[nodiscard]] Result<std::string> window_title(WindowId window) override;
  [[nodiscard]] Result<std::string> window_app_name(WindowId window) override;
  [[nodiscard]] Result<bool> window_minimised(WindowId window) override;
  [[nodiscard]] Result<Rect> window_bounds(WindowId window) override;
  [[nodiscard]] Result<Image> capture_window(WindowId window) override;

  std::optional<WindowId> foreground_window() override;
};

// The monitors with their work areas (GetMonitorInfoW's rcWork: the monitor
// without the task bar and docked bars), the primary one first, in the same
// pixels as WindowsScreen's bounds. A work area the system gives outside its
// monitor is cut down to it, and one that does not reach it at all is the
// whole monitor. `scale` is the monitor's effective DPI over 96 (1 where the
// system does not say).
[[nodiscard]] std::vector<MonitorArea> windows_monitor_areas();

// The picture of a rectangle of the desktop as the screen shows it now.
[[nodiscard]] Result<Image> capture_screen_area(const Rect& area);

}  // namespace pn::platform
