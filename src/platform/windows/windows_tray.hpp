#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "platform/tray.hpp"

namespace pn::platform {

// The notification-area icon with Shell_NotifyIcon: a left click (released)
// calls `on_left_click`, a right click opens the menu at the pointer and the
// chosen item calls `on_menu` with its id. The icon also carries the program's
// balloon notifications. Its window is a hidden top-level one (the shell sends
// "TaskbarCreated" only to those), owned by the thread that creates the tray.
// Main thread only; handlers run while that thread dispatches its messages.
class WindowsTray : public Tray {
 public:
  WindowsTray() = default;
  ~WindowsTray() override;
  WindowsTray(const WindowsTray&) = delete;
  WindowsTray& operator=(const WindowsTray&) = delete;

  Result<void> create(std::string_view tooltip, std::vector<TrayMenuItem> menu,
                      TrayHandlers handlers) override;
  bool exists() override;
  Result<void> set_menu(std::vector<TrayMenuItem> menu) override;

  // Shows a balloon from the icon; fails when there is no icon.
  Result<void> show_balloon(std::string_view title, std::string_view body);

  // The hidden window of the icon, for the clipboard's owner.
  HWND window() const { return m_window; }

  // What a message to the icon's window does (the shell's callbacks and the
  // menu's command), for the window procedure and for tests.
  LRESULT handle(UINT message, WPARAM w, LPARAM l);

 private:
  Result<void> add_icon();
  void show_menu();

  HWND m_window = nullptr;
  HICON m_icon = nullptr;
  bool m_added = false;
  UINT m_taskbar_created = 0;
  std::wstring m_tooltip;
  std::vector<TrayMenuItem> m_menu;
  TrayHandlers m_handlers;
};

// The message the icon sends its window (with the mouse event in the low word
// of lParam, NOTIFYICON_VERSION_4).
inline constexpr UINT kTrayCallbackMessage = WM_APP + 1;

}  // namespace pn::platform
