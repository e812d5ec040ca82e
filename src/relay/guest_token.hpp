#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace pn {
struct Context;
}

namespace pn::relay {

// A guest token for `base_url`: the saved one, unless it is the token the
// service just `refused`; else a new one from a passed security check, saved
// to "guest.json". Only one acquisition runs at a time in the application; a
// caller that finds a new token saved by the one before it uses that token.
[[nodiscard]] Result<std::string> guest_token(Context& ctx, std::string_view base_url,
                                              const std::optional<std::string>& refused);

// Runs `attempt(token)` with a guest token for `base_url`. When the service
// refuses that token ("relay_guest_required"), a new one is fetched and the
// attempt runs once more; the outcome of that second attempt is final.
template <typename T, typename Attempt>
[[nodiscard]] Result<T> with_guest_token(Context& ctx, std::string_view base_url, Attempt attempt) {
  auto token = guest_token(ctx, base_url, std::nullopt);
  if (!token) return fail(token.error());
  Result<T> outcome = attempt(*token);
  if (outcome || outcome.error() != "relay_guest_required") return outcome;
  auto renewed = guest_token(ctx, base_url, *token);
  if (!renewed) return fail(renewed.error());
  return attempt(*renewed);
}

}  // namespace pn::relay
