#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace pn::app {

// The scheme and host the app's own page is served from. Every app window
// loads "pixelnook://app/index.html" with its `window` parameter.
inline constexpr std::string_view kPageScheme = "pixelnook";
inline constexpr std::string_view kPageOrigin = "pixelnook://app";
// The scheme that serves capture PNGs to the pages:
// "pixelnook-capture://localhost/<percent-encoded absolute path>".
inline constexpr std::string_view kCaptureScheme = "pixelnook-capture";

// The address a window's page is loaded from ("index.html" for `main`,
// "index.html?window=<label>" for the others).
std::string app_page_url(std::string_view label);

// Whether an app window may go to this address: only pages of the app's own
// origin. Everything else (outside sites, files, other schemes) stays out.
bool is_app_page_url(std::string_view url);

// The name of the embedded page file a request path asks for ("/" and "" give
// "index.html"), or nothing for a path that cannot name one ("..", empty
// segments, back slashes, control characters).
std::optional<std::string> page_resource_name(std::string_view request_path);

// The media type served for a page file, by its extension. A bare type with
// no parameters: the scheme's response takes it whole as the MIME type, and
// style sheets are refused unless it is exactly "text/css". The page's text
// files are UTF-8, which is what the engine assumes for them.
std::string page_content_type(std::string_view resource_name);

// Why a capture-file request was refused; the scheme answers 404 for a file
// that is not there and 403 for everything else.
enum class CaptureRefusal { NotFound, Forbidden };

// Checks that a capture-file request names a PNG lying directly in the
// captures directory and answers its canonical path. `request_path` is the
// decoded path of the request. Refused: relative paths, "." and ".."
// components, anything but ".png", symbolic links, anything whose canonical
// form is not directly inside the canonical captures directory, and anything
// that is not a regular file.
std::expected<std::filesystem::path, CaptureRefusal> resolve_capture_request(
    const std::filesystem::path& captures_dir, std::string_view request_path);

// The address a page loads a capture file from.
std::string capture_file_url(const std::filesystem::path& path);

// Checks an address a page wants opened in the default browser. Only three
// kinds of address pass: the author's source-code pages, Google Drive's web
// pages, and the account pages ("/account/" and below) of the hosting service
// at `hosting_base_url`. The answer is the address rebuilt from its parsed
// parts, which is what the browser gets, so that no trick in the original
// text (user names, back slashes, odd escapes) can make the browser read it
// differently from this check. Otherwise fails with "address not allowed: {url}".
[[nodiscard]] Result<std::string> checked_external_url(std::string_view url,
                                                       std::string_view hosting_base_url);

}  // namespace pn::app
