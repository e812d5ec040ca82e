/*
 * Keeps the Google tokens in one JSON file in the data directory. Reading is strict: a member of
 * the wrong type discards the whole file, while a missing or null optional member is simply left
 * unset.
 */
#include "google/token_file.hpp"

#include <limits>

#include "app/context.hpp"
#include "core/data_file.hpp"
#include "core/json.hpp"

namespace pn::google {

std::filesystem::path token_file(const Context& ctx) { return ctx.data_dir / "token.json"; }

std::optional<TokenData> read_tokens(const Context& ctx) {
  const auto text = read_whole_file(token_file(ctx));
  if (!text) return std::nullopt;
  // With exceptions turned off, broken text gives a discarded value, which is not an object and so
  // fails the next test.
  const Json value = Json::parse(*text, nullptr, false);
  if (!value.is_object()) return std::nullopt;

  TokenData tokens;
  const auto access = value.find("access_token");
  if (access == value.end() || !access->is_string()) return std::nullopt;
  tokens.access_token = access->get<std::string>();

  const auto refresh = value.find("refresh_token");
  if (refresh != value.end() && !refresh->is_null()) {
    if (!refresh->is_string()) return std::nullopt;
    tokens.refresh_token = refresh->get<std::string>();
  }

  const auto expires = value.find("expires_at");
  if (expires != value.end() && !expires->is_null()) {
    // The unsigned test must come first, because is_number_integer is also true for unsigned
    // values. Non-negative numbers arrive here, and one above the signed maximum, such as
    // 9223372036854775808, is refused because it does not fit expires_at. Negative numbers take
    // the next branch.
    if (expires->is_number_unsigned()) {
      const auto seconds = expires->get<std::uint64_t>();
      if (seconds > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return std::nullopt;
      }
      tokens.expires_at = static_cast<std::int64_t>(seconds);
    } else if (expires->is_number_integer()) {
      tokens.expires_at = expires->get<std::int64_t>();
    } else {
      return std::nullopt;
    }
  }
  return tokens;
}

Result<void> write_tokens(const Context& ctx, const TokenData& tokens) {
  Json value = Json::object();
  value["access_token"] = tokens.access_token;
  value["refresh_token"] = tokens.refresh_token ? Json(*tokens.refresh_token) : Json(nullptr);
  value["expires_at"] = tokens.expires_at ? Json(*tokens.expires_at) : Json(nullptr);
  return write_data_json(ctx.data_dir, token_file(ctx), value, platform::FileAccess::OwnerOnly);
}

bool is_connected(const Context& ctx) {
  const auto tokens = read_tokens(ctx);
  // The access token and its expiry play no part: an expired access token still counts as
  // connected while a refresh token is there.
  return tokens && tokens->refresh_token && !tokens->refresh_token->empty();
}

}  // namespace pn::google
