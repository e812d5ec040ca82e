#pragma once

#include <string_view>

namespace pn::hosting {

// True for a complete PNG file: the signature, an IHDR chunk first and an
// IEND chunk last. Pixels are not decoded: the service only stores and serves
// the bytes, and browsers decode them.
bool looks_like_png(std::string_view bytes);

}  // namespace pn::hosting
