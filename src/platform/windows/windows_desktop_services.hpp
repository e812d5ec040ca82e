#pragma once

#include <memory>

#include "platform/desktop_services.hpp"
#include "platform/windows/windows_tray.hpp"

namespace pn::platform {

// The clipboard (Unicode text, kept by the system after the program ends),
// notifications as a balloon from the tray icon, the default browser through
// the shell, and starting with the computer through the current user's "Run"
// key. Main thread only.
class WindowsDesktopServices : public DesktopServices {
 public:
  // `tray` carries the notifications and owns the clipboard; `run_value` is
  // the name of the program's value under the Run key.
  explicit WindowsDesktopServices(std::shared_ptr<WindowsTray> tray,
                                  std::wstring run_value = L"PixelNook");

  [[nodiscard]] Result<void> write_clipboard(std::string_view text) override;
  [[nodiscard]] Result<void> clear_clipboard_if(std::string_view text) override;
  [[nodiscard]] Result<void> notify(std::string_view title, std::string_view body) override;
  [[nodiscard]] Result<void> open_in_browser(std::string_view url) override;
  [[nodiscard]] Result<bool> autostart_enabled() override;
  [[nodiscard]] Result<void> set_autostart(bool enabled) override;

 private:
  std::shared_ptr<WindowsTray> m_tray;
  std::wstring m_run_value;
};

// The current user's key of programs started at sign-in.
inline constexpr const wchar_t* kRunKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

}  // namespace pn::platform
