#pragma once

#include <optional>
#include <string>

#include "platform/screen_source.hpp"

typedef struct _GdkScreen GdkScreen;

namespace pn::platform {

// What the screen shows in a rectangle of logical pixels, as a BMP file
// (32 bits a pixel, rows from the top, every pixel opaque), or nothing when
// the screen cannot be read there.
std::optional<std::string> screen_backdrop_bmp(GdkScreen* screen, int x, int y, int width,
                                               int height);

// A picture as a BMP file of the same kind.
std::string bmp_from_image(const Image& image);

// Whether a see-through window shows the desktop correctly behind its page:
// only with a compositing manager, and only with a WebKit that replaces the
// changed parts of a transparent page instead of blending them over the
// previous frame. WebKitGTK before 2.54 blends (WebKit bug 319864, fixed in
// commit 317608@main): moved or shrunk content leaves trails and every repaint
// of a tint darkens it further. Drop the version test once older WebKits are
// gone.
bool desktop_shows_through(GdkScreen* screen);

}  // namespace pn::platform
