#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "platform/text_direction.hpp"

namespace pn::platform {

struct TrayMenuItem {
  std::string id;  // empty for a separator
  std::string label;
  bool is_separator() const { return id.empty(); }
};

struct TrayHandlers {
  std::function<void(std::string_view item_id)> on_menu;
  std::function<void()> on_left_click;  // a released left click, nothing else
};

// The notification-area icon with its menu. Main thread only.
class Tray {
 public:
  virtual ~Tray() = default;

  virtual Result<void> create(std::string_view tooltip, std::vector<TrayMenuItem> menu,
                              TrayHandlers handlers) = 0;
  virtual bool exists() = 0;
  // Replaces the menu; on failure the icon keeps its old menu.
  virtual Result<void> set_menu(std::vector<TrayMenuItem> menu) = 0;
  // The reading direction of the menu built next and of the menu shown now.
  // May come before `create`. A tray whose desktop lays menus out its own way
  // keeps doing so.
  virtual void set_text_direction(TextDirection direction) { (void)direction; }
};

}  // namespace pn::platform
