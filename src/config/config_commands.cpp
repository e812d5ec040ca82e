/*
 * Each setter hands update_config a lambda that touches its own fields of the freshly loaded
 * configuration, so the other settings are carried over, and saved turns the outcome into a JSON
 * answer. get_config goes straight to load_config and takes no lock here.
 */
#include "config/config_commands.hpp"

#include "app/context.hpp"
#include "config/config_store.hpp"

namespace pn::config {

namespace {

// Success carries no value, so it becomes JSON null; an error text passes through unchanged.
Result<Json> saved(Result<void> result) {
  if (!result) return fail(result.error());
  return Json(nullptr);
}
}  // namespace

Result<Json> get_config(Context& ctx) { return to_json(load_config(ctx)); }

Result<Json> save_config_command(Context& ctx, const SaveConfigArgs& args) {
  return saved(update_config(ctx, [&](AppConfig& config) -> Result<void> {
    config.retention_days = held_retention_days(args.retention_days);
    config.auto_delete = args.auto_delete;
    return {};
  }));
}

Result<Json> set_hosting(Context& ctx, const SetHostingArgs& args) {
  return saved(update_config(ctx, [&](AppConfig& config) -> Result<void> {
    config.hosting = args.hosting;
    return {};
  }));
}

Result<Json> save_notify_link(Context& ctx, const SaveNotifyLinkArgs& args) {
  return saved(update_config(ctx, [&](AppConfig& config) -> Result<void> {
    config.notify_link = args.enabled;
    return {};
  }));
}

}  // namespace pn::config
