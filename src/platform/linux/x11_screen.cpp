/*
 * Reads monitors, windows and pixels from an X server over one connection held in `Impl`.
 * `X11Screen::open` connects, interns the atoms and probes the extensions, and the results decide
 * which path later calls take. Window queries go through `property`, `attributes` and `frame_of`,
 * which run their requests under an `ErrorTrap`, so a window that vanishes halfway gives an empty
 * result instead of ending the process. Pixels come from a window's Composite pixmap or from the
 * root window, the latter through a reused shared-memory strip with plain GetImage as the
 * fallback, and `from_ximage` or a straight copy turns them into an `Image`. The trap pointer is
 * per thread while Xlib's error handler is process-wide, and a trap must end before the one around
 * it does.
 */
#include "platform/linux/x11_screen.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xcomposite.h>
#include <X11/extensions/Xrandr.h>
#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/shm.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>
#include <optional>

#include "platform/linux/x11_app_name.hpp"

namespace pn::platform {

namespace {

constexpr long kIconicState = 3;  // WM_STATE value of a minimised client
constexpr unsigned long kAllDesktops = 0xFFFFFFFF;

// Xlib reports protocol errors to one process-wide handler. While a trap is
// set, errors on our connection are recorded instead of ending the process;
// errors on other connections go to whoever handled them before.
struct TrapState {
  // Errors are matched against this connection; those from another display are not recorded here.
  Display* display = nullptr;
  int error = 0;
  // The handler that was in place when the trap was set, put back by `finish`.
  XErrorHandler previous = nullptr;
};
// The innermost trap of this thread, or null. `trap_handler` gets no user data from Xlib, so this
// is how it finds where to record an error.
thread_local TrapState* t_trap = nullptr;

// Runs inside Xlib while it reads replies, so it only stores a number and makes no X requests,
// which Xlib forbids here. The return value is ignored by Xlib.
int trap_handler(Display* display, XErrorEvent* event) {
  if (t_trap != nullptr && t_trap->display == display) {
    // Later errors are often consequences of the first, so the first one is kept.
    if (t_trap->error == 0) t_trap->error = event->error_code;
    return 0;
  }
  if (t_trap != nullptr && t_trap->previous != nullptr) return t_trap->previous(display, event);
  return 0;
}

// Records protocol errors from construction until `finish` or destruction. Traps may be nested, as
// when `stacking_order` calls `attributes`: the inner one notes its errors for itself, then hands
// back to the outer one. Being a scope object, it also restores the handler on early returns.
class ErrorTrap {
 public:
  explicit ErrorTrap(Display* display) {
    m_state.display = display;
    // X requests are buffered and their errors arrive late. Syncing before the handler changes
    // delivers errors of earlier requests to the handler that was in force for them, not to this
    // trap.
    XSync(display, False);
    m_state.previous = XSetErrorHandler(trap_handler);
    m_outer = t_trap;
    t_trap = &m_state;
  }
  ~ErrorTrap() { finish(); }
  ErrorTrap(const ErrorTrap&) = delete;
  ErrorTrap& operator=(const ErrorTrap&) = delete;

  // Waits for the server to have handled every request so far; answers the
  // first error code, 0 when none.
  int finish() {
    // Runs once, so the destructor can call it again after an explicit `finish` without restoring
    // the old handler twice.
    if (!m_done) {
      // This must come before the handler is restored, or errors still on their way would reach
      // the previous handler.
      XSync(m_state.display, False);
      XSetErrorHandler(m_state.previous);
      t_trap = m_outer;
      m_done = true;
    }
    return m_state.error;
  }
  // Checks for errors so far but leaves the trap set, for callers that have more requests to make
  // under it. Each call costs a round trip to the server.
  bool failed() {
    XSync(m_state.display, False);
    return m_state.error != 0;
  }

 private:
  TrapState m_state;
  TrapState* m_outer = nullptr;
  bool m_done = false;
};

// A copy of a window property, held in our own memory so that Xlib's buffer can be freed at once.
struct Property {
  Atom type = 0;
  int format = 0;
  // Counts items of `format` bits, not bytes.
  unsigned long items = 0;
  std::vector<unsigned char> bytes;  // format 8 as is; format 32 as longs

  // The items of a format 32 property. For other formats the result has `items` zeros, so callers
  // that care check `format` first.
  std::vector<unsigned long> longs() const {
    std::vector<unsigned long> out(items);
    // Xlib hands out format 32 items as C longs, which take 8 bytes each on 64-bit Linux: three
    // items are 24 bytes, not 12.
    if (format == 32 && !out.empty()) std::memcpy(out.data(), bytes.data(), items * sizeof(long));
    return out;
  }
};

// The bits of a pixel that hold one colour, scaled to 0..255.
std::uint8_t channel(unsigned long pixel, unsigned long mask) {
  // A zero mask would make the count of trailing zeros undefined and the division below fail.
  if (mask == 0) return 0;
  // For the mask 0xF800 the shift is 11 and the maximum 31. The pixel 0x8000 then gives 16, and 16
  // * 255 / 31 is 131.
  const int shift = __builtin_ctzl(mask);
  const unsigned long max = mask >> shift;
  return static_cast<std::uint8_t>(((pixel & mask) >> shift) * 255 / max);
}

// Whether an XImage holds 32-bit pixels as blue, green, red, unused bytes,
// rows without padding: the layout pictures keep.
bool is_plain_bgrx(const XImage* ximage, const Visual* visual) {
  const unsigned long red = ximage->red_mask != 0 ? ximage->red_mask : visual->red_mask;
  const unsigned long green = ximage->green_mask != 0 ? ximage->green_mask : visual->green_mask;
  const unsigned long blue = ximage->blue_mask != 0 ? ximage->blue_mask : visual->blue_mask;
  return ximage->bits_per_pixel == 32 && ximage->byte_order == LSBFirst && red == 0xFF0000 &&
         green == 0xFF00 && blue == 0xFF && ximage->bytes_per_line == ximage->width * 4;
}

// Copies an XImage into a picture. The usual 32-bit TrueColor layout is kept
// as it is (blue, green, red, unused); anything else goes through the masks.
Image from_ximage(XImage* ximage, const Visual* visual) {
  // The source stays with the caller, who destroys it; the picture has its own pixels.
  Image image;
  image.width = static_cast<std::uint32_t>(ximage->width);
  image.height = static_cast<std::uint32_t>(ximage->height);
  image.pixels.resize(image.stride() * image.height);
  // Window pixmaps come without masks; the window's visual has them.
  const unsigned long red = ximage->red_mask != 0 ? ximage->red_mask : visual->red_mask;
  const unsigned long green = ximage->green_mask != 0 ? ximage->green_mask : visual->green_mask;
  const unsigned long blue = ximage->blue_mask != 0 ? ximage->blue_mask : visual->blue_mask;
  if (ximage->bits_per_pixel == 32 && ximage->byte_order == LSBFirst && red == 0xFF0000 &&
      green == 0xFF00 && blue == 0xFF) {
    image.layout = PixelLayout::Bgrx;
    for (std::uint32_t row = 0; row < image.height; ++row) {
      // Source and target rows are stepped separately because the XImage may pad its rows, while
      // the picture's are `stride()` apart.
      std::memcpy(image.pixels.data() + image.stride() * row,
                  ximage->data + static_cast<std::size_t>(ximage->bytes_per_line) * row,
                  image.stride());
    }
    return image;
  }
  image.layout = PixelLayout::Rgba;
  std::uint8_t* out = image.pixels.data();
  for (int y = 0; y < ximage->height; ++y) {
    for (int x = 0; x < ximage->width; ++x) {
      // XGetPixel takes care of byte order and pixel size, so the masks can be applied to a plain
      // number. It is slow per pixel, which is why the common layout is handled above.
      const unsigned long pixel = XGetPixel(ximage, x, y);
      out[0] = channel(pixel, red);
      out[1] = channel(pixel, green);
      out[2] = channel(pixel, blue);
      out[3] = 255;
      out += 4;
    }
  }
  return image;
}

// Latin-1 codes equal the first 256 Unicode code points, so a byte from 0x80 up becomes two UTF-8
// bytes: 0xE9 turns into 0xC3 0xA9.
std::string latin1_to_utf8(const unsigned char* text, std::size_t size) {
  std::string out;
  out.reserve(size);
  for (std::size_t i = 0; i < size; ++i) {
    const unsigned char c = text[i];
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

std::string host_name() {
  std::array<char, 256> name{};
  // The last byte is withheld from gethostname and stays zero, so the text is terminated even when
  // a long name is cut. On failure the name is empty.
  if (gethostname(name.data(), name.size() - 1) != 0) return {};
  return name.data();
}

}  // namespace

// Owns the connection and the shared strip, and remembers what `open` found the server able to do.
// The helpers answer `std::nullopt` or an error when a window disappears between two requests,
// which can happen at any moment because other clients own the windows.
struct X11Screen::Impl {
  Display* display = nullptr;
  ::Window root = 0;
  bool shm = false;
  bool randr_monitors = false;
  bool composite = false;
  bool redirected = false;
  // Together with `own_host` this lets `is_own` recognise windows of this process.
  pid_t own_pid = getpid();
  std::string own_host = host_name();

  // Indexes into `atoms`. The order must match the list of names in `intern_atoms` entry for
  // entry; a new atom goes into both at the same place, before `AtomCount`.
  enum AtomIndex {
    NetClientListStacking,
    NetClientList,
    NetActiveWindow,
    NetWmName,
    NetWmPid,
    NetWmState,
    NetWmStateHidden,
    NetWmStateSkipTaskbar,
    NetWmWindowType,
    NetWmWindowTypeDesktop,
    NetWmWindowTypeDock,
    NetWmWindowTypeNormal,
    NetWmWindowTypeDialog,
    NetWmDesktop,
    NetCurrentDesktop,
    GtkFrameExtents,
    WmState,
    Utf8String,
    AtomCount
  };
  std::array<Atom, AtomCount> atoms{};

  ~Impl() {
    if (display != nullptr) {
      // The segment has to be detached while the connection is still open.
      release_strip();
      XCloseDisplay(display);
    }
  }

  void intern_atoms() {
    std::array<const char*, AtomCount> names = {"_NET_CLIENT_LIST_STACKING",
                                                "_NET_CLIENT_LIST",
                                                "_NET_ACTIVE_WINDOW",
                                                "_NET_WM_NAME",
                                                "_NET_WM_PID",
                                                "_NET_WM_STATE",
                                                "_NET_WM_STATE_HIDDEN",
                                                "_NET_WM_STATE_SKIP_TASKBAR",
                                                "_NET_WM_WINDOW_TYPE",
                                                "_NET_WM_WINDOW_TYPE_DESKTOP",
                                                "_NET_WM_WINDOW_TYPE_DOCK",
                                                "_NET_WM_WINDOW_TYPE_NORMAL",
                                                "_NET_WM_WINDOW_TYPE_DIALOG",
                                                "_NET_WM_DESKTOP",
                                                "_NET_CURRENT_DESKTOP",
                                                "_GTK_FRAME_EXTENTS",
                                                "WM_STATE",
                                                "UTF8_STRING"};
    // One call fetches the whole list. False for "only if exists" makes the server create missing
    // atoms, so comparisons have a real atom to work with even when no client has used the name
    // yet.
    XInternAtoms(display, const_cast<char**>(names.data()), AtomCount, False, atoms.data());
  }

  // A property of a window, or nothing when it is not set or the window is gone.
  std::optional<Property> property(::Window window, Atom name, Atom type = AnyPropertyType) {
    // The window may belong to another client and be destroyed at any time, which the server
    // reports as a BadWindow error.
    ErrorTrap trap(display);
    Atom actual_type = 0;
    int actual_format = 0;
    unsigned long items = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    // The length is in units of 4 bytes, so this asks for just under 2 GiB and the whole property
    // comes in one read. If `type` is given but the property has another type, Xlib reports the
    // real type with no items: the caller then gets a `Property` with `items` 0, not an empty
    // optional.
    const int status = XGetWindowProperty(display, window, name, 0, 0x1FFFFFFF, False, type,
                                          &actual_type, &actual_format, &items, &after, &data);
    const bool failed = trap.finish() != 0 || status != Success;
    if (failed || actual_type == None) {
      if (data != nullptr) XFree(data);
      return std::nullopt;
    }
    Property out;
    out.type = actual_type;
    out.format = actual_format;
    out.items = items;
    // The size of an item in Xlib's buffer, not on the wire: format 32 arrives as longs.
    const std::size_t unit = actual_format == 32   ? sizeof(long)
                             : actual_format == 16 ? sizeof(short)
                                                   : 1;
    if (data != nullptr) {
      out.bytes.assign(data, data + items * unit);
      XFree(data);
    }
    return out;
  }

  // The first value of a format 32 property. The type is not checked, only the format and that
  // there is an item.
  std::optional<unsigned long> cardinal(::Window window, Atom name) {
    const auto p = property(window, name);
    if (!p || p->format != 32 || p->items == 0) return std::nullopt;
    return p->longs().front();
  }

  // A missing property and an empty list look the same to the caller.
  std::vector<unsigned long> atom_list(::Window window, Atom name) {
    const auto p = property(window, name, XA_ATOM);
    return p && p->format == 32 ? p->longs() : std::vector<unsigned long>{};
  }

  // Costs a few round trips, because of the trap's syncs. The answer is a snapshot: the window can
  // move or go away right after.
  std::optional<XWindowAttributes> attributes(::Window window) {
    ErrorTrap trap(display);
    XWindowAttributes attrs{};
    const Status ok = XGetWindowAttributes(display, window, &attrs);
    if (trap.finish() != 0 || ok == 0) return std::nullopt;
    return attrs;
  }

  // Text of a property in UTF-8: UTF8_STRING as it is, STRING from Latin-1,
  // compound text through Xlib.
  std::optional<std::string> text_property(::Window window, Atom name) {
    const auto p = property(window, name);
    if (!p || p->format != 8) return std::nullopt;
    if (p->type == atoms[Utf8String]) return std::string(p->bytes.begin(), p->bytes.end());
    if (p->type == XA_STRING) return latin1_to_utf8(p->bytes.data(), p->bytes.size());
    XTextProperty text{};
    // Xlib's structure wants a mutable pointer, but the conversion only reads the text.
    text.value = const_cast<unsigned char*>(p->bytes.data());
    text.encoding = p->type;
    text.format = 8;
    text.nitems = p->items;
    char** list = nullptr;
    int count = 0;
    // Negative results are failures. A positive one counts characters that could not be converted,
    // and the text is still used then.
    if (Xutf8TextPropertyToTextList(display, &text, &list, &count) < Success || list == nullptr) {
      return std::nullopt;
    }
    std::string out;
    // Text made of several parts is joined without a separator.
    for (int i = 0; i < count; ++i) out += list[i];
    XFreeStringList(list);
    return out;
  }

  // The child of the root that holds the client: the window manager's frame,
  // or the client itself where nothing reparents it.
  std::optional<::Window> frame_of(::Window client) {
    ::Window current = client;
    // Climbs one parent at a time, with a fresh trap for each step. A client inside a decoration
    // inside a frame takes three queries, and the frame is returned because its parent is the
    // root.
    while (true) {
      ErrorTrap trap(display);
      ::Window root_return = 0;
      ::Window parent = 0;
      ::Window* children = nullptr;
      unsigned int count = 0;
      const Status ok = XQueryTree(display, current, &root_return, &parent, &children, &count);
      if (children != nullptr) XFree(children);
      if (trap.finish() != 0 || ok == 0) return std::nullopt;
      // Parent 0 means that `current` is a root window itself, which has nowhere further to climb.
      if (parent == root || parent == 0) return current;
      current = parent;
    }
  }

  // The client window inside a top-level window: the one marked with
  // WM_STATE, searched breadth first; the window itself when none is.
  ::Window client_in(::Window top) {
    std::vector<::Window> queue = {top};
    // At most 64 windows are looked at, since each one costs several round trips and a toolkit may
    // nest a great many. The queue grows while it is walked, so indexes are used rather than
    // iterators.
    for (std::size_t i = 0; i < queue.size() && i < 64; ++i) {
      if (property(queue[i], atoms[WmState])) return queue[i];
      ErrorTrap trap(display);
      ::Window root_return = 0;
      ::Window parent = 0;
      ::Window* children = nullptr;
      unsigned int count = 0;
      if (XQueryTree(display, queue[i], &root_return, &parent, &children, &count) != 0 &&
          children != nullptr) {
        queue.insert(queue.end(), children, children + count);
      }
      if (children != nullptr) XFree(children);
    }
    return top;
  }

  // Windows topmost first as the window manager stacks them; where none
  // runs, the root's mapped children as the server stacks them.
  std::vector<::Window> stacking_order() {
    if (auto p = property(root, atoms[NetClientListStacking], XA_WINDOW)) {
      auto list = p->longs();
      // The window manager lists its clients bottom to top, so the list is turned round.
      std::reverse(list.begin(), list.end());
      return {list.begin(), list.end()};
    }
    if (auto p = property(root, atoms[NetClientList], XA_WINDOW)) {
      auto list = p->longs();
      return {list.begin(), list.end()};
    }
    std::vector<::Window> out;
    ErrorTrap trap(display);
    ::Window root_return = 0;
    ::Window parent = 0;
    ::Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(display, root, &root_return, &parent, &children, &count) != 0 &&
        children != nullptr) {
      // XQueryTree also lists children bottom to top, hence the count down. Using `i - 1` with `i
      // > 0` keeps the unsigned index from wrapping when there are no children.
      for (unsigned int i = count; i > 0; --i) {
        const ::Window child = children[i - 1];
        const auto attrs = attributes(child);
        // Override-redirect windows are menus, tooltips and the like, which ask not to be managed.
        // Unmapped and input-only windows show nothing.
        if (!attrs || attrs->override_redirect || attrs->map_state != IsViewable ||
            attrs->c_class != InputOutput) {
          continue;
        }
        out.push_back(client_in(child));
      }
    }
    if (children != nullptr) XFree(children);
    return out;
  }

  // A process id alone is not enough, since a client on another machine may have the same number.
  // A client that names no machine is taken to be local, and one without a process id is not taken
  // to be ours.
  bool is_own(::Window client) {
    const auto pid = cardinal(client, atoms[NetWmPid]);
    if (!pid || static_cast<pid_t>(*pid) != own_pid) return false;
    const auto machine = text_property(client, XA_WM_CLIENT_MACHINE);
    return !machine || machine->empty() || *machine == own_host;
  }

  // The visible rectangle in root coordinates. It is measured on the frame because a reparented
  // client's own position is relative to its parent, while the frame is a child of the root.
  Result<Rect> bounds(::Window client) {
    const auto frame = frame_of(client);
    if (!frame) return fail("the window is gone");
    const auto attrs = attributes(*frame);
    if (!attrs) return fail("the window is gone");
    std::int64_t left = attrs->x;
    std::int64_t top = attrs->y;
    // The position of an X window is the outer corner of its border, but its width leaves the
    // border out. With x 100, width 800 and border 1 the right edge is 902.
    std::int64_t right = left + attrs->width + 2 * std::int64_t{attrs->border_width};
    std::int64_t bottom = top + attrs->height + 2 * std::int64_t{attrs->border_width};
    // Client-side decorations draw their shadows inside the window; the
    // toolkit says how wide they are.
    if (const auto p = property(client, atoms[GtkFrameExtents], XA_CARDINAL);
        p && p->format == 32 && p->items == 4) {
      // The order is left, right, top, bottom. A window at x 100, 852 wide, with extents of 26 on
      // both sides gets left 126 and right 926, so it is 800 wide.
      const auto e = p->longs();
      left += static_cast<std::int64_t>(e[0]);
      right -= static_cast<std::int64_t>(e[1]);
      top += static_cast<std::int64_t>(e[2]);
      bottom -= static_cast<std::int64_t>(e[3]);
    }
    Rect rect;
    rect.x = static_cast<std::int32_t>(left);
    rect.y = static_cast<std::int32_t>(top);
    // Extents wider than the window give 0 here, where an unsigned subtraction would give a huge
    // width. `windows` and `capture_window` both reject size 0.
    rect.width = right > left ? static_cast<std::uint32_t>(right - left) : 0;
    rect.height = bottom > top ? static_cast<std::uint32_t>(bottom - top) : 0;
    return rect;
  }

  struct MonitorRect {
    MonitorId id;
    Rect rect;
  };

  // Reads the layout afresh on each call, so callers see monitors being added, removed or moved.
  // The primary monitor comes first and the others keep the server's order.
  std::vector<MonitorRect> monitor_rects() {
    if (!randr_monitors) {
      const int screen = DefaultScreen(display);
      // Without RandR monitors the whole default screen counts as one monitor with id 0.
      return {{0, Rect{0, 0, static_cast<std::uint32_t>(DisplayWidth(display, screen)),
                       static_cast<std::uint32_t>(DisplayHeight(display, screen))}}};
    }
    int count = 0;
    XRRMonitorInfo* infos = XRRGetMonitors(display, root, True, &count);
    std::vector<MonitorRect> out;
    for (int i = 0; i < count; ++i) {
      const XRRMonitorInfo& m = infos[i];
      // The id is the atom of the monitor's name, not its place in the list, so moving the primary
      // one to the front does not change it.
      MonitorRect r{static_cast<MonitorId>(m.name),
                    Rect{m.x, m.y, static_cast<std::uint32_t>(std::max(m.width, 0)),
                         static_cast<std::uint32_t>(std::max(m.height, 0))}};
      if (m.primary) {
        out.insert(out.begin(), r);
      } else {
        out.push_back(r);
      }
    }
    if (infos != nullptr) XRRFreeMonitors(infos);
    return out;
  }

  // The pixels of a drawable's rectangle: through shared memory when the
  // server offers it, else with a plain GetImage.
  Result<Image> grab(Drawable drawable, int x, int y, unsigned width, unsigned height,
                     Visual* visual, int depth) {
    // An area clipped away completely is an empty picture, not an error. It also ensures that
    // `grab_shared` has at least one row and one column to divide by.
    if (width == 0 || height == 0) {
      Image empty;
      empty.layout = PixelLayout::Bgrx;
      return empty;
    }
    if (shm) {
      // Failing here is not final: the plain request below is tried for the same rectangle.
      if (auto image = grab_shared(drawable, x, y, width, height, visual, depth)) {
        return std::move(*image);
      }
    }
    ErrorTrap trap(display);
    XImage* ximage = XGetImage(display, drawable, x, y, width, height, AllPlanes, ZPixmap);
    if (trap.finish() != 0 || ximage == nullptr) {
      if (ximage != nullptr) XDestroyImage(ximage);
      return fail("cannot read the screen's pixels");
    }
    Image image = from_ximage(ximage, visual);
    XDestroyImage(ximage);
    return image;
  }

  // A shared-memory segment the server writes pictures into, a strip of rows
  // at a time. It is small and used again for every strip and every capture:
  // the first write to each page of a fresh segment costs the server a page
  // fault, which for a whole screen took longer than encoding it.
  struct StripSegment {
    XShmSegmentInfo info{};
    // Above 0 as soon as the segment is mapped into this process, whether or not the server has it
    // too. `release_strip` relies on this to undo a half-finished setup.
    std::size_t size = 0;
    bool attached = false;
  };
  static constexpr std::size_t kStripBytes = 1024 * 1024;
  StripSegment strip;

  // Works in every state of `strip`, also when nothing was set up, and leaves it empty.
  void release_strip() {
    if (strip.attached) {
      XShmDetach(display, &strip.info);
      // Waits until the server has let go of the segment before it is unmapped here.
      XSync(display, False);
    }
    if (strip.size > 0) shmdt(strip.info.shmaddr);
    strip = StripSegment{};
  }

  // A segment of at least `size` bytes shared with the server, or false.
  bool ensure_strip(std::size_t size) {
    // A segment that is large enough is kept, so after the largest strip so far has been served no
    // new one is made. A larger request replaces it.
    if (strip.attached && strip.size >= size) return true;
    release_strip();
    const int id = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
    if (id < 0) return false;
    auto* address = static_cast<char*>(shmat(id, nullptr, 0));
    // shmat reports failure as -1, not as a null pointer.
    if (address == reinterpret_cast<char*>(-1)) {
      shmctl(id, IPC_RMID, nullptr);
      return false;
    }
    strip.info.shmid = id;
    strip.info.shmaddr = address;
    strip.info.readOnly = False;
    // Set before the server is asked, so that `release_strip` unmaps the memory if the attach is
    // refused.
    strip.size = size;
#ifdef MADV_POPULATE_WRITE
    // Maps the segment into this process in one call rather than a fault a page.
    madvise(address, size, MADV_POPULATE_WRITE);
#endif
    ErrorTrap trap(display);
    XShmAttach(display, &strip.info);
    // The attach is only known to have worked once the server has answered. It is refused, for
    // instance, when the server cannot reach this machine's shared memory.
    strip.attached = !trap.failed();
    trap.finish();
    // Once the server holds the segment it may be marked for removal: it then
    // goes away with the last user, even if this process dies.
    shmctl(id, IPC_RMID, nullptr);
    if (!strip.attached) release_strip();
    return strip.attached;
  }

  // Answers nothing when any step fails, and `grab` then falls back to GetImage. The caller must
  // have ruled out a width or height of 0.
  std::optional<Image> grab_shared(Drawable drawable, int x, int y, unsigned width, unsigned height,
                                   Visual* visual, int depth) {
    XShmSegmentInfo probe{};
    // Created one row high and without memory, only to learn how many bytes the server uses per
    // row. The strip's size follows from that, and the real memory is filled in afterwards.
    XImage* ximage = XShmCreateImage(display, visual, static_cast<unsigned>(depth), ZPixmap,
                                     nullptr, &probe, width, 1);
    if (ximage == nullptr) return std::nullopt;
    const auto row_bytes = static_cast<std::size_t>(ximage->bytes_per_line);
    // For a width of 1920 at 4 bytes a pixel a row is 7680 bytes, so 136 rows fit into 1 MiB. A
    // height of 1080 then takes seven strips of 136 rows and a last one of 128. A row longer than
    // 1 MiB still gets a strip of one row.
    const unsigned strip_rows =
        static_cast<unsigned>(std::clamp<std::size_t>(kStripBytes / row_bytes, 1, height));
    if (!ensure_strip(row_bytes * strip_rows)) {
      XDestroyImage(ximage);
      return std::nullopt;
    }
    ximage->data = strip.info.shmaddr;
    // XShmGetImage finds the segment through this pointer, which until now referred to the local
    // `probe`.
    ximage->obdata = reinterpret_cast<char*>(&strip.info);

    // Strips of the usual layout are copied as they are; others are
    // converted strip by strip, all to the same layout.
    const bool plain = is_plain_bgrx(ximage, visual);
    std::optional<Image> out(std::in_place);
    out->width = width;
    out->height = height;
    out->pixels.resize(out->stride() * height);
    ErrorTrap trap(display);
    for (unsigned row = 0; row < height; row += strip_rows) {
      const unsigned rows = std::min(strip_rows, height - row);
      // The server writes as many rows as the XImage is high, so the last strip must be made
      // shorter or it would read past the area. `from_ximage` goes by the same height.
      ximage->height = static_cast<int>(rows);
      const Bool ok =
          XShmGetImage(display, drawable, ximage, x, y + static_cast<int>(row), AllPlanes);
      if (trap.failed() || !ok) {
        // One failed strip discards the whole picture, so a partly filled one is never returned.
        out.reset();
        break;
      }
      std::uint8_t* target = out->pixels.data() + out->stride() * row;
      if (plain) {
        out->layout = PixelLayout::Bgrx;
        std::memcpy(target, ximage->data, out->stride() * rows);
      } else {
        const Image part = from_ximage(ximage, visual);
        out->layout = part.layout;
        std::memcpy(target, part.pixels.data(), part.pixels.size());
      }
    }
    trap.finish();
    // The pixels belong to `strip`, which stays in use for the next capture, so the XImage gives
    // up its pointers before it is destroyed.
    ximage->data = nullptr;
    ximage->obdata = nullptr;
    XDestroyImage(ximage);
    return out;
  }

  // Clips the area to the screen, because the server refuses to read the root window outside it.
  // The picture can therefore be smaller than asked for, and its corner is the clipped one.
  Result<Image> capture_area(const Rect& area) {
    const int screen = DefaultScreen(display);
    const std::int64_t screen_w = DisplayWidth(display, screen);
    const std::int64_t screen_h = DisplayHeight(display, screen);
    const std::int64_t left = std::clamp<std::int64_t>(area.x, 0, screen_w);
    const std::int64_t top = std::clamp<std::int64_t>(area.y, 0, screen_h);
    // Both edges are clipped, not the width, and in 64 bits so that the sum cannot overflow. On a
    // 1920 wide screen x -100 with width 500 gives 0 to 400; x 2000 with width 100 gives 1920 to
    // 1920, which is empty.
    const std::int64_t right =
        std::clamp<std::int64_t>(std::int64_t{area.x} + area.width, 0, screen_w);
    const std::int64_t bottom =
        std::clamp<std::int64_t>(std::int64_t{area.y} + area.height, 0, screen_h);
    return grab(root, static_cast<int>(left), static_cast<int>(top),
                static_cast<unsigned>(std::max<std::int64_t>(right - left, 0)),
                static_cast<unsigned>(std::max<std::int64_t>(bottom - top, 0)),
                DefaultVisual(display, screen), DefaultDepth(display, screen));
  }

  // The window's own picture from Composite, when something (a compositing
  // manager, or this source) keeps it off screen.
  std::optional<Image> composite_picture(::Window frame, const XWindowAttributes& attrs) {
    if (!composite) return std::nullopt;
    ErrorTrap trap(display);
    const Pixmap pixmap = XCompositeNameWindowPixmap(display, frame);
    // Naming the pixmap fails when nothing redirects the window; `capture_window` then reads the
    // screen instead.
    if (trap.failed()) return std::nullopt;
    // The pixmap holds the window with its X border.
    const unsigned width = static_cast<unsigned>(attrs.width + 2 * attrs.border_width);
    const unsigned height = static_cast<unsigned>(attrs.height + 2 * attrs.border_width);
    // A pixmap has no visual of its own, so the window's visual supplies the colour masks in the
    // conversion below.
    XImage* ximage = XGetImage(display, pixmap, 0, 0, width, height, AllPlanes, ZPixmap);
    std::optional<Image> out;
    if (!trap.failed() && ximage != nullptr) out = from_ximage(ximage, attrs.visual);
    if (ximage != nullptr) XDestroyImage(ximage);
    // Only gives up our name for the pixmap. It happens before the trap ends so that an error from
    // it is caught too.
    XFreePixmap(display, pixmap);
    trap.finish();
    return out;
  }
};

X11Screen::X11Screen(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}
X11Screen::~X11Screen() = default;

// Only a failed connection is an error. Missing extensions just switch off the faster or better
// path. Once the display is open, `impl` closes it on every way out.
Result<std::unique_ptr<X11Screen>> X11Screen::open(const std::string& display_name,
                                                   WindowPictures pictures) {
  auto impl = std::make_unique<Impl>();
  impl->display = XOpenDisplay(display_name.empty() ? nullptr : display_name.c_str());
  if (impl->display == nullptr) {
    // The message names the display that was tried, which is DISPLAY when the caller gave none.
    const char* shown = display_name.empty() ? std::getenv("DISPLAY") : display_name.c_str();
    return fail("cannot open display " + std::string(shown != nullptr ? shown : "(unset)"));
  }
  Display* display = impl->display;
  impl->root = DefaultRootWindow(display);
  impl->intern_atoms();

  int event_base = 0;
  int error_base = 0;
  int major = 0;
  int minor = 0;
  if (XRRQueryExtension(display, &event_base, &error_base) &&
      XRRQueryVersion(display, &major, &minor)) {
    // XRRGetMonitors came with RandR 1.5.
    impl->randr_monitors = major > 1 || (major == 1 && minor >= 5);
  }
  // Shared memory works only where the server runs on this machine.
  Bool pixmaps = False;
  impl->shm = XShmQueryExtension(display) && XShmQueryVersion(display, &major, &minor, &pixmaps);
  if (XCompositeQueryExtension(display, &event_base, &error_base) &&
      XCompositeQueryVersion(display, &major, &minor)) {
    // Naming a window's pixmap came with Composite 0.2.
    impl->composite = major > 0 || minor >= 2;
  }
  if (impl->composite && pictures == WindowPictures::Keep) {
    ErrorTrap trap(display);
    // Automatic redirection keeps the windows' pictures off screen while the server goes on
    // drawing them to the screen as usual. If the request is refused, the screen source still
    // opens.
    XCompositeRedirectSubwindows(display, impl->root, CompositeRedirectAutomatic);
    impl->redirected = trap.finish() == 0;
  }
  return std::unique_ptr<X11Screen>(new X11Screen(std::move(impl)));
}

Result<std::vector<Monitor>> X11Screen::monitors() {
  std::vector<Monitor> out;
  for (const auto& m : m_impl->monitor_rects()) {
    out.push_back(Monitor{m.id, m.rect.x, m.rect.y, m.rect.width, m.rect.height});
  }
  return out;
}

Result<Image> X11Screen::capture_monitor(MonitorId monitor) {
  // The monitors are read again, so the capture uses the present position of the monitor and fails
  // if it has been unplugged since the id was handed out.
  for (const auto& m : m_impl->monitor_rects()) {
    if (m.id == monitor) return m_impl->capture_area(m.rect);
  }
  return fail("the monitor is gone");
}

Result<Image> X11Screen::capture_area(const Rect& area) { return m_impl->capture_area(area); }

// Keeps the order of `stacking_order` and leaves out our own windows, the desktop, other virtual
// desktops and untitled helpers. Minimised windows are not filtered out here; `window_minimised`
// tells them apart.
Result<std::vector<WindowId>> X11Screen::windows() {
  Impl& x = *m_impl;
  const auto current_desktop = x.cardinal(x.root, x.atoms[Impl::NetCurrentDesktop]);
  std::vector<WindowId> out;
  for (const ::Window client : x.stacking_order()) {
    const auto attrs = x.attributes(client);
    if (!attrs || x.is_own(client)) continue;

    const auto types = x.atom_list(client, x.atoms[Impl::NetWmWindowType]);
    const auto has_type = [&](Impl::AtomIndex i) {
      return std::find(types.begin(), types.end(), x.atoms[i]) != types.end();
    };
    if (has_type(Impl::NetWmWindowTypeDesktop)) continue;
    // Windows on another virtual desktop are not on the screen.
    const auto desktop = x.cardinal(client, x.atoms[Impl::NetWmDesktop]);
    // The check applies only when both desktops are known, so nothing is dropped where no window
    // manager sets them.
    if (desktop && current_desktop && *desktop != kAllDesktops && *desktop != *current_desktop) {
      continue;
    }
    const auto bounds = x.bounds(client);
    if (!bounds || bounds->width == 0 || bounds->height == 0) continue;
    // Helper windows (palettes, toolbars, windows kept off the task bar) are
    // offered only when they have a title; panels always are.
    const auto states = x.atom_list(client, x.atoms[Impl::NetWmState]);
    const bool skips_taskbar = std::find(states.begin(), states.end(),
                                         x.atoms[Impl::NetWmStateSkipTaskbar]) != states.end();
    // A window that states no type is not a helper on that ground. One that states types, none of
    // them normal, dialog or dock, is.
    const bool helper =
        skips_taskbar ||
        (!types.empty() && !has_type(Impl::NetWmWindowTypeNormal) &&
         !has_type(Impl::NetWmWindowTypeDialog) && !has_type(Impl::NetWmWindowTypeDock));
    if (helper && !has_type(Impl::NetWmWindowTypeDock)) {
      const auto title = window_title(static_cast<WindowId>(client));
      if (!title || title->empty()) continue;
    }
    out.push_back(static_cast<WindowId>(client));
  }
  return out;
}

// The UTF-8 title is preferred to the older WM_NAME. If it is set but empty, the empty text is the
// answer and WM_NAME is not consulted.
Result<std::string> X11Screen::window_title(WindowId window) {
  Impl& x = *m_impl;
  if (auto title = x.text_property(window, x.atoms[Impl::NetWmName])) return *title;
  if (auto title = x.text_property(window, XA_WM_NAME)) return *title;
  return fail("the window has no title");
}

// Collects the hints that the window offers and leaves the choice of a name to `application_name`.
// Hints that are missing stay unset.
Result<std::string> X11Screen::window_app_name(WindowId window) {
  Impl& x = *m_impl;
  if (!x.attributes(window)) return fail("the window is gone");
  AppIdentity identity;
  const auto pid = x.cardinal(window, x.atoms[Impl::NetWmPid]);
  const auto machine = x.text_property(window, XA_WM_CLIENT_MACHINE);
  // A process id means something only on the machine the client runs on.
  if (pid && *pid > 0 && (!machine || machine->empty() || *machine == x.own_host)) {
    identity.pid = static_cast<pid_t>(*pid);
  }
  ErrorTrap trap(x.display);
  XClassHint hint{};
  // Xlib allocates both strings, so each is copied and then freed.
  if (XGetClassHint(x.display, window, &hint) != 0) {
    if (hint.res_name != nullptr) identity.wm_instance = hint.res_name;
    if (hint.res_class != nullptr) identity.wm_class = hint.res_class;
    if (hint.res_name != nullptr) XFree(hint.res_name);
    if (hint.res_class != nullptr) XFree(hint.res_class);
  }
  trap.finish();
  return application_name(identity);
}

// Asks the window manager's state list first, then the older WM_STATE. Either one can say yes, but
// a no from the first does not settle it, so the second is still read.
Result<bool> X11Screen::window_minimised(WindowId window) {
  Impl& x = *m_impl;
  bool known = false;
  if (const auto p = x.property(window, x.atoms[Impl::NetWmState], XA_ATOM)) {
    known = true;
    const auto states = p->longs();
    if (std::find(states.begin(), states.end(), x.atoms[Impl::NetWmStateHidden]) != states.end()) {
      return true;
    }
  }
  if (const auto p = x.property(window, x.atoms[Impl::WmState]); p && p->format == 32) {
    known = true;
    if (p->items > 0 && static_cast<long>(p->longs().front()) == kIconicState) return true;
  }
  // At least one of the two properties exists and neither says minimised.
  if (known) return false;
  // Without a window manager nothing is minimised: a window is mapped or not.
  if (x.attributes(window)) return false;
  return fail("the window is gone");
}

Result<Rect> X11Screen::window_bounds(WindowId window) { return m_impl->bounds(window); }

// Prefers the window's own picture and otherwise reads its place on the screen, where windows
// above it show as well. Unmapped windows have no pixels to read and are refused.
Result<Image> X11Screen::capture_window(WindowId window) {
  Impl& x = *m_impl;
  const auto frame = x.frame_of(window);
  if (!frame) return fail("Capture window failed");
  const auto attrs = x.attributes(*frame);
  const auto bounds = x.bounds(window);
  if (!attrs || attrs->map_state != IsViewable || !bounds || bounds->width == 0 ||
      bounds->height == 0) {
    return fail("Capture window failed");
  }
  if (auto picture = x.composite_picture(*frame, *attrs)) {
    // Cut the frame's picture to the visible bounds (it may carry shadows).
    const std::int64_t left = std::int64_t{bounds->x} - attrs->x;
    const std::int64_t top = std::int64_t{bounds->y} - attrs->y;
    // Frame, bounds and picture come from separate requests, and the window may have been moved or
    // resized between them. If they no longer fit together, the cut is skipped and the screen is
    // read.
    if (left >= 0 && top >= 0 && left + bounds->width <= picture->width &&
        top + bounds->height <= picture->height) {
      if (left == 0 && top == 0 && bounds->width == picture->width &&
          bounds->height == picture->height) {
        return std::move(*picture);
      }
      Image cut;
      cut.width = bounds->width;
      cut.height = bounds->height;
      // Both layouts use 4 bytes a pixel, so rows are copied without looking at the colours.
      cut.layout = picture->layout;
      cut.pixels.resize(cut.stride() * cut.height);
      for (std::uint32_t row = 0; row < cut.height; ++row) {
        std::memcpy(cut.pixels.data() + cut.stride() * row,
                    picture->pixels.data() + picture->stride() * (top + row) +
                        static_cast<std::size_t>(left) * 4,
                    cut.stride());
      }
      return cut;
    }
  }
  auto area = x.capture_area(*bounds);
  // A window entirely outside the screen comes back from `capture_area` as an empty picture, which
  // counts as a failure here.
  if (!area || area->width == 0 || area->height == 0) return fail("Capture window failed");
  return area;
}

// Whether no visible top-level window overlaps this one from above. Failures answer false, so true
// is given only when the stacking was really read.
bool X11Screen::window_uncovered(WindowId window, std::optional<WindowId> ignore) {
  Impl& x = *m_impl;
  const auto frame = x.frame_of(window);
  if (!frame) return false;
  // Compared as a frame, because the root's children listed below are frames and not clients.
  const auto ignored = ignore ? x.frame_of(*ignore) : std::nullopt;
  const auto own = x.attributes(*frame);
  if (!own || own->map_state != IsViewable) return false;
  // The whole frame with its border. Shadows drawn inside the window are included, so a
  // neighbour's shadow reaching over this window counts as cover.
  const auto area_of = [](const XWindowAttributes& a) {
    return Rect{a.x, a.y, static_cast<std::uint32_t>(a.width + 2 * a.border_width),
                static_cast<std::uint32_t>(a.height + 2 * a.border_width)};
  };
  const Rect area = area_of(*own);
  const auto overlaps = [](const Rect& a, const Rect& b) {
    const auto right = [](const Rect& r) { return std::int64_t{r.x} + r.width; };
    const auto bottom = [](const Rect& r) { return std::int64_t{r.y} + r.height; };
    // Windows that merely touch do not overlap: one from 0 to 100 and one starting at 100 fail the
    // strict comparison.
    return a.x < right(b) && b.x < right(a) && a.y < bottom(b) && b.y < bottom(a);
  };
  // Every top-level window the server stacks above the window's frame, the
  // window manager's and unmanaged ones (menus, tooltips) included.
  ErrorTrap trap(x.display);
  ::Window root_return = 0;
  ::Window parent = 0;
  ::Window* children = nullptr;
  unsigned int count = 0;
  const Status listed = XQueryTree(x.display, x.root, &root_return, &parent, &children, &count);
  if (trap.finish() != 0 || listed == 0 || children == nullptr) {
    if (children != nullptr) XFree(children);
    return false;
  }
  bool above = false;
  bool uncovered = false;
  for (unsigned int i = 0; i < count; ++i) {
    const ::Window child = children[i];
    // The list runs bottom to top, so what comes before the frame lies beneath it and is skipped.
    // If the frame is not in the list, `uncovered` stays false.
    if (child == *frame) {
      above = true;
      uncovered = true;
      continue;
    }
    if (!above || (ignored && child == *ignored)) continue;
    const auto attrs = x.attributes(child);
    // Input-only windows draw nothing.
    if (!attrs || attrs->map_state != IsViewable || attrs->c_class != InputOutput) continue;
    if (overlaps(area, area_of(*attrs))) {
      uncovered = false;
      break;
    }
  }
  XFree(children);
  return uncovered;
}

// Returns the client window, as `windows` does, not its frame.
std::optional<WindowId> X11Screen::foreground_window() {
  Impl& x = *m_impl;
  if (const auto p = x.property(x.root, x.atoms[Impl::NetActiveWindow], XA_WINDOW)) {
    if (p->format == 32 && p->items > 0 && p->longs().front() != 0) {
      return static_cast<WindowId>(p->longs().front());
    }
    // The window manager does publish an active window and says there is none, so the keyboard
    // focus is not asked.
    return std::nullopt;
  }
  // No window manager says which window is active: the keyboard focus does.
  ::Window focus = 0;
  int revert = 0;
  XGetInputFocus(x.display, &focus, &revert);
  if (focus == None || focus == PointerRoot || focus == x.root) return std::nullopt;
  // The focus is often on a child deep inside the application, so this climbs to the top-level
  // window and then looks for the client in it.
  const auto top = x.frame_of(focus);
  if (!top) return std::nullopt;
  return static_cast<WindowId>(x.client_in(*top));
}

}  // namespace pn::platform
