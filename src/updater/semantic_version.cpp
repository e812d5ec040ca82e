/*
 * Reads semantic versions from text and puts them in order. Parsing cuts the text down from its
 * ends: a leading "v", then the build part, then the pre-release, until three numbers are left.
 * Comparison works on the parsed parts alone and relies on the parser having refused numeric
 * identifiers with leading zeros.
 */
#include "updater/semantic_version.hpp"

#include <algorithm>
#include <charconv>

namespace pn::updater {

namespace {

bool all_digits(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool identifier_characters(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
  });
}

// A numeric part: digits without a leading zero ("0" itself is fine).
bool read_number(std::string_view text, unsigned long long& out) {
  if (!all_digits(text) || (text.size() > 1 && text.front() == '0')) return false;
  // A number too large for unsigned long long is reported as an error here, so it is refused
  // instead of wrapping round.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
  return error == std::errc() && end == text.data() + text.size();
}

// Keeps empty parts, so "1..2" gives "1", "" and "2" and the callers can refuse the gap. The parts
// are views into `text` and must not outlive it.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  for (;;) {
    const auto at = text.find(separator);
    parts.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return parts;
    text.remove_prefix(at + 1);
  }
}

}  // namespace

Result<SemanticVersion> parse_semantic_version(std::string_view text) {
  const auto invalid = [&] {
    return fail("\"" + std::string(text) + "\" is not a semantic version");
  };
  std::string_view rest = text;
  if (!rest.empty() && rest.front() == 'v') rest.remove_prefix(1);

  std::string_view build;
  // The build part goes first because it may hold hyphens: in "1.0.0+a-b" the "-" must not start a
  // pre-release.
  if (const auto plus = rest.find('+'); plus != std::string_view::npos) {
    build = rest.substr(plus + 1);
    rest = rest.substr(0, plus);
    for (const auto part : split(build, '.')) {
      if (!identifier_characters(part)) return invalid();
    }
  }
  std::string_view pre;
  // Tells "1.0.0-" from "1.0.0": the first has an empty pre-release, which split returns as one
  // empty part and the check below refuses.
  bool has_pre = false;
  if (const auto dash = rest.find('-'); dash != std::string_view::npos) {
    pre = rest.substr(dash + 1);
    rest = rest.substr(0, dash);
    has_pre = true;
  }

  SemanticVersion version;
  const auto numbers = split(rest, '.');
  if (numbers.size() != 3 || !read_number(numbers[0], version.major) ||
      !read_number(numbers[1], version.minor) || !read_number(numbers[2], version.patch)) {
    return invalid();
  }
  if (has_pre) {
    for (const auto part : split(pre, '.')) {
      if (!identifier_characters(part)) return invalid();
      // "01" is refused, but "0a" passes because it is not a number.
      if (all_digits(part) && part.size() > 1 && part.front() == '0') return invalid();
      version.pre_release.emplace_back(part);
    }
  }
  // The text stays as given, with any "v" and build part.
  version.text = std::string(text);
  return version;
}

std::strong_ordering compare_versions(const SemanticVersion& a, const SemanticVersion& b) {
  if (auto order = a.major <=> b.major; order != 0) return order;
  if (auto order = a.minor <=> b.minor; order != 0) return order;
  if (auto order = a.patch <=> b.patch; order != 0) return order;
  // A release outranks every pre-release of the same numbers.
  if (a.pre_release.empty() && b.pre_release.empty()) return std::strong_ordering::equal;
  if (a.pre_release.empty()) return std::strong_ordering::greater;
  if (b.pre_release.empty()) return std::strong_ordering::less;
  const auto count = std::min(a.pre_release.size(), b.pre_release.size());
  for (std::size_t i = 0; i < count; ++i) {
    const std::string& x = a.pre_release[i];
    const std::string& y = b.pre_release[i];
    const bool x_number = all_digits(x);
    const bool y_number = all_digits(y);
    if (x_number && y_number) {
      // No leading zeros: a longer number is a larger one.
      if (auto order = x.size() <=> y.size(); order != 0) return order;
      // Digits of equal length sort the same as text and as numbers, so identifiers of any size
      // compare without conversion: "9" is below "10" by length, "10" below "11" here.
      if (auto order = x <=> y; order != 0) return order;
    } else if (x_number != y_number) {
      return x_number ? std::strong_ordering::less : std::strong_ordering::greater;
    } else if (auto order = x <=> y; order != 0) {
      return order;
    }
  }
  // All shared identifiers are equal, so the longer list ranks higher: "1.0.0-beta" comes before
  // "1.0.0-beta.1".
  return a.pre_release.size() <=> b.pre_release.size();
}

}  // namespace pn::updater
