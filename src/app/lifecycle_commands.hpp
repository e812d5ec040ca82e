#pragma once

#include <string>

#include "core/json.hpp"
#include "core/result.hpp"

namespace pn {
struct Context;
}

namespace pn::app {

struct DebugLogArgs {
  std::string message;
};

// A first run is one where neither "config.json" nor "token.json" exists yet.
bool is_first_run(const Context& ctx);

Result<Json> is_first_run_command(Context& ctx);
Result<Json> debug_log(Context& ctx, const DebugLogArgs& args);

}  // namespace pn::app
