#pragma once

#include <filesystem>

#include "core/result.hpp"

namespace pn::platform {

// The file of the running program, with every link resolved.
[[nodiscard]] Result<std::filesystem::path> running_program();

// The user's home folder.
[[nodiscard]] Result<std::filesystem::path> home_dir();

// Starts `program` without arguments in a session of its own once this
// process has ended (so that the two never hold the same shortcuts or tray
// at once); answers the id of the process that waits and then becomes it.
[[nodiscard]] Result<long> start_detached(const std::filesystem::path& program);

}  // namespace pn::platform
