/*
 * Answers the language calls: reading gives the resolved code, and setting stores the choice
 * before anything shown is updated.
 */
#include "i18n/language_commands.hpp"

#include "app/context.hpp"
#include "app/tray_menu.hpp"
#include "config/config_store.hpp"
#include "i18n/text_lookup.hpp"
#include "ipc/event_sender.hpp"

namespace pn::i18n {

Result<Json> get_language(Context& ctx) { return Json(language_in_use(ctx)); }

Result<Json> set_language(Context& ctx, const SetLanguageArgs& args) {
  if (args.language != "auto" && !is_supported_language(args.language)) {
    return fail("unsupported_language");
  }
  auto saved = config::update_config(ctx, [&](config::AppConfig& config) -> Result<void> {
    config.language = args.language;
    return {};
  });
  if (!saved) return fail(saved.error());
  // The direction and the event re-read the stored configuration, so they must follow a successful
  // save. For "auto" the event carries the resolved code.
  app::refresh_tray_language(ctx);
  if (ctx.shell) ctx.shell->set_text_direction(reading_direction(ctx));
  ipc::send_event(ctx, "language-changed", Json(language_in_use(ctx)));
  return Json(nullptr);
}

}  // namespace pn::i18n
