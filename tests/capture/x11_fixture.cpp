/*
 * Runs the X11 tests' surroundings as real processes: an Xvfb server, openbox, a forked client
 * that owns the test windows, and pnctl itself. Programs go through spawn_with, and those that
 * must keep running are held in a Child, whose destructor ends and reaps them. Readiness is found
 * by polling or by waiting for X events, with a time limit on the polling, because none of these
 * processes reports at a fixed moment. A server has to be up before anything else here can
 * connect, and window ids come back from the client over a pipe.
 */
#include "x11_fixture.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

extern char** environ;

namespace pn::test {

namespace {

using namespace std::chrono_literals;

// Builds the child's environment as NAME=value strings. An inherited entry whose name is in
// `extra` is dropped first, so a name never appears twice and the new value is the one the child
// sees: with DISPLAY=:0 inherited and {"DISPLAY", ":354"} given, only DISPLAY=:354 is passed.
std::vector<std::string> environment_with(const std::map<std::string, std::string>& extra) {
  std::vector<std::string> out;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    const auto name = entry.substr(0, entry.find('='));
    if (!extra.contains(name)) out.push_back(entry);
  }
  for (const auto& [name, value] : extra) out.push_back(name + "=" + value);
  return out;
}

// The pointers lead into the strings of the argument, so that vector must outlive the result and
// must not be changed meanwhile. The closing null is the end mark that argv and envp arrays need.
std::vector<char*> c_strings(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (auto& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// Starts argv[0], looked up on PATH, and answers its pid, or -1 when it could not be started. A
// stdout_fd of 0 or more becomes the child's standard output; a negative one sends the output to
// /dev/null. argv must hold at least the program's name. The caller has to reap the process.
pid_t spawn_with(const std::vector<std::string>& argv,
                 const std::map<std::string, std::string>& env, int stdout_fd) {
  // Copies, because posix_spawnp takes pointers to writable characters while the parameters are
  // const. They stay alive until the call is over.
  std::vector<std::string> args = argv;
  std::vector<std::string> envs = environment_with(env);
  auto c_args = c_strings(args);
  auto c_envs = c_strings(envs);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (stdout_fd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, stdout_fd, 1);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  }
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  if (posix_spawnp(&pid, c_args[0], &actions, nullptr, c_args.data(), c_envs.data()) != 0) {
    pid = -1;
  }
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// WNOHANG makes waitpid answer 0 while the child still runs. Once it has ended, this call also
// reaps it, and later calls get -1, which counts as not alive too. So it may be asked repeatedly,
// but the exit status is lost to anyone who wants it afterwards.
bool alive(pid_t pid) { return waitpid(pid, nullptr, WNOHANG) == 0; }

// Polls `ready` about every 20 ms until it holds or the limit has passed. The predicate may have
// effects of its own, such as draining X events or reaping a child, and runs at least once.
template <typename Ready>
bool wait_until(Ready ready, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (ready()) return true;
    std::this_thread::sleep_for(20ms);
  }
  // One last look after the deadline, so a condition that came true during the final sleep still
  // counts.
  return ready();
}

// Replaces a property with 8-bit text. The length is passed along, so no closing null is stored,
// and both atoms are created if the server does not know them yet.
void set_text(Display* d, Window w, const char* property, const char* type,
              const std::string& text) {
  XChangeProperty(d, w, XInternAtom(d, property, False), XInternAtom(d, type, False), 8,
                  PropModeReplace, reinterpret_cast<const unsigned char*>(text.data()),
                  static_cast<int>(text.size()));
}

// Folds the two-byte UTF-8 sequences that begin with 0xC3, which are U+00C0 to U+00FF, into one
// Latin-1 byte each. For "ä", C3 A4, the low six bits of A4 are 0x24, and 0xC0 | 0x24 gives E4.
// Other bytes pass through unchanged, so titles should keep to ASCII and that range.
std::string latin1(const std::string& utf8) {
  std::string out;
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    if (c == 0xC3 && i + 1 < utf8.size()) {
      out.push_back(static_cast<char>(0xC0 | (static_cast<unsigned char>(utf8[++i]) & 0x3F)));
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

// Reads the state that the window manager keeps in WM_STATE, or answers -1 where the property is
// absent or of another type. Xlib hands over 32-bit items as an array of long, whatever the size
// of long, hence the cast.
long wm_state(Display* d, Window w) {
  Atom type = 0;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  const Atom wm_state_atom = XInternAtom(d, "WM_STATE", False);
  long state = -1;
  if (XGetWindowProperty(d, w, wm_state_atom, 0, 2, False, wm_state_atom, &type, &format, &items,
                         &after, &data) == Success &&
      data != nullptr && items > 0) {
    state = reinterpret_cast<long*>(data)[0];
  }
  if (data != nullptr) XFree(data);
  return state;
}

// The life of the forked client. It never returns: falling back into the test's code would run the
// copied destructors of the parent's Child objects, which would end the parent's server and window
// manager. It opens its own connection, so its windows belong to another process than the test.
[[noreturn]] void client_main(const std::string& display, const std::vector<WindowSpec>& specs,
                              int report_fd) {
  Display* d = XOpenDisplay(display.c_str());
  // Leaving closes the pipe's write end, so the parent reads end of file instead of waiting for
  // its timeout.
  if (d == nullptr) _exit(1);
  const int screen = DefaultScreen(d);
  std::vector<Window> windows;
  std::array<char, 256> host{};
  gethostname(host.data(), host.size() - 1);
  for (const auto& spec : specs) {
    const Window w = XCreateSimpleWindow(d, RootWindow(d, screen), spec.x, spec.y, spec.width,
                                         spec.height, 0, 0, spec.colour);
    // Selected before the window is mapped, as otherwise MapNotify could be missed and the wait
    // below would block for good.
    XSelectInput(d, w, StructureNotifyMask | PropertyChangeMask);
    if (spec.latin1_title) {
      set_text(d, w, "WM_NAME", "STRING", latin1(spec.title));
    } else if (!spec.title.empty()) {
      set_text(d, w, "_NET_WM_NAME", "UTF8_STRING", spec.title);
    }
    // The same text serves as instance name and as class name. Xlib only reads the strings, which
    // is why the casts are enough.
    XClassHint hint{const_cast<char*>(spec.wm_class.c_str()),
                    const_cast<char*>(spec.wm_class.c_str())};
    if (!spec.wm_class.empty()) XSetClassHint(d, w, &hint);
    if (spec.names_process) {
      // A long and not a pid_t, because Xlib reads format 32 data as longs. This runs after the
      // fork, so it names the client and not the test process.
      const long pid = getpid();
      XChangeProperty(d, w, XInternAtom(d, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(&pid), 1);
      set_text(d, w, "WM_CLIENT_MACHINE", "STRING", host.data());
    }
    XSizeHints size{};
    // Marks position and size as chosen by the user, which window managers respect instead of
    // placing the window themselves. The tests count on the given coordinates.
    size.flags = USPosition | USSize;
    size.x = spec.x;
    size.y = spec.y;
    size.width = static_cast<int>(spec.width);
    size.height = static_cast<int>(spec.height);
    XSetWMNormalHints(d, w, &size);
    XMapWindow(d, w);
    XSync(d, False);
    windows.push_back(w);
    // Wait for the map to happen (the window manager may map it later).
    for (XEvent e; XWindowEvent(d, w, StructureNotifyMask, &e), e.type != MapNotify;) {
    }
  }
  // Minimising waits until every window is mapped, so the stacking order comes from the mapping
  // alone. WM_STATE 3 is IconicState; where it does not appear within 5 s, the client carries on
  // regardless.
  for (std::size_t i = 0; i < specs.size(); ++i) {
    if (!specs[i].minimise) continue;
    XIconifyWindow(d, windows[i], screen);
    XSync(d, False);
    wait_until([&] { return wm_state(d, windows[i]) == 3; }, 5s);
  }
  XSync(d, False);
  // Let the window manager finish framing and focusing before anyone looks.
  std::this_thread::sleep_for(150ms);
  // One decimal id per line in spec order, then "ready". The parent relies on both the order and
  // the closing word.
  std::string report;
  for (const Window w : windows) report += std::to_string(w) + "\n";
  report += "ready\n";
  [[maybe_unused]] auto written = write(report_fd, report.data(), report.size());
  close(report_fd);
  // The windows live only as long as this connection, so the client stays and discards events
  // until a signal ends it.
  while (true) {
    XEvent e;
    XNextEvent(d, &e);
  }
}

}  // namespace

// Tries each PATH directory in turn, with a short default list when PATH is unset. Empty entries
// are skipped, so the current directory is not searched through them.
bool have_program(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
  std::size_t start = 0;
  while (start <= dirs.size()) {
    const auto end = dirs.find(':', start);
    const std::string dir = dirs.substr(start, end == std::string::npos ? end : end - start);
    if (!dir.empty() && access((dir + "/" + name).c_str(), X_OK) == 0) return true;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return false;
}

// The process held so far is ended before the other one is taken over, since nothing else would
// reap it. The source is left with -1, so only one object ever stops a given pid.
Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    stop();
    m_pid = other.m_pid;
    other.m_pid = -1;
  }
  return *this;
}

// Asks with SIGTERM first and gives the process 3 s; the polling reaps it if it goes. Otherwise
// SIGKILL follows and a blocking wait collects it. Resetting the pid makes a second call do
// nothing, and keeps a number the system may hand out again from being signalled.
void Child::stop() {
  if (m_pid <= 0) return;
  kill(m_pid, SIGTERM);
  if (!wait_until([&] { return !alive(m_pid); }, 3s)) {
    kill(m_pid, SIGKILL);
    waitpid(m_pid, nullptr, 0);
  }
  m_pid = -1;
}

Child spawn(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env) {
  return Child(spawn_with(argv, env, -1));
}

// Starts Xvfb on a display number that looks unused and waits until it accepts a connection.
// Answers nullopt where Xvfb is missing or none of 40 numbers works.
std::optional<XServer> XServer::start(std::uint32_t width, std::uint32_t height) {
  if (!have_program("Xvfb")) return std::nullopt;
  // Spreads test processes running side by side over different numbers: pid 1234 gives 120 + 234 =
  // 354 and tries 354 to 393.
  const int first = 120 + static_cast<int>(getpid() % 500);
  for (int n = first; n < first + 40; ++n) {
    const std::string number = std::to_string(n);
    if (access(("/tmp/.X11-unix/X" + number).c_str(), F_OK) == 0 ||
        access(("/tmp/.X" + number + "-lock").c_str(), F_OK) == 0) {
      continue;
    }
    XServer server;
    server.m_display = ":" + number;
    server.m_server =
        spawn({"Xvfb", server.m_display, "-screen", "0",
               std::to_string(width) + "x" + std::to_string(height) + "x24", "-nolisten", "tcp"},
              {});
    const pid_t pid = server.m_server.pid();
    const bool up = wait_until(
        [&] {
          // A server that has already exited, for instance because another took the number first,
          // ends the wait at once. The check after the wait then tells it from one that is up, and
          // the next number is tried.
          if (!alive(pid)) return true;
          Display* d = XOpenDisplay(server.m_display.c_str());
          if (d == nullptr) return false;
          XCloseDisplay(d);
          return true;
        },
        10s);
    if (up && alive(pid)) return server;
  }
  return std::nullopt;
}

bool XServer::start_window_manager() {
  // A window manager that comes up half-way is started afresh once.
  return start_window_manager_once() || start_window_manager_once();
}

bool XServer::start_window_manager_once() {
  if (!have_program("openbox")) return false;
  m_window_manager = spawn({"openbox", "--sm-disable"}, {{"DISPLAY", m_display}});
  Display* d = XOpenDisplay(m_display.c_str());
  if (d == nullptr) return false;
  // Openbox names itself on the root before it handles its first request; it
  // is ready once it has framed a probe window of ours.
  const Window probe = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 10, 10, 0, 0, 0);
  // Both selections are needed: this one reports the probe being reparented, the one on the root
  // reports the end of the frame, which is a child of the root.
  XSelectInput(d, probe, StructureNotifyMask);
  XSelectInput(d, DefaultRootWindow(d), SubstructureNotifyMask);
  XMapWindow(d, probe);
  XFlush(d);
  Window frame = 0;
  wait_until(
      [&] {
        while (XPending(d) > 0) {
          XEvent e;
          XNextEvent(d, &e);
          if (e.type == ReparentNotify && e.xreparent.window == probe) frame = e.xreparent.parent;
        }
        return frame != 0 || !alive(m_window_manager.pid());
      },
      15s);
  // The probe goes, and so must its frame before this connection closes:
  // the next client may be given the same window ids, and a window manager
  // still holding the old frame would take a new window for the probe.
  XDestroyWindow(d, probe);
  XFlush(d);
  // Without a frame there is nothing to wait for, so the second wait ends on its first look.
  bool unframed = frame == 0;
  wait_until(
      [&] {
        while (XPending(d) > 0) {
          XEvent e;
          XNextEvent(d, &e);
          if (e.type == DestroyNotify && e.xdestroywindow.window == frame) unframed = true;
        }
        return unframed || !alive(m_window_manager.pid());
      },
      5s);
  XCloseDisplay(d);
  const bool framed = frame != 0;
  return framed;
}

// Answers -1 when the command cannot be started or is ended by a signal, so 0 means only a normal,
// successful exit.
int XServer::run(const std::vector<std::string>& argv) const {
  const pid_t pid = spawn_with(argv, {{"DISPLAY", m_display}}, -1);
  if (pid <= 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Puts the picture into a pixmap and makes that the window's background, so the server repaints it
// without any event loop here. The image must be RGBA with four bytes a pixel, and the screen 24
// bits deep, as XServer::start makes it.
Backdrop::Backdrop(const std::string& display, const platform::Image& rgba) {
  Display* d = XOpenDisplay(display.c_str());
  m_display = d;
  if (d == nullptr) return;
  const int screen = DefaultScreen(d);
  const Window root = RootWindow(d, screen);
  const Pixmap pixmap = XCreatePixmap(d, root, rgba.width, rgba.height, 24);
  // Reorders each pixel from R, G, B, A to B, G, R and an unused byte: 11 22 33 FF becomes 33 22
  // 11 00.
  std::vector<char> bgrx(rgba.pixels.size());
  for (std::size_t i = 0; i < rgba.pixels.size(); i += 4) {
    bgrx[i] = static_cast<char>(rgba.pixels[i + 2]);
    bgrx[i + 1] = static_cast<char>(rgba.pixels[i + 1]);
    bgrx[i + 2] = static_cast<char>(rgba.pixels[i]);
    bgrx[i + 3] = 0;
  }
  XImage* image = XCreateImage(d, DefaultVisual(d, screen), 24, ZPixmap, 0, bgrx.data(), rgba.width,
                               rgba.height, 32, 0);
  const GC gc = XCreateGC(d, pixmap, 0, nullptr);
  XPutImage(d, pixmap, gc, image, 0, 0, 0, 0, rgba.width, rgba.height);
  // XDestroyImage frees the data it points to, but these bytes belong to the vector. Taking the
  // pointer away first prevents a double free.
  image->data = nullptr;
  XDestroyImage(image);
  XFreeGC(d, gc);
  XSetWindowAttributes attributes{};
  // Keeps the window manager from framing, moving or focusing the backdrop.
  attributes.override_redirect = True;
  attributes.background_pixmap = pixmap;
  const Window w =
      XCreateWindow(d, root, 0, 0, rgba.width, rgba.height, 0, 24, InputOutput,
                    DefaultVisual(d, screen), CWOverrideRedirect | CWBackPixmap, &attributes);
  XMapWindow(d, w);
  XLowerWindow(d, w);
  XSync(d, False);
  std::this_thread::sleep_for(50ms);
}

Backdrop::~Backdrop() {
  // Closing the connection makes the server destroy the window and free the pixmap with it.
  if (m_display != nullptr) XCloseDisplay(static_cast<Display*>(m_display));
}

std::optional<ClientWindows> open_client_windows(const std::string& display,
                                                 const std::vector<WindowSpec>& specs) {
  int fds[2];
  if (pipe(fds) != 0) return std::nullopt;
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    client_main(display, specs, fds[1]);
  }
  // The parent must give up its own write end, or it would never see end of file when the client
  // dies early.
  close(fds[1]);
  ClientWindows out;
  out.process = Child(pid);
  std::string report;
  pollfd p{fds[0], POLLIN, 0};
  // The report may arrive in pieces, so it is gathered until the closing word is there. The client
  // writes only at the very end, so the 10 s cover all its mapping and minimising. On an early
  // return, the destructor of `out` ends the client.
  while (report.find("ready\n") == std::string::npos && poll(&p, 1, 10000) > 0) {
    std::array<char, 256> buffer{};
    const auto n = read(fds[0], buffer.data(), buffer.size());
    if (n <= 0) break;
    report.append(buffer.data(), static_cast<std::size_t>(n));
  }
  close(fds[0]);
  if (report.find("ready\n") == std::string::npos) return std::nullopt;
  std::size_t start = 0;
  for (std::size_t i = 0; i < specs.size(); ++i) {
    const auto end = report.find('\n', start);
    out.ids.push_back(static_cast<std::uint32_t>(std::stoul(report.substr(start, end - start))));
    start = end + 1;
  }
  return out;
}

namespace {

// The outermost window below the root that holds `window`, and its rectangle.
std::optional<platform::Rect> outer_rect(Display* d, Window window, Window* outer) {
  Window current = window;
  while (true) {
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (XQueryTree(d, current, &root, &parent, &children, &count) == 0) return std::nullopt;
    if (children != nullptr) XFree(children);
    // Only a direct child of the root has coordinates relative to the screen. Its width and height
    // leave out the border, which lies on both sides: 100 wide with a border of 1 gives 102.
    if (parent == root) {
      XWindowAttributes a{};
      if (XGetWindowAttributes(d, current, &a) == 0) return std::nullopt;
      *outer = current;
      return platform::Rect{a.x, a.y, static_cast<std::uint32_t>(a.width + 2 * a.border_width),
                            static_cast<std::uint32_t>(a.height + 2 * a.border_width)};
    }
    current = parent;
  }
}

}  // namespace

std::optional<platform::Rect> frame_rect(const std::string& display, std::uint32_t window) {
  Display* d = XOpenDisplay(display.c_str());
  if (d == nullptr) return std::nullopt;
  // The window manager frames a window some time after it is mapped: first a
  // small frame, then one around the whole window. Wait for that, up to 5 s.
  std::optional<platform::Rect> out;
  // 200 tries 25 ms apart make the 5 s. The last rectangle read is kept even if the condition
  // never holds, which is how an unframed window comes to answer its own.
  for (int attempt = 0; attempt < 200; ++attempt) {
    Window outer = 0;
    out = outer_rect(d, window, &outer);
    XWindowAttributes client{};
    if (out && outer != window && XGetWindowAttributes(d, window, &client) != 0 &&
        out->width >= static_cast<std::uint32_t>(client.width) &&
        out->height >= static_cast<std::uint32_t>(client.height)) {
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  XCloseDisplay(d);
  return out;
}

PnctlResult run_pnctl(const std::string& display, const std::filesystem::path& home,
                      const std::vector<std::string>& args) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  std::vector<std::string> argv = {std::string(PN_BINARY_DIR) + "/pnctl"};
  argv.insert(argv.end(), args.begin(), args.end());
  const pid_t pid = spawn_with(argv,
                               {{"DISPLAY", display},
                                {"HOME", home.string()},
                                {"XDG_CACHE_HOME", (home / "cache").string()},
                                {"XDG_CONFIG_HOME", (home / "config").string()},
                                {"XDG_DATA_HOME", (home / "share").string()},
                                {"XDG_DATA_DIRS", (home / "system-share").string()}},
                               fds[1]);
  // With this end left open here, the read loop below would never meet end of file.
  close(fds[1]);
  PnctlResult result;
  std::array<char, 4096> buffer{};
  ssize_t n = 0;
  // Output is read to its end before the wait; a program blocked on a full pipe would otherwise
  // never exit. If it did not start, end of file comes at once and the status stays -1.
  while ((n = read(fds[0], buffer.data(), buffer.size())) > 0) {
    result.out.append(buffer.data(), static_cast<std::size_t>(n));
  }
  close(fds[0]);
  int status = 0;
  if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status)) {
    result.status = WEXITSTATUS(status);
  }
  return result;
}

}  // namespace pn::test
