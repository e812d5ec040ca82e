#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"
#include "platform/screen_source.hpp"

namespace pn {
struct Context;
}

namespace pn::capture {

// The capture commands. Each makes sure the captures directory exists, takes a
// fresh picture through `ctx.screen` (or cuts it from the overlay's picture of
// the desktop in `ctx.still`, capture_engine.hpp), encodes it as a PNG in
// memory and only then writes it to a new "cap-" file; the answer is that
// file's absolute path.

struct CaptureRegionArgs {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

struct CaptureFullScreenArgs {
  std::int32_t x = 0;
  std::int32_t y = 0;
};

struct CaptureWindowArgs {
  std::uint32_t id = 0;
};

struct WriteAnnotatedImageArgs {
  std::vector<std::uint8_t> bytes;
};

struct DiscardCaptureArgs {
  std::string image_path;
};

// The largest annotated image accepted, in bytes (50 MiB).
inline constexpr std::size_t kMaxAnnotatedImageBytes = 52'428'800;

Result<Json> list_windows(Context& ctx);
Result<Json> capture_region(Context& ctx, const CaptureRegionArgs& args);
Result<Json> capture_full_screen(Context& ctx, const CaptureFullScreenArgs& args);
Result<Json> capture_at_cursor(Context& ctx);
Result<Json> capture_active_window(Context& ctx);
Result<Json> capture_window(Context& ctx, const CaptureWindowArgs& args);
Result<Json> write_annotated_image(Context& ctx, const WriteAnnotatedImageArgs& args);
// Deletes a capture file nobody will use (its prompt was cancelled). Only a
// capture file can be named: anything else fails with "path is not a
// PixelNook capture" and stays. Answers null.
Result<Json> discard_capture(Context& ctx, const DiscardCaptureArgs& args);

// Encodes a picture and writes it to a new capture file with the "cap-"
// prefix; answers the file's path. Nothing is written when encoding fails.
[[nodiscard]] Result<Json> store_capture(const Context& ctx, const platform::Image& image);

}  // namespace pn::capture
