#include "hosting/png_check.hpp"

namespace pn::hosting {

bool looks_like_png(std::string_view bytes) {
  constexpr std::string_view kSignature("\x89PNG\r\n\x1a\n", 8);
  // IHDR: length 13, type; IEND: length 0, type, fixed CRC.
  constexpr std::string_view kHeader("\0\0\0\x0dIHDR", 8);
  constexpr std::string_view kEnd("\0\0\0\0IEND\xae\x42\x60\x82", 12);
  constexpr std::size_t kSmallest = 8 + 25 + 12;
  return bytes.size() >= kSmallest && bytes.starts_with(kSignature) &&
         bytes.substr(8, 8) == kHeader && bytes.ends_with(kEnd);
}

}  // namespace pn::hosting
