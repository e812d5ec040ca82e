#pragma once

#include <string_view>

namespace pn::relay {

// A hosting-service capture identifier: exactly 22 ASCII letters and digits.
// Identifiers are checked before they become part of a request path.
bool is_valid_capture_id(std::string_view id);

}  // namespace pn::relay
