#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace pn::updater {

// A per-user installation: one folder per version under the root
// (~/.local/lib/pixelnook/2.0.1), and the link "current" naming the version
// that the desktop entry and the autostart entry start.
struct PortableLayout {
  std::filesystem::path root;

  std::filesystem::path link() const { return root / "current"; }
  std::filesystem::path version_dir(std::string_view version) const {
    return root / std::string(version);
  }
  // The program the link starts.
  std::filesystem::path program() const { return link() / "pixelnook"; }
};

// ~/.local/lib/pixelnook
PortableLayout portable_layout_for_home(const std::filesystem::path& home);

// Where a program file lies decides who updates it: a per-user installation
// updates itself; one under /usr belongs to the system's package manager.
enum class InstalledBy { User, System };
InstalledBy installed_by(const std::filesystem::path& program);

// The program as the link names it, when `program` lies in the version folder
// the link points at; else `program` itself. Entries that start the program
// name this path, so that they follow updates.
std::filesystem::path stable_program_path(const std::filesystem::path& program);

// Installs a verified package (a gzip-compressed tar of one version's
// folder) as `version`: unpacks it beside the installed versions, checks that
// it holds the program, points the link at it in one step, and removes every
// version but the new one and the one the link named before. Any failure
// before the link moves leaves the installed versions as they were.
[[nodiscard]] Result<void> install_portable(const PortableLayout& layout, std::string_view version,
                                            std::string_view package);

}  // namespace pn::updater
