#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "platform/tray.hpp"

namespace pn::platform {

// The tray icon as a StatusNotifierItem of our own on the session bus, the way
// current panels (KDE, GNOME's AppIndicator support, XFCE, waybar, ...) show
// icons:
// - the item is org.kde.StatusNotifierItem-<pid>-1 at /StatusNotifierItem,
//   with the program icon as pixmaps, the tooltip, and ItemIsMenu false so
//   that a left click arrives as Activate;
// - the menu is exported at /MenuBar through com.canonical.dbusmenu;
// - it registers with the StatusNotifierWatcher that runs now or appears later;
// - while no watcher takes it and GTK runs on X11, an XEmbed icon with the
//   same menu stands in for old trays; the two are never shown together.
// A left click counts only when no second click follows within the double-click
// time, so a double click starts nothing. Main thread only; the handlers are
// called from the GLib main loop.
class SniTray : public Tray {
 public:
  SniTray();
  ~SniTray() override;
  SniTray(const SniTray&) = delete;
  SniTray& operator=(const SniTray&) = delete;

  // Fails when there is no session bus or the item cannot be put on it.
  Result<void> create(std::string_view tooltip, std::vector<TrayMenuItem> menu,
                      TrayHandlers handlers) override;
  bool exists() override;
  Result<void> set_menu(std::vector<TrayMenuItem> menu) override;
  // Published with the menu as dbusmenu's "text-direction", which a panel
  // that lays out the menu itself follows; the XEmbed stand-in's menu is
  // mirrored by GTK.
  void set_text_direction(TextDirection direction) override;

  // The bus name of the item, for tests and diagnostics.
  std::string bus_name() const;
  // Whether a StatusNotifierWatcher has accepted the item.
  bool registered_with_watcher() const;
  // Whether the XEmbed stand-in is shown.
  bool xembed_icon_visible() const;

 private:
  struct State;
  std::unique_ptr<State> m;
};

// The program icon, a 512 x 512 RGBA PNG compiled into the program.
std::string_view program_icon_png();

}  // namespace pn::platform
