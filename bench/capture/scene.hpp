#pragma once

#include <cstdint>

#include "platform/screen_source.hpp"

namespace pn::bench {

// A desktop-like RGBA picture: a dark title bar, a sidebar and a page of
// anti-aliased text made of a fixed set of glyph shapes (so that, as on a real
// screen, letters repeat), flat buttons, and a photo-like area of smooth colour
// with sensor noise. The same size always gives the same picture.
platform::Image make_scene(std::uint32_t width, std::uint32_t height);

}  // namespace pn::bench
