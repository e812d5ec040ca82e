#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace pn::utf8 {

// True when the bytes are well-formed UTF-8 (no overlongs, no surrogates).
bool is_valid(std::string_view text);

// The first `count` code points of valid UTF-8 text (all of it when shorter).
std::string first_code_points(std::string_view text, std::size_t count);

// The bytes as text: every byte that is not part of a well-formed sequence
// becomes U+FFFD.
std::string lossy(std::string_view bytes);

}  // namespace pn::utf8
