#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>

#include "core/result.hpp"

namespace pn {
struct Context;
}

namespace pn::capture {

// The captures directory under the application cache directory. Fails with
// "no app cache dir: {error}" when there is no cache directory.
[[nodiscard]] Result<std::filesystem::path> captures_dir(const Context& ctx);

// Same, creating the directory when needed ("cannot create captures dir: {error}").
[[nodiscard]] Result<std::filesystem::path> ensure_captures_dir(const Context& ctx);

// Whether a file name is one the program gives capture files ("cap-<n>.png",
// "annotated-<n>.png").
bool is_capture_file_name(std::string_view name);

// Checks that `path` names an existing capture file (a PNG lying directly in
// the captures directory) and answers its canonical path; otherwise fails with
// "path is not a PixelNook capture".
[[nodiscard]] Result<std::filesystem::path> check_upload_path(const Context& ctx,
                                                              const std::filesystem::path& path);

}  // namespace pn::capture
