#pragma once

#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"

namespace pn {

// Parses exactly one JSON value, with only white space around it. Unlike a
// plain parse it refuses an object that names a key twice (at any depth), so a
// hand-edited file cannot say two things at once. The error is the parser's text.
[[nodiscard]] Result<Json> parse_strict_json(std::string_view text);

// Parses exactly one JSON value as it comes, for answers of other services.
// The error is the parser's text.
[[nodiscard]] Result<Json> parse_json(std::string_view text);

}  // namespace pn
