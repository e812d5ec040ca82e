#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "updater/semantic_version.hpp"
#include "updater/update_settings.hpp"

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

// The newest version installed: of the version folders and the version the
// link names. Nothing when there is neither.
std::optional<SemanticVersion> newest_installed(const PortableLayout& layout);

// Installs a verified package file (a gzip-compressed tar of one version's
// folder) as `version`: unpacks it beside the installed versions within
// `limits`, checks that it holds the program, points the link at it in one
// step, and removes every version folder but the new one, the one the link
// named before and those named in `keep` (the running version). Any failure
// before the link moves leaves the installed versions as they were.
[[nodiscard]] Result<void> install_portable(const PortableLayout& layout, std::string_view version,
                                            const std::filesystem::path& package,
                                            const UpdateLimits& limits,
                                            const std::vector<std::string>& keep);

}  // namespace pn::updater
