#include "updater/portable_install.hpp"

#include <algorithm>
#include <optional>
#include <system_error>
#include <vector>

#include "platform/file_system.hpp"

namespace pn::updater {

namespace fs = std::filesystem;

namespace {

std::string error_text(const std::string& what, const std::error_code& error) {
  return what + ": " + error.message();
}

// Removes a folder left by an earlier attempt; errors are ignored as there
// is nothing the user could do about them here.
void remove_quietly(const fs::path& path) {
  std::error_code ignored;
  fs::remove_all(path, ignored);
}

// A version folder with the program in it, both real (not links).
bool holds_program(const fs::path& folder) {
  std::error_code error;
  return fs::is_directory(fs::symlink_status(folder, error)) &&
         fs::is_regular_file(fs::symlink_status(folder / "pixelnook", error));
}

// Whether `path`, with every link resolved, lies in `folder`.
bool lies_inside(const fs::path& path, const fs::path& folder) {
  std::error_code error;
  const auto real = fs::canonical(path, error);
  if (error) return false;
  const auto base = fs::canonical(folder, error);
  if (error) return false;
  return std::mismatch(base.begin(), base.end(), real.begin(), real.end()).first == base.end();
}

// The name of the version folder the link names, or "" without a link.
std::string linked_version(const PortableLayout& layout) {
  std::error_code error;
  const auto target = fs::read_symlink(layout.link(), error);
  return error ? std::string() : target.filename().string();
}

}  // namespace

PortableLayout portable_layout_for_home(const fs::path& home) {
  return {home / ".local" / "lib" / "pixelnook"};
}

InstalledBy installed_by(const fs::path& program) {
  const auto text = program.lexically_normal().generic_string();
  return text.starts_with("/usr/") ? InstalledBy::System : InstalledBy::User;
}

fs::path stable_program_path(const fs::path& program) {
  const fs::path folder = program.parent_path();
  const PortableLayout layout{folder.parent_path()};
  std::error_code error;
  const auto target = fs::read_symlink(layout.link(), error);
  if (error) return program;
  const fs::path pointed = target.is_absolute() ? target : layout.root / target;
  if (!fs::equivalent(pointed, folder, error) || error) return program;
  return layout.link() / program.filename();
}

Result<platform::FolderLock> lock_installation(const PortableLayout& layout) {
  std::error_code error;
  fs::create_directories(layout.root, error);
  if (error) return fail(error_text("cannot create " + layout.root.string(), error));
  auto lock = platform::try_lock_folder(layout.root);
  if (!lock) return fail("cannot lock " + layout.root.string() + ": " + lock.error());
  if (!*lock) return fail("An update is already being installed.");
  return std::move(**lock);
}

Result<void> check_newer_than_installed(const PortableLayout& layout,
                                        const SemanticVersion& version) {
  std::optional<SemanticVersion> newest;
  const auto consider = [&](const fs::path& folder) {
    auto installed = parse_semantic_version(folder.filename().string());
    if (!installed || !holds_program(folder)) return;
    if (!newest || compare_versions(*installed, *newest) > 0) newest = std::move(*installed);
  };
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(layout.root, error)) consider(entry.path());
  if (const auto named = linked_version(layout); !named.empty()) {
    consider(layout.version_dir(named));
  }
  if (!newest) return {};
  const auto order = compare_versions(version, *newest);
  if (order == 0) return fail("PixelNook " + newest->text + " is already installed.");
  if (order < 0) {
    return fail("PixelNook " + newest->text + " is already installed, which is newer than " +
                version.text + ".");
  }
  return {};
}

Result<void> install_portable(const PortableLayout& layout, std::string_view version,
                              const fs::path& package, const UnpackLimits& limits,
                              const fs::path& running) {
  auto parsed = parse_semantic_version(version);
  if (!parsed) return fail("invalid version \"" + std::string(version) + "\"");
  if (auto newer = check_newer_than_installed(layout, *parsed); !newer) return newer;

  // Everything is prepared under a name that starts with a dot, which no
  // version folder has, and moved into place only once it is complete.
  std::error_code error;
  const fs::path staging = layout.root / (".unpacking-" + std::string(version));
  remove_quietly(staging);
  fs::create_directory(staging, error);
  if (error) return fail(error_text("cannot create " + staging.string(), error));
  if (auto unpacked = unpack_package(package, staging, version, limits); !unpacked) {
    remove_quietly(staging);
    return fail(unpacked.error());
  }
  // The archive holds one folder, named after the version, with the program
  // in it: really there, not reached through a link to elsewhere.
  const fs::path unpacked_dir = staging / std::string(version);
  if (!holds_program(unpacked_dir) || !lies_inside(unpacked_dir / "pixelnook", unpacked_dir)) {
    remove_quietly(staging);
    return fail("the update package does not hold pixelnook " + std::string(version));
  }

  // The link's old target stays as the one version to go back to, and the
  // running version stays while it runs.
  const std::string previous = linked_version(layout);
  const fs::path destination = layout.version_dir(version);
  // A leftover of that name is no installed version (the check above would
  // have found it), unless the link names it.
  if (previous != std::string(version)) remove_quietly(destination);
  if (fs::exists(fs::symlink_status(destination, error))) {
    remove_quietly(staging);
    return fail("version " + std::string(version) + " is already installed");
  }
  fs::rename(unpacked_dir, destination, error);
  remove_quietly(staging);
  if (error) return fail(error_text("cannot install " + destination.string(), error));

  const fs::path new_link = layout.root / ".current.new";
  fs::remove(new_link, error);
  fs::create_directory_symlink(fs::path(std::string(version)), new_link, error);
  if (error) {
    remove_quietly(destination);
    return fail(error_text("cannot link the new version", error));
  }
  if (auto swapped = platform::replace_file(new_link, layout.link()); !swapped) {
    fs::remove(new_link, error);
    remove_quietly(destination);
    return fail("cannot switch to the new version: " + swapped.error());
  }

  // Older versions go; only version folders are touched.
  const fs::path running_dir = running.parent_path();
  std::vector<fs::path> stale;
  for (const auto& entry : fs::directory_iterator(layout.root, error)) {
    const auto name = entry.path().filename().string();
    if (name == version || name == previous || !parse_semantic_version(name)) continue;
    if (!entry.is_directory(error) || entry.is_symlink(error)) continue;
    if (fs::equivalent(entry.path(), running_dir, error)) continue;
    stale.push_back(entry.path());
  }
  for (const auto& path : stale) remove_quietly(path);
  return {};
}

}  // namespace pn::updater
