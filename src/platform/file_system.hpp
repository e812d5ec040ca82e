#pragma once

#include <filesystem>
#include <string_view>

#include "core/result.hpp"

namespace pn::platform {

enum class FileAccess {
  Shared,     // the user's ordinary permissions
  OwnerOnly,  // files that hold tokens: readable and writable by the owner alone
};

// Creates or truncates `path`, writes all bytes and flushes them to the disk
// before closing. Errors are the system's text.
[[nodiscard]] Result<void> write_file_synced(const std::filesystem::path& path,
                                             std::string_view bytes, FileAccess access);

// Renames `from` over `to` in one step (an existing `to` is replaced) and makes
// the rename itself durable.
[[nodiscard]] Result<void> replace_file(const std::filesystem::path& from,
                                        const std::filesystem::path& to);

}  // namespace pn::platform
