#pragma once

#include <filesystem>

#include "core/result.hpp"

namespace pn::hosting {

// Makes `folder` and any of its parents that are missing, each readable by
// the service's user only (0700): the folders hold e-mail addresses, sign-in
// codes and the captures of every user. Folders that exist keep the
// permissions they were given.
[[nodiscard]] Result<void> make_private_folders(const std::filesystem::path& folder);

}  // namespace pn::hosting
