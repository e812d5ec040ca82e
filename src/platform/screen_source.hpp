#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/result.hpp"
#include "platform/window_shell.hpp"

namespace pn::platform {

// How the four bytes of one pixel are laid out in memory. Screens hand out
// blue-green-red with an unused fourth byte (X11 TrueColor, Windows DIBs), so a
// grab keeps that layout and the PNG encoder converts row by row on its way
// through, instead of making a second full pass over the image.
enum class PixelLayout {
  Rgba,  // red, green, blue, alpha
  Bgrx,  // blue, green, red, ignored (the pixel is opaque)
};

// The bytes of a picture. A screen is tens of megabytes that are written once
// right after they are allocated, so they are not zero-filled first, and the
// operating system is asked to back large blocks with large pages (page
// faults were a good part of a capture's time). A buffer can also take over
// memory that a platform filled itself (a shared-memory segment the display
// server wrote into), so that the picture is not copied once more.
class PixelBuffer {
 public:
  PixelBuffer() = default;
  explicit PixelBuffer(std::size_t size) { resize(size); }
  PixelBuffer(const PixelBuffer& other);
  PixelBuffer& operator=(const PixelBuffer& other);
  PixelBuffer(PixelBuffer&& other) noexcept;
  PixelBuffer& operator=(PixelBuffer&& other) noexcept;
  ~PixelBuffer();

  // Takes `size` bytes at `data`; `release` gives them back when the buffer
  // no longer needs them.
  static PixelBuffer adopt(std::uint8_t* data, std::size_t size, std::function<void()> release);

  // New storage of `size` bytes whose content is unspecified.
  void resize(std::size_t size);

  std::uint8_t* data() { return m_data; }
  const std::uint8_t* data() const { return m_data; }
  std::size_t size() const { return m_size; }
  bool empty() const { return m_size == 0; }
  std::uint8_t* begin() { return m_data; }
  std::uint8_t* end() { return m_data + m_size; }
  const std::uint8_t* begin() const { return m_data; }
  const std::uint8_t* end() const { return m_data + m_size; }
  std::uint8_t& operator[](std::size_t i) { return m_data[i]; }
  std::uint8_t operator[](std::size_t i) const { return m_data[i]; }

 private:
  void reset() noexcept;

  std::uint8_t* m_data = nullptr;
  std::size_t m_size = 0;
  std::function<void()> m_release;  // empty: memory of our own
};

// A picture of the screen or of a window: 4 bytes a pixel, rows top to bottom,
// no padding between rows.
struct Image {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  PixelLayout layout = PixelLayout::Rgba;
  PixelBuffer pixels;

  std::size_t stride() const { return static_cast<std::size_t>(width) * 4; }
};

// Opaque handles. A monitor id only means something to the source that listed
// it; a window id is the value the pages see and hand back ("id" of a window
// description), so it is stable for the window's life.
using MonitorId = std::uint64_t;
using WindowId = std::uint32_t;

// One monitor as listed: each part of its rectangle (the position and size of
// its current display mode, in physical desktop pixels) may be unreadable.
struct Monitor {
  MonitorId id = 0;
  std::optional<std::int32_t> x;
  std::optional<std::int32_t> y;
  std::optional<std::uint32_t> width;
  std::optional<std::uint32_t> height;
};

// The operating system's screen: its monitors, the top-level windows and their
// pictures. The capture engine is written once against this interface.
//
// Threading: one thread at a time (the capture commands run on the main
// thread). Every call reads the current state afresh; nothing is kept between
// calls that a later call relies on.
class ScreenSource {
 public:
  virtual ~ScreenSource() = default;

  // The monitors in the order the system lists them; the first is the one a
  // capture falls back to. The list may be empty.
  [[nodiscard]] virtual Result<std::vector<Monitor>> monitors() = 0;
  // The whole picture of a monitor's rectangle as the screen shows it now.
  [[nodiscard]] virtual Result<Image> capture_monitor(MonitorId monitor) = 0;

  // The capturable top-level windows, topmost first: visible ones of other
  // processes (this program's own windows never appear) with a non-empty area,
  // without desktop backgrounds, panels' helper windows and the like.
  [[nodiscard]] virtual Result<std::vector<WindowId>> windows() = 0;
  // Each property read may fail on its own (the window may have closed since
  // it was listed, or never set the property); callers decide what a failure
  // means.
  [[nodiscard]] virtual Result<std::string> window_title(WindowId window) = 0;
  [[nodiscard]] virtual Result<std::string> window_app_name(WindowId window) = 0;
  [[nodiscard]] virtual Result<bool> window_minimised(WindowId window) = 0;
  // The visible frame on the desktop, without invisible borders or shadows.
  [[nodiscard]] virtual Result<Rect> window_bounds(WindowId window) = 0;
  // The window's own picture, whole even where other windows cover it when the
  // system can render it that way; else the screen area under its bounds.
  [[nodiscard]] virtual Result<Image> capture_window(WindowId window) = 0;
  // Whether the window is on the screen and nothing else lies over any part
  // of it (a window of any program, this one's included, a menu, a panel)
  // apart from `ignore`, a window of this program that lies over everything
  // for a while (the capture overlay): the screen then shows the window whole,
  // as its own picture would. False when that cannot be told.
  virtual bool window_uncovered(WindowId window, std::optional<WindowId> ignore) {
    (void)window;
    (void)ignore;
    return false;
  }

  // The window that has the keyboard focus, when the system names one.
  virtual std::optional<WindowId> foreground_window() = 0;
};

}  // namespace pn::platform
