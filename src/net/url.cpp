#include "net/url.hpp"

#include <glib.h>

#include <algorithm>
#include <cctype>
#include <memory>

namespace pn::net {

namespace {

struct UriDeleter {
  void operator()(GUri* uri) const { g_uri_unref(uri); }
};
using UriHandle = std::unique_ptr<GUri, UriDeleter>;

// Parts are kept as written (percent-encoded), as the browser sends them.
constexpr auto kFlags = G_URI_FLAGS_ENCODED;

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

std::string text_of(const char* part) { return part ? std::string(part) : std::string(); }

std::string take_error(GError* error) {
  std::string text = error ? error->message : "the address cannot be read";
  if (error) g_error_free(error);
  return text;
}

// An absolute address with a host, or the parser's message.
Result<UriHandle> parse_absolute(std::string_view text) {
  const std::string copy(text);
  GError* error = nullptr;
  UriHandle uri(g_uri_parse(copy.c_str(), kFlags, &error));
  if (!uri) return fail(take_error(error));
  const char* host = g_uri_get_host(uri.get());
  if (host == nullptr || *host == '\0') return fail("the address " + copy + " names no host");
  return uri;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Form decoding, as browsers read a query: "+" is a space, "%41" is "A", and a
// "%" without two hex digits stays as it is.
std::string form_decode(std::string_view text) {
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

Result<Url> parse_url(std::string_view text) {
  auto uri = parse_absolute(text);
  if (!uri) return fail(uri.error());
  GUri* u = uri->get();
  Url url;
  url.scheme = lower(text_of(g_uri_get_scheme(u)));
  url.host = lower(text_of(g_uri_get_host(u)));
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
  char* text = g_uri_to_string(resolved.get());
  std::string out(text);
  g_free(text);
  return out;
}

std::optional<std::string> query_value(std::string_view query, std::string_view name) {
  std::size_t start = 0;
  while (start <= query.size()) {
    auto end = query.find('&', start);
    if (end == std::string_view::npos) end = query.size();
    const auto pair = query.substr(start, end - start);
    const auto equals = pair.find('=');
    const auto key = form_decode(pair.substr(0, equals));
    if (!pair.empty() && key == name) {
      return equals == std::string_view::npos ? std::string()
                                              : form_decode(pair.substr(equals + 1));
    }
    start = end + 1;
  }
  return std::nullopt;
}

std::string percent_encode(std::string_view text, std::string_view also_keep) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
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
    if (!out.empty()) out.push_back('&');
    out += percent_encode(name);
    out.push_back('=');
    out += percent_encode(value);
  }
  return out;
}

}  // namespace pn::net
