#pragma once

#include <memory>
#include <string>

#include "core/result.hpp"
#include "platform/hotkey_service.hpp"

struct _GSource;

namespace pn::platform {

class X11Hotkeys;

// The X11 shortcut service with its events read by the GLib main loop of the
// thread that opens it (the main thread), so that the handler runs there.
class DesktopHotkeys : public HotkeyService {
 public:
  // Opens a display connection of its own (DISPLAY when `display_name` is empty).
  [[nodiscard]] static Result<std::shared_ptr<DesktopHotkeys>> open(
      const std::string& display_name = {});

  ~DesktopHotkeys() override;
  DesktopHotkeys(const DesktopHotkeys&) = delete;
  DesktopHotkeys& operator=(const DesktopHotkeys&) = delete;

  Result<void> register_shortcut(const hotkeys::Shortcut& shortcut) override;
  Result<void> unregister_shortcut(const hotkeys::Shortcut& shortcut) override;
  bool is_registered(const hotkeys::Shortcut& shortcut) override;
  void set_handler(Handler handler) override;

 private:
  explicit DesktopHotkeys(std::shared_ptr<X11Hotkeys> x11);

  std::shared_ptr<X11Hotkeys> m_x11;
  _GSource* m_source = nullptr;
};

}  // namespace pn::platform
