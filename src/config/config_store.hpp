#pragma once

#include <filesystem>
#include <functional>

#include "config/app_config.hpp"
#include "core/result.hpp"

namespace pn {
struct Context;
}

namespace pn::config {

std::filesystem::path config_path(const Context& ctx);

// Never fails: a missing, unreadable or invalid file gives the defaults. The
// result is normalised and its host is always set.
AppConfig load_config(const Context& ctx);

// Creates the data directory when needed and replaces the file atomically.
[[nodiscard]] Result<void> save_config(const Context& ctx, const AppConfig& config);

// Load, change, save under the configuration lock. A change that fails saves nothing.
[[nodiscard]] Result<void> update_config(Context& ctx,
                                         const std::function<Result<void>(AppConfig&)>& change);

// Whether a file of the data directory exists; a failure to look counts as no.
bool data_file_exists(const Context& ctx, const char* name);

}  // namespace pn::config
