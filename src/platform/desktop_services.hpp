#pragma once

#include <string_view>

#include "core/result.hpp"

namespace pn::platform {

// The desktop facilities the pages reach through the window shell besides the
// windows themselves: the clipboard, system notifications, the default
// browser and starting with the computer. Main thread only.
class DesktopServices {
 public:
  virtual ~DesktopServices() = default;

  // Puts text on the clipboard so that it stays there after the program ends
  // (where the desktop keeps clipboards past their owner).
  [[nodiscard]] virtual Result<void> write_clipboard(std::string_view text) = 0;
  // Empties the clipboard when it holds exactly `text`, whoever put it there;
  // anything else on it stays. The clipboard may answer later, so success
  // only says that it was asked.
  [[nodiscard]] virtual Result<void> clear_clipboard_if(std::string_view text) = 0;
  // Shows a system notification; a desktop without a notification service
  // makes this fail with the reason.
  [[nodiscard]] virtual Result<void> notify(std::string_view title, std::string_view body) = 0;
  // Opens an address in the default browser. The caller has checked it.
  [[nodiscard]] virtual Result<void> open_in_browser(std::string_view url) = 0;
  // Whether the program starts with the user's session, and switching that.
  // The start carries no arguments.
  [[nodiscard]] virtual Result<bool> autostart_enabled() = 0;
  [[nodiscard]] virtual Result<void> set_autostart(bool enabled) = 0;
};

}  // namespace pn::platform
