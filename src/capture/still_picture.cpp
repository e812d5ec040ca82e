/*
 * Grabs the pixels of one monitor into `ctx.still` and answers a copy that shares the same
 * read-only image through a shared pointer.
 */
#include "capture/still_picture.hpp"

#include <memory>
#include <utility>

#include "app/context.hpp"
#include "capture/capture_engine.hpp"

namespace pn::capture {

Result<platform::ScreenStill> take_still(Context& ctx, platform::Point where,
                                         std::optional<platform::WindowId> overlay) {
  // Dropping comes before the first check, so whichever step fails below, no picture from an
  // earlier call stays behind.
  drop_still(ctx);
  if (!ctx.screen) return fail("screen capture is not available");
  auto monitor = monitor_at(*ctx.screen, where.x, where.y);
  if (!monitor) return fail(monitor.error());
  auto picture = ctx.screen->capture_monitor(monitor->id);
  if (!picture) return fail(picture.error());
  ctx.still.area = monitor_rect(*monitor);
  ctx.still.picture = std::make_shared<const platform::Image>(std::move(*picture));
  ctx.still.overlay = overlay;
  return ctx.still;
}

void drop_still(Context& ctx) { ctx.still = platform::ScreenStill(); }

}  // namespace pn::capture
