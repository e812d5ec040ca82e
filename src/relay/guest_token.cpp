#include "relay/guest_token.hpp"

#include <mutex>

#include "app/context.hpp"
#include "core/json.hpp"
#include "relay/relay_bodies.hpp"
#include "relay/relay_send.hpp"
#include "relay/saved_access.hpp"
#include "relay/security_check.hpp"

namespace pn::relay {

Result<std::string> guest_token(Context& ctx, std::string_view base_url,
                                const std::optional<std::string>& refused) {
  if (!refused) {
    if (auto saved = read_guest(ctx, base_url)) return std::move(saved->token);
  }

  std::lock_guard acquisition(ctx.guest_acquisition);
  // An acquisition that ran while this one waited, or finished just before,
  // has saved a token that serves here too. Reading again costs nothing and
  // keeps two uploads started together to one security check.
  if (auto saved = read_guest(ctx, base_url); saved && saved->token != refused) {
    return std::move(saved->token);
  }

  auto check = run_security_check(ctx, base_url);
  if (!check) return fail(check.error());

  Json body = Json::object();
  body["turnstile"] = *check;
  auto answer =
      relay_send(ctx, base_url,
                 {"POST", "/v1/guests", std::nullopt, to_compact_text(body), "application/json"});
  if (!answer) return fail(answer.error());
  auto guest = parse_new_guest(*answer);
  if (!guest) return fail(guest.error());

  if (auto saved = write_guest(ctx, {std::string(base_url), guest->guest_token}); !saved) {
    return fail(saved.error());
  }
  return std::move(guest->guest_token);
}

}  // namespace pn::relay
