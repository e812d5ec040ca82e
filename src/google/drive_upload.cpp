/*
 * Uploads one PNG to the connected account's Drive folder and makes it readable by anyone. The
 * steps run in a fixed order because each needs an earlier result: an access token, the folder id,
 * the upload, then a permission request for the file id that the upload answered. The first step
 * that fails ends the call with its own error text. When only the permission step fails, the file
 * is already in Drive but the caller gets an error instead of a link.
 */
#include "app/context.hpp"
#include "core/base64url.hpp"
#include "core/data_file.hpp"
#include "core/rfc3339.hpp"
#include "core/strict_json.hpp"
#include "google/access_token.hpp"
#include "google/drive_rules.hpp"
#include "google/drive_storage.hpp"
#include "google/google_http.hpp"
#include "net/status_text.hpp"

namespace pn::google {

namespace {

// A boundary that occurs in neither part.
std::string pick_boundary(const Context& ctx, const std::string& metadata, const std::string& png) {
  // 18 is a multiple of three, so the random bytes encode to 24 characters with no padding; a "="
  // would not be allowed in the unquoted boundary parameter of the header. The fixed "part" will
  // do when no random bytes are available, since the loop below rules out a clash.
  auto random = ctx.secure_random(18);
  std::string boundary = "pixelnook-" + (random ? base64url(*random) : std::string("part"));
  // This ends for any input: each pass adds a character, and a boundary longer than both parts
  // cannot occur in either.
  while (metadata.find(boundary) != std::string::npos || png.find(boundary) != std::string::npos) {
    boundary += "x";
  }
  return boundary;
}

// Drive's multipart upload takes multipart/related: the metadata first, then
// the file's bytes.
net::HttpRequest multipart_upload(const Context& ctx, std::string_view access_token,
                                  const std::string& metadata, const std::string& png) {
  const std::string boundary = pick_boundary(ctx, metadata, png);
  std::string body;
  // The 256 covers the framing: three boundaries of 34 characters plus 94 bytes of dashes, line
  // ends and part headers make 196.
  body.reserve(png.size() + metadata.size() + 256);
  body += "--" + boundary + "\r\nContent-Type: application/json; charset=UTF-8\r\n\r\n";
  body += metadata;
  body += "\r\n--" + boundary + "\r\nContent-Type: image/png\r\n\r\n";
  body += png;
  body += "\r\n--" + boundary + "--\r\n";
  auto request = bearer_request(
      "POST", ctx.google.api_base + "/upload/drive/v3/files?uploadType=multipart&fields=id",
      access_token);
  request.headers.emplace_back("Content-Type", "multipart/related; boundary=" + boundary);
  request.body = std::move(body);
  return request;
}

}  // namespace

Result<DriveUploaded> drive_upload(Context& ctx, const std::filesystem::path& path) {
  auto token = fresh_access_token(ctx);
  if (!token) return fail(token.error());
  auto folder = ensure_drive_folder(ctx, *token);
  if (!folder) return fail(folder.error());

  const std::string name = format_utc(ctx.now(), "screenshot_%Y-%m-%d_%H-%M-%S.png");
  auto png = read_file_bytes(path);
  if (!png) return fail(png.error());
  const std::string metadata = Json{{"name", name}, {"parents", Json::array({*folder})}}.dump();

  auto response = google_send(ctx, multipart_upload(ctx, *token, metadata, *png));
  if (!response) return fail("upload network error: " + response.error());
  if (!net::is_success(response->status)) {
    return fail("Drive upload failed (" + net::status_text(response->status) +
                "): " + body_excerpt(response->body));
  }
  auto answer = parse_json(response->body);
  if (!answer) {
    return fail("invalid upload response: " + answer.error() + ": " + body_excerpt(response->body));
  }
  // An answer that is not an object is treated like one without an id, so one test covers both.
  const auto id = answer->is_object() ? answer->find("id") : answer->end();
  // The id must pass this test before it is put into the path of the permission request and into
  // the link.
  if (id == answer->end() || !id->is_string() || !is_valid_drive_id(id->get<std::string>())) {
    return fail("No file id in upload response: " + to_compact_text(*answer));
  }
  const std::string file_id = id->get<std::string>();

  auto share = bearer_request(
      "POST", ctx.google.api_base + "/drive/v3/files/" + file_id + "/permissions", *token);
  share.headers.emplace_back("Content-Type", "application/json");
  share.body = Json{{"type", "anyone"}, {"role", "reader"}}.dump();
  auto shared = google_send(ctx, share);
  if (!shared) return fail("permission network error: " + shared.error());
  if (!net::is_success(shared->status)) {
    return fail("Could not make file public (" + net::status_text(shared->status) +
                "): " + body_excerpt(shared->body));
  }
  return DriveUploaded{file_id, drive_link(ctx, file_id)};
}

}  // namespace pn::google
