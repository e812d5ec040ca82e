#include "net/url.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <memory>

namespace pn::net {

namespace {

struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

Result<std::string> part(CURLU* url, CURLUPart which, unsigned int flags) {
  char* value = nullptr;
  const CURLUcode code = curl_url_get(url, which, &value, flags);
  if (code != CURLUE_OK) return fail(curl_url_strerror(code));
  std::string text(value);
  curl_free(value);
  return text;
}

// Empty parts are reported as missing; they are simply empty here.
std::string optional_part(CURLU* url, CURLUPart which) {
  auto value = part(url, which, 0);
  return value ? *value : std::string();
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
  UrlHandle handle(curl_url());
  if (!handle) return fail("out of memory");
  const std::string copy(text);
  if (const CURLUcode code = curl_url_set(handle.get(), CURLUPART_URL, copy.c_str(), 0);
      code != CURLUE_OK) {
    return fail(curl_url_strerror(code));
  }
  Url url;
  auto scheme = part(handle.get(), CURLUPART_SCHEME, 0);
  if (!scheme) return fail(scheme.error());
  auto host = part(handle.get(), CURLUPART_HOST, 0);
  if (!host) return fail(host.error());
  auto port = part(handle.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (!port) return fail(port.error());
  url.scheme = lower(std::move(*scheme));
  url.host = lower(std::move(*host));
  url.port = std::move(*port);
  url.path = optional_part(handle.get(), CURLUPART_PATH);
  url.query = optional_part(handle.get(), CURLUPART_QUERY);
  return url;
}

Result<std::string> resolve_url(std::string_view base, std::string_view reference) {
  UrlHandle handle(curl_url());
  if (!handle) return fail("out of memory");
  const std::string base_copy(base);
  const std::string reference_copy(reference);
  if (const CURLUcode code = curl_url_set(handle.get(), CURLUPART_URL, base_copy.c_str(), 0);
      code != CURLUE_OK) {
    return fail(curl_url_strerror(code));
  }
  if (const CURLUcode code = curl_url_set(handle.get(), CURLUPART_URL, reference_copy.c_str(), 0);
      code != CURLUE_OK) {
    return fail(curl_url_strerror(code));
  }
  return part(handle.get(), CURLUPART_URL, 0);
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

}  // namespace pn::net
