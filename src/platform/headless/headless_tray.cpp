/*
 * Holds a tray icon's menu, handlers and text direction in memory, and lets a caller play the
 * user's clicks. Handlers arrive with create, so clicks before it do nothing.
 */
#include "platform/headless/headless_tray.hpp"

namespace pn::platform {

// Whichever of create and set_menu comes next uses up the error; the call after that works again.
void HeadlessTray::fail_next_menu(std::string error) {
  std::lock_guard lock(m_mutex);
  m_fail_menu = std::move(error);
}

std::vector<TrayMenuItem> HeadlessTray::menu() const {
  std::lock_guard lock(m_mutex);
  return m_menu;
}

TextDirection HeadlessTray::text_direction() const {
  std::lock_guard lock(m_mutex);
  return m_direction;
}

void HeadlessTray::set_text_direction(TextDirection direction) {
  std::lock_guard lock(m_mutex);
  m_direction = direction;
}

// The id goes to the handler without a look at the menu. The handlers are copied so that they run
// unlocked and may call set_menu.
void HeadlessTray::choose(std::string_view item_id) {
  TrayHandlers handlers;
  {
    std::lock_guard lock(m_mutex);
    handlers = m_handlers;
  }
  if (handlers.on_menu) handlers.on_menu(item_id);
}

void HeadlessTray::left_click() {
  TrayHandlers handlers;
  {
    std::lock_guard lock(m_mutex);
    handlers = m_handlers;
  }
  if (handlers.on_left_click) handlers.on_left_click();
}

Result<void> HeadlessTray::create(std::string_view, std::vector<TrayMenuItem> menu,
                                  TrayHandlers handlers) {
  std::lock_guard lock(m_mutex);
  if (m_fail_menu) {
    auto error = std::move(*m_fail_menu);
    // Moving the text out leaves the optional filled, so without the reset the next call would
    // fail too.
    m_fail_menu.reset();
    return fail(error);
  }
  m_created = true;
  m_menu = std::move(menu);
  m_handlers = std::move(handlers);
  return {};
}

bool HeadlessTray::exists() {
  std::lock_guard lock(m_mutex);
  return m_created;
}

Result<void> HeadlessTray::set_menu(std::vector<TrayMenuItem> menu) {
  std::lock_guard lock(m_mutex);
  if (m_fail_menu) {
    auto error = std::move(*m_fail_menu);
    m_fail_menu.reset();
    return fail(error);
  }
  m_menu = std::move(menu);
  return {};
}

}  // namespace pn::platform
