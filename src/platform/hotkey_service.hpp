#pragma once

#include <functional>

#include "core/result.hpp"
#include "hotkeys/shortcut.hpp"

namespace pn::platform {

enum class KeyState { Pressed, Released };

// System-wide keyboard shortcuts. Main thread only; the handler is called on
// the main thread too.
class HotkeyService {
 public:
  using Handler = std::function<void(const hotkeys::Shortcut&, KeyState)>;

  virtual ~HotkeyService() = default;

  // Fails with the system's reason when the shortcut cannot be had (for
  // example because another program holds it).
  virtual Result<void> register_shortcut(const hotkeys::Shortcut& shortcut) = 0;
  virtual Result<void> unregister_shortcut(const hotkeys::Shortcut& shortcut) = 0;
  virtual bool is_registered(const hotkeys::Shortcut& shortcut) = 0;
  virtual void set_handler(Handler handler) = 0;
};

}  // namespace pn::platform
