#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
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

// The eight bytes every PNG file starts with.
inline constexpr std::array<std::uint8_t, 8> kPngSignature = {0x89, 0x50, 0x4E, 0x47,
                                                              0x0D, 0x0A, 0x1A, 0x0A};

inline constexpr std::string_view kCapturePrefix = "cap-";
inline constexpr std::string_view kAnnotatedPrefix = "annotated-";

// "<prefix><nanoseconds since 1970>.png" with the clock's time cut to whole
// 100 ns (the resolution the name has always had), so the number ends in "00".
// A time before 1970 gives 0.
std::string capture_file_name(std::string_view prefix, std::chrono::system_clock::time_point time);

// The captures directory (created when needed) joined with a fresh name for
// `prefix` made from `ctx.now()`. Nothing checks whether the name is taken.
[[nodiscard]] Result<std::filesystem::path> new_capture_file_path(const Context& ctx,
                                                                  std::string_view prefix);

// Creates or truncates the file and writes all bytes, directly (capture files
// are short-lived working files, not data). A write that fails part-way removes
// what it wrote, so no torn PNG is left behind. Errors are the system's text.
[[nodiscard]] Result<void> write_capture_file(const std::filesystem::path& path,
                                              std::span<const std::uint8_t> bytes);

// A path as UTF-8 text, the form answers carry.
std::string path_text(const std::filesystem::path& path);

// Start-up clean-up: deletes every capture file left in the captures directory
// by earlier runs, whatever its age. Files with other names and sub-folders stay.
// Never fails: a directory that cannot be made or read, or a file that cannot be
// deleted, is skipped silently. Call once, early in start-up.
void clean_up_captures(const Context& ctx);

}  // namespace pn::capture
