/*
 * Finds the monitor or window that a capture means and answers its pixels, either live from the
 * screen source or cut from the overlay's still. Monitor grabs run through monitor_at and then
 * monitor_picture; grab_region also clamps the wanted block to the picture before crop copies it.
 * Window grabs look the id up in a fresh window list before they picture anything. The window
 * picker filters that same list, with a small UTF-8 decoder to recognise blank names. Nothing is
 * remembered between calls, and rectangle edges are added up in 64 bits so that they cannot wrap.
 */
#include "capture/capture_engine.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace pn::capture {

using platform::Image;
using platform::Monitor;
using platform::ScreenSource;
using platform::WindowId;

std::int32_t pointer_coordinate(double value) {
  // NaN compares false with everything, so it would slip past both range tests below and reach a
  // cast that is undefined for it.
  if (std::isnan(value)) return 0;
  constexpr auto kMin = std::numeric_limits<std::int32_t>::min();
  constexpr auto kMax = std::numeric_limits<std::int32_t>::max();
  // Converting a double outside the 32-bit range is undefined, so the limits are answered before
  // the cast. For example, 3e9 gives 2147483647, while 1919.9 gives 1919 and -0.5 gives 0.
  if (value <= static_cast<double>(kMin)) return kMin;
  if (value >= static_cast<double>(kMax)) return kMax;
  return static_cast<std::int32_t>(std::trunc(value));
}

platform::Point pointer_point(std::optional<std::pair<double, double>> position) {
  if (!position) return {0, 0};
  return {pointer_coordinate(position->first), pointer_coordinate(position->second)};
}

Result<Monitor> monitor_at(ScreenSource& screen, std::int32_t x, std::int32_t y) {
  auto monitors = screen.monitors();
  if (!monitors) return fail(monitors.error());
  if (monitors->empty()) return fail("No monitor available");
  for (const auto& monitor : *monitors) {
    const std::int64_t mx = monitor.x.value_or(0);
    const std::int64_t my = monitor.y.value_or(0);
    const std::int64_t width = monitor.width.value_or(0);
    const std::int64_t height = monitor.height.value_or(0);
    // Left and top edges belong to a monitor, right and bottom edges do not. With two 1920-wide
    // monitors side by side from 0, x = 1919 is on the first and x = 1920 on the second. A width
    // or height that could not be read counts as 0, so such a monitor never matches here.
    if (mx <= x && my <= y && x < mx + width && y < my + height) return monitor;
  }
  return monitors->front();
}

platform::Rect monitor_rect(const Monitor& monitor) {
  return {monitor.x.value_or(0), monitor.y.value_or(0), monitor.width.value_or(0),
          monitor.height.value_or(0)};
}

namespace {

std::int64_t right_of(const platform::Rect& r) { return std::int64_t{r.x} + r.width; }
std::int64_t bottom_of(const platform::Rect& r) { return std::int64_t{r.y} + r.height; }

// The comparisons are strict, so rectangles that merely share an edge do not overlap: one ending
// at 1920 and one starting there are apart.
bool overlaps(const platform::Rect& a, const platform::Rect& b) {
  return a.x < right_of(b) && b.x < right_of(a) && a.y < bottom_of(b) && b.y < bottom_of(a);
}

// Here shared edges are fine: a rectangle holds itself.
bool holds(const platform::Rect& outer, const platform::Rect& inner) {
  return outer.x <= inner.x && outer.y <= inner.y && right_of(inner) <= right_of(outer) &&
         bottom_of(inner) <= bottom_of(outer);
}

// The picture of the monitor: the overlay's when it shows exactly that
// monitor, else a fresh one, kept in `fresh`.
Result<const Image*> monitor_picture(ScreenSource& screen, const Monitor& monitor,
                                     const platform::ScreenStill& still, Image& fresh) {
  // The whole rectangle must match, so a monitor that has moved or changed size since the still
  // was taken gets a fresh picture. The answer points into the still or into the caller's `fresh`,
  // and is valid only as long as that one lives.
  if (still.picture && still.area == monitor_rect(monitor)) return still.picture.get();
  auto picture = screen.capture_monitor(monitor.id);
  if (!picture) return fail(picture.error());
  fresh = std::move(*picture);
  return &fresh;
}

}  // namespace

Result<Image> grab_full_screen(ScreenSource& screen, std::int32_t x, std::int32_t y,
                               const platform::ScreenStill& still) {
  auto monitor = monitor_at(screen, x, y);
  if (!monitor) return fail(monitor.error());
  Image fresh;
  auto picture = monitor_picture(screen, *monitor, still, fresh);
  if (!picture) return fail(picture.error());
  // The address tells whose picture it is. A fresh one is a local that can be given away; the
  // overlay's stays in the still for later captures, so it is copied.
  if (*picture == &fresh) return fresh;
  return **picture;
}

Image crop(const Image& image, std::uint32_t left, std::uint32_t top, std::uint32_t width,
           std::uint32_t height) {
  Image out;
  out.width = width;
  out.height = height;
  out.layout = image.layout;
  out.pixels.resize(out.stride() * height);
  for (std::uint32_t row = 0; row < height; ++row) {
    // Skips top + row full source rows, then 4 bytes for each pixel to the left: left = 100 starts
    // 400 bytes into the row. The two images have different strides, so rows are copied one by
    // one.
    const std::uint8_t* from =
        image.pixels.data() + image.stride() * (top + row) + std::size_t{left} * 4;
    std::memcpy(out.pixels.data() + out.stride() * row, from, out.stride());
  }
  return out;
}

Result<Image> grab_region(ScreenSource& screen, std::int32_t x, std::int32_t y, std::uint32_t width,
                          std::uint32_t height, const platform::ScreenStill& still) {
  auto monitor = monitor_at(screen, x, y);
  if (!monitor) return fail(monitor.error());
  const std::int64_t origin_x = monitor->x.value_or(0);
  const std::int64_t origin_y = monitor->y.value_or(0);
  Image fresh;
  auto found = monitor_picture(screen, *monitor, still, fresh);
  if (!found) return fail(found.error());
  const Image* picture = *found;

  // When monitor_at fell back to the first monitor, the corner can lie left of or above its
  // origin; a negative offset counts as 0.
  const std::int64_t inside_x = std::max<std::int64_t>(x - origin_x, 0);
  const std::int64_t inside_y = std::max<std::int64_t>(y - origin_y, 0);
  // Capping the corner at the picture's size keeps the unsigned subtractions below from wrapping.
  // On a 1920-wide monitor at 0, x = 1800 with width 300 gives left = 1800 and crop_width =
  // min(300, 120) = 120. A corner at or past the right edge gives width 0.
  const auto left = static_cast<std::uint32_t>(std::min<std::int64_t>(inside_x, picture->width));
  const auto top = static_cast<std::uint32_t>(std::min<std::int64_t>(inside_y, picture->height));
  const std::uint32_t crop_width = std::min(width, picture->width - left);
  const std::uint32_t crop_height = std::min(height, picture->height - top);
  if (left == 0 && top == 0 && crop_width == picture->width && crop_height == picture->height) {
    if (picture == &fresh) return fresh;
    return *picture;
  }
  return crop(*picture, left, top, crop_width, crop_height);
}

Result<Image> grab_window(ScreenSource& screen, WindowId id, const platform::ScreenStill& still) {
  auto windows = screen.windows();
  if (!windows) return fail(windows.error());
  // An id that is not in the current list is refused before its bounds or pixels are asked for.
  if (std::find(windows->begin(), windows->end(), id) == windows->end()) {
    return fail("window " + std::to_string(id) + " not found");
  }
  if (still.picture) {
    const auto bounds = screen.window_bounds(id);
    // Being wholly inside the still's area makes both offsets below non-negative, so the casts to
    // unsigned hold. With the area starting at x = 1920, a window at x = 2000 is cut from column
    // 80.
    if (bounds && bounds->width > 0 && bounds->height > 0 && holds(still.area, *bounds) &&
        screen.window_uncovered(id, still.overlay)) {
      return crop(*still.picture, static_cast<std::uint32_t>(bounds->x - still.area.x),
                  static_cast<std::uint32_t>(bounds->y - still.area.y), bounds->width,
                  bounds->height);
    }
    // Bounds that cannot be read may lie anywhere, under the overlay too.
    if (!bounds || overlaps(*bounds, still.area)) return fail(std::string(kLiveScreenNeeded));
  }
  // Reached without a still, or when the window's bounds are known and clear of the overlay's
  // area.
  return screen.capture_window(id);
}

Result<Image> grab_active_window(ScreenSource& screen) {
  auto windows = screen.windows();
  if (!windows) return fail(windows.error());
  const auto foreground = screen.foreground_window();
  // Having the focus is not enough: the window must also be in the list. An unknown foreground
  // window and an unlisted one end in the same error.
  if (foreground) {
    for (const WindowId id : *windows) {
      if (id != *foreground) continue;
      // A minimised state that cannot be read does not hide the window.
      if (screen.window_minimised(id).value_or(false)) continue;
      return screen.capture_window(id);
    }
  }
  return fail("no_active_window");
}

namespace {

// The next code point of UTF-8 text, or nothing at a malformed byte (which is
// then taken as a visible character).
std::optional<char32_t> next_code_point(std::string_view text, std::size_t& at) {
  // Plain char may be signed, which would turn bytes from 0x80 up into negative numbers and upset
  // the shifts and comparisons.
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  std::size_t length = lead < 0x80           ? 1
                       : (lead >> 5) == 0x6  ? 2
                       : (lead >> 4) == 0xE  ? 3
                       : (lead >> 3) == 0x1E ? 4
                                             : 0;
  // Catches a byte that cannot start a sequence and a sequence cut off by the end of the text.
  // Every path moves `at` forward, which is what lets the loop in is_blank end.
  if (length == 0 || at + length > text.size()) {
    ++at;
    return std::nullopt;
  }
  // The mask strips the length marker from the lead byte. For E3 80 80 the length is 3 and the
  // mask 0x0F, leaving 0x3; two shifts by 6 with zero bits added give 0x3000, the ideographic
  // space.
  char32_t cp = length == 1 ? lead : lead & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) {
      ++at;
      return std::nullopt;
    }
    cp = (cp << 6) | (byte(at + i) & 0x3F);
  }
  at += length;
  return cp;
}

// The characters Unicode gives the White_Space property.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

}  // namespace

// Empty text is blank, since the loop never runs. The first visible or malformed character settles
// the answer.
bool is_blank(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size()) {
    const auto cp = next_code_point(text, at);
    if (!cp || !is_white_space(*cp)) return false;
  }
  return true;
}

Result<std::vector<WindowEntry>> pickable_windows(ScreenSource& screen) {
  auto windows = screen.windows();
  if (!windows) return fail(windows.error());
  std::vector<WindowEntry> out;
  for (const WindowId id : *windows) {
    // A minimised state that cannot be read leaves the window in the list.
    if (screen.window_minimised(id).value_or(false)) continue;
    std::string title = screen.window_title(id).value_or(std::string());
    std::string app_name = screen.window_app_name(id).value_or(std::string());
    // One usable name is enough, so a window without a title still appears under its application's
    // name. A name that cannot be read counts as empty.
    if (is_blank(title) && is_blank(app_name)) continue;
    const auto bounds = screen.window_bounds(id);
    if (!bounds || bounds->width == 0 || bounds->height == 0) continue;
    out.push_back({id, std::move(title), std::move(app_name), bounds->width, bounds->height});
  }
  return out;
}

}  // namespace pn::capture
