/*
 * Turns the JSON arguments of a command into typed values, or into a rejection that says what was
 * expected. The required readers go through require(), which tells a non-object from a missing
 * key, and then check type and range. The optional readers look the key up themselves, so that
 * missing and null can both mean nothing. A reader keeps only a reference to the JSON, which must
 * outlive it.
 */
#include "ipc/args.hpp"

#include <limits>

namespace pn::ipc {

namespace {

// Only numbers are quoted with their value, as in "the integer 300". Strings, arrays and objects
// are named by type, which keeps their content out of the rejection text.
std::string describe(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return "a boolean";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      return "the integer " + value.dump();
    case Json::value_t::number_float:
      return "the number " + value.dump();
    case Json::value_t::string:
      return "a string";
    case Json::value_t::array:
      return "an array";
    case Json::value_t::object:
      return "an object";
    default:
      return "an unsupported value";
  }
}

}  // namespace

ArgReader::ArgReader(std::string_view command, const Json& args)
    : m_command(command), m_args(args) {}

std::unexpected<Rejection> ArgReader::reject(std::string_view key, std::string_view why) const {
  return std::unexpected(Rejection{"invalid argument \"" + std::string(key) + "\" for command " +
                                   m_command + ": " + std::string(why)});
}

// The pointer leads into m_args, so it is valid only as long as that JSON. A key that is present
// with null succeeds here, and the type checks in the callers turn it down.
Decoded<const Json*> ArgReader::require(std::string_view key) const {
  if (!m_args.is_object()) {
    return std::unexpected(
        Rejection{"invalid arguments for command " + m_command + ": expected a JSON object"});
  }
  const auto it = m_args.find(key);
  if (it == m_args.end()) {
    return std::unexpected(Rejection{"command " + m_command + " missing required argument \"" +
                                     std::string(key) + "\""});
  }
  return &*it;
}

// `min` must be zero or lower and `max` must not be negative: a non-negative number is compared
// with `max` alone, after a cast to unsigned. i32() and u32() both keep to this.
Decoded<std::int64_t> ArgReader::integer(std::string_view key, std::int64_t min,
                                         std::int64_t max) const {
  auto value = require(key);
  if (!value) return std::unexpected(value.error());
  const Json& v = **value;
  const std::string expected =
      "expected an integer from " + std::to_string(min) + " to " + std::to_string(max);
  // Tested first because is_number_integer() is also true for unsigned values. The unsigned
  // comparison matters for huge input: 18446744073709551615 read as signed would be -1 and pass as
  // an i32.
  if (v.is_number_unsigned()) {
    const auto n = v.get<std::uint64_t>();
    if (n > static_cast<std::uint64_t>(max)) return reject(key, expected + ", got " + describe(v));
    return static_cast<std::int64_t>(n);
  }
  // Only negative numbers get this far, so -1 fails for u32(), whose `min` is 0, and passes for
  // i32().
  if (v.is_number_integer()) {
    const auto n = v.get<std::int64_t>();
    if (n < min || n > max) return reject(key, expected + ", got " + describe(v));
    return n;
  }
  // Floats end here even when they are whole: 5.0 is refused, not rounded.
  return reject(key, expected + ", got " + describe(v));
}

Decoded<std::int32_t> ArgReader::i32(std::string_view key) const {
  auto n = integer(key, std::numeric_limits<std::int32_t>::min(),
                   std::numeric_limits<std::int32_t>::max());
  if (!n) return std::unexpected(n.error());
  // The range check has already made sure that this cast loses nothing.
  return static_cast<std::int32_t>(*n);
}

Decoded<std::uint32_t> ArgReader::u32(std::string_view key) const {
  auto n = integer(key, 0, std::numeric_limits<std::uint32_t>::max());
  if (!n) return std::unexpected(n.error());
  return static_cast<std::uint32_t>(*n);
}

Decoded<bool> ArgReader::boolean(std::string_view key) const {
  auto value = require(key);
  if (!value) return std::unexpected(value.error());
  // The first star unwraps the expected, the second follows the pointer into the JSON. Nothing is
  // converted, so 0, 1 and "true" are all refused.
  if (!(*value)->is_boolean()) return reject(key, "expected a boolean, got " + describe(**value));
  return (*value)->get<bool>();
}

Decoded<std::string> ArgReader::string(std::string_view key) const {
  auto value = require(key);
  if (!value) return std::unexpected(value.error());
  if (!(*value)->is_string()) return reject(key, "expected a string, got " + describe(**value));
  return (*value)->get<std::string>();
}

Decoded<std::vector<std::uint8_t>> ArgReader::bytes(std::string_view key) const {
  auto value = require(key);
  if (!value) return std::unexpected(value.error());
  const Json& v = **value;
  if (!v.is_array()) return reject(key, "expected an array of bytes, got " + describe(v));
  std::vector<std::uint8_t> out;
  out.reserve(v.size());
  for (const auto& item : v) {
    // Non-negative integers parse as unsigned; anything else is out of range.
    if (!item.is_number_unsigned() || item.get<std::uint64_t>() > 255) {
      // One bad item refuses the whole array. For [0, 255, 256] the text names the value 256, not
      // its position.
      return reject(key, "expected integers from 0 to 255, got " + describe(item));
    }
    out.push_back(static_cast<std::uint8_t>(item.get<std::uint64_t>()));
  }
  return out;
}

Decoded<std::vector<config::CaptureProfile>> ArgReader::profiles(std::string_view key) const {
  auto value = require(key);
  if (!value) return std::unexpected(value.error());
  const Json& v = **value;
  if (!v.is_array()) return reject(key, "expected an array of profiles, got " + describe(v));
  std::vector<config::CaptureProfile> out;
  // Goes by index so that the rejection can name the entry: a bad third profile under "profiles"
  // is reported as "profiles[2]".
  for (std::size_t i = 0; i < v.size(); ++i) {
    auto profile = config::profile_from_json(v[i]);
    if (!profile) {
      return reject(std::string(key) + "[" + std::to_string(i) + "]", profile.error());
    }
    out.push_back(*profile);
  }
  return out;
}

Decoded<config::Host> ArgReader::host(std::string_view key) const {
  auto text = string(key);
  if (!text) return std::unexpected(text.error());
  // string() has already refused missing and non-string values, so what fails here is a string
  // outside the known set.
  const auto host = config::parse_host(*text);
  if (!host) return reject(key, "expected \"pixelnook\" or \"drive\"");
  return *host;
}

Decoded<std::optional<std::string>> ArgReader::optional_string(std::string_view key) const {
  // require() is called just for its error. It fails whenever the arguments are not an object, so
  // error() is valid here.
  if (!m_args.is_object()) return std::unexpected(require(key).error());
  const auto it = m_args.find(key);
  if (it == m_args.end() || it->is_null()) return std::optional<std::string>();
  if (!it->is_string()) return reject(key, "expected a string or null, got " + describe(*it));
  return it->get<std::string>();
}

Decoded<std::optional<config::RememberedMode>> ArgReader::optional_remembered_mode(
    std::string_view key) const {
  if (!m_args.is_object()) return std::unexpected(require(key).error());
  const auto it = m_args.find(key);
  if (it == m_args.end() || it->is_null()) return std::optional<config::RememberedMode>();
  const auto mode =
      it->is_string() ? config::parse_remembered_mode(it->get<std::string>()) : std::nullopt;
  if (!mode) return reject(key, "expected \"region\", \"fullScreen\", \"window\" or null");
  return mode;
}

Decoded<std::optional<config::RememberedAction>> ArgReader::optional_remembered_action(
    std::string_view key) const {
  if (!m_args.is_object()) return std::unexpected(require(key).error());
  const auto it = m_args.find(key);
  if (it == m_args.end() || it->is_null()) return std::optional<config::RememberedAction>();
  const auto action =
      it->is_string() ? config::parse_remembered_action(it->get<std::string>()) : std::nullopt;
  if (!action) return reject(key, "expected \"edit\", \"save\" or null");
  // Wraps the optional in a success, so a caller has to test the outer result first and the inner
  // value second.
  return action;
}

}  // namespace pn::ipc
