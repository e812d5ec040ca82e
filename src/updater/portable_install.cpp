#include "updater/portable_install.hpp"

#include <system_error>
#include <vector>

#include "platform/file_system.hpp"
#include "platform/program_install.hpp"
#include "updater/semantic_version.hpp"

namespace pn::platform {
Result<void> unpack_archive(const std::filesystem::path& archive, const std::filesystem::path& into);
}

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

Result<void> install_portable(const PortableLayout& layout, std::string_view version,
                              std::string_view package) {
  if (!parse_semantic_version(version))
    return fail("invalid version \"" + std::string(version) + "\"");
  std::error_code error;
  fs::create_directories(layout.root, error);
  if (error) return fail(error_text("cannot create " + layout.root.string(), error));

  // Everything is prepared under names that start with a dot, which no
  // version folder has, and moved into place only once it is complete.
  const fs::path archive = layout.root / (".package-" + std::string(version) + ".tar.gz");
  const fs::path staging = layout.root / (".unpacking-" + std::string(version));
  remove_quietly(staging);
  if (auto written = platform::write_file_synced(archive, package, platform::FileAccess::Shared);
      !written) {
    fs::remove(archive, error);
    return fail("cannot store the update package: " + written.error());
  }
  fs::create_directory(staging, error);
  if (error) {
    fs::remove(archive, error);
    return fail(error_text("cannot create " + staging.string(), error));
  }
  auto unpacked = platform::unpack_archive(archive, staging);
  fs::remove(archive, error);
  if (!unpacked) {
    remove_quietly(staging);
    return fail(unpacked.error());
  }
  // The archive holds one folder, named after the version.
  fs::path unpacked_dir = staging / std::string(version);
  if (!fs::is_regular_file(unpacked_dir / "pixelnook", error)) {
    remove_quietly(staging);
    return fail("the update package does not hold pixelnook " + std::string(version));
  }

  // The link's old target stays as the one version to go back to.
  std::string previous;
  if (auto old = fs::read_symlink(layout.link(), error); !error) {
    previous = old.filename().string();
  }
  const fs::path destination = layout.version_dir(version);
  if (previous != std::string(version)) remove_quietly(destination);
  if (fs::exists(destination, error)) {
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
  std::vector<fs::path> stale;
  for (const auto& entry : fs::directory_iterator(layout.root, error)) {
    const auto name = entry.path().filename().string();
    if (name == version || name == previous || !parse_semantic_version(name)) continue;
    if (entry.is_directory(error) && !entry.is_symlink(error)) stale.push_back(entry.path());
  }
  for (const auto& path : stale) remove_quietly(path);
  return {};
}

}  // namespace pn::updater
