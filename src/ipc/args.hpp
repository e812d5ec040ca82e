#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/app_config.hpp"
#include "core/json.hpp"

namespace pn::ipc {

// A call refused by the command layer before any work starts: a bad name or a
// bad argument. The text names the command and the key.
struct Rejection {
  std::string text;
};

template <typename T>
using Decoded = std::expected<T, Rejection>;

// Reads the arguments of one call by key. Extra keys are ignored; a missing key
// or a value of the wrong type or outside its set rejects the call.
class ArgReader {
 public:
  ArgReader(std::string_view command, const Json& args);

  Decoded<std::int32_t> i32(std::string_view key) const;
  Decoded<std::uint32_t> u32(std::string_view key) const;
  Decoded<bool> boolean(std::string_view key) const;
  Decoded<std::string> string(std::string_view key) const;
  Decoded<std::vector<std::uint8_t>> bytes(std::string_view key) const;
  Decoded<std::vector<config::CaptureProfile>> profiles(std::string_view key) const;
  Decoded<config::Host> host(std::string_view key) const;
  // Missing and null both give nothing.
  Decoded<std::optional<std::string>> optional_string(std::string_view key) const;
  Decoded<std::optional<config::RememberedMode>> optional_remembered_mode(
      std::string_view key) const;
  Decoded<std::optional<config::RememberedAction>> optional_remembered_action(
      std::string_view key) const;

  std::unexpected<Rejection> reject(std::string_view key, std::string_view why) const;

 private:
  Decoded<const Json*> require(std::string_view key) const;
  Decoded<std::int64_t> integer(std::string_view key, std::int64_t min, std::int64_t max) const;

  std::string m_command;
  const Json& m_args;
};

}  // namespace pn::ipc
