/*
 * Answers the program's requests about the Google account: sign in, report the state, look up the
 * address, sign out. Signing in writes the token file, which the connection check reads and
 * signing out removes.
 */
#include "google/google_commands.hpp"

#include <system_error>

#include "app/context.hpp"
#include "config/config_store.hpp"
#include "google/access_token.hpp"
#include "google/authorization.hpp"
#include "google/client_secret.hpp"
#include "google/token_file.hpp"

namespace pn::google {

namespace {

// Drive's per-file access, the e-mail address and the OpenID identity.
constexpr const char* kDriveScopes =
    "https://www.googleapis.com/auth/drive.file "
    "https://www.googleapis.com/auth/userinfo.email openid";

}  // namespace

Result<Json> authenticate(Context& ctx) {
  // Without a client nothing could come of a sign-in: no browser is opened.
  if (!has_google_client(ctx)) return fail("drive_unavailable");
  // Offline access asks Google for a refresh token as well, without which is_connected would stay
  // false.
  auto answer = run_google_authorization(
      ctx, {kDriveScopes, "&access_type=offline", "oauth.success.title", "oauth.failure.title"});
  if (!answer) return fail(answer.error());
  const auto access = answer->is_object() ? answer->find("access_token") : answer->end();
  if (access == answer->end() || !access->is_string()) return fail("No access_token in response");

  TokenData tokens;
  tokens.access_token = access->get<std::string>();
  // An answer without a refresh token is accepted; write_tokens then stores null for it.
  const auto refresh = answer->find("refresh_token");
  if (refresh != answer->end() && refresh->is_string()) {
    tokens.refresh_token = refresh->get<std::string>();
  }
  tokens.expires_at = expiry_from_answer(ctx, *answer);
  if (auto written = write_tokens(ctx, tokens); !written) return fail(written.error());

  // The tokens are already stored here, so a failed lookup changes only the answer, not the
  // sign-in.
  auto email = fetch_google_email(ctx, tokens.access_token);
  return Json(email ? *email : std::string("connected"));
}

Result<Json> is_authenticated(Context& ctx) { return Json(is_connected(ctx)); }

Result<Json> is_drive_available(Context& ctx) { return Json(has_google_client(ctx)); }

// A failure becomes null instead of an error, so the caller can't tell "not connected" from
// "lookup failed".
Result<Json> get_account_email(Context& ctx) {
  auto token = fresh_access_token(ctx);
  if (!token) return Json(nullptr);
  auto email = fetch_google_email(ctx, *token);
  if (!email) return Json(nullptr);
  return Json(*email);
}

Result<Json> disconnect(Context& ctx) {
  std::error_code ignored;
  // The overload with an error code does not throw, and a file that is already gone is no error,
  // so disconnecting twice is harmless.
  std::filesystem::remove(token_file(ctx), ignored);
  (void)config::update_config(ctx, [](config::AppConfig& config) -> Result<void> {
    // The cached folder belongs to the account being forgotten and must not be used for the next
    // one.
    config.folder_id.reset();
    return {};
  });
  return Json(nullptr);
}

}  // namespace pn::google
