#pragma once

#include <string>
#include <string_view>

namespace pn {

// The 32-byte SHA-256 digest of `bytes`.
std::string sha256(std::string_view bytes);

}  // namespace pn
