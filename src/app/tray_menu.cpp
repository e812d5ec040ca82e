/*
 * Builds the tray icon's menu and turns clicks on it into captures, main-window navigation or
 * exit. The item ids tie the two halves together: those given out by build_tray_menu are the ones
 * on_tray_menu compares against. Creating the tray and refreshing its language both build the menu
 * anew from the current texts.
 */
#include "app/tray_menu.hpp"

#include <string>

#include "app/context.hpp"
#include "app/window_commands.hpp"
#include "hotkeys/shortcut_commands.hpp"
#include "i18n/text_lookup.hpp"

namespace pn::app {

namespace {

constexpr std::string_view kProductName = "PixelNook";

// The search resumes after the inserted text, so a replacement that contains `from` is not matched
// again: "a" to "aa" turns "aba" into "aabaa". `from` must not be empty, since an empty pattern
// matches everywhere and the loop would not end.
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

}  // namespace

std::vector<platform::TrayMenuItem> build_tray_menu(const Context& ctx) {
  const auto label = [&](std::string_view key) { return i18n::text(ctx, key); };
  return {
      {"screenshot", label("tray.screenshot")},
      {"", ""},
      {"settings", label("tray.settings")},
      {"check-updates", label("tray.check_updates")},
      {"about", replace_all(label("tray.about"), "{version}", ctx.version)},
      {"", ""},
      {"quit", label("tray.quit")},
  };
}

Result<void> create_tray(Context& ctx) {
  // Called on the spot so that a missing tray and a failed creation share the one log line below.
  auto created = [&]() -> Result<void> {
    if (!ctx.tray) return fail("no tray is available");
    ctx.tray->set_text_direction(i18n::reading_direction(ctx));
    platform::TrayHandlers handlers;
    // The handlers keep a reference to `ctx`, which must therefore outlive the tray's use of them.
    handlers.on_menu = [&ctx](std::string_view item_id) { on_tray_menu(ctx, item_id); };
    handlers.on_left_click = [&ctx] { on_tray_left_click(ctx); };
    return ctx.tray->create(kProductName, build_tray_menu(ctx), std::move(handlers));
  }();
  if (!created) {
    ctx.log.pixelnook("tray setup failed: " + created.error());
    return fail(created.error());
  }
  ctx.log.pixelnook("tray ready");
  return {};
}

void on_tray_menu(Context& ctx, std::string_view item_id) {
  if (item_id == "screenshot") {
    ctx.log.pixelnook("tray menu: screenshot");
    hotkeys::trigger_capture(ctx, config::CaptureMode::Ask, config::AfterAction::Ask);
  } else if (item_id == "settings" || item_id == "check-updates" || item_id == "about") {
    // The item id is passed on as the navigation target, so renaming one here also changes what
    // navigate_main receives.
    navigate_main(ctx, item_id);
  } else if (item_id == "quit") {
    if (ctx.shell) ctx.shell->exit(0);
  }
}

void on_tray_left_click(Context& ctx) {
  ctx.log.pixelnook("tray icon: left-click");
  hotkeys::trigger_capture(ctx, config::CaptureMode::Ask, config::AfterAction::Ask);
}

void refresh_tray_language(Context& ctx) {
  if (!ctx.tray || !ctx.tray->exists()) return;
  if (auto set = ctx.tray->set_menu(build_tray_menu(ctx)); !set) {
    ctx.log.pixelnook("tray language refresh failed: " + set.error());
    return;
  }
  // Only with the new labels: a menu that kept its old ones keeps their way.
  ctx.tray->set_text_direction(i18n::reading_direction(ctx));
}

}  // namespace pn::app
