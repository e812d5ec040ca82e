#pragma once

#include <cstdint>
#include <string>

namespace pn::hotkeys {

enum Modifier : std::uint8_t {
  kNone = 0,
  kControl = 1 << 0,
  kAlt = 1 << 1,
  kShift = 1 << 2,
  kSuper = 1 << 3,
};

// A set of modifiers and exactly one key. The key is its W3C UI Events
// `KeyboardEvent.code` name in canonical spelling ("KeyA", "PrintScreen", "F13").
// Two shortcuts are equal when both parts are, whatever text they came from.
struct Shortcut {
  std::uint8_t modifiers = kNone;
  std::string code;

  bool operator==(const Shortcut&) const = default;
};

// "Ctrl+Shift+KeyA": the canonical text, used in log lines.
std::string to_text(const Shortcut& shortcut);

}  // namespace pn::hotkeys
