/*
 * Decides what the app's windows may reach: the address a page loads from, the file a page or
 * capture request gets, and the outside addresses that may go to the browser. An outside address
 * goes through parse_web_address, which splits it or refuses it; the page checks then compare the
 * parts, and checked_external_url rebuilds the text from them. Capture requests are judged first
 * as text and then against the file system. Nothing is remembered between calls except one
 * constant address that is parsed once.
 */
#include "app/shell_policy.hpp"

#include <array>
#include <cctype>
#include <system_error>

#include "net/url.hpp"

namespace pn::app {

namespace {

// The author's source-code pages, where the About section links to. A
// build-time fact like the hosting service's address.
constexpr std::string_view kSourceCodeOrigin = "https://github.com";
constexpr std::string_view kSourceCodePath = "/pixelnook";
constexpr std::string_view kDriveHost = "drive.google.com";
// The closing slash is part of the rule: "/account/x" passes, while "/accounts" and a bare
// "/account" do not.
constexpr std::string_view kAccountPath = "/account/";

// The cast is needed because std::tolower is undefined for negative values other than EOF, which a
// signed char holds for bytes from 0x80 up.
char lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

std::string lowered(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = lower(c);
  return out;
}

bool starts_with_nocase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (lower(text[i]) != lower(prefix[i])) return false;
  }
  return true;
}

// An absolute http(s) address taken apart strictly. Anything a browser could
// read in more than one way is refused rather than interpreted.
struct WebAddress {
  std::string scheme;  // "http" or "https"
  std::string host;    // lower case
  std::string port;    // empty when the address names none
  std::string path;    // starts with "/"
  std::string rest;    // "?query" and "#fragment" as written

  std::string effective_port() const {
    if (!port.empty()) return port;
    return scheme == "https" ? "443" : "80";
  }
  bool same_origin(const WebAddress& other) const {
    return scheme == other.scheme && host == other.host &&
           effective_port() == other.effective_port();
  }
  std::string text() const {
    return scheme + "://" + host + (port.empty() ? "" : ":" + port) + path + rest;
  }
};

// Compares whole segments only: "/a/../b" splits into "", "a" and "..", and is caught at the
// third, while "a..b" is an ordinary name.
bool has_dot_segment(std::string_view path) {
  std::size_t start = 0;
  while (start < path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const auto segment = path.substr(start, end - start);
    if (segment == "." || segment == "..") return true;
    start = end + 1;
  }
  return false;
}

std::optional<WebAddress> parse_web_address(std::string_view text) {
  // Works for either signedness of char: bytes from 0x80 up are negative and fail the first test,
  // or are large and fail the second.
  for (const char c : text) {
    // Printable ASCII only: no spaces, controls, back slashes or raw UTF-8.
    if (c <= 0x20 || c >= 0x7f || c == '\\') return std::nullopt;
  }
  WebAddress address;
  std::string_view rest;
  if (starts_with_nocase(text, "https://")) {
    address.scheme = "https";
    rest = text.substr(8);
  } else if (starts_with_nocase(text, "http://")) {
    address.scheme = "http";
    rest = text.substr(7);
  } else {
    return std::nullopt;
  }
  const auto authority_end = rest.find_first_of("/?#");
  const auto authority = rest.substr(0, authority_end);
  rest = authority_end == std::string_view::npos ? std::string_view() : rest.substr(authority_end);

  // No user name or password: "https://drive.google.com@elsewhere/" is not Drive.
  if (authority.find('@') != std::string_view::npos) return std::nullopt;
  const auto colon = authority.find(':');
  const auto host = authority.substr(0, colon);
  // A closing dot names the same host in DNS but would compare as different text, so it is
  // refused, not normalised.
  if (host.empty() || host.front() == '.' || host.back() == '.') return std::nullopt;
  for (const char c : host) {
    const bool ok = std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.';
    if (!ok) return std::nullopt;
  }
  address.host = lowered(host);
  if (colon != std::string_view::npos) {
    const auto port = authority.substr(colon + 1);
    if (port.empty() || port.size() > 5) return std::nullopt;
    // A second colon also ends here: "host:80:90" leaves "80:90" as the port, and the colon is no
    // digit.
    for (const char c : port) {
      if (c < '0' || c > '9') return std::nullopt;
    }
    address.port = std::string(port);
  }

  const auto path_end = rest.find_first_of("?#");
  std::string_view path = rest.substr(0, path_end);
  address.rest = path_end == std::string_view::npos ? "" : std::string(rest.substr(path_end));
  if (path.empty()) path = "/";
  // Encoded dots and slashes would let a path leave "/account/" once the
  // browser decodes it; dot segments the same without decoding.
  const std::string lowered_path = lowered(path);
  for (const auto* encoded : {"%2e", "%2f", "%5c"}) {
    if (lowered_path.find(encoded) != std::string::npos) return std::nullopt;
  }
  if (has_dot_segment(path)) return std::nullopt;
  address.path = std::string(path);
  return address;
}

bool is_source_code_page(const WebAddress& address) {
  static const auto origin = parse_web_address(kSourceCodeOrigin);
  if (!origin || !address.same_origin(*origin)) return false;
  const std::string_view path = address.path;
  // A path that has the prefix but is not equal to it is longer, so the index is in range.
  // "/pixelnook/wiki" passes, "/pixelnook-x" does not.
  return path == kSourceCodePath ||
         (path.starts_with(kSourceCodePath) && path[kSourceCodePath.size()] == '/');
}

bool is_drive_page(const WebAddress& address) {
  return address.scheme == "https" && address.host == kDriveHost &&
         address.effective_port() == "443";
}

bool is_hosting_account_page(const WebAddress& address, std::string_view hosting_base_url) {
  // Only the origin of the configured address counts; a path in it is ignored. If it does not
  // parse, no address passes as an account page.
  const auto base = parse_web_address(hosting_base_url);
  if (!base || !address.same_origin(*base)) return false;
  return address.path.starts_with(kAccountPath);
}

}  // namespace

std::string app_page_url(std::string_view label) {
  std::string url = std::string(kPageOrigin) + "/index.html";
  if (label != "main") url += "?window=" + std::string(label);
  return url;
}

bool is_app_page_url(std::string_view url) {
  const std::string prefix = std::string(kPageOrigin) + "/";
  return url.starts_with(prefix);
}

std::optional<std::string> page_resource_name(std::string_view request_path) {
  while (request_path.starts_with('/')) request_path.remove_prefix(1);
  if (request_path.empty()) return "index.html";
  for (const char c : request_path) {
    // Nothing is decoded here, so a percent sign is refused outright and no encoded dot or slash
    // can pass as part of a name.
    if (static_cast<unsigned char>(c) < 0x20 || c == '\\' || c == '%') return std::nullopt;
  }
  if (request_path.ends_with('/') || request_path.find("//") != std::string_view::npos ||
      has_dot_segment(request_path)) {
    return std::nullopt;
  }
  return std::string(request_path);
}

std::string page_content_type(std::string_view name) {
  // A name without a dot gets an empty extension, which matches no entry and falls through to the
  // generic binary type.
  const auto dot = name.rfind('.');
  const std::string ext = dot == std::string_view::npos ? "" : lowered(name.substr(dot + 1));
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 11> kTypes = {{
      {"html", "text/html"},
      {"js", "text/javascript"},
      {"mjs", "text/javascript"},
      {"css", "text/css"},
      {"json", "application/json"},
      {"svg", "image/svg+xml"},
      {"png", "image/png"},
      {"ico", "image/x-icon"},
      {"woff2", "font/woff2"},
      {"woff", "font/woff"},
      {"txt", "text/plain"},
  }};
  for (const auto& [extension, type] : kTypes) {
    if (ext == extension) return std::string(type);
  }
  return "application/octet-stream";
}

std::expected<std::filesystem::path, CaptureRefusal> resolve_capture_request(
    const std::filesystem::path& captures_dir, std::string_view request_path) {
  namespace fs = std::filesystem;
  const auto forbidden = std::unexpected(CaptureRefusal::Forbidden);
  if (request_path.empty() || request_path.front() != '/' ||
      request_path.find('\0') != std::string_view::npos) {
    return forbidden;
  }
  const fs::path requested(request_path);
  // A path that ends in a slash yields an empty last component, which is why empty parts are
  // tested along with the dots.
  for (const auto& part : requested.relative_path()) {
    if (part == "." || part == ".." || part.empty()) return forbidden;
  }
  if (requested.extension() != ".png") return forbidden;

  std::error_code error;
  // symlink_status looks at the link itself, not its target. This must come before fs::canonical,
  // which resolves links and would hide that the request named one.
  const auto link_status = fs::symlink_status(requested, error);
  if (error || !fs::exists(link_status)) return std::unexpected(CaptureRefusal::NotFound);
  if (fs::is_symlink(link_status) || !fs::is_regular_file(link_status)) return forbidden;

  const fs::path dir = fs::canonical(captures_dir, error);
  if (error) return std::unexpected(CaptureRefusal::NotFound);
  const fs::path file = fs::canonical(requested, error);
  if (error) return std::unexpected(CaptureRefusal::NotFound);
  // Both sides are canonical, so links in parent directories are already resolved. With
  // "/data/captures" as the directory, "/data/captures/a.png" passes and
  // "/data/captures/sub/a.png" does not, since its parent differs.
  if (file.parent_path() != dir) return forbidden;
  return file;
}

std::string capture_file_url(const std::filesystem::path& path) {
  return std::string(kCaptureScheme) + "://localhost" +
         net::percent_encode(path.generic_string(), "/");
}

Result<std::string> checked_external_url(std::string_view url, std::string_view hosting_base_url) {
  const auto address = parse_web_address(url);
  if (address && (is_source_code_page(*address) || is_drive_page(*address) ||
                  is_hosting_account_page(*address, hosting_base_url))) {
    return address->text();
  }
  // The page chooses this text, so at most its first 200 bytes are quoted in the error.
  return fail("address not allowed: " + std::string(url.substr(0, 200)));
}

}  // namespace pn::app
