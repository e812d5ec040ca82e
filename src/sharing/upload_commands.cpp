#include "sharing/upload_commands.hpp"

#include <system_error>
#include <variant>

#include "app/context.hpp"
#include "capture/capture_files.hpp"
#include "config/config_store.hpp"
#include "core/data_file.hpp"
#include "google/drive_storage.hpp"
#include "google/token_file.hpp"
#include "ipc/event_sender.hpp"
#include "relay/base_url.hpp"
#include "relay/relay_captures.hpp"

namespace pn::sharing {

namespace {

// What a successful upload gives: the public link and how to take it back.
struct Uploaded {
  std::string link;
  LastUpload record;
};

Result<Uploaded> upload_to_drive(Context& ctx, const std::filesystem::path& path) {
  if (!google::is_connected(ctx)) return fail("drive_not_connected");
  auto uploaded = google::drive_upload(ctx, path);
  if (!uploaded) return fail(uploaded.error());
  std::string link = uploaded->link;
  return Uploaded{std::move(link), DriveUpload{std::move(uploaded->id), std::move(uploaded->link)}};
}

Result<Uploaded> upload_to_hosting(Context& ctx, const std::filesystem::path& path) {
  // One address for the whole upload: the record must name the service that
  // really holds the capture, whatever the settings say later.
  const std::string base_url = relay::relay_base_url(ctx);
  auto png = read_file_bytes(path);
  if (!png) return fail(png.error());
  auto created = relay::relay_upload(ctx, base_url, *png);
  if (!created) return fail(created.error());
  std::string link = created->url;
  return Uploaded{std::move(link),
                  HostingUpload{base_url, std::move(created->id), std::move(created->delete_token),
                                std::move(created->url)}};
}

Result<void> delete_upload(Context& ctx, const LastUpload& upload) {
  if (const auto* hosting = std::get_if<HostingUpload>(&upload)) {
    return relay::relay_delete(ctx, hosting->base_url, hosting->id, hosting->delete_token);
  }
  return google::drive_delete(ctx, std::get<DriveUpload>(upload).file_id);
}

}  // namespace

Result<Json> upload_screenshot(Context& ctx, const UploadScreenshotArgs& args) {
  auto path = capture::check_upload_path(ctx, args.image_path);
  if (!path) return fail(path.error());

  const auto config = config::load_config(ctx);
  auto uploaded = config.hosting == config::Host::Drive ? upload_to_drive(ctx, *path)
                                                        : upload_to_hosting(ctx, *path);
  if (!uploaded) return fail(uploaded.error());

  std::error_code ignored;
  std::filesystem::remove(*path, ignored);
  // The link is valid whether or not it can be remembered for the Delete button.
  (void)ctx.last_upload.replace(std::move(uploaded->record));
  // A History section on screen shows the new link.
  ipc::send_event(ctx, "history-changed", Json(nullptr));
  return Json(std::move(uploaded->link));
}

Result<Json> delete_last_upload(Context& ctx) {
  auto taken = ctx.last_upload.take();
  if (!taken) return fail(taken.error());
  if (!*taken) return fail("nothing to delete");
  const LastUpload upload = std::move(**taken);

  if (auto deleted = delete_upload(ctx, upload); !deleted) {
    ctx.last_upload.restore(upload);
    return fail(deleted.error());
  }
  // The link leads nowhere now: it leaves the clipboard if it is still there,
  // and the History section on screen drops it.
  if (ctx.clear_clipboard_if_holding) {
    ctx.clear_clipboard_if_holding(std::visit([](const auto& u) { return u.link; }, upload));
  }
  ipc::send_event(ctx, "history-changed", Json(nullptr));
  return Json(nullptr);
}

}  // namespace pn::sharing
