#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace pn {

// Objects keep the order in which keys were inserted, so answers and stored
// files come out with the fixed key order they are specified with.
using Json = nlohmann::ordered_json;

}  // namespace pn

namespace pn {

// Compact text of a value. Strings that are not valid UTF-8 (a window title,
// say) get replacement characters instead of making the whole text fail.
inline std::string to_compact_text(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace pn
