#include "platform/linux/sni_tray.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>
#include <gtk/gtk.h>
#include <libdbusmenu-glib/dbusmenu-glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdlib>

#include "platform/linux/xembed_tray.hpp"

namespace pn::embedded {
// The files of icons/, embedded at build time by file name.
std::string_view icons(std::string_view name);
}  // namespace pn::embedded

namespace pn::platform {

namespace {

constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kMenuPath = "/MenuBar";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
// The key under which a menu item carries its own copy of the entry's id, from publish_menu to
// on_item_activated.
constexpr const char* kItemIdKey = "pixelnook-item-id";
// The sizes panels ask for: 16 to 24 on ordinary panels, twice that on HiDPI
// ones, 64 and 128 for launchers and large panels. A host picks the nearest.
constexpr std::array kIconSizes = {16, 22, 24, 32, 48, 64, 128};
// GTK's own default, for when GTK cannot be asked.
constexpr guint kDefaultDoubleClickMs = 400;

// GDBus describes the item to others from this text and sends on only what is declared here. The
// values that on_get_property returns must have the types given here, so the two have to change
// together.
constexpr const char* kItemXml = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>)xml";

// Frees the error, so the caller's pointer must not be used afterwards. Null is accepted and gives
// a general text.
std::string take_error(GError* error) {
  std::string text = error != nullptr ? error->message : "unknown error";
  if (error != nullptr) g_error_free(error);
  return text;
}

// Decodes the embedded PNG; the caller owns the result.
Result<GdkPixbuf*> load_program_icon() {
  const auto png = program_icon_png();
  if (png.empty()) return fail("the program icon is missing from the build");
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  GError* error = nullptr;
  const bool written = loader != nullptr &&
                       gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()),
                                               png.size(), &error) &&
                       gdk_pixbuf_loader_close(loader, &error);
  GdkPixbuf* pixbuf = written ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  // The loader owns the pixbuf it hands out. The extra reference keeps the picture alive when the
  // loader is released on the next line.
  if (pixbuf != nullptr) g_object_ref(pixbuf);
  if (loader != nullptr) g_object_unref(loader);
  if (pixbuf == nullptr) return fail("the program icon cannot be read: " + take_error(error));
  if (error != nullptr) g_error_free(error);
  return pixbuf;
}

// The icon at every size of kIconSizes as StatusNotifierItem pixmaps: width,
// height and ARGB32 pixels in network byte order, not premultiplied.
GVariant* icon_pixmaps(GdkPixbuf* image) {
  GVariantBuilder pixmaps;
  g_variant_builder_init(&pixmaps, G_VARIANT_TYPE("a(iiay)"));
  for (const int size : kIconSizes) {
    GdkPixbuf* scaled = gdk_pixbuf_scale_simple(image, size, size, GDK_INTERP_HYPER);
    // A size that cannot be scaled is left out; the host still gets the others.
    if (scaled == nullptr) continue;
    const int channels = gdk_pixbuf_get_n_channels(scaled);
    const int stride = gdk_pixbuf_get_rowstride(scaled);
    const guchar* pixels = gdk_pixbuf_get_pixels(scaled);
    // Four bytes a pixel without padding: size 16 takes 16 * 16 * 4 = 1024 bytes.
    std::vector<guchar> argb(static_cast<std::size_t>(size) * size * 4);
    std::size_t out = 0;
    for (int y = 0; y < size; ++y) {
      const guchar* row = pixels + static_cast<std::ptrdiff_t>(y) * stride;
      for (int x = 0; x < size; ++x) {
        const guchar* pixel = row + static_cast<std::ptrdiff_t>(x) * channels;
        // The pixbuf holds red, green, blue and perhaps alpha; the item wants alpha first. Writing
        // single bytes gives network order on any machine: an opaque pixel ff 80 00 becomes ff ff
        // 80 00.
        argb[out++] = channels == 4 ? pixel[3] : 0xff;
        argb[out++] = pixel[0];
        argb[out++] = pixel[1];
        argb[out++] = pixel[2];
      }
    }
    g_object_unref(scaled);
    g_variant_builder_add(
        &pixmaps, "(ii@ay)", size, size,
        g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), sizeof(guchar)));
  }
  // A new variant has a floating reference that its first user would take. Sinking it makes the
  // caller the owner, who can hand the value out for many reads and must release it in the end.
  return g_variant_ref_sink(g_variant_builder_end(&pixmaps));
}

// dbusmenu reads single underscores as access-key marks; labels are plain text.
std::string dbusmenu_label(std::string_view label) {
  // Doubling the mark makes it a plain character again: "my_file" goes out as "my__file".
  std::string out;
  for (const char c : label) {
    out.push_back(c);
    if (c == '_') out.push_back('_');
  }
  return out;
}

// Without a session bus GLib would start one of its own ("autolaunch"): it has
// no panel on it and outlives the program. A session without a bus is an error.
Result<void> session_has_bus() {
  // A non-empty variable is enough here; whether the address answers shows only when the
  // connection is made. Without it, a socket named "bus" in the runtime folder counts as the
  // session's bus.
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address != nullptr && *address != '\0') return {};
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && *runtime != '\0') {
    struct stat socket_info {};
    const std::string path = std::string(runtime) + "/bus";
    if (stat(path.c_str(), &socket_info) == 0 && S_ISSOCK(socket_info.st_mode)) return {};
  }
  return fail("DBUS_SESSION_BUS_ADDRESS is not set and the session has no bus");
}

// The desktop's own setting in milliseconds. Without a display there are no settings to ask, and a
// time of zero or less would leave no room for a second click, so both cases use the default.
guint double_click_ms() {
  GdkDisplay* display = gdk_display_get_default();
  GtkSettings* settings = display != nullptr ? gtk_settings_get_default() : nullptr;
  if (settings == nullptr) return kDefaultDoubleClickMs;
  gint time = 0;
  g_object_get(settings, "gtk-double-click-time", &time, nullptr);
  return time > 0 ? static_cast<guint>(time) : kDefaultDoubleClickMs;
}

}  // namespace

std::string_view program_icon_png() { return embedded::icons("pixelnook.png"); }

// Everything the tray owns, and the `data` pointer of its GLib callbacks, so it must stay at one
// address. Null pointers and zero ids mean "not there", which lets teardown run after any step of
// a creation that failed, and once more from the destructor.
struct SniTray::State {
  GDBusConnection* bus = nullptr;
  guint object_id = 0;
  bool owns_name = false;
  std::string bus_name;
  guint watch_id = 0;
  GCancellable* cancellable = nullptr;
  // True only after a watcher has accepted the item; a name on the bus alone does not set it.
  bool registered = false;

  DbusmenuServer* menu_server = nullptr;
  // The menu as last published, kept for an XEmbed icon that is made later and for a change of
  // direction.
  std::vector<TrayMenuItem> menu;
  TextDirection direction = TextDirection::LeftToRight;

  GdkPixbuf* image = nullptr;
  GVariant* pixmaps = nullptr;
  std::string tooltip;
  TrayHandlers handlers;

  std::unique_ptr<XembedTrayIcon> xembed;
  guint click_timer = 0;
  bool created = false;

  ~State() { teardown(); }

  // Takes down whatever exists and can run twice. The timer, the watch and a registration call
  // under way go first, because they would call back with a pointer to this object. The name is
  // released and the object unregistered while the connection is still held.
  void teardown() {
    if (click_timer != 0) g_source_remove(click_timer);
    click_timer = 0;
    if (watch_id != 0) g_bus_unwatch_name(watch_id);
    watch_id = 0;
    if (cancellable != nullptr) {
      g_cancellable_cancel(cancellable);
      g_object_unref(cancellable);
      cancellable = nullptr;
    }
    xembed.reset();
    if (menu_server != nullptr) g_object_unref(menu_server);
    menu_server = nullptr;
    if (bus != nullptr && owns_name) {
      g_dbus_connection_call(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                             "org.freedesktop.DBus", "ReleaseName",
                             g_variant_new("(s)", bus_name.c_str()), nullptr,
                             G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
    }
    owns_name = false;
    // The session connection is shared within the process, so dropping our reference would not
    // take the object off the bus.
    if (bus != nullptr && object_id != 0) g_dbus_connection_unregister_object(bus, object_id);
    object_id = 0;
    if (bus != nullptr) {
      // ReleaseName was sent without waiting for an answer. The flush makes sure it leaves before
      // the reference is dropped.
      g_dbus_connection_flush_sync(bus, nullptr, nullptr);
      g_object_unref(bus);
    }
    bus = nullptr;
    if (pixmaps != nullptr) g_variant_unref(pixmaps);
    pixmaps = nullptr;
    if (image != nullptr) g_object_unref(image);
    image = nullptr;
    registered = false;
    created = false;
  }

  // --- clicks ---

  // Called for every left click the host or the XEmbed icon reports. The click
  // is acted on once the double-click time has passed without a second one; a
  // second click within it cancels both.
  void left_click() {
    if (click_timer != 0) {
      g_source_remove(click_timer);
      click_timer = 0;
      return;
    }
    // With 400 ms, a single click at 0 is acted on at 400. Clicks at 0 and 250 do nothing, and a
    // third at 300 starts a new wait that ends at 700.
    click_timer = g_timeout_add(double_click_ms(), &State::on_click_timer, this);
  }

  static gboolean on_click_timer(gpointer data) {
    auto* self = static_cast<State*>(data);
    // The source ends with this call. An id left behind would make the next click count as a
    // second one, and teardown would remove a source that is gone.
    self->click_timer = 0;
    // The handler may end the program; copy it first.
    const auto handler = self->handlers.on_left_click;
    if (handler) handler();
    return G_SOURCE_REMOVE;
  }

  // Choices from the bus menu and from the XEmbed menu both end here. The handler is copied for
  // the same reason as in on_click_timer.
  void menu_chosen(std::string_view id) {
    const auto handler = handlers.on_menu;
    if (handler) handler(id);
  }

  // --- the item on the bus ---

  static void on_method_call(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                             const gchar* method, GVariant*, GDBusMethodInvocation* invocation,
                             gpointer data) {
    auto* self = static_cast<State*>(data);
    const std::string_view name(method);
    g_dbus_method_invocation_return_value(invocation, nullptr);
    if (name == "Activate") self->left_click();
    // ContextMenu is for hosts without dbusmenu, SecondaryActivate is the middle
    // button and Scroll the wheel: none of them does anything here.
  }

  static GVariant* on_get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                   const gchar* property, GError** error, gpointer data) {
    auto* self = static_cast<State*>(data);
    const std::string_view name(property);
    if (name == "Category") return g_variant_new_string("ApplicationStatus");
    if (name == "Id") return g_variant_new_string("pixelnook");
    if (name == "Title") return g_variant_new_string(self->tooltip.c_str());
    if (name == "Status") return g_variant_new_string("Active");
    if (name == "WindowId") return g_variant_new_int32(0);
    if (name == "IconThemePath" || name == "IconName" || name == "OverlayIconName" ||
        name == "AttentionIconName" || name == "AttentionMovieName") {
      return g_variant_new_string("");
    }
    // GDBus takes over the reference it is given. Handing out an extra one keeps the shared value
    // alive for the next read.
    if (name == "IconPixmap") return g_variant_ref(self->pixmaps);
    if (name == "OverlayIconPixmap" || name == "AttentionIconPixmap") {
      return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0);
    }
    if (name == "ToolTip") {
      return g_variant_new("(s@a(iiay)ss)", "",
                           g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0),
                           self->tooltip.c_str(), "");
    }
    // False tells the host to send Activate on a left click instead of opening the menu at once.
    if (name == "ItemIsMenu") return g_variant_new_boolean(FALSE);
    if (name == "Menu") return g_variant_new_object_path(kMenuPath);
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", property);
    return nullptr;
  }

  // Puts the item's object on the bus with this state as callback data; the object must be
  // unregistered before the state goes away.
  Result<void> export_item() {
    GError* error = nullptr;
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kItemXml, &error);
    if (node == nullptr) return fail("the tray item description is invalid: " + take_error(error));
    static const GDBusInterfaceVTable vtable = {
        &State::on_method_call, &State::on_get_property, nullptr, {}};
    object_id = g_dbus_connection_register_object(
        bus, kItemPath, g_dbus_node_info_lookup_interface(node, kItemInterface), &vtable, this,
        nullptr, &error);
    // The registration keeps its own reference to the interface description, so the parsed node
    // can go whether or not it worked.
    g_dbus_node_info_unref(node);
    if (object_id == 0) return fail("the tray item cannot be put on the bus: " + take_error(error));
    return {};
  }

  // Asks the bus daemon directly and waits for the answer, so that create can fail at once when
  // the name cannot be had.
  Result<void> own_name() {
    GError* error = nullptr;
    // DO_NOT_QUEUE: the name is ours now or not at all.
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", bus_name.c_str(), 4u), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE,
        -1, nullptr, &error);
    if (reply == nullptr) {
      return fail("the bus name " + bus_name + " cannot be had: " + take_error(error));
    }
    guint32 result = 0;
    g_variant_get(reply, "(u)", &result);
    g_variant_unref(reply);
    // 1: primary owner; 4: this connection owned it already.
    if (result != 1 && result != 4) return fail("the bus name " + bus_name + " is taken");
    // Set only on success, so teardown releases no name that this state does not hold.
    owns_name = true;
    return {};
  }

  // --- the menu ---

  static void on_item_activated(DbusmenuMenuitem* item, guint, gpointer data) {
    const auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), kItemIdKey));
    if (id != nullptr) static_cast<State*>(data)->menu_chosen(id);
  }

  void publish_direction() {
    dbusmenu_server_set_text_direction(menu_server, direction == TextDirection::RightToLeft
                                                        ? DBUSMENU_TEXT_DIRECTION_RTL
                                                        : DBUSMENU_TEXT_DIRECTION_LTR);
  }

  // Builds a new tree of items and swaps it in whole; nothing of the old menu is changed in place.
  // Ids are copied into the items, so `items` need not outlive the call. Separators get neither an
  // id nor a signal.
  void publish_menu(const std::vector<TrayMenuItem>& items) {
    DbusmenuMenuitem* root = dbusmenu_menuitem_new();
    for (const auto& entry : items) {
      DbusmenuMenuitem* item = dbusmenu_menuitem_new();
      if (entry.is_separator()) {
        dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_TYPE,
                                       DBUSMENU_CLIENT_TYPES_SEPARATOR);
      } else {
        dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_LABEL,
                                       dbusmenu_label(entry.label).c_str());
        g_object_set_data_full(G_OBJECT(item), kItemIdKey, g_strdup(entry.id.c_str()), g_free);
        g_signal_connect(item, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED,
                         G_CALLBACK(&State::on_item_activated), this);
      }
      dbusmenu_menuitem_child_append(root, item);
      // The parent holds its own reference to the child, as the server does to the root below, so
      // ours is given back here.
      g_object_unref(item);
    }
    dbusmenu_server_set_root(menu_server, root);
    g_object_unref(root);
    menu = items;
    if (xembed) xembed->set_menu(menu, direction);
  }

  // --- the watcher and the XEmbed stand-in ---

  void show_xembed(bool show) {
    if (show && !xembed) {
      XembedTrayIcon::Callbacks callbacks;
      callbacks.on_menu = [this](std::string_view id) { menu_chosen(id); };
      callbacks.on_left_release = [this] { left_click(); };
      xembed = XembedTrayIcon::create(tooltip, image, std::move(callbacks));
      if (xembed) xembed->set_menu(menu, direction);
    }
    if (xembed) xembed->set_visible(show);
  }

  static void on_registered(GObject* source, GAsyncResult* result, gpointer data) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    // Teardown cancels this call when the state goes away, so `data` must not be touched on this
    // path. Any other failure goes on below and counts as a refusal.
    if (reply == nullptr && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
      g_error_free(error);
      return;  // the tray is gone
    }
    auto* self = static_cast<State*>(data);
    self->registered = reply != nullptr;
    if (reply != nullptr) g_variant_unref(reply);
    if (error != nullptr) g_error_free(error);
    // A watcher that took the item shows it; one that refused leaves the
    // XEmbed stand-in as the only way to be seen.
    self->show_xembed(!self->registered);
  }

  // Runs each time the watcher's name gets an owner, so a restarted panel is given the item again.
  // Only the bus name is passed; the watcher looks for the item at its usual path, which is why
  // kItemPath must stay as it is.
  static void on_watcher_appeared(GDBusConnection* connection, const gchar*, const gchar*,
                                  gpointer data) {
    auto* self = static_cast<State*>(data);
    g_dbus_connection_call(
        connection, kWatcherName, kWatcherPath, kWatcherName, "RegisterStatusNotifierItem",
        g_variant_new("(s)", self->bus_name.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1,
        self->cancellable, &State::on_registered, self);
  }

  // The watch also reports this at the start when there is no watcher, and so a desktop without
  // one gets the XEmbed icon.
  static void on_watcher_vanished(GDBusConnection*, const gchar*, gpointer data) {
    auto* self = static_cast<State*>(data);
    self->registered = false;
    self->show_xembed(true);
  }
};

SniTray::SniTray() : m(std::make_unique<State>()) {}

SniTray::~SniTray() = default;

Result<void> SniTray::create(std::string_view tooltip, std::vector<TrayMenuItem> menu,
                             TrayHandlers handlers) {
  if (m->created) return fail("the tray icon exists already");
  if (auto present = session_has_bus(); !present) {
    return fail("no D-Bus session bus: " + present.error());
  }
  GError* error = nullptr;
  m->bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (m->bus == nullptr) return fail("no D-Bus session bus: " + take_error(error));

  auto image = load_program_icon();
  if (!image) {
    m->teardown();
    return fail(image.error());
  }
  m->image = *image;
  m->pixmaps = icon_pixmaps(m->image);
  m->tooltip = std::string(tooltip);
  m->handlers = std::move(handlers);
  // Process 1234 gets "org.kde.StatusNotifierItem-1234-1".
  m->bus_name = "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-1";

  // The object comes before the name, so whoever sees the name appear can read the item at once.
  auto ready = m->export_item();
  if (ready) ready = m->own_name();
  if (!ready) {
    m->teardown();
    return fail(ready.error());
  }
  m->menu_server = dbusmenu_server_new(kMenuPath);
  m->publish_direction();
  m->publish_menu(menu);

  // Watching starts last because its callbacks use the bus name, the cancellable, the picture and
  // the menu set up above.
  m->cancellable = g_cancellable_new();
  m->watch_id = g_bus_watch_name_on_connection(m->bus, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                               &State::on_watcher_appeared,
                                               &State::on_watcher_vanished, m.get(), nullptr);
  m->created = true;
  return {};
}

bool SniTray::exists() { return m->created; }

Result<void> SniTray::set_menu(std::vector<TrayMenuItem> menu) {
  if (!m->created) return fail("the tray icon does not exist");
  m->publish_menu(menu);
  return {};
}

// A direction set before create is only stored. The XEmbed icon takes the direction along with its
// menu, so it gets the stored menu again.
void SniTray::set_text_direction(TextDirection direction) {
  m->direction = direction;
  if (m->menu_server == nullptr) return;  // published by create
  m->publish_direction();
  if (m->xembed) m->xembed->set_menu(m->menu, direction);
}

std::string SniTray::bus_name() const { return m->bus_name; }

// Stays false until the watcher's answer arrives, even though exists() is already true after
// create.
bool SniTray::registered_with_watcher() const { return m->registered; }

bool SniTray::xembed_icon_visible() const { return m->xembed && m->xembed->visible(); }

}  // namespace pn::platform
