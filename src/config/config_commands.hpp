/*
 * Argument types and entry points for reading the configuration and changing parts of it.
 */
#pragma once

#include <cstdint>

#include "config/value_sets.hpp"
#include "core/json.hpp"
#include "core/result.hpp"

namespace pn {
struct Context;
}

namespace pn::config {

// Both fields are applied on each save, so a caller that fills in one submits the default of the
// other.
struct SaveConfigArgs {
  std::uint32_t retention_days = 0;
  bool auto_delete = false;
};
struct SetHostingArgs {
  Host hosting = Host::PixelNook;
};
struct SaveNotifyLinkArgs {
  bool enabled = false;
};

Result<Json> get_config(Context& ctx);
Result<Json> save_config_command(Context& ctx, const SaveConfigArgs& args);
Result<Json> set_hosting(Context& ctx, const SetHostingArgs& args);
Result<Json> save_notify_link(Context& ctx, const SaveNotifyLinkArgs& args);

}  // namespace pn::config
