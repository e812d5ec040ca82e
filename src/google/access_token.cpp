/*
 * Supplies a usable access token and looks up the account's e-mail address. The stored tokens are
 * read first, and only when the access token has no expiry or is about to run out does a refresh
 * request go to the token endpoint. The answer's relative lifetime is turned into an absolute time
 * on the context's clock, so that later calls can compare it with that same clock. The new tokens
 * are written back before the new access token is returned.
 */
#include "google/access_token.hpp"

#include <chrono>
#include <limits>

#include "app/context.hpp"
#include "core/strict_json.hpp"
#include "google/client_secret.hpp"
#include "google/google_http.hpp"
#include "google/token_file.hpp"
#include "net/url.hpp"

namespace pn::google {

namespace {

// An access token is replaced this close to its expiry.
constexpr std::int64_t kRefreshMarginSeconds = 59;
constexpr std::int64_t kDefaultLifetimeSeconds = 3600;

std::int64_t now_seconds(const Context& ctx) {
  return std::chrono::duration_cast<std::chrono::seconds>(ctx.now().time_since_epoch()).count();
}

}  // namespace

std::int64_t expiry_from_answer(const Context& ctx, const Json& answer) {
  const std::int64_t now = now_seconds(ctx);
  const auto it = answer.find("expires_in");
  if (it != answer.end() && it->is_number_integer()) {
    // A lifetime that does not fit is no lifetime at all.
    if (it->is_number_unsigned()) {
      const auto lifetime = it->get<std::uint64_t>();
      // The bound is moved to the other side so that the sum cannot overflow. With now at 1000 and
      // a lifetime of 3600 the expiry is 4600; a lifetime above the maximum minus 1000 falls
      // through to the default hour.
      if (lifetime <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max() - now)) {
        return now + static_cast<std::int64_t>(lifetime);
      }
    } else {
      const auto lifetime = it->get<std::int64_t>();
      // A negative lifetime is accepted and gives an expiry in the past, so the next call
      // refreshes again.
      if (lifetime >= std::numeric_limits<std::int64_t>::min() + now) return now + lifetime;
    }
  }
  return now + kDefaultLifetimeSeconds;
}

Result<std::string> fresh_access_token(Context& ctx) {
  auto tokens = read_tokens(ctx);
  if (!tokens) return fail("Not authenticated");
  // Compared without a subtraction, which a stored expiry far in the past
  // would take beyond 64 bits.
  if (tokens->expires_at && *tokens->expires_at > now_seconds(ctx) + kRefreshMarginSeconds) {
    // With now at 1000, an expiry of 1060 gets here and one of 1059 does not. A token stored
    // without an expiry is refreshed.
    return tokens->access_token;
  }
  auto client = read_client_secret(ctx);
  if (!client) return fail(client.error());
  if (!tokens->refresh_token) return fail("No refresh token");

  auto answer = post_form(ctx, client->token_uri,
                          net::encode_pairs({{"refresh_token", *tokens->refresh_token},
                                             {"client_id", client->client_id},
                                             {"client_secret", client->client_secret},
                                             {"grant_type", "refresh_token"}}));
  if (!answer) return fail(answer.error());
  // On a value that is not an object, find gives end(), so the lookup may come before the type
  // check.
  const auto access = answer->find("access_token");
  if (!answer->is_object() || access == answer->end() || !access->is_string()) {
    return fail("No access_token in refresh response");
  }
  // Google may send a refresh token along; the stored one stays.
  TokenData refreshed{access->get<std::string>(), tokens->refresh_token,
                      expiry_from_answer(ctx, *answer)};
  // A failed write fails the whole call, although Google has already issued the token.
  if (auto written = write_tokens(ctx, refreshed); !written) return fail(written.error());
  return refreshed.access_token;
}

Result<std::string> fetch_google_email(const Context& ctx, std::string_view access_token) {
  auto response = google_send(
      ctx, bearer_request("GET", ctx.google.api_base + "/oauth2/v2/userinfo", access_token));
  if (!response) return fail(response.error());
  auto value = parse_json(response->body);
  if (!value) return fail(value.error());
  if (value->is_object()) {
    const auto email = value->find("email");
    if (email != value->end() && email->is_string()) return email->get<std::string>();
  }
  // An answer that is JSON but carries no e-mail string, such as an error object, ends here.
  return fail("no email in userinfo");
}

}  // namespace pn::google
