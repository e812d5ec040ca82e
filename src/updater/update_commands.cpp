#include "updater/update_commands.hpp"

#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "app/context.hpp"
#include "net/http_client.hpp"
#include "net/status_text.hpp"
#include "platform/file_system.hpp"
#include "updater/minisign.hpp"
#include "updater/package_download.hpp"
#include "updater/portable_install.hpp"
#include "updater/release_feed.hpp"

namespace pn::updater {

namespace fs = std::filesystem;

namespace {

// The update installer as the build and the running program set it up.
struct Installer {
  MinisignKey key;
  SemanticVersion running;
};

Result<Installer> prepare(const Context& ctx) {
  // A copy built without a release feed or a signing key has nothing to
  // check against; the page says so in the user's language.
  if (ctx.update.feed_url.empty() || ctx.update.public_key.empty()) {
    return fail("updates_not_set_up");
  }
  auto key = parse_minisign_key(ctx.update.public_key);
  if (!key) return fail(key.error());
  auto running = parse_semantic_version(ctx.version);
  if (!running) return fail("the running version " + running.error());
  if (!ctx.http) return fail("no network client");
  return Installer{*key, std::move(*running)};
}

// The newest release when it is newer than the running one.
Result<std::optional<Release>> find_newer(const Context& ctx, const Installer& installer) {
  net::HttpRequest request;
  request.url = ctx.update.feed_url;
  const auto limit = ctx.update.limits.feed_bytes;
  request.body_limit = net::BodyLimit{limit, "the release feed is larger than " + size_text(limit)};
  auto response = ctx.http->send(request);
  if (!response) return fail(response.error());
  if (!net::is_success(response->status)) {
    return fail("the release feed answered with status " + net::status_text(response->status));
  }
  auto release = parse_release_feed(response->body, ctx.update.target);
  if (!release) return fail(release.error());
  if (compare_versions(release->version, installer.running) <= 0) {
    return std::optional<Release>();
  }
  return std::optional<Release>(std::move(*release));
}

// A copy installed by the system's package manager is updated by it.
bool from_system_packages(const Context& ctx) {
  if (!ctx.running_program) return false;
  auto program = ctx.running_program();
  return program && installed_by(*program) == InstalledBy::System;
}

Json text_or_null(const std::optional<std::string>& text) {
  return text ? Json(*text) : Json(nullptr);
}

// The newest version installed beside this copy, when it is the release's
// own or a newer one: the link never moves back to an older version.
std::optional<SemanticVersion> installed_at_least(const PortableLayout& layout,
                                                  const Release& release) {
  auto newest = newest_installed(layout);
  if (newest && compare_versions(*newest, release.version) >= 0) return newest;
  return std::nullopt;
}

}  // namespace

Result<Json> check_for_update(Context& ctx) {
  auto installer = prepare(ctx);
  if (!installer) return fail(installer.error());
  auto newer = find_newer(ctx, *installer);
  if (!newer) return fail("Update check failed: " + newer.error());
  // A newer copy installed already (and not started yet) is not offered
  // again: installing it would be refused.
  if (*newer && !from_system_packages(ctx)) {
    if (auto home = ctx.home_dir();
        home && installed_at_least(portable_layout_for_home(*home), **newer)) {
      newer->reset();
    }
  }

  Json summary = Json::object();
  summary["available"] = newer->has_value();
  summary["currentVersion"] = ctx.version;
  summary["latestVersion"] = *newer ? Json((*newer)->version.text) : Json(nullptr);
  summary["releaseNotes"] = *newer ? text_or_null((*newer)->notes) : Json(nullptr);
  if (*newer && from_system_packages(ctx)) {
    // The panel offers the download page instead of installing.
    summary["downloadPage"] = ctx.update.download_page;
  }
  return summary;
}

Result<Json> install_update(Context& ctx) {
  auto installer = prepare(ctx);
  if (!installer) return fail(installer.error());
  auto newer = find_newer(ctx, *installer);
  if (!newer) return fail(newer.error());
  if (!*newer) return fail("No update available");
  const Release& release = **newer;

  auto program = ctx.running_program();
  if (!program) return fail(program.error());
  if (installed_by(*program) == InstalledBy::System) {
    return fail("PixelNook " + release.version.text +
                " is available. This copy was installed with the system's packages: update it "
                "with the system's package manager, or download it from " +
                ctx.update.download_page);
  }

  auto home = ctx.home_dir();
  if (!home) return fail(home.error());
  const auto layout = portable_layout_for_home(*home);
  std::error_code error;
  fs::create_directories(layout.root, error);
  if (error) return fail("cannot create " + layout.root.string() + ": " + error.message());
  // Held until the new version has started (or this fails): one
  // installation at a time, in this process or any other.
  auto lock = platform::try_lock_folder(layout.root);
  if (!lock) return fail("cannot lock " + layout.root.string() + ": " + lock.error());
  if (!*lock) return fail("An update is already being installed.");

  // The link never moves back: not to an older version than one installed
  // already, whichever runs.
  if (const auto newest = installed_at_least(layout, release)) {
    if (compare_versions(*newest, release.version) == 0) {
      return fail("PixelNook " + release.version.text + " is already installed.");
    }
    return fail("PixelNook " + newest->text + " is already installed, which is newer than " +
                release.version.text + ".");
  }

  // The package goes to a private file, checked as it arrives; nothing of it
  // is unpacked before its signature has held.
  auto folder = DownloadFolder::create(layout.root / ".download");
  if (!folder) return fail(folder.error());
  auto package = download_package(*ctx.http, release, installer->key, *folder,
                                  ctx.update.limits.package_bytes);
  if (!package) return fail(package.error());

  // The running version stays, whichever the link named.
  std::vector<std::string> keep = {ctx.version};
  if (program->parent_path().parent_path() == layout.root) {
    keep.push_back(program->parent_path().filename().string());
  }
  if (auto installed =
          install_portable(layout, release.version.text, *package, ctx.update.limits, keep);
      !installed) {
    return fail("Installing the update failed: " + installed.error());
  }
  const fs::path folder_path = layout.version_dir(release.version.text);
  ctx.log.pixelnook("installed version " + release.version.text + " in " + folder_path.string());
  // What starts is the program in the new version's folder, nothing a link
  // leads to elsewhere.
  const fs::path started_program = fs::canonical(layout.program(), error);
  if (error || started_program.parent_path() != fs::canonical(folder_path, error) || error) {
    return fail("The update was installed but its program is not in " + folder_path.string());
  }
  auto started = ctx.start_program(layout.program());
  if (!started) {
    return fail("The update was installed but could not be started: " + started.error());
  }
  ctx.log.pixelnook("started " + layout.program().string() + " (process " +
                    std::to_string(*started) + ")");
  if (ctx.shell) ctx.shell->exit(0);
  return Json(nullptr);
}

}  // namespace pn::updater
