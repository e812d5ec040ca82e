#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/tray_menu.hpp"
#include "bus_fixture.hpp"
#include "config/config_store.hpp"
#include "platform/linux/sni_tray.hpp"
#include "support/test_context.hpp"
#include "support/xvfb_server.hpp"

// Last: Xlib's macros (None, Bool, Status) clash with other headers.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace pn {
namespace {

using namespace std::chrono_literals;
using test::FakeWatcher;
using test::spin_for;
using test::spin_until;

// An old notification area: it owns _NET_SYSTEM_TRAY_S0 and takes in every
// icon window that asks to dock, as the XEmbed system tray protocol has it.
class FakeXembedTray {
 public:
  explicit FakeXembedTray(const std::string& display) : m_x(XOpenDisplay(display.c_str())) {
    const int screen = DefaultScreen(m_x);
    const Window root = RootWindow(m_x, screen);
    m_window = XCreateSimpleWindow(m_x, root, 0, 0, 120, 40, 0, 0, 0);
    XSelectInput(m_x, m_window, SubstructureNotifyMask);
    XMapWindow(m_x, m_window);
    m_opcode = XInternAtom(m_x, "_NET_SYSTEM_TRAY_OPCODE", False);
    m_xembed = XInternAtom(m_x, "_XEMBED", False);
    const Atom selection =
        XInternAtom(m_x, ("_NET_SYSTEM_TRAY_S" + std::to_string(screen)).c_str(), False);
    long horizontal = 0;
    XChangeProperty(m_x, m_window, XInternAtom(m_x, "_NET_SYSTEM_TRAY_ORIENTATION", False),
                    XA_CARDINAL, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&horizontal),
                    1);
    XSetSelectionOwner(m_x, selection, m_window, CurrentTime);
    XEvent manager{};
    manager.xclient.type = ClientMessage;
    manager.xclient.window = root;
    manager.xclient.message_type = XInternAtom(m_x, "MANAGER", False);
    manager.xclient.format = 32;
    manager.xclient.data.l[0] = CurrentTime;
    manager.xclient.data.l[1] = static_cast<long>(selection);
    manager.xclient.data.l[2] = static_cast<long>(m_window);
    XSendEvent(m_x, root, False, StructureNotifyMask, &manager);
    XSync(m_x, False);
  }
  // Like a tray that quits: the server gives the docked icons back to the
  // root window (they are in the save-set) and removes the tray's window.
  ~FakeXembedTray() { XCloseDisplay(m_x); }

  // Reads the tray's events and docks the icons that ask.
  void process() {
    while (XPending(m_x) > 0) {
      XEvent event;
      XNextEvent(m_x, &event);
      if (event.type != ClientMessage || event.xclient.message_type != m_opcode ||
          event.xclient.data.l[1] != 0 /* SYSTEM_TRAY_REQUEST_DOCK */) {
        continue;
      }
      const auto icon = static_cast<Window>(event.xclient.data.l[2]);
      ++m_dock_requests;
      XAddToSaveSet(m_x, icon);
      XReparentWindow(m_x, icon, m_window, 0, 0);
      XResizeWindow(m_x, icon, 32, 32);
      XMapWindow(m_x, icon);
      XEvent notify{};
      notify.xclient.type = ClientMessage;
      notify.xclient.window = icon;
      notify.xclient.message_type = m_xembed;
      notify.xclient.format = 32;
      notify.xclient.data.l[0] = CurrentTime;
      notify.xclient.data.l[1] = 0;  // XEMBED_EMBEDDED_NOTIFY
      notify.xclient.data.l[3] = static_cast<long>(m_window);
      XSendEvent(m_x, icon, False, NoEventMask, &notify);
      XSync(m_x, False);
    }
  }

  int dock_requests() const { return m_dock_requests; }

  // The docked icon windows that are on screen.
  std::vector<Window> shown_icons() {
    process();
    Window root_return = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    std::vector<Window> shown;
    if (XQueryTree(m_x, m_window, &root_return, &parent, &children, &count) == 0) return shown;
    for (unsigned i = 0; i < count; ++i) {
      XWindowAttributes attributes;
      if (XGetWindowAttributes(m_x, children[i], &attributes) &&
          attributes.map_state == IsViewable) {
        shown.push_back(children[i]);
      }
    }
    if (children != nullptr) XFree(children);
    return shown;
  }

 private:
  Display* m_x;
  Window m_window = 0;
  Atom m_opcode = 0;
  Atom m_xembed = 0;
  int m_dock_requests = 0;
};

// Where the labels of an open GTK menu lie: for every row of its window that
// holds text, the gaps between the text and the window's left and right
// edges, read off the screen. Text is what stands far from the colour most of
// the window has.
struct LabelGaps {
  std::vector<int> left;
  std::vector<int> right;
};

std::optional<LabelGaps> open_menu_label_gaps() {
  GdkWindow* shown = nullptr;
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* it = toplevels; it != nullptr; it = it->next) {
    auto* window = GTK_WIDGET(it->data);
    if (gtk_widget_get_mapped(window) && GTK_IS_MENU(gtk_bin_get_child(GTK_BIN(window)))) {
      shown = gtk_widget_get_window(window);
    }
  }
  g_list_free(toplevels);
  if (shown == nullptr) return std::nullopt;
  int x = 0;
  int y = 0;
  gdk_window_get_origin(shown, &x, &y);
  const int width = gdk_window_get_width(shown);
  const int height = gdk_window_get_height(shown);
  GdkPixbuf* picture =
      gdk_pixbuf_get_from_window(gdk_get_default_root_window(), x, y, width, height);
  if (picture == nullptr) return std::nullopt;
  const guchar* pixels = gdk_pixbuf_get_pixels(picture);
  const int stride = gdk_pixbuf_get_rowstride(picture);
  const int channels = gdk_pixbuf_get_n_channels(picture);
  const auto at = [&](int px, int py) { return pixels + py * stride + px * channels; };
  std::map<std::array<int, 3>, int> counts;
  for (int py = 0; py < height; ++py) {
    for (int px = 0; px < width; ++px) ++counts[{at(px, py)[0], at(px, py)[1], at(px, py)[2]}];
  }
  const auto background =
      std::max_element(counts.begin(), counts.end(), [](const auto& a, const auto& b) {
        return a.second < b.second;
      })->first;
  LabelGaps gaps;
  // Two pixels in from each edge: the menu's frame is no text.
  for (int py = 2; py < height - 2; ++py) {
    int first = -1;
    int last = -1;
    for (int px = 2; px < width - 2; ++px) {
      const guchar* p = at(px, py);
      const int distance = std::abs(p[0] - background[0]) + std::abs(p[1] - background[1]) +
                           std::abs(p[2] - background[2]);
      if (distance < 200) continue;
      if (first < 0) first = px;
      last = px;
    }
    if (first < 0) continue;
    gaps.left.push_back(first);
    gaps.right.push_back(width - 1 - last);
  }
  g_object_unref(picture);
  return gaps;
}

int median(std::vector<int> values) {
  if (values.empty()) return -1;
  std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
  return values[values.size() / 2];
}

std::size_t count_events(test::TestBackend& b, const std::string& name) {
  std::size_t n = 0;
  for (const auto& e : b.shell->events()) n += e.name == name ? 1 : 0;
  return n;
}

class XembedTrayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test::private_bus_running()) GTEST_SKIP() << "dbus-daemon is not installed";
    m_display = test::start_test_desktop();
    if (m_display.empty()) GTEST_SKIP() << "Xvfb or GTK cannot start";
    if (!test::have_program("xdotool")) GTEST_SKIP() << "xdotool is not installed";
    b.ctx.tray = tray;
  }

  static void xdotool(const std::vector<std::string>& args) {
    std::vector<std::string> command{"xdotool"};
    command.insert(command.end(), args.begin(), args.end());
    ASSERT_EQ(test::run_program(command), 0);
  }

  // Waits for the old tray to show exactly one icon of ours; answers it.
  Window docked_icon(FakeXembedTray& old_tray) {
    EXPECT_TRUE(spin_until([&] { return old_tray.shown_icons().size() == 1; }));
    const auto icons = old_tray.shown_icons();
    return icons.empty() ? 0 : icons.front();
  }

  std::string m_display;
  test::TestBackend b;
  std::shared_ptr<platform::SniTray> tray = std::make_shared<platform::SniTray>();
};

TEST_F(XembedTrayTest, OnlyAnOldTrayGetsTheIconWithClicksAndMenu) {
  FakeXembedTray old_tray(m_display);
  ASSERT_TRUE(app::create_tray(b.ctx));
  const Window icon = docked_icon(old_tray);
  ASSERT_NE(icon, 0u);
  EXPECT_TRUE(tray->xembed_icon_visible());
  EXPECT_FALSE(tray->registered_with_watcher());
  const std::string window = std::to_string(icon);

  // One left click: one capture, once the double-click time has passed.
  spin_for(300ms);
  xdotool({"mousemove", "--window", window, "10", "10", "click", "1"});
  ASSERT_TRUE(spin_until([&] { return count_events(b, "trigger-screenshot") == 1; }));
  EXPECT_EQ(b.logs().back(), "[pixelnook] tray icon: left-click");

  // A double click: nothing.
  spin_for(600ms);
  xdotool({"click", "--repeat", "2", "--delay", "60", "1"});
  spin_for(1200ms);
  EXPECT_EQ(count_events(b, "trigger-screenshot"), 1u);

  // The right button opens the menu; its first item takes a screenshot.
  xdotool({"click", "3"});
  spin_for(700ms);
  xdotool({"key", "Down", "Return"});
  ASSERT_TRUE(spin_until([&] { return count_events(b, "trigger-screenshot") == 2; }));
  EXPECT_EQ(b.logs().back(), "[pixelnook] tray menu: screenshot");
}

TEST_F(XembedTrayTest, TheOldTraysMenuIsMirroredInRightToLeftLanguages) {
  FakeXembedTray old_tray(m_display);
  ASSERT_TRUE(config::update_config(b.ctx, [](config::AppConfig& c) -> Result<void> {
    c.language = "he";
    return {};
  }));
  ASSERT_TRUE(app::create_tray(b.ctx));
  const Window icon = docked_icon(old_tray);
  ASSERT_NE(icon, 0u);
  const std::string window = std::to_string(icon);

  // Opens the menu on the icon, reads where its labels lie, and closes it.
  const auto read_menu = [&]() -> LabelGaps {
    xdotool({"mousemove", "--window", window, "10", "10", "click", "3"});
    std::optional<LabelGaps> gaps;
    spin_until([&] {
      gaps = open_menu_label_gaps();
      return gaps && gaps->left.size() > 20;
    });
    spin_for(300ms);
    gaps = open_menu_label_gaps();
    xdotool({"key", "Escape"});
    spin_for(300ms);
    return gaps.value_or(LabelGaps{});
  };

  // Hebrew: every label ends at the right edge, and the shorter ones start
  // further in from the left.
  const auto hebrew = read_menu();
  ASSERT_FALSE(hebrew.left.empty());
  EXPECT_LT(median(hebrew.right), median(hebrew.left));

  // English again: every label starts at the left edge.
  ASSERT_TRUE(config::update_config(b.ctx, [](config::AppConfig& c) -> Result<void> {
    c.language = "en";
    return {};
  }));
  app::refresh_tray_language(b.ctx);
  const auto english = read_menu();
  ASSERT_FALSE(english.left.empty());
  EXPECT_LT(median(english.left), median(english.right));
}

TEST_F(XembedTrayTest, AWatcherThatAppearsTakesOverFromTheOldTray) {
  FakeXembedTray old_tray(m_display);
  ASSERT_TRUE(app::create_tray(b.ctx));
  ASSERT_NE(docked_icon(old_tray), 0u);

  {
    FakeWatcher watcher;
    ASSERT_TRUE(spin_until([&] { return tray->registered_with_watcher(); }));
    EXPECT_TRUE(spin_until([&] { return old_tray.shown_icons().empty(); }));
    EXPECT_FALSE(tray->xembed_icon_visible());
  }
  // The watcher went away: the old tray shows the icon again.
  EXPECT_NE(docked_icon(old_tray), 0u);
  EXPECT_FALSE(tray->registered_with_watcher());
}

TEST_F(XembedTrayTest, WithBothTraysOnlyTheWatcherShowsTheIcon) {
  FakeXembedTray old_tray(m_display);
  FakeWatcher watcher;
  ASSERT_TRUE(app::create_tray(b.ctx));
  ASSERT_TRUE(spin_until([&] { return tray->registered_with_watcher(); }));
  spin_for(800ms);
  EXPECT_TRUE(old_tray.shown_icons().empty());
  EXPECT_EQ(old_tray.dock_requests(), 0);
  EXPECT_EQ(watcher.registrations().size(), 1u);
}

}  // namespace
}  // namespace pn
