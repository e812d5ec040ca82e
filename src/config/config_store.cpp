/*
 * Keeps the configuration in config.json of the data directory. Loading begins with defaults,
 * replaces them with the parsed file if there is one, normalises, and then settles the host.
 * update_config runs load, change and save as one step under the context's mutex.
 */
#include "config/config_store.hpp"

#include <mutex>
#include <system_error>

#include "app/context.hpp"
#include "core/data_file.hpp"

namespace pn::config {

std::filesystem::path config_path(const Context& ctx) { return ctx.data_dir / "config.json"; }

bool data_file_exists(const Context& ctx, const char* name) {
  std::error_code error;
  const auto status = std::filesystem::status(ctx.data_dir / name, error);
  return !error && std::filesystem::exists(status);
}

AppConfig load_config(const Context& ctx) {
  AppConfig config;
  if (const auto text = read_whole_file(config_path(ctx))) {
    if (auto parsed = parse_config(*text)) config = std::move(*parsed);
  }
  normalise(config);
  if (!config.hosting) {
    config.hosting = data_file_exists(ctx, "token.json") ? Host::Drive : Host::PixelNook;
  }
  return config;
}

Result<void> save_config(const Context& ctx, const AppConfig& config) {
  return write_data_json(ctx.data_dir, config_path(ctx), to_json(config),
                         platform::FileAccess::Shared);
}

Result<void> update_config(Context& ctx, const std::function<Result<void>(AppConfig&)>& change) {
  // The lock covers the load as well as the save: otherwise two callers could start from the same
  // content and the later save would drop the earlier change.
  std::lock_guard lock(ctx.config_mutex);
  AppConfig config = load_config(ctx);
  if (auto changed = change(config); !changed) return changed;
  return save_config(ctx, config);
}

}  // namespace pn::config
