/*
 * Holds small rules shared by the Drive code: which identifiers may go into an address, how a
 * public link is built and how an answer body is shortened for an error message.
 */
#include "google/drive_rules.hpp"

#include "app/context.hpp"
#include "core/utf8.hpp"

namespace pn::google {

namespace {
constexpr std::size_t kMaxIdLength = 128;
constexpr std::size_t kExcerptCharacters = 300;
}  // namespace

bool is_valid_drive_id(std::string_view id) {
  if (id.empty() || id.size() > kMaxIdLength) return false;
  for (const char c : id) {
    // Explicit ASCII ranges keep the result independent of the locale.
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                         (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!allowed) return false;
  }
  return true;
}

std::string drive_link(const Context& ctx, std::string_view id) {
  // The identifier is not encoded here, so it must have passed is_valid_drive_id.
  return ctx.google.drive_web + "/uc?id=" + std::string(id) + "&export=download";
}

std::string body_excerpt(std::string_view body) {
  // Cleaned first, because first_code_points expects valid UTF-8.
  const std::string text = utf8::lossy(body);
  std::string excerpt = utf8::first_code_points(text, kExcerptCharacters);
  // The excerpt is a prefix of the text, so fewer bytes mean that something was cut. A text of
  // exactly 300 characters gets no ellipsis.
  if (excerpt.size() < text.size()) excerpt += "\xE2\x80\xA6";
  return excerpt;
}

}  // namespace pn::google
