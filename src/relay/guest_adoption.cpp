/*
 * Looks up the session and then the guest token for one address, and sends both in one request:
 * the session as the credential, the guest token in the body. The saved guest token is kept
 * afterwards, since some links may stay with it.
 */
#include "relay/guest_adoption.hpp"

#include "relay/base_url.hpp"
#include "relay/relay_bodies.hpp"
#include "relay/relay_send.hpp"
#include "relay/saved_access.hpp"

namespace pn::relay {

namespace {

Json adoption_json(const GuestAdoption& adoption) {
  Json value = Json::object();
  value["moved"] = adoption.moved;
  value["left"] = adoption.left;
  return value;
}

}  // namespace

Result<Json> adopt_guest_captures(Context& ctx) {
  const std::string base_url = relay_base_url(ctx);
  const auto session = read_session(ctx, base_url);
  if (!session) return fail("relay_session_required");
  const auto guest = read_guest(ctx, base_url);
  if (!guest) return adoption_json({});
  Json body = Json::object();
  body["guest_token"] = guest->token;
  auto answer = relay_send(
      ctx, base_url,
      {"POST", "/v1/me/adopt-guest", session->token, to_compact_text(body), "application/json"});
  if (!answer) {
    // Only this error drops the session; after any other, the command can simply be repeated.
    if (answer.error() == "relay_session_required") {
      forget_refused_session(ctx, base_url, session->token);
    }
    return fail(answer.error());
  }
  auto adoption = parse_guest_adoption(*answer);
  if (!adoption) return fail(adoption.error());
  return adoption_json(*adoption);
}

}  // namespace pn::relay
