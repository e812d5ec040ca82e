#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace pn {
struct Context;
}

namespace pn::relay {

// A guest token for `base_url`: the saved one, unless it is the token the
// service just `refused`; else a new one from a passed security check, saved
// to "guest.json". Only one acquisition runs at a time in the application; a
// caller that finds a new token saved by the one before it uses that token.
[[nodiscard]] Result<std::string> guest_token(Context& ctx, std::string_view base_url,
                                              const std::optional<std::string>& refused);

}  // namespace pn::relay
