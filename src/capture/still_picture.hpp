#pragma once

#include "core/result.hpp"
#include "platform/screen_still.hpp"

namespace pn {
struct Context;
}

namespace pn::capture {

// The overlay's picture of the desktop (platform/screen_still.hpp), kept in
// `ctx.still`. The window shell takes it when the overlay is about to appear
// and drops it when the overlay hides; the capture commands cut from it in
// between.

// Takes a picture of the monitor that holds `where` (physical pixels) for the
// overlay window `overlay` and keeps it, in place of any picture kept before;
// answers it. Keeps nothing when the picture cannot be taken.
[[nodiscard]] Result<platform::ScreenStill> take_still(Context& ctx, platform::Point where,
                                                       std::optional<platform::WindowId> overlay);

// Lets go of the picture, if one is kept.
void drop_still(Context& ctx);

}  // namespace pn::capture
