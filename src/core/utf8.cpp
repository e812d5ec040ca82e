/*
 * Checks, shortens and repairs UTF-8 text. All three functions step through it by the length that
 * sequence_length reads from the lead byte; is_valid then checks the remaining bytes, and lossy
 * calls it on one sequence at a time.
 */
#include "core/utf8.hpp"

#include <algorithm>

namespace pn::utf8 {

namespace {

// Length of the sequence that starts with `lead`, or 0 for a byte that cannot start one.
std::size_t sequence_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  // 0xC0 and 0xC1 are left out because they could only start overlong forms.
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

}  // namespace

bool is_valid(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const std::size_t len = sequence_length(lead);
    if (len == 0 || i + len > text.size()) return false;
    for (std::size_t k = 1; k < len; ++k) {
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
    }
    // For these leads the second byte decides: E0 80 80 has the right shape but encodes a value
    // that fits in one byte.
    if (len >= 3) {
      const auto second = static_cast<unsigned char>(text[i + 1]);
      if (lead == 0xE0 && second < 0xA0) return false;  // overlong
      if (lead == 0xED && second > 0x9F) return false;  // surrogate
      if (lead == 0xF0 && second < 0x90) return false;  // overlong
      if (lead == 0xF4 && second > 0x8F) return false;  // above U+10FFFF
    }
    i += len;
  }
  return true;
}

std::string first_code_points(std::string_view text, std::size_t count) {
  std::size_t i = 0;
  std::size_t seen = 0;
  while (i < text.size() && seen < count) {
    const std::size_t len = sequence_length(static_cast<unsigned char>(text[i]));
    // A byte that cannot start a sequence counts as one code point. A sequence cut short can carry
    // i past the end, which the min below corrects.
    i += len == 0 ? 1 : len;
    ++seen;
  }
  return std::string(text.substr(0, std::min(i, text.size())));
}

std::string lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    const std::size_t len = sequence_length(static_cast<unsigned char>(bytes[i]));
    if (len != 0 && i + len <= bytes.size() && is_valid(bytes.substr(i, len))) {
      out.append(bytes.substr(i, len));
      i += len;
    } else {
      out += "\xEF\xBF\xBD";
      // Moving on by a single byte keeps good text after a broken sequence: E2 82 41 becomes two
      // replacement characters and then "A".
      ++i;
    }
  }
  return out;
}

}  // namespace pn::utf8
