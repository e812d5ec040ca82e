#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "core/json.hpp"
#include "core/result.hpp"
#include "platform/file_system.hpp"

namespace pn {

// Writes one JSON file of the data directory: two-space indentation, the
// directory created with its parents when missing, the file replaced
// atomically. The error is the file system's text.
[[nodiscard]] Result<void> write_data_json(const std::filesystem::path& data_dir,
                                           const std::filesystem::path& file, const Json& value,
                                           platform::FileAccess access);

// The whole content of a file, or the file system's text.
[[nodiscard]] Result<std::string> read_file_bytes(const std::filesystem::path& path);

// The whole content of a file, or nothing when it cannot be read.
std::optional<std::string> read_whole_file(const std::filesystem::path& path);

}  // namespace pn
