#pragma once

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "platform/hotkey_service.hpp"

// Xlib's Display, declared here so that callers need no X11 headers.
struct _XDisplay;

namespace pn::platform {

// The X11 keysym name for a `KeyboardEvent.code` ("PrintScreen" -> "Print"),
// or nothing when X11 has no key symbol for it ("Fn").
std::optional<std::string_view> x11_keysym_name(std::string_view code);

// System-wide shortcuts on X11: each shortcut is a passive grab of its key on
// the root window, once for every combination of the lock keys (Caps, Num and
// Scroll Lock) so that it works whatever their state.
//
// The service has a display connection of its own. Its events are read by
// `process_events`, which the owner calls whenever `connection_fd` becomes
// readable and whenever `has_queued_events` says Xlib already holds some (see
// desktop_hotkeys.hpp for the GLib main loop). Main thread only; the handler is
// called from `process_events`, on the main thread.
class X11Hotkeys : public HotkeyService {
 public:
  // Opens its own connection to `display_name` (the DISPLAY variable when empty).
  [[nodiscard]] static Result<std::shared_ptr<X11Hotkeys>> open(
      const std::string& display_name = {});

  ~X11Hotkeys() override;
  X11Hotkeys(const X11Hotkeys&) = delete;
  X11Hotkeys& operator=(const X11Hotkeys&) = delete;

  int connection_fd() const;
  bool has_queued_events() const;
  // Reads every event that has arrived and calls the handler for presses and
  // releases of registered shortcuts. Key auto-repeat is dropped: a held
  // shortcut is one press and one release.
  void process_events();

  Result<void> register_shortcut(const hotkeys::Shortcut& shortcut) override;
  Result<void> unregister_shortcut(const hotkeys::Shortcut& shortcut) override;
  bool is_registered(const hotkeys::Shortcut& shortcut) override;
  void set_handler(Handler handler) override;

 private:
  struct Grab {
    hotkeys::Shortcut shortcut;
    unsigned keycode = 0;
    unsigned modifiers = 0;          // X modifier mask without lock keys
    std::vector<unsigned> variants;  // the masks grabbed: modifiers with each lock combination
  };
  struct ModifierBits {
    unsigned alt = 0;
    unsigned super = 0;
    unsigned num_lock = 0;
    unsigned scroll_lock = 0;
  };

  explicit X11Hotkeys(_XDisplay* display);
  void read_modifier_bits();
  unsigned x_modifiers(std::uint8_t modifiers) const;
  std::vector<unsigned> lock_variants() const;
  // Grabs the shortcut's key with every lock variant, or nothing and the
  // refusal text.
  Result<Grab> grab(const hotkeys::Shortcut& shortcut);
  void ungrab(const Grab& grab);
  // After the keyboard mapping changed: the same shortcuts on the keys that now
  // carry them. A shortcut that can no longer be had is dropped.
  void regrab_all();
  void on_key(bool pressed, unsigned keycode, unsigned state);

  _XDisplay* m_display;
  unsigned long m_root = 0;
  ModifierBits m_bits;
  bool m_detectable_repeat = false;
  std::vector<Grab> m_grabs;
  // Keys of grabs that are down, so that auto-repeat presses can be told apart.
  std::set<unsigned> m_down;
  Handler m_handler;
};

}  // namespace pn::platform
