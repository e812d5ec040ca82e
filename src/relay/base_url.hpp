#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace pn {
struct Context;
}

namespace pn::relay {

// The address every hosting-service request goes to: the configured
// `relay_url` when it is an "https://" address or a plain-HTTP address of this
// machine ("http://localhost", "http://127.0.0.1"), else the built-in address;
// then without trailing "/" characters.
std::string choose_base_url(const std::optional<std::string>& configured,
                            std::string_view built_in);

// The same for the current configuration, read anew on every call so that a
// changed address takes effect at once.
std::string relay_base_url(const Context& ctx);

}  // namespace pn::relay
