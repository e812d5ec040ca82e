#pragma once

#include <optional>
#include <utility>
#include <vector>

#include "platform/window_shell.hpp"

typedef struct _GdkDisplay GdkDisplay;

namespace pn::platform {

// The monitors of an X11 display in physical pixels, each with its work area.
// RandR 1.5 monitors are read directly rather than through GDK, which on some
// servers folds them into one. The work area is the desktop's _NET_WORKAREA
// (the screen without panels) cut down to each monitor; a monitor it does not
// reach keeps its whole area. `scale` is the display's scale factor.
std::vector<MonitorArea> x11_monitor_areas(GdkDisplay* display, double scale);

// The pointer in physical pixels, or nothing when it is on another screen.
std::optional<std::pair<double, double>> x11_pointer_position(GdkDisplay* display);

}  // namespace pn::platform
