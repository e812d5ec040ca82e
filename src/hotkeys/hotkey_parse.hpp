#pragma once

#include <string_view>

#include "core/result.hpp"
#include "hotkeys/shortcut.hpp"

namespace pn::hotkeys {

// Reads a stored shortcut text such as "Ctrl+PrintScreen" or "control + shift + a".
// Tokens are separated by "+", surrounding white space is ignored and case does
// not matter. The error says why the text is not a shortcut.
[[nodiscard]] Result<Shortcut> parse_shortcut(std::string_view text);


}  // namespace pn::hotkeys
