#pragma once

#include <memory>
#include <string>

#include "core/result.hpp"
#include "platform/screen_source.hpp"

namespace pn::platform {

// The screen of an X11 display, read with Xlib and its extensions: monitors
// from RandR (1.5 monitors, so split and virtual monitors count), pictures
// through shared memory (plain GetImage where the server cannot share memory,
// as over a network), windows from the window manager's hints, and window
// pictures from Composite.
//
// The source has its own display connection. Main thread only.
class X11Screen : public ScreenSource {
 public:
  // Whether every top-level window keeps its own picture off screen for as
  // long as this source lives (Composite's automatic redirection). With it, a
  // window that others cover is captured whole even where no compositing
  // manager runs; the cost is a little memory per window.
  enum class WindowPictures { Keep, Leave };

  // Connects to `display_name` (DISPLAY when empty).
  [[nodiscard]] static Result<std::unique_ptr<X11Screen>> open(
      const std::string& display_name = {}, WindowPictures pictures = WindowPictures::Keep);
  ~X11Screen() override;
  X11Screen(const X11Screen&) = delete;
  X11Screen& operator=(const X11Screen&) = delete;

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

  // A picture of any rectangle of the screen, cut to the screen's edges. The
  // shell uses it to paint what lies under the overlay where no compositor can
  // make a window see-through.
  [[nodiscard]] Result<Image> capture_area(const Rect& area);

  struct Impl;

 private:
  explicit X11Screen(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> m_impl;
};

}  // namespace pn::platform
