/*
 * Settles which Drive folder holds the captures, in three steps from cheap to lasting. The
 * identifier in the configuration is tried first, then a search by name and type, and last a new
 * folder is created. A folder found or created is stored in the configuration, so the next call
 * can stop at the first step. A request that fails or does not answer in JSON ends the call at
 * once, so that a passing network fault does not lead to a second folder.
 */
#include "app/context.hpp"
#include "config/config_store.hpp"
#include "core/strict_json.hpp"
#include "google/drive_rules.hpp"
#include "google/drive_storage.hpp"
#include "google/google_http.hpp"
#include "net/url.hpp"

namespace pn::google {

namespace {

constexpr const char* kFolderName = "PixelNook";
constexpr const char* kFolderType = "application/vnd.google-apps.folder";

// Sends a request and reads the answer as JSON whatever its status.
Result<Json> json_answer(const Context& ctx, const net::HttpRequest& request) {
  // The status is left out on purpose of the result: callers look for the members they need, and
  // an error object lacks them.
  auto response = google_send(ctx, request);
  if (!response) return fail(response.error());
  return parse_json(response->body);
}

// Gives nothing for a value of the wrong shape as well as for a malformed identifier, so callers
// have one case to handle.
std::optional<std::string> valid_id_member(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  const auto id = value.find("id");
  if (id == value.end() || !id->is_string()) return std::nullopt;
  const auto& text = id->get_ref<const std::string&>();
  if (!is_valid_drive_id(text)) return std::nullopt;
  return text;
}

}  // namespace

Result<std::string> ensure_drive_folder(Context& ctx, std::string_view access_token) {
  const std::string files = ctx.google.api_base + "/drive/v3/files";
  const auto stored = config::load_config(ctx).folder_id;
  if (stored && is_valid_drive_id(*stored)) {
    auto answer = json_answer(
        ctx, bearer_request("GET", files + "/" + *stored + "?fields=id,trashed", access_token));
    if (!answer) return fail(answer.error());
    // For a folder that no longer exists Drive answers with an error object without "id", and the
    // search below takes over.
    if (answer->is_object() && answer->contains("id")) {
      const auto trashed = answer->find("trashed");
      // Only a literal true counts as trashed; a missing member leaves the stored folder in use.
      if (trashed == answer->end() || *trashed != Json(true)) return *stored;
    }
  }

  std::optional<std::string> folder;
  // Both constants are free of quotes and backslashes, so they need no escaping inside the search
  // text.
  const std::string query = std::string("name='") + kFolderName + "' and mimeType='" + kFolderType +
                            "' and trashed=false";
  auto found = json_answer(
      ctx, bearer_request(
               "GET",
               files + "?" +
                   net::encode_pairs({{"q", query}, {"fields", "files(id)"}, {"pageSize", "1"}}),
               access_token));
  if (!found) return fail(found.error());
  if (found->is_object()) {
    const auto list = found->find("files");
    if (list != found->end() && list->is_array() && !list->empty()) {
      // One result is asked for, so the first is the only candidate. If its identifier is not
      // valid, folder stays empty and a new one is created.
      folder = valid_id_member(list->front());
    }
  }

  if (!folder) {
    auto request = bearer_request("POST", files + "?fields=id", access_token);
    request.headers.emplace_back("Content-Type", "application/json");
    request.body = Json{{"name", kFolderName}, {"mimeType", kFolderType}}.dump();
    auto created = json_answer(ctx, request);
    if (!created) return fail(created.error());
    folder = valid_id_member(*created);
    if (!folder) return fail("No folder id in create response");
  }

  // Changes just this member through update_config, instead of writing back the configuration
  // loaded at the start, which the requests in between may have made stale.
  auto saved = config::update_config(ctx, [&folder](config::AppConfig& config) -> Result<void> {
    config.folder_id = *folder;
    return {};
  });
  // The folder exists in Drive even when saving fails, and a later call can find it again by its
  // name.
  if (!saved) return fail(saved.error());
  return *folder;
}

}  // namespace pn::google
