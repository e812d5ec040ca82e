/*
 * Turns the text of the service's answers into typed values, refusing a body that lacks an
 * expected field or has one of the wrong type. Each public parser first has parse_object read the
 * text, then fetches its fields one by one through the member helpers and returns at the first
 * failure, so no partly filled result gets out. Fields that no parser asks for are ignored.
 * Nothing is kept between calls.
 */
#include "relay/relay_bodies.hpp"

#include <exception>
#include <limits>
#include <utility>

#include "core/json.hpp"

namespace pn::relay {

namespace {

// Returns the bare error type, which converts to a Result of any value type, so all the helpers
// and parsers can share it.
std::unexpected<std::string> invalid(std::string_view why) {
  return fail("invalid relay response: " + std::string(why));
}

// The library's messages begin with an internal tag ("[json.exception.…] ");
// the rest is the part a person can use.
std::string without_tag(std::string message) {
  // For example, "[tag] text" has "] " at position 4, so 6 characters go and "text" remains. A
  // message without that ending is left whole.
  if (message.starts_with('[')) {
    const auto end = message.find("] ");
    if (end != std::string::npos) message.erase(0, end + 2);
  }
  return message;
}

Result<Json> parse_object(std::string_view body) {
  Json value;
  // The library throws on malformed text, an empty body included; here that becomes an ordinary
  // error result.
  try {
    value = Json::parse(body);
  } catch (const std::exception& e) {
    return invalid(without_tag(e.what()));
  }
  // Without this test, an array or a number would be reported further on as an object with a
  // missing field.
  if (!value.is_object()) return invalid("expected a JSON object");
  return value;
}

// The pointer leads into `object` and is valid only while that object lives unchanged. `where` is
// added to the message to tell which list element is meant.
Result<const Json*> member(const Json& object, const char* name, std::string_view where) {
  const auto it = object.find(name);
  if (it == object.end()) {
    return invalid("missing field \"" + std::string(name) + "\"" + std::string(where));
  }
  return &*it;
}

Result<std::string> string_member(const Json& object, const char* name,
                                  std::string_view where = "") {
  auto value = member(object, name, where);
  if (!value) return fail(value.error());
  if (!(*value)->is_string()) {
    return invalid("field \"" + std::string(name) + "\"" + std::string(where) + " is not a string");
  }
  return (*value)->get<std::string>();
}

Result<std::uint32_t> u32_member(const Json& object, const char* name) {
  auto value = member(object, name, "");
  if (!value) return fail(value.error());
  // Only a non-negative whole number passes: 5 does, while -1, 5.0 and "5" do not. The value is
  // compared at 64 bits, because 4294967296 read directly as 32 bits would wrap to 0; 4294967295
  // is the largest accepted.
  if (!(*value)->is_number_unsigned() ||
      (*value)->get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max()) {
    return invalid("field \"" + std::string(name) + "\" is not an unsigned 32-bit integer");
  }
  return static_cast<std::uint32_t>((*value)->get<std::uint64_t>());
}

// The index serves the messages only: an element 2 without an id gives `missing field "id" in
// captures[2]`.
Result<Link> parse_link(const Json& value, std::size_t index) {
  const std::string where = " in captures[" + std::to_string(index) + "]";
  if (!value.is_object())
    return invalid("captures[" + std::to_string(index) + "] is not an object");
  Link link;
  auto id = string_member(value, "id", where);
  if (!id) return fail(id.error());
  auto url = string_member(value, "url", where);
  if (!url) return fail(url.error());
  auto expires_at = string_member(value, "expires_at", where);
  if (!expires_at) return fail(expires_at.error());
  auto created_at = string_member(value, "created_at", where);
  if (!created_at) return fail(created_at.error());
  auto pinned = member(value, "pinned", where);
  if (!pinned) return fail(pinned.error());
  if (!(*pinned)->is_boolean()) return invalid("field \"pinned\"" + where + " is not a boolean");
  return Link{std::move(*id), std::move(*url), std::move(*expires_at), std::move(*created_at),
              (*pinned)->get<bool>()};
}

}  // namespace

Result<Created> parse_created(std::string_view body) {
  auto object = parse_object(body);
  if (!object) return fail(object.error());
  auto id = string_member(*object, "id");
  if (!id) return fail(id.error());
  auto url = string_member(*object, "url");
  if (!url) return fail(url.error());
  auto delete_token = string_member(*object, "delete_token");
  if (!delete_token) return fail(delete_token.error());
  return Created{std::move(*id), std::move(*url), std::move(*delete_token)};
}

Result<Links> parse_links(std::string_view body) {
  auto object = parse_object(body);
  if (!object) return fail(object.error());
  auto captures = member(*object, "captures", "");
  if (!captures) return fail(captures.error());
  // Has to come before the loop, since indexing by number throws on a value that is no array.
  if (!(*captures)->is_array()) return invalid("field \"captures\" is not an array");
  auto max_pins = u32_member(*object, "max_pins");
  if (!max_pins) return fail(max_pins.error());
  Links links;
  links.max_pins = *max_pins;
  for (std::size_t i = 0; i < (*captures)->size(); ++i) {
    auto link = parse_link((**captures)[i], i);
    // One bad element fails the whole answer, so a caller never takes a shortened list for the
    // complete one.
    if (!link) return fail(link.error());
    links.captures.push_back(std::move(*link));
  }
  return links;
}

Result<NewGuest> parse_new_guest(std::string_view body) {
  auto object = parse_object(body);
  if (!object) return fail(object.error());
  auto token = string_member(*object, "guest_token");
  if (!token) return fail(token.error());
  return NewGuest{std::move(*token)};
}

// The address is required beside the token because both are saved together, and it is later shown
// without asking the service.
Result<NewSession> parse_new_session(std::string_view body) {
  auto object = parse_object(body);
  if (!object) return fail(object.error());
  auto token = string_member(*object, "session_token");
  if (!token) return fail(token.error());
  auto email = string_member(*object, "email");
  if (!email) return fail(email.error());
  return NewSession{std::move(*token), std::move(*email)};
}

Result<AccountStatus> parse_account_status(std::string_view body) {
  auto object = parse_object(body);
  if (!object) return fail(object.error());
  AccountStatus status;
  auto email = string_member(*object, "email");
  if (!email) return fail(email.error());
  status.email = std::move(*email);
  auto plan = string_member(*object, "plan");
  if (!plan) return fail(plan.error());
  status.plan = std::move(*plan);
  // Pairs each field name with the counter it fills, so a further counter needs only another pair
  // here. The pointers lead into the local `status`, which outlives the loop.
  for (auto [name, target] :
       {std::pair{"captures_today", &status.captures_today},
        std::pair{"daily_captures", &status.daily_captures},
        std::pair{"slots_used", &status.slots_used}, std::pair{"slots", &status.slots}}) {
    auto value = u32_member(*object, name);
    if (!value) return fail(value.error());
    *target = *value;
  }
  return status;
}

Result<GuestAdoption> parse_guest_adoption(std::string_view body) {
  auto object = parse_object(body);
  if (!object) return fail(object.error());
  // Both counts must be present even when they are 0; a missing one is an error and is not read as
  // zero.
  auto moved = u32_member(*object, "moved");
  if (!moved) return fail(moved.error());
  auto left = u32_member(*object, "left");
  if (!left) return fail(left.error());
  return GuestAdoption{*moved, *left};
}

}  // namespace pn::relay
