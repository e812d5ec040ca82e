#pragma once

#include <cstdint>
#include <string_view>

#include "core/result.hpp"

namespace pn::hosting {

struct PngLimits {
  std::uint32_t max_side = 16384;
  std::uint64_t max_pixels = 40'000'000;
};

// Succeeds for a whole, well-formed PNG image within the limits: signature,
// every chunk's CRC, an IHDR that describes a possible image, image data that
// inflates to exactly the size IHDR implies, nothing after IEND, and pixels
// that decode. Decoding goes row by row, so memory stays small whatever the
// image claims. The error says what is wrong, for tests and logs.
[[nodiscard]] Result<void> check_png(std::string_view bytes, const PngLimits& limits = {});

}  // namespace pn::hosting
