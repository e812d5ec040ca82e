#include "updater/update_commands.hpp"

#include <optional>
#include <string>

#include "app/context.hpp"
#include "net/http_client.hpp"
#include "net/status_text.hpp"
#include "updater/minisign.hpp"
#include "updater/portable_install.hpp"
#include "updater/release_feed.hpp"

namespace pn::updater {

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

}  // namespace

Result<Json> check_for_update(Context& ctx) {
  auto installer = prepare(ctx);
  if (!installer) return fail(installer.error());
  auto newer = find_newer(ctx, *installer);
  if (!newer) return fail("Update check failed: " + newer.error());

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

  net::HttpRequest request;
  request.url = release.url;
  request.headers.emplace_back("Accept", "application/octet-stream");
  auto download = ctx.http->send(request);
  if (!download) return fail(download.error());
  if (!net::is_success(download->status)) {
    return fail("Download request failed with status: " + net::status_text(download->status));
  }
  // Nothing is written anywhere before the package has proved itself.
  if (auto verified = verify_minisign(download->body, release.signature, installer->key);
      !verified) {
    return fail(verified.error());
  }

  auto home = ctx.home_dir();
  if (!home) return fail(home.error());
  const auto layout = portable_layout_for_home(*home);
  if (auto installed = install_portable(layout, release.version.text, download->body); !installed) {
    return fail("Installing the update failed: " + installed.error());
  }
  ctx.log.pixelnook("installed version " + release.version.text + " in " +
                    layout.version_dir(release.version.text).string());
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
