#pragma once

#include <cstddef>
#include <cstdint>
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

// Memory for pictures. A screen is tens of megabytes that are written once
// right after they are allocated, so the bytes are not zero-filled first, and
// the operating system is asked to back large blocks with large pages (page
// faults were a good part of a capture's time).
void* allocate_pixel_memory(std::size_t bytes);
void free_pixel_memory(void* memory, std::size_t bytes) noexcept;

template <typename T>
struct PixelAllocator {
  using value_type = T;
  PixelAllocator() = default;
  template <typename U>
  PixelAllocator(const PixelAllocator<U>&) {}
  T* allocate(std::size_t n) { return static_cast<T*>(allocate_pixel_memory(n * sizeof(T))); }
  void deallocate(T* p, std::size_t n) noexcept { free_pixel_memory(p, n * sizeof(T)); }
  // Growing the vector leaves new bytes as they are: they are written next.
  template <typename U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <typename U, typename... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
  template <typename U>
  bool operator==(const PixelAllocator<U>&) const {
    return true;
  }
};

using PixelBytes = std::vector<std::uint8_t, PixelAllocator<std::uint8_t>>;

// A picture of the screen or of a window: 4 bytes a pixel, rows top to bottom,
// no padding between rows.
struct Image {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  PixelLayout layout = PixelLayout::Rgba;
  PixelBytes pixels;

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

  // The window that has the keyboard focus, when the system names one.
  virtual std::optional<WindowId> foreground_window() = 0;
};

}  // namespace pn::platform
