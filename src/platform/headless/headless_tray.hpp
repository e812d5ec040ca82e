#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/tray.hpp"

namespace pn::platform {

// A tray that keeps its menu in memory. Tests can make it fail and choose
// items or click the icon as a user would.
class HeadlessTray : public Tray {
 public:
  void fail_next_menu(std::string error);
  std::vector<TrayMenuItem> menu() const;
  TextDirection text_direction() const;
  void choose(std::string_view item_id);
  void left_click();

  Result<void> create(std::string_view tooltip, std::vector<TrayMenuItem> menu,
                      TrayHandlers handlers) override;
  bool exists() override;
  Result<void> set_menu(std::vector<TrayMenuItem> menu) override;
  void set_text_direction(TextDirection direction) override;

 private:
  mutable std::mutex m_mutex;
  bool m_created = false;
  std::vector<TrayMenuItem> m_menu;
  TextDirection m_direction = TextDirection::LeftToRight;
  TrayHandlers m_handlers;
  std::optional<std::string> m_fail_menu;
};

}  // namespace pn::platform
