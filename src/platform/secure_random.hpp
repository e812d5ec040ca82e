#pragma once

#include <cstddef>
#include <string>

#include "core/result.hpp"

namespace pn::platform {

// `count` bytes from the operating system's secure random source, or the
// system's error text.
[[nodiscard]] Result<std::string> secure_random_bytes(std::size_t count);

}  // namespace pn::platform
