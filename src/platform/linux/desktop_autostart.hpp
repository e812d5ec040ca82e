#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace pn::platform {

// Start with the user's session through an XDG autostart entry: the file
// "pixelnook.desktop" in the autostart folder of the user's configuration
// directory, which session managers start without arguments.

// The entry's text for the program at `executable`.
std::string autostart_entry(const std::filesystem::path& executable);

// Whether the entry in `autostart_dir` exists and is not switched off
// ("Hidden=true" or "X-GNOME-Autostart-enabled=false", as desktops write them).
bool autostart_entry_enabled(const std::filesystem::path& autostart_dir);

// Writes the entry for `executable` (creating the folder), or removes it.
[[nodiscard]] Result<void> write_autostart_entry(const std::filesystem::path& autostart_dir,
                                                 const std::filesystem::path& executable);
[[nodiscard]] Result<void> remove_autostart_entry(const std::filesystem::path& autostart_dir);

}  // namespace pn::platform
