#pragma once

#include <expected>
#include <string>
#include <utility>

namespace pn {

// Every fallible operation answers a value or one error text. The text is what
// a page shows or translates, so it is written for people (or is a stable code).
template <typename T>
using Result = std::expected<T, std::string>;

inline std::unexpected<std::string> fail(std::string text) {
  return std::unexpected<std::string>(std::move(text));
}

}  // namespace pn
