/*
 * Drives the real SniTray over a private session bus, while test peers play the watcher and the
 * host of a desktop. A test makes an SniBackend, calls app::create_tray on its context, then reads
 * properties and menus or sends clicks through a BusPeer, and looks for the effect in the
 * TestBackend's events, logs and exit code. Tray and peers live in one process on one main loop,
 * so effects are waited for by spinning that loop rather than checked at once. The last test needs
 * a process without a bus and runs this program again as a child.
 */
#include "platform/linux/sni_tray.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "app/tray_menu.hpp"
#include "bus_fixture.hpp"
#include "config/config_store.hpp"
#include "support/test_context.hpp"

namespace pn {
namespace {

using namespace std::chrono_literals;
using test::BusPeer;
using test::FakeWatcher;
using test::spin_for;
using test::spin_until;

constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";

// The back end with the real tray on the private bus.
struct SniBackend {
  test::TestBackend b;
  std::shared_ptr<platform::SniTray> tray = std::make_shared<platform::SniTray>();

  // Must run before create_tray, which sets up whatever tray the context holds at that moment.
  SniBackend() { b.ctx.tray = tray; }
  std::string item() const { return tray->bus_name(); }
};

// A macro and not a function, because GTEST_SKIP returns from the function it stands in: here that
// has to be the test body.
#define REQUIRE_BUS() \
  if (!test::private_bus_running()) GTEST_SKIP() << "dbus-daemon is not installed"

struct MenuEntry {
  int id = 0;
  std::string type;
  std::string label;
};

// The menu as a host reads it: com.canonical.dbusmenu GetLayout of the root.
std::vector<MenuEntry> read_menu(BusPeer& host, const std::string& item, unsigned* revision) {
  std::vector<MenuEntry> entries;
  // The menu goes on the bus with the first turn of the main loop after the
  // tray is made (hosts hear of the item only after that); ask until it is there.
  GVariant* reply = nullptr;
  // A failed call answers null and is tried again until spin_until's five seconds are over. The
  // arguments ask for the root (0), to any depth (-1), with an empty name list for all properties.
  spin_until([&] {
    reply = host.call(item, "/MenuBar", "com.canonical.dbusmenu", "GetLayout",
                      g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
    return reply != nullptr;
  });
  if (reply == nullptr) return entries;
  guint32 rev = 0;
  GVariant* layout = nullptr;
  g_variant_get(reply, "(u@(ia{sv}av))", &rev, &layout);
  if (revision != nullptr) *revision = rev;
  // A layout is a tuple of id, properties and children, so 2 picks the children. They come as an
  // array of variants, so each one is unboxed before its own id (0) and properties (1) can be
  // read.
  GVariant* children = g_variant_get_child_value(layout, 2);
  for (gsize i = 0; i < g_variant_n_children(children); ++i) {
    GVariant* boxed = g_variant_get_child_value(children, i);
    GVariant* child = g_variant_get_variant(boxed);
    MenuEntry entry;
    GVariant* properties = nullptr;
    g_variant_get_child(child, 0, "i", &entry.id);
    properties = g_variant_get_child_value(child, 1);
    const gchar* text = nullptr;
    // &s only lends a pointer into properties; assigning it to the std::string copies the text
    // before properties is released below.
    if (g_variant_lookup(properties, "label", "&s", &text)) entry.label = text;
    if (g_variant_lookup(properties, "type", "&s", &text)) entry.type = text;
    entries.push_back(entry);
    g_variant_unref(properties);
    g_variant_unref(child);
    g_variant_unref(boxed);
  }
  g_variant_unref(children);
  g_variant_unref(layout);
  g_variant_unref(reply);
  return entries;
}

std::vector<std::string> labels_of(const std::vector<MenuEntry>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e.type == "separator" ? "---" : e.label);
  return out;
}

int id_of(const std::vector<MenuEntry>& entries, const std::string& label) {
  for (const auto& e : entries) {
    if (e.label == label) return e.id;
  }
  return -1;
}

// The reply shows only that the tray took the event; what the item does is awaited by the caller.
// A failed ASSERT leaves just this helper, not the test that called it.
void click_menu(BusPeer& host, const std::string& item, int id) {
  std::string error;
  GVariant* reply =
      host.call(item, "/MenuBar", "com.canonical.dbusmenu", "Event",
                g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u), &error);
  ASSERT_NE(reply, nullptr) << error;
  g_variant_unref(reply);
}

// Sends one left click as a host does. A lone click can be acted on only once no second one can
// follow it, so the caller spins for the capture after this returns.
void activate(BusPeer& host, const std::string& item) {
  std::string error;
  GVariant* reply = host.call(item, "/StatusNotifierItem", kItemInterface, "Activate",
                              g_variant_new("(ii)", 10, 10), &error);
  ASSERT_NE(reply, nullptr) << error;
  g_variant_unref(reply);
}

std::size_t count_events(test::TestBackend& b, const std::string& name) {
  std::size_t n = 0;
  for (const auto& e : b.shell->events()) n += e.name == name ? 1 : 0;
  return n;
}

// One pixel of an IconPixmap entry: alpha, red, green, blue.
std::array<guint8, 4> pixel_at(GVariant* pixmap, int x, int y) {
  gint32 width = 0;
  gint32 height = 0;
  GVariant* bytes = nullptr;
  g_variant_get(pixmap, "(ii@ay)", &width, &height, &bytes);
  gsize size = 0;
  const auto* data = static_cast<const guint8*>(g_variant_get_fixed_array(bytes, &size, 1));
  // Rows follow each other without padding, four bytes a pixel: in a 128 wide picture (64, 64)
  // starts at (64 * 128 + 64) * 4 = 33024. x and y must lie inside the picture.
  const std::size_t at = (static_cast<std::size_t>(y) * width + x) * 4;
  std::array<guint8, 4> out{data[at], data[at + 1], data[at + 2], data[at + 3]};
  g_variant_unref(bytes);
  return out;
}

TEST(SniTray, RegistersWithTheWatcherAndShowsTheItem) {
  REQUIRE_BUS();
  FakeWatcher watcher;
  SniBackend s;
  ASSERT_TRUE(app::create_tray(s.b.ctx));
  EXPECT_EQ(s.b.logs(), std::vector<std::string>{"[pixelnook] tray ready"});
  EXPECT_EQ(s.item(), "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-1");

  ASSERT_TRUE(spin_until([&] { return !watcher.registrations().empty(); }));
  EXPECT_EQ(watcher.registrations().size(), 1u);
  EXPECT_EQ(watcher.registrations()[0].service, s.item());
  // The watcher's list and the tray's own flag are the two ends of one registration, so the flag
  // is waited for separately.
  spin_until([&] { return s.tray->registered_with_watcher(); });
  EXPECT_TRUE(s.tray->registered_with_watcher());
  EXPECT_FALSE(s.tray->xembed_icon_visible());

  // The properties a host reads, through the item's well-known name.
  BusPeer host;
  GVariant* all = host.call(s.item(), "/StatusNotifierItem", "org.freedesktop.DBus.Properties",
                            "GetAll", g_variant_new("(s)", kItemInterface));
  ASSERT_NE(all, nullptr);
  GVariant* props = g_variant_get_child_value(all, 0);
  const gchar* text = nullptr;
  ASSERT_TRUE(g_variant_lookup(props, "Title", "&s", &text));
  EXPECT_STREQ(text, "PixelNook");
  ASSERT_TRUE(g_variant_lookup(props, "Status", "&s", &text));
  EXPECT_STREQ(text, "Active");
  ASSERT_TRUE(g_variant_lookup(props, "Menu", "&o", &text));
  EXPECT_STREQ(text, "/MenuBar");
  gboolean is_menu = TRUE;
  ASSERT_TRUE(g_variant_lookup(props, "ItemIsMenu", "b", &is_menu));
  EXPECT_FALSE(is_menu);
  const gchar* tip_icon = nullptr;
  const gchar* tip_title = nullptr;
  const gchar* tip_body = nullptr;
  GVariant* tip_pixmaps = nullptr;
  // &s lends the texts, while @ hands over a reference of its own, so tip_pixmaps is the one value
  // to release here.
  ASSERT_TRUE(g_variant_lookup(props, "ToolTip", "(&s@a(iiay)&s&s)", &tip_icon, &tip_pixmaps,
                               &tip_title, &tip_body));
  EXPECT_STREQ(tip_title, "PixelNook");
  g_variant_unref(tip_pixmaps);

  GVariant* pixmaps = g_variant_lookup_value(props, "IconPixmap", G_VARIANT_TYPE("a(iiay)"));
  ASSERT_NE(pixmaps, nullptr);
  std::vector<int> sizes;
  for (gsize i = 0; i < g_variant_n_children(pixmaps); ++i) {
    GVariant* pixmap = g_variant_get_child_value(pixmaps, i);
    gint32 w = 0;
    gint32 h = 0;
    GVariant* bytes = nullptr;
    g_variant_get(pixmap, "(ii@ay)", &w, &h, &bytes);
    EXPECT_EQ(w, h);
    // Four bytes a pixel with nothing between the rows: 16 by 16 makes 1024 bytes, 128 by 128
    // makes 65536.
    EXPECT_EQ(g_variant_get_size(bytes), static_cast<gsize>(w) * h * 4);
    sizes.push_back(w);
    if (w == 128) {
      // ARGB in network order: the rounded corner is clear, the lens is the
      // icon's dark violet, fully opaque.
      EXPECT_EQ(pixel_at(pixmap, 0, 0)[0], 0);
      const auto lens = pixel_at(pixmap, 64, 64);
      EXPECT_EQ(lens[0], 255);
      // Each colour may be off by up to 6, so red 0x5a (90) passes from 84 to 96; the two alpha
      // values have to be exact.
      EXPECT_NEAR(lens[1], 0x5a, 6);
      EXPECT_NEAR(lens[2], 0x3b, 6);
      EXPECT_NEAR(lens[3], 0xe8, 6);
    }
    g_variant_unref(bytes);
    g_variant_unref(pixmap);
  }
  // The exact list also proves that 128 was among the sizes, without which the colour checks above
  // would not have run.
  EXPECT_EQ(sizes, (std::vector<int>{16, 22, 24, 32, 48, 64, 128}));
  g_variant_unref(pixmaps);
  g_variant_unref(props);
  g_variant_unref(all);
}

TEST(SniTray, ActivateStartsOneCaptureAndADoubleClickNone) {
  REQUIRE_BUS();
  FakeWatcher watcher;
  SniBackend s;
  ASSERT_TRUE(app::create_tray(s.b.ctx));
  BusPeer host;

  activate(host, s.item());
  ASSERT_TRUE(spin_until([&] { return count_events(s.b, "trigger-screenshot") == 1; }));
  EXPECT_EQ(Json::parse(s.b.shell->events().back().payload),
            Json::parse(R"({"mode":"ask","after":"ask","last_mode":null,"last_after":null})"));
  EXPECT_EQ(s.b.logs().back(), "[pixelnook] tray icon: left-click");

  // Two clicks in a row are a double click: nothing happens, not even later.
  activate(host, s.item());
  activate(host, s.item());
  // Spins on so that a click held back by the tray could still come out; the 1 below is the first
  // click's capture.
  spin_for(1500ms);
  EXPECT_EQ(count_events(s.b, "trigger-screenshot"), 1u);

  // Other buttons and the wheel start nothing either.
  for (const char* method : {"SecondaryActivate", "ContextMenu"}) {
    GVariant* reply = host.call(s.item(), "/StatusNotifierItem", kItemInterface, method,
                                g_variant_new("(ii)", 1, 1));
    ASSERT_NE(reply, nullptr) << method;
    g_variant_unref(reply);
  }
  GVariant* reply = host.call(s.item(), "/StatusNotifierItem", kItemInterface, "Scroll",
                              g_variant_new("(is)", 120, "vertical"));
  ASSERT_NE(reply, nullptr);
  g_variant_unref(reply);
  spin_for(800ms);
  EXPECT_EQ(count_events(s.b, "trigger-screenshot"), 1u);
}

TEST(SniTray, MenuOverDbusmenuFollowsTheLanguageAndActs) {
  REQUIRE_BUS();
  // No watcher is made here: the item and its menu are reached by bus name alone.
  SniBackend s;
  ASSERT_TRUE(app::create_tray(s.b.ctx));
  BusPeer host;

  unsigned first_revision = 0;
  auto menu = read_menu(host, s.item(), &first_revision);
  EXPECT_EQ(
      labels_of(menu),
      (std::vector<std::string>{"Take Screenshot", "---", "Settings", "Check for Updates",
                                "About PixelNook  \xE2\x80\xA2  v1.9.2", "---", "Quit PixelNook"}));

  click_menu(host, s.item(), id_of(menu, "Settings"));
  ASSERT_TRUE(spin_until([&] { return count_events(s.b, "navigate") == 1; }));
  EXPECT_EQ(s.b.shell->events().back().payload, "\"settings\"");
  EXPECT_TRUE(s.b.shell->window("main")->visible);

  click_menu(host, s.item(), id_of(menu, "Take Screenshot"));
  ASSERT_TRUE(spin_until([&] { return count_events(s.b, "trigger-screenshot") == 1; }));
  EXPECT_EQ(s.b.logs().back(), "[pixelnook] tray menu: screenshot");

  // After a language change the host reads the German menu.
  ASSERT_TRUE(config::update_config(s.b.ctx, [](config::AppConfig& c) -> Result<void> {
    c.language = "de";
    return {};
  }));
  app::refresh_tray_language(s.b.ctx);
  unsigned second_revision = 0;
  // read_menu takes the first reply it gets, which could still be the English menu, so the loop
  // first gets time to put the new one out.
  spin_for(100ms);
  menu = read_menu(host, s.item(), &second_revision);
  EXPECT_EQ(labels_of(menu), (std::vector<std::string>{"Screenshot aufnehmen", "---",
                                                       "Einstellungen", "Nach Updates suchen",
                                                       "\xC3\x9C"
                                                       "ber PixelNook  \xE2\x80\xA2  v1.9.2",
                                                       "---", "PixelNook beenden"}));
  // A host tells by a higher revision that the layout it holds is out of date.
  EXPECT_GT(second_revision, first_revision);

  click_menu(host, s.item(), id_of(menu, "PixelNook beenden"));
  ASSERT_TRUE(spin_until([&] { return s.b.shell->exit_code().has_value(); }));
  EXPECT_EQ(s.b.shell->exit_code(), 0);
}

TEST(SniTray, RegistersWheneverAWatcherAppears) {
  REQUIRE_BUS();
  SniBackend s;
  ASSERT_TRUE(app::create_tray(s.b.ctx));
  spin_for(300ms);
  EXPECT_FALSE(s.tray->registered_with_watcher());

  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    FakeWatcher watcher;
    // In the second round the tray's flag may still be set from the first watcher, so the new
    // watcher's own list, which starts empty, is waited for first.
    ASSERT_TRUE(spin_until([&] { return !watcher.registrations().empty(); }));
    EXPECT_EQ(watcher.registrations()[0].service, s.item());
    EXPECT_TRUE(spin_until([&] { return s.tray->registered_with_watcher(); }));
  }
  // The watcher left with its connection.
  EXPECT_TRUE(spin_until([&] { return !s.tray->registered_with_watcher(); }));
}

TEST(SniTray, SecondCreateAndMenuBeforeCreateFail) {
  REQUIRE_BUS();
  platform::SniTray tray;
  EXPECT_FALSE(tray.exists());
  EXPECT_FALSE(tray.set_menu({{"quit", "Quit"}}));
  ASSERT_TRUE(tray.create("PixelNook", {{"quit", "Quit"}}, {}));
  EXPECT_TRUE(tray.exists());
  EXPECT_FALSE(tray.create("PixelNook", {{"quit", "Quit"}}, {}));
}

// Without a session bus the start must end with the reason. GLib keeps its one
// session connection for the whole process, so this runs in a child of its own.
TEST(SniTrayWithoutBus, SetupFailsWithTheReason) {
  // One test body plays two parts: with the variable set it is the child that does the checks,
  // without it the parent that starts the child.
  if (std::getenv("PN_TRAY_TEST_NO_BUS") != nullptr) {
    const std::string unreachable = "unix:path=/nonexistent/pn-bus";
    const auto expect_failure = [](const std::string& reason) {
      test::TestBackend b;
      b.ctx.tray = std::make_shared<platform::SniTray>();
      const auto created = app::create_tray(b.ctx);
      ASSERT_FALSE(created);
      EXPECT_EQ(b.logs(),
                std::vector<std::string>{"[pixelnook] tray setup failed: " + created.error()});
      EXPECT_TRUE(created.error().starts_with("no D-Bus session bus: " + reason))
          << created.error();
    };
    // No bus at all: no bus of our own is started behind the session's back.
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    // GLib also looks for a bus socket in XDG_RUNTIME_DIR when the address is not set, so both
    // have to go.
    unsetenv("XDG_RUNTIME_DIR");
    expect_failure("DBUS_SESSION_BUS_ADDRESS is not set");
    // A bus that is named but cannot be reached.
    setenv("DBUS_SESSION_BUS_ADDRESS", unreachable.c_str(), 1);
    expect_failure("");
    return;
  }
  // The child's environment is made before fork: only exec may follow it.
  // DISPLAY points nowhere, so that GLib could not start a bus through X either.
  std::vector<std::string> env_text = {"PN_TRAY_TEST_NO_BUS=1",
                                       "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/pn-bus",
                                       "DISPLAY=:9999"};
  // Skips the two variables already set above, since a name that is there twice leaves open which
  // value getenv finds. PN_TRAY_TEST_NO_BUS needs no such check: the parent gets here only when it
  // is unset.
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view entry(*e);
    if (!entry.starts_with("DISPLAY=") && !entry.starts_with("DBUS_SESSION_BUS_ADDRESS=")) {
      env_text.emplace_back(entry);
    }
  }
  std::vector<char*> envp;
  // Pointers are taken only now that env_text is complete, because a growing vector moves its
  // strings and would leave them dangling.
  for (auto& entry : env_text) envp.push_back(entry.data());
  envp.push_back(nullptr);
  char self_name[] = "test_tray";
  char filter[] = "--gtest_filter=SniTrayWithoutBus.*";
  char* argv[] = {self_name, filter, nullptr};
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    execve("/proc/self/exe", argv, envp.data());
    // Reached only when execve fails. _exit skips the exit handlers and buffered output copied
    // from the parent, and 127 makes the parent's last check fail.
    _exit(127);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace pn
