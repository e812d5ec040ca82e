/*
 * Turns each capture request into a picture, a PNG file and a JSON answer. The grabbing commands
 * differ only in the callable they hand to capture_with, which settles the directory and the
 * screen source, runs the grab and passes the picture to store_capture. An annotated image arrives
 * as finished PNG bytes, so it bypasses the screen source and the encoder and is written as it
 * came. A step that fails ends its command, and the steps after it do not run.
 */
#include "capture/capture_commands.hpp"

#include <algorithm>

#include "app/context.hpp"
#include "capture/capture_engine.hpp"
#include "capture/capture_files.hpp"
#include "capture/png_encode.hpp"

namespace pn::capture {

namespace {

// The pointer is borrowed: ctx keeps owning the screen source, so it must not be kept beyond the
// command.
Result<platform::ScreenSource*> screen_of(const Context& ctx) {
  if (!ctx.screen) return fail("screen capture is not available");
  return ctx.screen.get();
}

// The part every capture command shares: directory first, then the picture,
// then the file.
template <typename Grab>
Result<Json> capture_with(Context& ctx, Grab grab) {
  // An unusable directory ends the command here, before any work goes into reading the screen.
  auto dir = ensure_captures_dir(ctx);
  if (!dir) return fail(dir.error());
  auto screen = screen_of(ctx);
  if (!screen) return fail(screen.error());
  Result<platform::Image> image = grab(**screen);
  if (!image) return fail(image.error());
  return store_capture(ctx, *image);
}

}  // namespace

// Encoding comes before the file name is chosen, so the time in the name is that of storing, not
// of grabbing. The path step makes sure of the directory itself, so this also works without
// capture_with.
Result<Json> store_capture(const Context& ctx, const platform::Image& image) {
  auto png = encode_png(image);
  if (!png) return fail(png.error());
  auto path = new_capture_file_path(ctx, kCapturePrefix);
  if (!path) return fail(path.error());
  auto written = write_capture_file(*path, *png);
  if (!written) return fail(written.error());
  return Json(path_text(*path));
}

Result<Json> list_windows(Context& ctx) {
  auto screen = screen_of(ctx);
  if (!screen) return fail(screen.error());
  auto windows = pickable_windows(**screen);
  if (!windows) return fail(windows.error());
  // Starting from an explicit array makes the answer an empty list, not null, when no window
  // qualifies.
  Json answer = Json::array();
  for (const auto& window : *windows) {
    Json entry = Json::object();
    entry["id"] = window.id;
    entry["title"] = window.title;
    entry["app_name"] = window.app_name;
    entry["width"] = window.width;
    entry["height"] = window.height;
    answer.push_back(std::move(entry));
  }
  return answer;
}

Result<Json> capture_region(Context& ctx, const CaptureRegionArgs& args) {
  return capture_with(ctx, [&](platform::ScreenSource& screen) {
    return grab_region(screen, args.x, args.y, args.width, args.height, ctx.still);
  });
}

Result<Json> capture_full_screen(Context& ctx, const CaptureFullScreenArgs& args) {
  return capture_with(ctx, [&](platform::ScreenSource& screen) {
    return grab_full_screen(screen, args.x, args.y, ctx.still);
  });
}

Result<Json> capture_at_cursor(Context& ctx) {
  return capture_with(ctx, [&](platform::ScreenSource& screen) {
    // The pointer is read inside the callable, right before the grab. Without a shell it counts as
    // unknown, and pointer_point turns that into (0, 0).
    const auto position =
        ctx.shell ? ctx.shell->cursor_position() : std::optional<std::pair<double, double>>();
    const platform::Point point = pointer_point(position);
    return grab_full_screen(screen, point.x, point.y, ctx.still);
  });
}

// This grab takes no still, so the window is pictured live even while the overlay holds its
// picture.
Result<Json> capture_active_window(Context& ctx) {
  return capture_with(ctx,
                      [](platform::ScreenSource& screen) { return grab_active_window(screen); });
}

Result<Json> capture_window(Context& ctx, const CaptureWindowArgs& args) {
  return capture_with(
      ctx, [&](platform::ScreenSource& screen) { return grab_window(screen, args.id, ctx.still); });
}

Result<Json> write_annotated_image(Context& ctx, const WriteAnnotatedImageArgs& args) {
  auto dir = ensure_captures_dir(ctx);
  if (!dir) return fail(dir.error());
  const auto& bytes = args.bytes;
  if (bytes.empty()) return fail("empty image payload");
  // The limit itself is allowed: 52,428,800 bytes pass, one more fails.
  if (bytes.size() > kMaxAnnotatedImageBytes) return fail("image payload too large");
  // The length test has to come first, because std::equal reads a whole signature's worth of bytes
  // from the payload.
  if (bytes.size() < kPngSignature.size() ||
      !std::equal(kPngSignature.begin(), kPngSignature.end(), bytes.begin())) {
    return fail("image payload is not a PNG");
  }
  auto path = new_capture_file_path(ctx, kAnnotatedPrefix);
  if (!path) return fail(path.error());
  auto written = write_capture_file(*path, bytes);
  if (!written) return fail(written.error());
  return Json(path_text(*path));
}

Result<Json> discard_capture(Context& ctx, const DiscardCaptureArgs& args) {
  // The removal below uses the resolved path that the check answers, not the text that came in, so
  // the file deleted is the one that was checked.
  auto path = check_upload_path(ctx, std::filesystem::path(args.image_path));
  if (!path) return fail(path.error());
  std::error_code error;
  std::filesystem::remove(*path, error);
  if (error) return fail("cannot delete the capture: " + error.message());
  return Json(nullptr);
}

}  // namespace pn::capture
