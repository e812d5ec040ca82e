#include "app/lifecycle_commands.hpp"

#include "app/context.hpp"
#include "config/config_store.hpp"
#include "core/utf8.hpp"

namespace pn::app {

namespace {
// Pages may send long texts; the log keeps the start of each.
constexpr std::size_t kMaxLoggedCodePoints = 2000;
}  // namespace

bool is_first_run(const Context& ctx) {
  return !config::data_file_exists(ctx, "config.json") &&
         !config::data_file_exists(ctx, "token.json");
}

Result<Json> is_first_run_command(Context& ctx) { return Json(is_first_run(ctx)); }

Result<Json> debug_log(Context& ctx, const DebugLogArgs& args) {
  ctx.log.frontend(utf8::first_code_points(args.message, kMaxLoggedCodePoints));
  return Json(nullptr);
}

}  // namespace pn::app
