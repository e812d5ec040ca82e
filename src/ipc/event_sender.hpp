#pragma once

#include <string_view>

#include "core/json.hpp"

namespace pn {
struct Context;
}

namespace pn::ipc {

// Whether `name` is a lower kebab-case event name ("trigger-screenshot"). Names
// end up inside page script, so anything else is refused where it enters.
bool is_valid_event_name(std::string_view name);

// Broadcasts an event to every window. Never waits for the pages; a failure to
// deliver (no shell, an invalid name) is dropped, as the work before it stands.
void send_event(Context& ctx, std::string_view name, const Json& payload);

}  // namespace pn::ipc
