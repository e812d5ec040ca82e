/*
 * Uploads, lists, pins and deletes captures over HTTP, choosing for each call between the saved
 * session and the saved guest token. Uploads and listings try the session first; when the service
 * refuses it, they forget it and carry on with the guest token. Pins and deletes pick one
 * credential and hand a refusal straight back. The error strings from relay_send steer these
 * choices and are compared as exact text, so a code renamed there must be renamed here too. Links
 * in upload and listing answers are checked against the base address before a caller sees them.
 */
#include "relay/relay_captures.hpp"

#include <optional>

#include "app/context.hpp"
#include "net/http_client.hpp"
#include "net/status_text.hpp"
#include "relay/base_url.hpp"
#include "relay/capture_id.hpp"
#include "relay/guest_token.hpp"
#include "relay/relay_send.hpp"
#include "relay/saved_access.hpp"

namespace pn::relay {

namespace {

constexpr const char* kCaptures = "/v1/captures";

// The character after the base must be "/", or a longer host name with the same beginning would
// pass: for base "B", "B/x" passes while "B.other/x" and "B" itself fail. The size test comes
// first and keeps the index in range.
bool lies_under(std::string_view url, std::string_view base_url) {
  return url.size() > base_url.size() && url.starts_with(base_url) && url[base_url.size()] == '/';
}

// Errors go up unchanged, because relay_upload reads their text to decide whether to go on as a
// guest.
Result<Created> upload_with(const Context& ctx, std::string_view base_url,
                            const std::string& credential, const std::string& png) {
  auto answer = relay_send(ctx, base_url, {"POST", kCaptures, credential, png, "image/png"});
  if (!answer) return fail(answer.error());
  auto created = parse_created(*answer);
  if (!created) return fail(created.error());
  if (!lies_under(created->url, base_url)) {
    return fail("invalid relay response: unexpected link");
  }
  return created;
}

// The credential for pins and deletes: the session, else the saved guest token.
std::optional<std::string> saved_credential(const Context& ctx, std::string_view base_url) {
  // A session saved for another address reads as nothing, so the guest token gets its turn.
  if (auto session = read_session(ctx, base_url)) return std::move(session->token);
  if (auto guest = read_guest(ctx, base_url)) return std::move(guest->token);
  return std::nullopt;
}

Result<Links> list_with(const Context& ctx, std::string_view base_url,
                        const std::string& credential) {
  auto answer = relay_send(ctx, base_url, {"GET", kCaptures, credential, std::nullopt, ""});
  if (!answer) return fail(answer.error());
  auto links = parse_links(*answer);
  if (!links) return fail(links.error());
  // Only the captures are filtered; `max_pins` stays as the service gave it.
  std::erase_if(links->captures, [&](const Link& link) { return !lies_under(link.url, base_url); });
  return links;
}

// The saved guest's captures; empty without a guest token or when the
// service refuses it. A listing never starts a security check.
Result<Links> list_saved_guest(const Context& ctx, std::string_view base_url) {
  const auto guest = read_guest(ctx, base_url);
  if (!guest) return Links{};
  auto links = list_with(ctx, base_url, guest->token);
  // Only this refusal counts as an empty list; an unreachable service or a banned guest still
  // reaches the caller as an error.
  if (!links && links.error() == "relay_guest_required") return Links{};
  return links;
}

}  // namespace

Result<Created> relay_upload(Context& ctx, std::string_view base_url, const std::string& png) {
  if (const auto session = read_session(ctx, base_url)) {
    auto created = upload_with(ctx, base_url, session->token, png);
    if (created) return created;
    // The limit gets its own code when it is the account's. Returning here also keeps an account
    // at its limit from going on as a guest.
    if (created.error() == "relay_daily_limit") return fail("relay_account_daily_limit");
    if (created.error() != "relay_session_required") return created;
    forget_refused_session(ctx, base_url, session->token);
  }

  // The token is a parameter of the callback, not captured, so the same upload can run again with
  // a renewed one.
  return with_guest_token<Created>(ctx, base_url, [&](const std::string& token) {
    return upload_with(ctx, base_url, token, png);
  });
}

Result<Links> relay_history(Context& ctx) {
  const std::string base_url = relay_base_url(ctx);
  if (const auto session = read_session(ctx, base_url)) {
    auto links = list_with(ctx, base_url, session->token);
    // Success and all other errors end here; only a refused session falls through to the guest's
    // list.
    if (links || links.error() != "relay_session_required") return links;
    forget_refused_session(ctx, base_url, session->token);
  }
  return list_saved_guest(ctx, base_url);
}

Result<Links> relay_guest_history(Context& ctx) {
  const std::string base_url = relay_base_url(ctx);
  if (!read_session(ctx, base_url)) return Links{};
  return list_saved_guest(ctx, base_url);
}

Result<void> relay_set_pin(Context& ctx, std::string_view id, bool pinned) {
  if (!is_valid_capture_id(id)) return fail("invalid capture");
  const std::string base_url = relay_base_url(ctx);
  const auto credential = saved_credential(ctx, base_url);
  if (!credential) return fail("relay_guest_required");
  const std::string path = std::string(kCaptures) + "/" + std::string(id) + "/pin";
  // Both actions share one path, "/v1/captures/{id}/pin", and the method alone tells them apart.
  // The answer's body is not read.
  auto answer =
      relay_send(ctx, base_url, {pinned ? "PUT" : "DELETE", path, credential, std::nullopt, ""});
  if (!answer) return fail(answer.error());
  return {};
}

Result<void> relay_delete(const Context& ctx, std::string_view base_url, std::string_view id,
                          std::string_view bearer) {
  // The identifier becomes part of the path; one that breaks the rule could
  // name another resource.
  if (!is_valid_capture_id(id)) return fail("invalid capture");
  // The request bypasses relay_send, so a known error such as "guest_banned" is reported by its
  // status and not turned into a "relay_" code.
  if (!ctx.http) return fail("relay_unreachable");
  net::HttpRequest request;
  request.method = "DELETE";
  request.url = std::string(base_url) + kCaptures + "/" + std::string(id);
  request.headers.emplace_back("Authorization", "Bearer " + std::string(bearer));
  const auto response = ctx.http->send(request);
  if (!response) return fail("relay_unreachable");
  if (!net::is_success(response->status)) {
    return fail("PixelNook hosting answered " + net::status_text(response->status));
  }
  return {};
}

Result<void> relay_delete_capture(Context& ctx, std::string_view id) {
  // Tested before the credential is looked up, so a malformed id gives "invalid capture" even when
  // nothing is saved.
  if (!is_valid_capture_id(id)) return fail("invalid capture");
  const std::string base_url = relay_base_url(ctx);
  const auto credential = saved_credential(ctx, base_url);
  if (!credential) return fail("relay_guest_required");
  return relay_delete(ctx, base_url, id, *credential);
}

Result<void> relay_delete_guest_capture(Context& ctx, std::string_view id) {
  if (!is_valid_capture_id(id)) return fail("invalid capture");
  const std::string base_url = relay_base_url(ctx);
  const auto guest = read_guest(ctx, base_url);
  if (!guest) return fail("relay_guest_required");
  return relay_delete(ctx, base_url, id, guest->token);
}

}  // namespace pn::relay
