/*
 * Checks and normalizes e-mail addresses by hand-written ASCII rules, and masks them for logs.
 * normalized_email splits at the single '@', has one helper check each side, and lower-cases the
 * result; masked_email does no checking and also takes unvalidated text.
 */
#include "hosting/email_address.hpp"

#include <algorithm>

namespace pn::hosting {

namespace {

bool is_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool valid_local_part(std::string_view local) {
  constexpr std::string_view kSpecials = "!#$%&'*+-/=?^_`{|}~.";
  if (local.empty() || local.size() > 64) return false;
  // Dots may separate parts but not start, end or double up: "a.b" passes, ".a" and "a..b" do not.
  if (local.front() == '.' || local.back() == '.' || local.find("..") != local.npos) return false;
  return std::all_of(local.begin(), local.end(),
                     [&](char c) { return is_alnum(c) || kSpecials.find(c) != kSpecials.npos; });
}

bool valid_domain(std::string_view domain) {
  if (domain.empty() || domain.size() > 253) return false;
  std::size_t labels = 0;
  std::string_view last;
  // Takes one label per turn; "example.com." fails because its last label is empty.
  while (true) {
    const auto dot = domain.find('.');
    const auto label = domain.substr(0, dot);
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') {
      return false;
    }
    if (!std::all_of(label.begin(), label.end(), [](char c) { return is_alnum(c) || c == '-'; })) {
      return false;
    }
    ++labels;
    last = label;
    if (dot == domain.npos) break;
    domain.remove_prefix(dot + 1);
  }
  const bool numeric_top =
      std::all_of(last.begin(), last.end(), [](char c) { return c >= '0' && c <= '9'; });
  return labels >= 2 && !numeric_top;
}

}  // namespace

std::optional<std::string> normalized_email(std::string_view address) {
  if (address.size() > 254) return std::nullopt;
  const auto at = address.find('@');
  if (at == address.npos || address.find('@', at + 1) != address.npos) return std::nullopt;
  if (!valid_local_part(address.substr(0, at)) || !valid_domain(address.substr(at + 1))) {
    return std::nullopt;
  }
  std::string lower(address);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  });
  return lower;
}

std::string masked_email(std::string_view address) {
  const auto at = address.find('@');
  if (at == address.npos || at == 0) return "***";
  return std::string(1, address.front()) + "***" + std::string(address.substr(at));
}

}  // namespace pn::hosting
