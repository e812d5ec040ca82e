#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.hpp"
#include "platform/screen_source.hpp"
#include "platform/screen_still.hpp"

namespace pn::capture {

// The screen captures, written once against the platform's screen source. Each
// call lists monitors or windows afresh and answers a picture in memory;
// storing it is the caller's business. While the capture overlay holds its
// picture of the desktop (`still`), what lies on the overlay's monitor is cut
// from that picture instead: the overlay covers the live screen there.

// A capture's answer when what it was asked for cannot be cut from the
// overlay's picture and the overlay covers it on the screen: the caller has
// to take the overlay away and ask again.
inline constexpr std::string_view kLiveScreenNeeded = "live_screen_needed";

// A coordinate from the pointer: truncated toward zero, saturated at the 32-bit
// range, NaN as 0.
std::int32_t pointer_coordinate(double value);

// The point a capture at the pointer uses: the pointer, or (0, 0) when it
// cannot be read.
platform::Point pointer_point(std::optional<std::pair<double, double>> position);

// The first monitor, in list order, whose rectangle holds the point (parts of a
// rectangle that cannot be read count as 0), else the first monitor. Fails with
// "No monitor available" when there is none.
[[nodiscard]] Result<platform::Monitor> monitor_at(platform::ScreenSource& screen, std::int32_t x,
                                                   std::int32_t y);

// A monitor's rectangle, parts that cannot be read as 0.
platform::Rect monitor_rect(const platform::Monitor& monitor);

// The whole monitor that holds (x, y): the overlay's picture when it shows
// that monitor, else a fresh picture.
[[nodiscard]] Result<platform::Image> grab_full_screen(platform::ScreenSource& screen,
                                                       std::int32_t x, std::int32_t y,
                                                       const platform::ScreenStill& still = {});

// The region whose top-left corner is (x, y), cut from the picture of the
// monitor that holds that corner (the overlay's, or a fresh one, as above),
// and cut off at that monitor's right and bottom edges: a region never spans
// two monitors. The result may be empty.
[[nodiscard]] Result<platform::Image> grab_region(platform::ScreenSource& screen, std::int32_t x,
                                                  std::int32_t y, std::uint32_t width,
                                                  std::uint32_t height,
                                                  const platform::ScreenStill& still = {});

// The listed window with this id, minimised or not; "window {id} not found".
// While the overlay holds its picture, a window that lies wholly on it with
// nothing over it is cut from it: the picture shows it as its own picture
// would. Any other window under the overlay, even in part, needs its own
// picture, which the overlay's does not hold: the answer is then
// `kLiveScreenNeeded`.
[[nodiscard]] Result<platform::Image> grab_window(platform::ScreenSource& screen,
                                                  platform::WindowId id,
                                                  const platform::ScreenStill& still = {});

// The first listed window that has the focus and is not minimised;
// "no_active_window" when there is none (this program's own windows are never
// listed, so one of them in front gives that answer too).
[[nodiscard]] Result<platform::Image> grab_active_window(platform::ScreenSource& screen);

// One entry of the window picker.
struct WindowEntry {
  platform::WindowId id = 0;
  std::string title;
  std::string app_name;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// The listed windows in list order, without minimised ones, ones with neither a
// title nor an application name (white space alone counts as none), and ones
// without readable, non-empty bounds. Fails only when the list itself fails.
[[nodiscard]] Result<std::vector<WindowEntry>> pickable_windows(platform::ScreenSource& screen);

// Whether text holds nothing but Unicode white space.
bool is_blank(std::string_view utf8_text);

// A block of `width` × `height` pixels from (left, top); the block must lie
// inside the image.
platform::Image crop(const platform::Image& image, std::uint32_t left, std::uint32_t top,
                     std::uint32_t width, std::uint32_t height);

}  // namespace pn::capture
