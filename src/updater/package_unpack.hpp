#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "core/result.hpp"

namespace pn::updater {

// How much one package may unpack to.
struct UnpackLimits {
  // The sum of the sizes its entries declare.
  std::uint64_t bytes = 0;
  // Every entry counts, folders and the archive's own headers too.
  std::uint64_t entries = 0;
};

// Unpacks a package (a gzip-compressed tar archive in the ustar, GNU or pax
// form) into the existing, empty folder `into`. Only folders and regular
// files are made, and only inside the one folder `top` that a package holds:
// links, devices and every other kind of entry, names that lead elsewhere,
// and an archive that passes a limit or is damaged are refused with an error
// naming the entry, before anything of that entry is written. What was
// unpacked before stays in `into` for the caller to remove.
[[nodiscard]] Result<void> unpack_package(const std::filesystem::path& archive,
                                          const std::filesystem::path& into, std::string_view top,
                                          const UnpackLimits& limits);

}  // namespace pn::updater
