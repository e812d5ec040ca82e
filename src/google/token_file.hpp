#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "core/result.hpp"

namespace pn {
struct Context;
}

namespace pn::google {

// "token.json": the Google tokens of the connected account.
struct TokenData {
  std::string access_token;
  std::optional<std::string> refresh_token;
  // Seconds since the Unix epoch (UTC) at which the access token expires.
  std::optional<std::int64_t> expires_at;
  bool operator==(const TokenData&) const = default;
};

std::filesystem::path token_file(const Context& ctx);

// The stored tokens. A missing or unreadable file, or one that breaks the
// format (a fractional `expires_at`, say), counts as no tokens at all.
std::optional<TokenData> read_tokens(const Context& ctx);

// Writes all three members, in their order, readable by the owner alone and
// replaced atomically. The error is the file system's text.
[[nodiscard]] Result<void> write_tokens(const Context& ctx, const TokenData& tokens);

// Connected: the file can be read and holds a non-empty refresh token.
bool is_connected(const Context& ctx);

}  // namespace pn::google
