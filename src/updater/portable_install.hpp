#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "platform/file_system.hpp"
#include "updater/package_unpack.hpp"
#include "updater/semantic_version.hpp"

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
  // Where a package is downloaded, open to the user alone.
  std::filesystem::path download_dir() const { return root / ".download"; }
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

// Taken while an update is downloaded and installed, so that only one runs
// at a time in any process of the user's: makes the root when needed, and
// fails with "An update is already being installed." while another holds it.
[[nodiscard]] Result<platform::FolderLock> lock_installation(const PortableLayout& layout);

// Fails unless `version` is newer than every installed version (each version
// folder that holds the program, and the one the link names), saying which
// one is installed already: an update never moves the link back.
[[nodiscard]] Result<void> check_newer_than_installed(const PortableLayout& layout,
                                                      const SemanticVersion& version);

// Installs a verified package (a gzip-compressed tar of one version's
// folder, in the file `package`) as `version`, with the installation's lock
// held: checks that it is newer than every installed version, unpacks it
// beside them within `limits`, checks that it holds the program inside its
// version folder, points the link at it in one step, and removes every
// version but the new one, the one the link named before (to go back to) and
// the one `running` (the running program's file) lies in. Any failure before
// the link moves leaves the installed versions as they were.
[[nodiscard]] Result<void> install_portable(const PortableLayout& layout, std::string_view version,
                                            const std::filesystem::path& package,
                                            const UnpackLimits& limits,
                                            const std::filesystem::path& running);

}  // namespace pn::updater
