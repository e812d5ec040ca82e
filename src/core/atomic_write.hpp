#pragma once

#include <filesystem>
#include <string_view>

#include "core/result.hpp"
#include "platform/file_system.hpp"

namespace pn {

// The one way the program writes a file of its data directory: the bytes go to
// a temporary file beside the target (same name, extension "tmp"), are flushed
// to the disk, and the temporary file is renamed over the target. A crash at
// any point leaves either the old or the new content, never a mixture.
// On failure the target keeps its old content and the error is the system's text.
[[nodiscard]] Result<void> atomic_write(const std::filesystem::path& target, std::string_view bytes,
                                        platform::FileAccess access = platform::FileAccess::Shared);

// config.json -> config.tmp
std::filesystem::path temporary_path_for(const std::filesystem::path& target);

}  // namespace pn
