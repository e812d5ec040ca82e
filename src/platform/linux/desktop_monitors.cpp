/*
 * Reads monitor geometry and the pointer position straight from the X server behind a GDK display.
 * Monitors come from RandR, or from the whole screen when RandR yields none; then one work area,
 * read from root window properties, is intersected with each monitor. Both public functions first
 * check that the display is an X11 one and otherwise return an empty result. The scale factor is
 * copied into the results and never applied to coordinates.
 */
#include "platform/linux/desktop_monitors.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>
#include <gdk/gdkx.h>

#include <algorithm>
#include <cstdint>

namespace pn::platform {

namespace {

// Reads a list of numbers from a window property, giving nothing when it is absent or has another
// type or format. An existing but empty property may give an empty list, so callers check the size
// before indexing.
std::optional<std::vector<long>> cardinal_property(Display* display, Window window,
                                                   const char* name) {
  // With True the atom is looked up but not created; None means that no client has ever used the
  // name, so the property cannot exist.
  const Atom atom = XInternAtom(display, name, True);
  if (atom == None) return std::nullopt;
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long remaining = 0;
  unsigned char* data = nullptr;
  // The length counts 32-bit units, so at most 4096 values are read and any rest is ignored.
  const int status = XGetWindowProperty(display, window, atom, 0, 4096, False, XA_CARDINAL, &type,
                                        &format, &count, &remaining, &data);
  if (status != Success || type != XA_CARDINAL || format != 32 || data == nullptr) {
    // Xlib can hand back a buffer even when the type does not match, so it is freed on this path
    // too.
    if (data != nullptr) XFree(data);
    return std::nullopt;
  }
  // Format-32 properties come back as an array of long, whatever its width.
  const auto* values = reinterpret_cast<const long*>(data);
  std::vector<long> out(values, values + count);
  XFree(data);
  return out;
}

// The work area of the current desktop, if the window manager publishes one.
std::optional<Rect> net_work_area(Display* display, Window root) {
  const auto areas = cardinal_property(display, root, "_NET_WORKAREA");
  if (!areas || areas->size() < 4) return std::nullopt;
  std::size_t desktop = 0;
  if (const auto current = cardinal_property(display, root, "_NET_CURRENT_DESKTOP");
      current && !current->empty() && (*current)[0] >= 0) {
    desktop = static_cast<std::size_t>((*current)[0]);
  }
  // The property holds four values (x, y, width, height) per desktop. Desktop 2 needs 12 values
  // and starts at index 8; if the list is shorter, the first desktop's area is used.
  if ((desktop + 1) * 4 > areas->size()) desktop = 0;
  const long* area = areas->data() + desktop * 4;
  if (area[2] <= 0 || area[3] <= 0) return std::nullopt;
  return Rect{static_cast<std::int32_t>(area[0]), static_cast<std::int32_t>(area[1]),
              static_cast<std::uint32_t>(area[2]), static_cast<std::uint32_t>(area[3])};
}

// Monitor {1920, 0, 1920, 1080} and work area {0, 30, 3840, 1050} give {1920, 30, 1920, 1050}.
// Rectangles that merely touch have no intersection. The sums are 64-bit because x plus width can
// exceed 32 bits.
std::optional<Rect> intersection(const Rect& a, const Rect& b) {
  const std::int64_t left = std::max<std::int64_t>(a.x, b.x);
  const std::int64_t top = std::max<std::int64_t>(a.y, b.y);
  const std::int64_t right =
      std::min<std::int64_t>(std::int64_t{a.x} + a.width, std::int64_t{b.x} + b.width);
  const std::int64_t bottom =
      std::min<std::int64_t>(std::int64_t{a.y} + a.height, std::int64_t{b.y} + b.height);
  if (right <= left || bottom <= top) return std::nullopt;
  return Rect{static_cast<std::int32_t>(left), static_cast<std::int32_t>(top),
              static_cast<std::uint32_t>(right - left), static_cast<std::uint32_t>(bottom - top)};
}

}  // namespace

std::vector<MonitorArea> x11_monitor_areas(GdkDisplay* gdk_display, double scale) {
  std::vector<MonitorArea> out;
  if (gdk_display == nullptr || !GDK_IS_X11_DISPLAY(gdk_display)) return out;
  Display* display = gdk_x11_display_get_xdisplay(gdk_display);
  const Window root = DefaultRootWindow(display);

  int event_base = 0;
  int error_base = 0;
  int major = 0;
  int minor = 0;
  // XRRGetMonitors needs RandR 1.5 on the server. The order matters: the version is asked for only
  // once the extension is known to be present.
  const bool has_monitors = XRRQueryExtension(display, &event_base, &error_base) &&
                            XRRQueryVersion(display, &major, &minor) &&
                            (major > 1 || (major == 1 && minor >= 5));
  if (has_monitors) {
    int count = 0;
    XRRMonitorInfo* monitors = XRRGetMonitors(display, root, True, &count);
    for (int i = 0; monitors != nullptr && i < count; ++i) {
      const auto& m = monitors[i];
      if (m.width <= 0 || m.height <= 0) continue;
      MonitorArea area;
      area.bounds = {m.x, m.y, static_cast<std::uint32_t>(m.width),
                     static_cast<std::uint32_t>(m.height)};
      area.primary = m.primary != 0;
      area.scale = scale;
      out.push_back(area);
    }
    if (monitors != nullptr) XRRFreeMonitors(monitors);
  }
  // Also reached when RandR is recent enough but listed no usable monitor, so an X11 display
  // yields at least one entry.
  if (out.empty()) {
    // A server without RandR monitors: the whole screen is one monitor.
    MonitorArea area;
    area.bounds = {0, 0, static_cast<std::uint32_t>(DisplayWidth(display, DefaultScreen(display))),
                   static_cast<std::uint32_t>(DisplayHeight(display, DefaultScreen(display)))};
    area.primary = true;
    area.scale = scale;
    out.push_back(area);
  }

  const auto work = net_work_area(display, root);
  for (auto& monitor : out) {
    // Set first, so the bounds stand when there is no published work area or it misses this
    // monitor.
    monitor.work_area = monitor.bounds;
    if (work) {
      if (const auto cut = intersection(monitor.bounds, *work)) monitor.work_area = *cut;
    }
  }
  return out;
}

std::optional<std::pair<double, double>> x11_pointer_position(GdkDisplay* gdk_display) {
  if (gdk_display == nullptr || !GDK_IS_X11_DISPLAY(gdk_display)) return std::nullopt;
  Display* display = gdk_x11_display_get_xdisplay(gdk_display);
  Window root_return = None;
  Window child = None;
  int root_x = 0;
  int root_y = 0;
  int win_x = 0;
  int win_y = 0;
  unsigned int mask = 0;
  if (!XQueryPointer(display, DefaultRootWindow(display), &root_return, &child, &root_x, &root_y,
                     &win_x, &win_y, &mask)) {
    return std::nullopt;
  }
  // The root coordinates share their origin with the monitor bounds, so the two can be compared
  // directly.
  return std::pair<double, double>{root_x, root_y};
}

}  // namespace pn::platform
