#pragma once

#include <filesystem>
#include <string_view>

#include "core/result.hpp"
#include "updater/update_settings.hpp"

namespace pn::updater {

// Unpacks a release package (a gzip-compressed tar archive, in any of GNU
// tar's formats) into the existing, empty folder `into`. The archive must hold
// one folder named `version` and, inside it, regular files and folders only:
// links, devices, pipes and names that lead out of that folder are refused,
// naming the entry, and so is an archive whose entries pass `limits` (their
// number, or their sizes together). Files marked executable are made 0755,
// others 0644; owners and times are not taken from the archive. After a
// failure `into` may hold part of the archive.
[[nodiscard]] Result<void> unpack_release(const std::filesystem::path& archive,
                                          std::string_view version,
                                          const std::filesystem::path& into,
                                          const UpdateLimits& limits);

}  // namespace pn::updater
