#pragma once

#include <cstdint>
#include <vector>

#include "core/result.hpp"
#include "platform/screen_source.hpp"

namespace pn::capture {

// Encodes a picture as a PNG of colour type RGBA with 8 bits a channel, each
// row with the filter that suits it best (the usual minimum-sum-of-absolute-
// differences choice), deflated at the fastest level. The rows are cut into
// bands that are filtered and compressed at the same time, one band a thread,
// into one standard zlib stream; `threads` 0 means one band per core. The whole
// file is made in memory. An image of zero width or height is refused.
[[nodiscard]] Result<std::vector<std::uint8_t>> encode_png(const platform::Image& image,
                                                           unsigned threads = 0);

// The filtered form of `rows` rows starting at `first_row`, as PNG stores them
// before compression: for each row one filter-type byte and the filtered RGBA
// bytes. `out` holds rows × (1 + 4 × width) bytes.
void filter_rows(const platform::Image& image, std::uint32_t first_row, std::uint32_t rows,
                 std::uint8_t* out);

}  // namespace pn::capture
