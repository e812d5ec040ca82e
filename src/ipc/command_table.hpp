#pragma once

#include <functional>
#include <span>
#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"
#include "ipc/args.hpp"

namespace pn {
struct Context;
}

namespace pn::ipc {

enum class Runs {
  Main,        // on the main thread, one at a time in arrival order
  Background,  // on the worker pool; may block on the network
};

// A decoded call, ready to run.
using Job = std::function<Result<Json>(Context&)>;
// Reads a call's arguments into a job, or refuses the call.
using Decoder = Decoded<Job> (*)(std::string_view command, const Json& args);

struct Command {
  std::string_view name;
  Runs runs;
  Decoder decode;
};

// Every command the pages may call, in one list.
std::span<const Command> command_table();

const Command* find_command(std::string_view name);

}  // namespace pn::ipc
