#pragma once

#include <memory>
#include <optional>

#include "platform/screen_source.hpp"

namespace pn::platform {

// The desktop as it was when the capture overlay opened: a picture of the
// monitor under the overlay, read through the screen source in physical
// pixels just before the overlay covered it. The overlay's page paints it
// under everything it draws, and the captures of what the user selects on it
// are cut from it: they are exactly what the user saw, and the overlay needs
// neither to hide nor to wait for the desktop to repaint before a capture.
// Held from the moment the overlay is about to appear until it hides.
//
// Main thread only: the window shell takes and drops it, the capture
// commands read it.
struct ScreenStill {
  // The monitor's rectangle as the screen source lists it.
  Rect area;
  // Null while no picture is held.
  std::shared_ptr<const Image> picture;
  // The overlay's own window, which lies over everything while the picture
  // is held and is no part of what it shows.
  std::optional<WindowId> overlay;
};

}  // namespace pn::platform
