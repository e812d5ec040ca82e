#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/result.hpp"

namespace pn::net {

// The parts of an absolute web address that decisions are made on.
struct Url {
  std::string scheme;  // lower case
  std::string host;    // lower case
  std::string port;    // as written, or the scheme's default
  std::string path;
  std::string query;  // without the "?"

  // Scheme, host and port: two addresses with the same origin belong to the
  // same site in the browser's sense.
  std::string origin() const { return scheme + "://" + host + ":" + port; }
};

// Parses an absolute address; the error is the parser's message.
[[nodiscard]] Result<Url> parse_url(std::string_view text);

// Resolves a relative reference against a base address as a browser does
// ("guest" against "http://127.0.0.1:8787" gives "http://127.0.0.1:8787/guest").
[[nodiscard]] Result<std::string> resolve_url(std::string_view base, std::string_view reference);

// The decoded value of the first `name=value` pair of a query, if any.
std::optional<std::string> query_value(std::string_view query, std::string_view name);

// Percent-encoding for a query value or a form field: ASCII letters, digits
// and "-", ".", "_", "~" stay, every other byte becomes "%" and two upper-case
// hexadecimal digits (a space is "%20"). The characters of `also_keep` stay too
// ("/" for a path).
std::string percent_encode(std::string_view text, std::string_view also_keep = {});

// "name=value&name=value" with every name and value percent-encoded, in the
// order given: a query, or an application/x-www-form-urlencoded body.
std::string encode_pairs(
    std::initializer_list<std::pair<std::string_view, std::string_view>> pairs);

}  // namespace pn::net
