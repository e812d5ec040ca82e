#pragma once

#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "platform/tray.hpp"

namespace pn {
struct Context;
}

namespace pn::app {

// The tray menu, top to bottom, with the labels of the language in use and the
// program version filled into the About item.
std::vector<platform::TrayMenuItem> build_tray_menu(const Context& ctx);

// Puts the tray icon up with its menu and handlers (start-up, main thread).
// Writes "[pixelnook] tray ready", or "[pixelnook] tray setup failed: {error}"
// and answers the error, which ends the start.
[[nodiscard]] Result<void> create_tray(Context& ctx);

// What choosing a menu item and a released left click on the icon do. Main
// thread only; create_tray wires them to the icon.
void on_tray_menu(Context& ctx, std::string_view item_id);
void on_tray_left_click(Context& ctx);

// Rebuilds the menu in the language now in use (after a language change). A
// failure is only logged; the icon keeps its old menu.
void refresh_tray_language(Context& ctx);

}  // namespace pn::app
