/*
 * Parses, resolves, decodes and encodes web addresses. The Windows build splits and joins
 * addresses with its own RFC 3986 code, while other builds leave that to GLib's GUri. In both,
 * parse_url() and resolve_url() first go through parse_absolute(), so an address without a scheme
 * or host ends as an error. The query and encoding functions at the end are shared by both builds
 * and have no error result.
 */
#include "net/url.hpp"

#if !defined(_WIN32)
#include <glib.h>
#endif

#include <algorithm>
#include <cctype>
#include <memory>
#include <optional>
#include <utility>

namespace pn::net {

namespace {

// std::tolower() is undefined for negative values, so the characters pass through unsigned char.
std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

#if defined(_WIN32)

// The parts of a reference as RFC 3986 splits them, kept as written
// (percent-encoded). Windows has no parser of the same strictness in its
// base API, so the few rules needed here are written out.
struct Parts {
  std::optional<std::string> scheme;
  std::optional<std::string> authority;
  std::string path;
  std::optional<std::string> query;
  std::optional<std::string> fragment;
};

bool valid_scheme(std::string_view scheme) {
  if (scheme.empty() || !std::isalpha(static_cast<unsigned char>(scheme[0]))) return false;
  return std::all_of(scheme.begin(), scheme.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
  });
}

Parts split(std::string_view text) {
  Parts parts;
  const auto colon = text.find(':');
  const auto first_delimiter = text.find_first_of("/?#");
  // A colon after the first "/", "?" or "#" belongs to a later part, so "a/b:c" is a path. Without
  // such a delimiter first_delimiter is npos, the largest value, and the comparison still holds.
  if (colon != std::string_view::npos && colon < first_delimiter &&
      valid_scheme(text.substr(0, colon))) {
    parts.scheme = std::string(text.substr(0, colon));
    text.remove_prefix(colon + 1);
  }
  // The fragment must go before the query, because a "?" may stand inside a fragment; the query
  // goes before the authority and path, because it may contain "/".
  if (const auto hash = text.find('#'); hash != std::string_view::npos) {
    parts.fragment = std::string(text.substr(hash + 1));
    text = text.substr(0, hash);
  }
  if (const auto question = text.find('?'); question != std::string_view::npos) {
    parts.query = std::string(text.substr(question + 1));
    text = text.substr(0, question);
  }
  if (text.starts_with("//")) {
    text.remove_prefix(2);
    const auto slash = text.find('/');
    parts.authority = std::string(text.substr(0, slash));
    text = slash == std::string_view::npos ? std::string_view() : text.substr(slash);
  }
  parts.path = std::string(text);
  return parts;
}

// Host and port of an authority ("user@[::1]:8080" gives "[::1]" and "8080").
Result<std::pair<std::string, std::string>> host_and_port(const std::string& authority) {
  // User information ends at the last "@" and is dropped; without an "@" the copy starts at 0.
  std::string rest =
      authority.substr(authority.rfind('@') == std::string::npos ? 0 : authority.rfind('@') + 1);
  std::string host;
  // An IPv6 host contains colons itself, so its end is the bracket, not the first colon. The
  // brackets stay part of the host.
  if (rest.starts_with("[")) {
    const auto close = rest.find(']');
    if (close == std::string::npos) return fail("the address has an unclosed IPv6 host");
    host = rest.substr(0, close + 1);
    rest = rest.substr(close + 1);
  } else {
    const auto colon = rest.find(':');
    host = rest.substr(0, colon);
    rest = colon == std::string::npos ? std::string() : rest.substr(colon);
  }
  std::string port;
  if (!rest.empty()) {
    // Only reachable after a bracketed host: "[::1]x" is refused, as just a port may follow the
    // "]".
    if (rest[0] != ':') return fail("the address has an invalid host");
    port = rest.substr(1);
    // The order of the tests keeps std::stoi() from throwing: it sees digits only, and at most
    // five of them. "65536" passes the length test and is refused by its value.
    if (!std::all_of(port.begin(), port.end(),
                     [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }) ||
        port.size() > 5 || (!port.empty() && std::stoi(port) > 65535)) {
      return fail("the address has an invalid port " + port);
    }
    // As written, without leading zeros ("8080"); an empty port is the default.
    if (!port.empty()) port = std::to_string(std::stoi(port));
  }
  for (const char c : host) {
    if (static_cast<unsigned char>(c) <= 0x20 || c == '<' || c == '>' || c == '"' || c == '\\' ||
        c == '^' || c == '`' || c == '{' || c == '|' || c == '}') {
      return fail("the address has an invalid host");
    }
  }
  return std::pair{host, port};
}

// Success promises more than the type shows: scheme and authority are present, the host is not
// empty and host_and_port() accepts the authority. parse_url() relies on this and dereferences
// them without asking again.
Result<Parts> parse_absolute(std::string_view text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) <= 0x20 || static_cast<unsigned char>(c) >= 0x7F) {
      return fail("the address " + std::string(text) + " holds characters an address cannot hold");
    }
  }
  Parts parts = split(text);
  if (!parts.scheme) return fail("the address " + std::string(text) + " is not absolute");
  if (!parts.authority) return fail("the address " + std::string(text) + " names no host");
  auto host = host_and_port(*parts.authority);
  if (!host) return fail(host.error());
  if (host->first.empty()) return fail("the address " + std::string(text) + " names no host");
  return parts;
}

// RFC 3986, 6.2.2.2: "%41" of an unreserved character becomes the character;
// every other escape stays as written.
std::string decode_unreserved(std::string_view text) {
  const auto hex = [](char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // "%65" is 6 * 16 + 5 = 101, the letter "e", and replaces the escape. "%2F" is a slash, not an
    // unreserved character, and stays escaped, so it cannot turn into a path separator.
    if (text[i] == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
      const char c = static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2]));
      if (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_' ||
          c == '~') {
        out.push_back(c);
        // Two more characters are skipped here and the third by the loop, so a decoded character
        // is not examined again as part of another escape.
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

// RFC 3986, 5.2.4.
std::string remove_dot_segments(std::string input) {
  // Moves segments from the input to the output. For "/a/b/../c" the output grows to "/a/b", then
  // "/../c" shortens it to "/a" and leaves "/c", which gives "/a/c". Each round makes the input
  // shorter, so the loop ends.
  std::string output;
  while (!input.empty()) {
    if (input.starts_with("../")) {
      input.erase(0, 3);
    } else if (input.starts_with("./")) {
      input.erase(0, 2);
    } else if (input.starts_with("/./")) {
      input.erase(0, 2);
    } else if (input == "/.") {
      input = "/";
    } else if (input.starts_with("/../") || input == "/..") {
      input = input == "/.." ? "/" : input.substr(3);
      const auto last = output.rfind('/');
      // A ".." with nothing left to remove has no effect: "/../a" becomes "/a".
      output.erase(last == std::string::npos ? 0 : last);
    } else if (input == "." || input == "..") {
      input.clear();
    } else {
      // A segment is taken with its leading slash and without the next one, which is why the
      // search starts at 1 when the input begins with a slash.
      const auto next = input.find('/', input[0] == '/' ? 1 : 0);
      output += input.substr(0, next);
      input.erase(0, next == std::string::npos ? input.size() : next);
    }
  }
  return output;
}

// Puts back the delimiters that split() took away, so a part that is present but empty keeps its
// mark.
std::string join(const Parts& parts) {
  std::string out;
  if (parts.scheme) out += *parts.scheme + ":";
  if (parts.authority) out += "//" + *parts.authority;
  out += parts.path;
  if (parts.query) out += "?" + *parts.query;
  if (parts.fragment) out += "#" + *parts.fragment;
  return out;
}

#else

// A UriHandle owns one reference to the GUri and gives it back on every way out.
struct UriDeleter {
  void operator()(GUri* uri) const { g_uri_unref(uri); }
};
using UriHandle = std::unique_ptr<GUri, UriDeleter>;

// Parts are kept as written (percent-encoded), as the browser sends them.
constexpr auto kFlags = G_URI_FLAGS_ENCODED;

// GLib returns null for a part the address does not have, and a std::string must not be built from
// null. A missing query and an empty one therefore look the same in Url.
std::string text_of(const char* part) { return part ? std::string(part) : std::string(); }

// Takes over the GError: the message is copied before the error is freed, and the caller must not
// use the pointer afterwards.
std::string take_error(GError* error) {
  std::string text = error ? error->message : "the address cannot be read";
  if (error) g_error_free(error);
  return text;
}

// An absolute address with a host, or the parser's message.
Result<UriHandle> parse_absolute(std::string_view text) {
  // GLib wants a terminated string, which a string_view does not promise.
  const std::string copy(text);
  GError* error = nullptr;
  UriHandle uri(g_uri_parse(copy.c_str(), kFlags, &error));
  if (!uri) return fail(take_error(error));
  const char* host = g_uri_get_host(uri.get());
  if (host == nullptr || *host == '\0') return fail("the address " + copy + " names no host");
  return uri;
}

#endif

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Form decoding, as browsers read a query: "+" is a space, "%41" is "A", and a
// "%" without two hex digits stays as it is.
std::string form_decode(std::string_view text) {
  // Decodes in one pass: "%2541" becomes "%41", not "A". An escape cut off at the end, such as
  // "%4", is copied unchanged.
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      out.push_back(' ');
    } else if (c == '%' && i + 2 < text.size() && hex_digit(text[i + 1]) >= 0 &&
               hex_digit(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_digit(text[i + 1]) * 16 + hex_digit(text[i + 2])));
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace

#if defined(_WIN32)

Result<Url> parse_url(std::string_view text) {
  auto parts = parse_absolute(text);
  if (!parts) return fail(parts.error());
  const auto host = host_and_port(*parts->authority);
  Url url;
  url.scheme = lower(*parts->scheme);
  url.host = lower(host->first);
  if (!host->second.empty()) {
    url.port = host->second;
  } else if (url.scheme == "http") {
    url.port = "80";
  } else if (url.scheme == "https") {
    url.port = "443";
  }
  // As a browser sends it: escaped unreserved characters are the characters
  // themselves ("%65" is "e", "%2E%2E" is ".."), then dot segments go.
  url.path = remove_dot_segments(decode_unreserved(parts->path));
  url.query = parts->query.value_or("");
  return url;
}

// RFC 3986, 5.2.2, without the fragment of the base.
Result<std::string> resolve_url(std::string_view base, std::string_view reference) {
  auto base_parts = parse_absolute(base);
  if (!base_parts) return fail(base_parts.error());
  const Parts r = split(reference);
  Parts t;
  // A reference with a scheme of its own replaces the base completely; the base still had to be
  // valid to get this far.
  if (r.scheme) {
    t = r;
    t.path = remove_dot_segments(r.path);
  } else {
    t.scheme = base_parts->scheme;
    if (r.authority) {
      t.authority = r.authority;
      t.path = remove_dot_segments(r.path);
      t.query = r.query;
    } else {
      t.authority = base_parts->authority;
      if (r.path.empty()) {
        t.path = base_parts->path;
        t.query = r.query ? r.query : base_parts->query;
      } else {
        if (r.path.starts_with("/")) {
          t.path = remove_dot_segments(r.path);
        } else if (base_parts->path.empty()) {
          // The slash must be added when the base has no path, otherwise "guest" would be glued to
          // the port, as in "8787guest".
          t.path = remove_dot_segments("/" + r.path);
        } else {
          // Everything after the base's last slash is replaced: "/a/b" with "c" gives "/a/c". A
          // slash is always found, since a path that follows an authority is either empty or
          // starts with one.
          const auto last = base_parts->path.rfind('/');
          t.path = remove_dot_segments(base_parts->path.substr(0, last + 1) + r.path);
        }
        t.query = r.query;
      }
    }
    t.fragment = r.fragment;
  }
  return join(t);
}

#else

Result<Url> parse_url(std::string_view text) {
  auto uri = parse_absolute(text);
  if (!uri) return fail(uri.error());
  GUri* u = uri->get();
  Url url;
  url.scheme = lower(text_of(g_uri_get_scheme(u)));
  url.host = lower(text_of(g_uri_get_host(u)));
  // GLib reports -1 when the address names no port.
  const int port = g_uri_get_port(u);
  if (port >= 0) {
    url.port = std::to_string(port);
  } else if (url.scheme == "http") {
    url.port = "80";
  } else if (url.scheme == "https") {
    url.port = "443";
  }
  url.path = text_of(g_uri_get_path(u));
  url.query = text_of(g_uri_get_query(u));
  return url;
}

Result<std::string> resolve_url(std::string_view base, std::string_view reference) {
  auto base_uri = parse_absolute(base);
  if (!base_uri) return fail(base_uri.error());
  const std::string reference_copy(reference);
  GError* error = nullptr;
  UriHandle resolved(g_uri_parse_relative(base_uri->get(), reference_copy.c_str(), kFlags, &error));
  if (!resolved) return fail(take_error(error));
  // g_uri_to_string() returns a string the caller owns, so it is copied and released with
  // g_free().
  char* text = g_uri_to_string(resolved.get());
  std::string out(text);
  g_free(text);
  return out;
}

#endif

std::optional<std::string> query_value(std::string_view query, std::string_view name) {
  std::size_t start = 0;
  // `start` may equal the size, which gives one last empty pair; after it `start` is size + 1 and
  // the loop ends.
  while (start <= query.size()) {
    auto end = query.find('&', start);
    if (end == std::string_view::npos) end = query.size();
    const auto pair = query.substr(start, end - start);
    const auto equals = pair.find('=');
    // The name is decoded before it is compared, so "a%62=1" is found under "ab". Only the first
    // "=" separates: "t=a=b" has the value "a=b".
    const auto key = form_decode(pair.substr(0, equals));
    // Gaps such as the one in "a=1&&b=2" are skipped, or they would match an empty name. A name
    // without "=" counts as present with an empty value, unlike nullopt for a name that is not
    // there.
    if (!pair.empty() && key == name) {
      return equals == std::string_view::npos ? std::string()
                                              : form_decode(pair.substr(equals + 1));
    }
    start = end + 1;
  }
  return std::nullopt;
}

// Expects raw text: unless `also_keep` holds "%", an existing escape is encoded again and "%20"
// becomes "%2520".
std::string percent_encode(std::string_view text, std::string_view also_keep) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    // The shift below needs an unsigned value, because a negative char would give an index outside
    // kHex. Byte 0xE9 gives 14 and 9, hence "%E9".
    const auto byte = static_cast<unsigned char>(c);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
      out.push_back(c);
    } else if (c == '-' || c == '.' || c == '_' || c == '~' ||
               also_keep.find(c) != std::string_view::npos) {
      out.push_back(c);
    } else {
      out.push_back('%');
      out.push_back(kHex[byte >> 4]);
      out.push_back(kHex[byte & 15]);
    }
  }
  return out;
}

std::string encode_pairs(
    std::initializer_list<std::pair<std::string_view, std::string_view>> pairs) {
  std::string out;
  for (const auto& [name, value] : pairs) {
    // After the first pair `out` holds at least an "=", so this test works even when that pair's
    // name and value are empty.
    if (!out.empty()) out.push_back('&');
    out += percent_encode(name);
    out.push_back('=');
    out += percent_encode(value);
  }
  return out;
}

}  // namespace pn::net
