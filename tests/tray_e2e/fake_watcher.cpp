// pn-fake-sni-watcher: a StatusNotifierWatcher for the end-to-end tests. It
// owns org.kde.StatusNotifierWatcher on the session bus, prints
// "registered <service> <sender>" for every item that registers, and runs
// until it is ended.
#include <gio/gio.h>

#include <cstdio>

#include "support/status_notifier_watcher_xml.hpp"

namespace {

// Takes the tray host's part on the session bus, so that an item under test finds something to
// register with. main exports the watcher object, then asks for the well-known name and hands
// control to the GLib main loop, which calls the handlers. Lines on stdout tell the reader when
// the name is held and when an item has registered; each is flushed at once, since output to a
// pipe is otherwise held back. Losing the name stops the loop and ends the program.
void on_call(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
             GVariant* parameters, GDBusMethodInvocation* invocation, gpointer) {
  if (g_strcmp0(method, "RegisterStatusNotifierItem") == 0) {
    const gchar* service = nullptr;
    // "&s" borrows the text from parameters: it must not be freed and is valid only during this
    // call.
    g_variant_get(parameters, "(&s)", &service);
    std::printf("registered %s %s\n", service, sender);
    std::fflush(stdout);
  }
  // A null value sends an empty reply, for other methods too, so the caller does not wait for its
  // timeout.
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

GVariant* on_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                      GError**, gpointer) {
  if (g_strcmp0(name, "IsStatusNotifierHostRegistered") == 0) return g_variant_new_boolean(TRUE);
  if (g_strcmp0(name, "ProtocolVersion") == 0) return g_variant_new_int32(0);
  return g_variant_new_strv(nullptr, 0);
}

void on_name_acquired(GDBusConnection*, const gchar*, gpointer) {
  std::printf("watching\n");
  std::fflush(stdout);
}

void on_name_lost(GDBusConnection*, const gchar*, gpointer loop) {
  g_main_loop_quit(static_cast<GMainLoop*>(loop));
}

}  // namespace

int main() {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) {
    std::fprintf(stderr, "no session bus: %s\n", error->message);
    return 1;
  }
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(pn::test::kStatusNotifierWatcherXml, nullptr);
  static const GDBusInterfaceVTable vtable = {on_call, on_property, nullptr, {}};
  g_dbus_connection_register_object(bus, "/StatusNotifierWatcher", node->interfaces[0], &vtable,
                                    nullptr, nullptr, nullptr);
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  // Without queueing, a name that is already taken leads to on_name_lost, and the program ends
  // with status 1.
  g_bus_own_name_on_connection(bus, "org.kde.StatusNotifierWatcher",
                               G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE, on_name_acquired, on_name_lost,
                               loop, nullptr);
  g_main_loop_run(loop);
  return 1;
}
