#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace pn::hosting {

// The address in the form accounts are keyed by (ASCII lower case), or nullopt
// when it is not a plain internet address "local@domain.tld". Quoted local
// parts, IP-literal domains and non-ASCII addresses are refused.
std::optional<std::string> normalized_email(std::string_view address);

// "j***@example.com": enough for a log line, without the whole address.
std::string masked_email(std::string_view address);

}  // namespace pn::hosting
