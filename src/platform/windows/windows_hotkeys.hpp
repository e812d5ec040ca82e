#pragma once

#include <windows.h>

#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "platform/hotkey_service.hpp"

namespace pn::platform {

// The Windows virtual-key code for a `KeyboardEvent.code` ("KeyA" -> 'A',
// "PrintScreen" -> VK_SNAPSHOT), or nothing when Windows has none for it.
std::optional<UINT> windows_virtual_key(std::string_view code);

// System-wide shortcuts with RegisterHotKey on a message-only window of the
// thread that opens the service. WM_HOTKEY brings the press; the release is
// seen by watching the key on a short timer until it is up. Windows refuses a
// shortcut that another program holds (ERROR_HOTKEY_ALREADY_REGISTERED) with
// the same text as the other systems.
//
// Main thread only; the handler runs while that thread dispatches its
// messages (the program's message loop, or `pump_messages`).
class WindowsHotkeys : public HotkeyService {
 public:
  [[nodiscard]] static Result<std::shared_ptr<WindowsHotkeys>> open();

  ~WindowsHotkeys() override;
  WindowsHotkeys(const WindowsHotkeys&) = delete;
  WindowsHotkeys& operator=(const WindowsHotkeys&) = delete;

  Result<void> register_shortcut(const hotkeys::Shortcut& shortcut) override;
  Result<void> unregister_shortcut(const hotkeys::Shortcut& shortcut) override;
  bool is_registered(const hotkeys::Shortcut& shortcut) override;
  void set_handler(Handler handler) override;

  // Dispatches the messages waiting for this thread, for callers without a
  // message loop of their own.
  static void pump_messages();

 private:
  struct Registration {
    hotkeys::Shortcut shortcut;
    int id = 0;
    UINT virtual_key = 0;
    bool down = false;
  };

  explicit WindowsHotkeys(HWND window);
  static LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM w, LPARAM l);
  void on_hotkey(int id);
  void on_timer(UINT_PTR id);

  HWND m_window;
  std::vector<Registration> m_registrations;
  int m_next_id = 1;
  Handler m_handler;
};

}  // namespace pn::platform
