#include "config/config_store.hpp"

#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <system_error>

#include "app/context.hpp"
#include "core/atomic_write.hpp"

namespace pn::config {

namespace {

std::optional<std::string> read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return text;
}

}  // namespace

std::filesystem::path config_path(const Context& ctx) { return ctx.data_dir / "config.json"; }

bool data_file_exists(const Context& ctx, const char* name) {
  std::error_code error;
  const auto status = std::filesystem::status(ctx.data_dir / name, error);
  return !error && std::filesystem::exists(status);
}

AppConfig load_config(const Context& ctx) {
  AppConfig config;
  if (const auto text = read_text(config_path(ctx))) {
    if (auto parsed = parse_config(*text)) config = std::move(*parsed);
  }
  normalise(config);
  if (!config.hosting) {
    config.hosting = data_file_exists(ctx, "token.json") ? Host::Drive : Host::PixelNook;
  }
  return config;
}

Result<void> save_config(const Context& ctx, const AppConfig& config) {
  std::error_code error;
  std::filesystem::create_directories(ctx.data_dir, error);
  if (error) return fail(error.message());
  return atomic_write(config_path(ctx), to_json(config).dump(2, ' ', false, Json::error_handler_t::replace));
}

Result<void> update_config(Context& ctx, const std::function<Result<void>(AppConfig&)>& change) {
  std::lock_guard lock(ctx.config_mutex);
  AppConfig config = load_config(ctx);
  if (auto changed = change(config); !changed) return changed;
  return save_config(ctx, config);
}

}  // namespace pn::config
