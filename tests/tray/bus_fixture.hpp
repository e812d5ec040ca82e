#pragma once

// A private D-Bus session bus for the tray tests, and a small fake
// StatusNotifierWatcher and host that speak to the tray over it.

#include <gio/gio.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace pn::test {

// Whether the private session bus of this test program is up.
bool private_bus_running();

// Starts, once per program, an X server of its own and GTK on it, which stay
// until the end of the program (GTK cannot let go of its display). Answers the
// display name, or nothing when Xvfb is missing or GTK cannot start.
std::string start_test_desktop();

// Runs the main loop until `done` holds or `timeout` passes; answers `done()`.
bool spin_until(const std::function<bool()>& done,
                std::chrono::milliseconds timeout = std::chrono::seconds(5));
// Runs the main loop for a while.
void spin_for(std::chrono::milliseconds duration);

// A connection of its own to the private bus, as another program would have.
class BusPeer {
 public:
  BusPeer();
  ~BusPeer();
  BusPeer(const BusPeer&) = delete;
  BusPeer& operator=(const BusPeer&) = delete;

  GDBusConnection* connection() const { return m_connection; }
  std::string unique_name() const;
  // Calls a method and runs the main loop until the answer is in (the tray
  // answers from this same loop). Answers the reply or the error text.
  GVariant* call(const std::string& destination, const std::string& path,
                 const std::string& interface_name, const std::string& method, GVariant* args,
                 std::string* error = nullptr);
  GVariant* property(const std::string& destination, const std::string& path,
                     const std::string& interface_name, const std::string& name);

 private:
  GDBusConnection* m_connection = nullptr;
};

// org.kde.StatusNotifierWatcher, noting every item that registers.
class FakeWatcher {
 public:
  FakeWatcher();
  ~FakeWatcher();
  FakeWatcher(const FakeWatcher&) = delete;
  FakeWatcher& operator=(const FakeWatcher&) = delete;

  struct Registration {
    std::string sender;
    std::string service;
  };
  const std::vector<Registration>& registrations() const { return m_registrations; }
  BusPeer& peer() { return m_peer; }

 private:
  static void on_call(GDBusConnection*, const gchar* sender, const gchar*, const gchar*,
                      const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation,
                      gpointer self);
  static GVariant* on_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                               const gchar* name, GError** error, gpointer self);

  BusPeer m_peer;
  guint m_object = 0;
  std::vector<Registration> m_registrations;
};

}  // namespace pn::test
