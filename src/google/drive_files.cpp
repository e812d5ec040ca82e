/*
 * Lists, marks, deletes and cleans up the captures in the application's Drive folder. Each
 * operation first obtains a fresh access token; the listing and the clean-up also need the
 * folder's identifier for their search. An identifier is checked before it becomes part of a
 * request path, whether it came from a caller or from Drive. The keep mark lives in Drive as an
 * application property of the file, so the history, the marking and the clean-up all work from the
 * same record.
 */
#include <chrono>

#include "app/context.hpp"
#include "config/config_store.hpp"
#include "core/rfc3339.hpp"
#include "core/strict_json.hpp"
#include "google/access_token.hpp"
#include "google/drive_rules.hpp"
#include "google/drive_storage.hpp"
#include "google/google_http.hpp"
#include "net/status_text.hpp"
#include "net/url.hpp"

namespace pn::google {

namespace {

constexpr const char* kKeepProperty = "pixelnook_keep";

std::string files_url(const Context& ctx) { return ctx.google.api_base + "/drive/v3/files"; }

bool is_kept(const Json& file) {
  const auto properties = file.find("appProperties");
  if (properties == file.end() || !properties->is_object()) return false;
  const auto keep = properties->find(kKeepProperty);
  // Just the string "1" counts as kept. The number 1, another string or a missing property does
  // not.
  return keep != properties->end() && *keep == Json("1");
}

// When a capture made at `created` falls to the clean-up.
UtcTime expiry(UtcTime created, const config::AppConfig& config) {
  return add_days(created, config.retention_days);
}

// Captures made before this moment are older than the retention.
UtcTime cutoff(const Context& ctx, const config::AppConfig& config) {
  // The cast comes before the minus sign, so the negation is done in signed 64 bits.
  return add_days(UtcTime(ctx.now()), -static_cast<std::int64_t>(config.retention_days));
}

// The clean-up deletes for good, so it takes no file on the word of the
// query alone: the file's own creation time must be older than the
// retention, and it must not be kept.
bool is_due(const Json& file, UtcTime before) {
  if (is_kept(file)) return false;
  const auto created = file.find("createdTime");
  if (created == file.end() || !created->is_string()) return false;
  const auto moment = parse_rfc3339(created->get_ref<const std::string&>());
  // A time that cannot be parsed makes the file not due, so in doubt it stays. A file created
  // exactly at the cutoff stays as well.
  return moment && *moment < before;
}

struct TokenAndFolder {
  std::string token;
  std::string folder;
};

Result<TokenAndFolder> token_and_folder(Context& ctx) {
  // The token comes first because checking or creating the folder already needs it.
  auto token = fresh_access_token(ctx);
  if (!token) return fail(token.error());
  auto folder = ensure_drive_folder(ctx, *token);
  if (!folder) return fail(folder.error());
  return TokenAndFolder{std::move(*token), std::move(*folder)};
}

std::optional<std::string> string_member(const Json& value, const char* name) {
  const auto it = value.find(name);
  if (it == value.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

Result<std::vector<DriveHistoryEntry>> drive_history(Context& ctx) {
  auto access = token_and_folder(ctx);
  if (!access) return fail(access.error());
  // The folder identifier stands in single quotes inside the search. ensure_drive_folder returns
  // only identifiers that passed is_valid_drive_id, so it cannot contain a quote that would end
  // the text early.
  const auto query =
      net::encode_pairs({{"q", "'" + access->folder + "' in parents and trashed=false"},
                         {"orderBy", "createdTime desc"},
                         {"fields", "files(id,createdTime,thumbnailLink,appProperties)"},
                         {"pageSize", "100"}});
  auto response =
      google_send(ctx, bearer_request("GET", files_url(ctx) + "?" + query, access->token));
  if (!response) return fail("history network error: " + response.error());
  if (!net::is_success(response->status)) {
    return fail("Drive history failed (" + net::status_text(response->status) + ")");
  }
  auto answer = parse_json(response->body);
  if (!answer) return fail(answer.error());

  std::vector<DriveHistoryEntry> entries;
  // An answer of an unexpected shape gives an empty history, not an error.
  if (!answer->is_object()) return entries;
  const auto files = answer->find("files");
  if (files == answer->end() || !files->is_array()) return entries;

  const auto config = config::load_config(ctx);
  for (const auto& file : *files) {
    if (!file.is_object()) continue;
    const auto id = string_member(file, "id");
    const auto created = string_member(file, "createdTime");
    // An entry without a usable identifier or creation time is skipped, and the rest of the list
    // is still shown.
    if (!id || !is_valid_drive_id(*id) || !created) continue;
    DriveHistoryEntry entry;
    entry.id = *id;
    entry.url = drive_link(ctx, *id);
    entry.thumbnail = string_member(file, "thumbnailLink");
    entry.created_at = *created;
    entry.kept = is_kept(file);
    // With a retention of 30 days, a capture made on 1 March gets 31 March as its expiry. The
    // field stays empty when automatic removal is off, the capture is kept or its time cannot be
    // parsed.
    if (config.auto_delete && !entry.kept) {
      if (const auto moment = parse_rfc3339(*created)) {
        entry.expires_at = format_rfc3339_utc(expiry(*moment, config));
      }
    }
    entries.push_back(std::move(entry));
  }
  return entries;
}

Result<void> drive_set_kept(Context& ctx, std::string_view id, bool kept) {
  // Checked before a token is fetched, so a bad identifier causes no network traffic.
  if (!is_valid_drive_id(id)) return fail("invalid capture");
  auto token = fresh_access_token(ctx);
  if (!token) return fail(token.error());
  auto request = bearer_request("PATCH", files_url(ctx) + "/" + std::string(id), *token);
  request.headers.emplace_back("Content-Type", "application/json");
  // In a Drive update a null value removes the property, so unmarking leaves nothing behind that
  // is_kept or the clean-up's search could match.
  request.body =
      Json{{"appProperties", {{kKeepProperty, kept ? Json("1") : Json(nullptr)}}}}.dump();
  auto response = google_send(ctx, request);
  if (!response) return fail("keep network error: " + response.error());
  if (!net::is_success(response->status)) {
    return fail("Drive keep failed (" + net::status_text(response->status) + ")");
  }
  return {};
}

Result<void> drive_delete(Context& ctx, std::string_view id) {
  if (!is_valid_drive_id(id)) return fail("invalid capture");
  auto token = fresh_access_token(ctx);
  if (!token) return fail(token.error());
  // Drive's DELETE skips the trash, so a success here cannot be undone.
  auto response =
      google_send(ctx, bearer_request("DELETE", files_url(ctx) + "/" + std::string(id), *token));
  if (!response) return fail("delete network error: " + response.error());
  if (!net::is_success(response->status)) {
    return fail("Drive delete failed (" + net::status_text(response->status) + ")");
  }
  return {};
}

Result<std::uint64_t> drive_cleanup(Context& ctx) {
  const auto config = config::load_config(ctx);
  // With automatic removal off this ends before a token or the folder is needed, so it also works
  // when nobody is signed in.
  if (!config.auto_delete) return 0;
  auto access = token_and_folder(ctx);
  if (!access) return fail(access.error());

  // Taken once for the whole run, so the search and the check on each file use the same moment
  // however many pages follow.
  const UtcTime before = cutoff(ctx, config);
  // Whole seconds, cut down: Drive lists no file that the check below keeps.
  const std::string query = "'" + access->folder + "' in parents and createdTime < '" +
                            format_utc(before, "%Y-%m-%dT%H:%M:%S") +
                            "' and trashed=false and not appProperties has { key='" +
                            kKeepProperty + "' and value='1' }";
  std::uint64_t deleted = 0;
  std::optional<std::string> page_token;
  while (true) {
    std::string url =
        files_url(ctx) + "?" +
        net::encode_pairs({{"q", query},
                           {"fields", "nextPageToken,files(id,createdTime,appProperties)"},
                           {"pageSize", "100"}});
    // The page token goes on top of the unchanged search, since it is only valid with the query
    // that produced it.
    if (page_token) url += "&" + net::encode_pairs({{"pageToken", *page_token}});
    auto response = google_send(ctx, bearer_request("GET", url, access->token));
    if (!response) return fail(response.error());
    if (!net::is_success(response->status)) {
      // Files removed on earlier pages stay removed when a later page fails; the caller then gets
      // the error and not the count.
      return fail("Drive cleanup failed (" + net::status_text(response->status) + ")");
    }
    auto answer = parse_json(response->body);
    if (!answer) return fail(answer.error());
    if (!answer->is_object()) break;

    const auto files = answer->find("files");
    if (files != answer->end() && files->is_array()) {
      for (const auto& file : *files) {
        if (!file.is_object()) continue;
        const auto id = string_member(file, "id");
        // is_due repeats the search's conditions on the file's own data. That is why createdTime
        // and appProperties are among the requested fields; without createdTime nothing would be
        // deleted.
        if (!id || !is_valid_drive_id(*id) || !is_due(file, before)) continue;
        auto gone =
            google_send(ctx, bearer_request("DELETE", files_url(ctx) + "/" + *id, access->token));
        // A failed deletion is left out of the count and does not stop the run. The file is still
        // there for a later clean-up to find.
        if (gone && net::is_success(gone->status)) ++deleted;
      }
    }
    // Only a missing page token ends the paging here, so a page without files does not cut the run
    // short.
    page_token = string_member(*answer, "nextPageToken");
    if (!page_token) break;
  }
  return deleted;
}

}  // namespace pn::google
