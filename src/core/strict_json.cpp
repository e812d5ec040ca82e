/*
 * Parses JSON and turns parser exceptions into error results. The strict form also follows the
 * parser's events to notice repeated keys, which a plain parse would accept.
 */
#include "core/strict_json.hpp"

#include <set>
#include <string>
#include <vector>

namespace pn {

Result<Json> parse_strict_json(std::string_view text) {
  // One set of keys for each object still open, innermost last. So {"a":{"a":1}} passes, while
  // {"a":1,"a":2} is refused.
  std::vector<std::set<std::string>> open_objects;
  std::string duplicate;
  const Json::parser_callback_t watch_keys = [&](int, Json::parse_event_t event, Json& parsed) {
    switch (event) {
      case Json::parse_event_t::object_start:
        open_objects.emplace_back();
        break;
      case Json::parse_event_t::object_end:
        if (!open_objects.empty()) open_objects.pop_back();
        break;
      case Json::parse_event_t::key:
        if (!open_objects.empty() && parsed.is_string() &&
            !open_objects.back().insert(parsed.get<std::string>()).second && duplicate.empty()) {
          duplicate = parsed.get<std::string>();
        }
        break;
      default:
        break;
    }
    // True keeps the element; the callback only watches.
    return true;
  };
  try {
    // The two flags make errors throw and comments count as errors.
    Json value = Json::parse(text.begin(), text.end(), watch_keys, true, false);
    // Checked after the parse, so a syntax error anywhere is reported ahead of a duplicate.
    if (!duplicate.empty()) return fail("duplicate field `" + duplicate + "`");
    return value;
  } catch (const Json::exception& e) {
    return fail(e.what());
  }
}

Result<Json> parse_json(std::string_view text) {
  try {
    return Json::parse(text.begin(), text.end());
  } catch (const Json::exception& e) {
    return fail(e.what());
  }
}

}  // namespace pn
