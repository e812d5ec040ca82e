#include "bus_fixture.hpp"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdlib>
#include <memory>
#include <thread>

#include "support/status_notifier_watcher_xml.hpp"
#include "support/xvfb_server.hpp"

namespace pn::test {

void spin_for(std::chrono::milliseconds duration);

namespace {

// One private bus for the whole program: GLib keeps one session connection per
// process, so the bus must outlive every test that touches it. A child started
// to run without a bus (see the no-bus test) sets PN_TRAY_TEST_NO_BUS. The X
// server that GTK may be given goes last, after the loop has stopped turning.
class PrivateBus : public ::testing::Environment {
 public:
  void SetUp() override {
    if (std::getenv("PN_TRAY_TEST_NO_BUS") != nullptr) return;
    // Without dbus-daemon there is nothing to start, so m_bus stays null and private_bus_running()
    // tells the tests so.
    gchar* daemon = g_find_program_in_path("dbus-daemon");
    if (daemon == nullptr) return;
    g_free(daemon);
    m_bus = g_test_dbus_new(G_TEST_DBUS_NONE);
    // This also sets DBUS_SESSION_BUS_ADDRESS, so session bus lookups made later in this process
    // find the private bus.
    g_test_dbus_up(m_bus);
  }
  void TearDown() override {
    if (m_bus == nullptr) return;
    // Let work that is still queued for the bus (a menu export that was never
    // given a turn of the loop) finish while the bus is there.
    spin_for(std::chrono::milliseconds(100));
    // The process's own session connection must not end the program when the
    // bus goes away under it.
    if (GDBusConnection* session = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
      g_dbus_connection_set_exit_on_close(session, FALSE);
      g_object_unref(session);
    }
    // Unlike g_test_dbus_down(), this does not demand that the shared session connection is gone,
    // which other code in the process may still hold.
    g_test_dbus_stop(m_bus);
    g_object_unref(m_bus);
    m_bus = nullptr;
    m_xvfb.reset();
  }
  bool running() const { return m_bus != nullptr; }

  std::string start_desktop() {
    if (m_desktop_tried) return m_xvfb && m_xvfb->running() ? m_xvfb->display() : "";
    // Set before the attempt, so a server that failed to start is not tried again by the next
    // test.
    m_desktop_tried = true;
    m_xvfb = std::make_unique<XvfbServer>();
    if (!m_xvfb->running()) return "";
    // GTK reads DISPLAY when it is initialised, so this has to come before gtk_init_check().
    setenv("DISPLAY", m_xvfb->display().c_str(), 1);
    // No accessibility bus here; GTK would only warn about it.
    setenv("NO_AT_BRIDGE", "1", 1);
    if (!gtk_init_check(nullptr, nullptr)) return "";
    return m_xvfb->display();
  }

 private:
  GTestDBus* m_bus = nullptr;
  bool m_desktop_tried = false;
  std::unique_ptr<XvfbServer> m_xvfb;
};

// Registered during static initialisation, so it is in place before the tests run. GoogleTest owns
// the object and deletes it; this pointer only borrows it.
PrivateBus* const g_private_bus =
    static_cast<PrivateBus*>(::testing::AddGlobalTestEnvironment(new PrivateBus));

// Takes over the error and frees it, so the caller must not touch it afterwards; null gives an
// empty text.
std::string take(GError* error) {
  std::string text = error != nullptr ? error->message : "";
  if (error != nullptr) g_error_free(error);
  return text;
}

}  // namespace

bool private_bus_running() { return g_private_bus->running(); }

std::string start_test_desktop() { return g_private_bus->start_desktop(); }

// Turns the loop without blocking, so the deadline is still checked when no event arrives, and
// sleeps 2 ms only when nothing was ready. The condition is asked once more at the end, so one
// that came true in the last turn still counts.
bool spin_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done() && std::chrono::steady_clock::now() < deadline) {
    if (!g_main_context_iteration(nullptr, FALSE)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  return done();
}

void spin_for(std::chrono::milliseconds duration) {
  // The condition is never true, so the loop turns for the full duration.
  spin_until([] { return false; }, duration);
}

BusPeer::BusPeer() {
  GError* error = nullptr;
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (address == nullptr) {
    ADD_FAILURE() << "no bus address: " << take(error);
    return;
  }
  // Opens a connection of its own instead of the shared one from g_bus_get_sync(), so the peer has
  // a separate unique name and looks like another program on the bus. The message bus flag makes
  // GLib say Hello, which is what gets that name.
  m_connection = g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  g_free(address);
  if (m_connection == nullptr) ADD_FAILURE() << "cannot connect: " << take(error);
}

BusPeer::~BusPeer() {
  if (m_connection == nullptr) return;
  g_dbus_connection_close_sync(m_connection, nullptr, nullptr);
  g_object_unref(m_connection);
}

std::string BusPeer::unique_name() const {
  return m_connection != nullptr ? g_dbus_connection_get_unique_name(m_connection) : "";
}

// Returns a reply that the caller must unref, or null with the reason in error_text if one was
// given. The call is asynchronous because a blocking one would stop the loop that objects in this
// process need in order to answer. A floating `args` is consumed.
GVariant* BusPeer::call(const std::string& destination, const std::string& path,
                        const std::string& interface_name, const std::string& method,
                        GVariant* args, std::string* error_text) {
  struct Wait {
    GVariant* reply = nullptr;
    GError* error = nullptr;
    bool done = false;
  } wait;
  g_dbus_connection_call(
      m_connection, destination.c_str(), path.c_str(), interface_name.c_str(), method.c_str(), args,
      nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* w = static_cast<Wait*>(data);
        w->reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &w->error);
        w->done = true;
      },
      &wait);
  // The call itself gives up after 5000 ms, well inside these 10 seconds, so a silent destination
  // normally shows up as a timeout error from GLib.
  spin_until([&] { return wait.done; }, std::chrono::seconds(10));
  if (wait.reply == nullptr) {
    const std::string text = wait.done ? take(wait.error) : "no answer";
    if (error_text != nullptr) *error_text = text;
  }
  return wait.reply;
}

// Get answers with the value wrapped in a variant; the inner value is returned as a new reference
// that the caller must unref. A failed call gives null, and its error text is dropped.
GVariant* BusPeer::property(const std::string& destination, const std::string& path,
                            const std::string& interface_name, const std::string& name) {
  GVariant* reply = call(destination, path, "org.freedesktop.DBus.Properties", "Get",
                         g_variant_new("(ss)", interface_name.c_str(), name.c_str()));
  if (reply == nullptr) return nullptr;
  GVariant* boxed = nullptr;
  g_variant_get(reply, "(v)", &boxed);
  g_variant_unref(reply);
  return boxed;
}

FakeWatcher::FakeWatcher() {
  if (m_peer.connection() == nullptr) return;
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(pn::test::kStatusNotifierWatcherXml, nullptr);
  static const GDBusInterfaceVTable vtable = {
      &FakeWatcher::on_call, &FakeWatcher::on_property, nullptr, {}};
  // The object is exported before the name is requested, so a client that sees the name appear
  // already finds the object behind it.
  m_object =
      g_dbus_connection_register_object(m_peer.connection(), "/StatusNotifierWatcher",
                                        node->interfaces[0], &vtable, this, nullptr, nullptr);
  g_dbus_node_info_unref(node);
  // Flag 4 asks the bus not to queue the request, and answer 1 means that this connection now owns
  // the name. A failed call leaves the result at 0, so it fails the check below as well.
  GVariant* reply = g_dbus_connection_call_sync(
      m_peer.connection(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "RequestName", g_variant_new("(su)", "org.kde.StatusNotifierWatcher", 4u),
      G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
  guint32 result = 0;
  if (reply != nullptr) {
    g_variant_get(reply, "(u)", &result);
    g_variant_unref(reply);
  }
  EXPECT_EQ(result, 1u) << "the watcher name is taken";
}

FakeWatcher::~FakeWatcher() {
  // The registration holds a bare `this`, so it must end before the object does; an id of 0 means
  // nothing was registered.
  if (m_object != 0) g_dbus_connection_unregister_object(m_peer.connection(), m_object);
}

void FakeWatcher::on_call(GDBusConnection*, const gchar* sender, const gchar*, const gchar*,
                          const gchar* method, GVariant* parameters,
                          GDBusMethodInvocation* invocation, gpointer self) {
  if (std::string_view(method) == "RegisterStatusNotifierItem") {
    const gchar* service = nullptr;
    // "&s" borrows the text from `parameters` without a copy, so it must not be freed here.
    g_variant_get(parameters, "(&s)", &service);
    static_cast<FakeWatcher*>(self)->m_registrations.push_back({sender, service});
  }
  // Both methods in the XML have no output, so an empty reply fits either; a host registration is
  // answered but not recorded.
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

GVariant* FakeWatcher::on_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                   const gchar* name, GError** error, gpointer self) {
  const std::string_view property(name);
  if (property == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(TRUE);
  if (property == "ProtocolVersion") return g_variant_new_int32(0);
  if (property == "RegisteredStatusNotifierItems") {
    GVariantBuilder items;
    g_variant_builder_init(&items, G_VARIANT_TYPE("as"));
    // Lists the services in order of registration, and one that registered twice appears twice.
    for (const auto& r : static_cast<FakeWatcher*>(self)->m_registrations) {
      g_variant_builder_add(&items, "s", r.service.c_str());
    }
    return g_variant_builder_end(&items);
  }
  // GDBus expects an error to be set whenever a getter returns null.
  g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", name);
  return nullptr;
}

}  // namespace pn::test
