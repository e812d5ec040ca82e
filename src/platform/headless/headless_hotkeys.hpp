#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "platform/hotkey_service.hpp"

namespace pn::platform {

// Shortcuts kept in memory. Tests mark shortcuts as held by "another program"
// to see refusals, and press keys to see what the handler does.
class HeadlessHotkeys : public HotkeyService {
 public:
  void refuse(const hotkeys::Shortcut& shortcut);
  void release_refusal(const hotkeys::Shortcut& shortcut);
  std::vector<hotkeys::Shortcut> registered() const;
  // How many registrations were made since the start (re-registrations count).
  int registration_count() const;
  void press(const hotkeys::Shortcut& shortcut, KeyState state = KeyState::Pressed);

  Result<void> register_shortcut(const hotkeys::Shortcut& shortcut) override;
  Result<void> unregister_shortcut(const hotkeys::Shortcut& shortcut) override;
  bool is_registered(const hotkeys::Shortcut& shortcut) override;
  void set_handler(Handler handler) override;

 private:
  mutable std::mutex m_mutex;
  std::vector<hotkeys::Shortcut> m_registered;
  std::vector<hotkeys::Shortcut> m_refused;
  int m_registrations = 0;
  Handler m_handler;
};

}  // namespace pn::platform
