/*
 * Answers the history commands by sending each to Google Drive or to the hosting service, as the
 * configuration says at that moment. Both kinds of listing are brought into one JSON form, so the
 * receiver need not know the host. Changes answer JSON null on success and pass the host's error
 * text on otherwise. Deleting a guest capture is the exception: it goes to the hosting service
 * whatever the configured host is.
 */
#include "sharing/history_commands.hpp"

#include "app/context.hpp"
#include "config/config_store.hpp"
#include "google/drive_rules.hpp"
#include "google/drive_storage.hpp"
#include "google/token_file.hpp"
#include "relay/relay_captures.hpp"

namespace pn::sharing {

namespace {

// A missing text becomes JSON null, so the key is still present in the entry.
Json optional_text(const std::optional<std::string>& text) {
  return text ? Json(*text) : Json(nullptr);
}

// One `HistoryEntry`, keys in their fixed order.
Json history_entry(const std::string& id, const std::string& url, const Json& thumbnail,
                   const std::string& created_at, const Json& expires_at, bool kept) {
  Json entry = Json::object();
  entry["id"] = id;
  entry["url"] = url;
  entry["thumbnail"] = thumbnail;
  entry["created_at"] = created_at;
  entry["expires_at"] = expires_at;
  entry["kept"] = kept;
  return entry;
}

// `max_kept` is null for Drive and a number for the hosting service, where 0 is a real limit and
// not a missing one.
Json history_list(Json entries, Json max_kept) {
  Json list = Json::object();
  list["entries"] = std::move(entries);
  list["max_kept"] = std::move(max_kept);
  return list;
}

// The configuration is loaded on each call, so a changed host applies from the next command on.
bool drive_is_host(Context& ctx) { return config::load_config(ctx).hosting == config::Host::Drive; }

// The checks every Drive change makes before anything is sent.
Result<void> check_drive_change(const Context& ctx, std::string_view id) {
  // The connection is tested first: without one, even a malformed id gives "drive_not_connected".
  if (!google::is_connected(ctx)) return fail("drive_not_connected");
  if (!google::is_valid_drive_id(id)) return fail("invalid capture");
  return {};
}

Result<Json> drive_history_list(Context& ctx) {
  if (!google::is_connected(ctx)) return fail("drive_not_connected");
  auto files = google::drive_history(ctx);
  if (!files) return fail(files.error());
  Json entries = Json::array();
  for (const auto& file : *files) {
    entries.push_back(history_entry(file.id, file.url, optional_text(file.thumbnail),
                                    file.created_at, optional_text(file.expires_at), file.kept));
  }
  return history_list(std::move(entries), Json(nullptr));
}

// Serves both the main list and "guest_entries", which keeps their entries in the same form. A
// pinned link is reported as `kept`.
Json hosting_entries(const relay::Links& links) {
  Json entries = Json::array();
  for (const auto& link : links.captures) {
    // The service serves the capture itself at its link; it is its own thumbnail.
    entries.push_back(
        history_entry(link.id, link.url, link.url, link.created_at, link.expires_at, link.pinned));
  }
  return entries;
}

Result<Json> hosting_history_list(Context& ctx) {
  auto links = relay::relay_history(ctx);
  if (!links) return fail(links.error());
  // Without a credential, or with a refused guest token, the listing is
  // empty with a limit of 0.
  auto list = history_list(hosting_entries(*links), links->max_pins);
  // Asked after the session's listing, which forgets a refused session: the
  // guest's links are then the list itself and not listed twice.
  auto earlier = relay::relay_guest_history(ctx);
  // A failure of this second listing fails the whole command, although the first list was already
  // read.
  if (!earlier) return fail(earlier.error());
  if (!earlier->captures.empty()) list["guest_entries"] = hosting_entries(*earlier);
  return list;
}

}  // namespace

Result<Json> get_history(Context& ctx) {
  return drive_is_host(ctx) ? drive_history_list(ctx) : hosting_history_list(ctx);
}

Result<Json> set_capture_kept(Context& ctx, const SetCaptureKeptArgs& args) {
  if (drive_is_host(ctx)) {
    // The id is checked here before the Drive call; on the hosting path below, relay_set_pin makes
    // its own check.
    if (auto checked = check_drive_change(ctx, args.id); !checked) return fail(checked.error());
    if (auto kept = google::drive_set_kept(ctx, args.id, args.kept); !kept) {
      return fail(kept.error());
    }
    return Json(nullptr);
  }
  if (auto pinned = relay::relay_set_pin(ctx, args.id, args.kept); !pinned) {
    return fail(pinned.error());
  }
  return Json(nullptr);
}

Result<Json> delete_capture(Context& ctx, const DeleteCaptureArgs& args) {
  if (drive_is_host(ctx)) {
    if (auto checked = check_drive_change(ctx, args.id); !checked) return fail(checked.error());
    if (auto deleted = google::drive_delete(ctx, args.id); !deleted) return fail(deleted.error());
    return Json(nullptr);
  }
  // This uses the session when one is saved, so captures listed under "guest_entries" go through
  // delete_guest_capture instead.
  if (auto deleted = relay::relay_delete_capture(ctx, args.id); !deleted) {
    return fail(deleted.error());
  }
  return Json(nullptr);
}

// There is no host check because the guest token belongs to the hosting service alone. The saved
// session is left out of it, even while signed in.
Result<Json> delete_guest_capture(Context& ctx, const DeleteCaptureArgs& args) {
  if (auto deleted = relay::relay_delete_guest_capture(ctx, args.id); !deleted) {
    return fail(deleted.error());
  }
  return Json(nullptr);
}

}  // namespace pn::sharing
