#pragma once

#include "platform/desktop_services.hpp"

namespace pn::platform {

// The desktop services of a GTK session: the GTK clipboard (handed to the
// clipboard manager at exit), libnotify, the default handler of web
// addresses, and an XDG autostart entry.
class GtkDesktopServices : public DesktopServices {
 public:
  // Switches on system notifications for the program.
  GtkDesktopServices();
  ~GtkDesktopServices() override;

  Result<void> write_clipboard(std::string_view text) override;
  Result<void> clear_clipboard_if(std::string_view text) override;
  Result<void> notify(std::string_view title, std::string_view body) override;
  Result<void> open_in_browser(std::string_view url) override;
  Result<bool> autostart_enabled() override;
  Result<void> set_autostart(bool enabled) override;
};

}  // namespace pn::platform
