#include "updater/portable_install.hpp"

#include <algorithm>
#include <system_error>

#include "platform/file_system.hpp"
#include "updater/archive_unpack.hpp"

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

std::optional<SemanticVersion> newest_installed(const PortableLayout& layout) {
  std::optional<SemanticVersion> newest;
  const auto consider = [&](const std::string& name) {
    auto version = parse_semantic_version(name);
    if (version && (!newest || compare_versions(*version, *newest) > 0))
      newest = std::move(*version);
  };
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(layout.root, error)) {
    if (entry.is_directory(error) && !entry.is_symlink(error)) {
      consider(entry.path().filename().string());
    }
  }
  // The link may name a version whose folder has gone; it still may not move back.
  if (auto target = fs::read_symlink(layout.link(), error); !error) {
    consider(target.filename().string());
  }
  return newest;
}

Result<void> install_portable(const PortableLayout& layout, std::string_view version,
                              const fs::path& package, const UpdateLimits& limits,
                              const std::vector<std::string>& keep) {
  if (!parse_semantic_version(version))
    return fail("invalid version \"" + std::string(version) + "\"");
  const std::string name(version);
  std::error_code error;
  fs::create_directories(layout.root, error);
  if (error) return fail(error_text("cannot create " + layout.root.string(), error));
  const fs::path destination = layout.version_dir(version);
  if (fs::exists(fs::symlink_status(destination, error))) {
    return fail("version " + name + " is already installed");
  }

  // The package is unpacked under a name that starts with a dot, which no
  // version folder has, and moved into place only once it is complete.
  const fs::path staging = layout.root / (".unpacking-" + name);
  remove_quietly(staging);
  fs::create_directory(staging, error);
  if (error) return fail(error_text("cannot create " + staging.string(), error));
  if (auto unpacked = unpack_release(package, version, staging, limits); !unpacked) {
    remove_quietly(staging);
    return fail(unpacked.error());
  }
  // The archive holds one folder, named after the version, with the program
  // in it: a file of its own, not something a link leads to.
  const fs::path unpacked_dir = staging / name;
  if (!fs::is_directory(fs::symlink_status(unpacked_dir, error)) ||
      !fs::is_regular_file(fs::symlink_status(unpacked_dir / "pixelnook", error))) {
    remove_quietly(staging);
    return fail("the update package does not hold pixelnook " + name);
  }

  // The link's old target stays as the one version to go back to.
  std::string previous;
  if (auto old = fs::read_symlink(layout.link(), error); !error) {
    previous = old.filename().string();
  }
  fs::rename(unpacked_dir, destination, error);
  remove_quietly(staging);
  if (error) return fail(error_text("cannot install " + destination.string(), error));

  const fs::path new_link = layout.root / ".current.new";
  fs::remove(new_link, error);
  fs::create_directory_symlink(fs::path(name), new_link, error);
  if (error) {
    remove_quietly(destination);
    return fail(error_text("cannot link the new version", error));
  }
  if (auto swapped = platform::replace_file(new_link, layout.link()); !swapped) {
    fs::remove(new_link, error);
    remove_quietly(destination);
    return fail("cannot switch to the new version: " + swapped.error());
  }

  // Other versions go; only version folders are touched.
  std::vector<fs::path> stale;
  for (const auto& entry : fs::directory_iterator(layout.root, error)) {
    const auto entry_name = entry.path().filename().string();
    if (entry_name == name || entry_name == previous || !parse_semantic_version(entry_name) ||
        std::find(keep.begin(), keep.end(), entry_name) != keep.end()) {
      continue;
    }
    if (entry.is_directory(error) && !entry.is_symlink(error)) stale.push_back(entry.path());
  }
  for (const auto& path : stale) remove_quietly(path);
  return {};
}

}  // namespace pn::updater
