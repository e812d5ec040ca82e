/*
 * Checks the length first, then every character against fixed ASCII ranges.
 */
#include "relay/capture_id.hpp"

namespace pn::relay {

namespace {
constexpr std::size_t kCaptureIdLength = 22;

// Unlike std::isalnum, this ignores the locale and accepts negative char values.
bool is_ascii_alphanumeric(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
}  // namespace

bool is_valid_capture_id(std::string_view id) {
  if (id.size() != kCaptureIdLength) return false;
  for (const char c : id) {
    if (!is_ascii_alphanumeric(c)) return false;
  }
  return true;
}

}  // namespace pn::relay
