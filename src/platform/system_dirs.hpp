#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "core/result.hpp"

namespace pn::platform {

// The per-user data directory ("PixelNook" under the user's configuration
// folder). Never fails: without a home it is "./PixelNook". Nothing is created.
std::filesystem::path default_data_dir();

// The per-user cache directory named after the application identifier, or why
// there is none.
Result<std::filesystem::path> default_cache_dir();

// The user's preferred interface languages as the system lists them, best
// first (for example "pt_PT.UTF-8"). Empty when the system names none.
std::vector<std::string> preferred_languages();

}  // namespace pn::platform
