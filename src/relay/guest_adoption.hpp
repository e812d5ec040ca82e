#pragma once

#include "core/json.hpp"
#include "core/result.hpp"

namespace pn {
struct Context;
}

namespace pn::relay {

// Takes the links of the saved guest token into the signed-in account at the
// current address, as far as the account's free slots allow: answers
// {"moved": n, "left": m}, the links moved and those that stay the guest's.
// Without a guest token there is nothing to move and nothing is sent; without
// a session it fails with "relay_session_required", and a session the service
// refuses is forgotten.
Result<Json> adopt_guest_captures(Context& ctx);

}  // namespace pn::relay
