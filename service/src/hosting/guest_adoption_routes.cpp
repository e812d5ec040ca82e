#include "hosting/email_address.hpp"
#include "hosting/http_helpers.hpp"
#include "hosting/secrets.hpp"

// Bringing a guest's links into an account: someone who used the service as
// a guest and then signed in presents both tokens, and the guest's live links
// become the account's. The guest token is the proof that the links are the
// caller's: it is as secret as a session and only ever held by the install
// that passed the guest check.
namespace pn::hosting {

namespace {

void adopt_guest(ServiceContext& context, const HttpRequest& request, HttpResponse& response,
                 RequestBody& body) {
  auto caller = authenticate(context, request, response, Credential::Session);
  if (!caller) return;
  auto json = read_json_body(body, response);
  if (!json) return;
  const auto token = text_member(*json, "guest_token");
  // The session itself is fine, so the refusal is not a 401: only the guest
  // named in the body is unknown.
  if (!token.starts_with(kGuestTokenPrefix)) return send_error(response, 403, "guest_required");
  auto guest = context.store->find_guest(sha256(token));
  if (!guest) return send_internal_error(context, response, guest.error());
  if (!*guest) return send_error(response, 403, "guest_required");

  auto outcome =
      context.store->adopt_guest_captures(**guest, caller->owner.id, caller->plan, context.now());
  if (!outcome) return send_internal_error(context, response, outcome.error());
  if (outcome->moved > 0 || outcome->left > 0) {
    context.log.pixelnook("gave " + std::to_string(outcome->moved) + " guest capture(s) to " +
                          masked_email(caller->account->email) + ", " +
                          std::to_string(outcome->left) + " left with the guest");
  }
  Json answer;
  answer["moved"] = outcome->moved;
  answer["left"] = outcome->left;
  send_json(response, 200, answer);
}

}  // namespace

void add_guest_adoption_routes(ServiceContext& context) {
  context.router.add(
      "POST", "/v1/me/adopt-guest", kJsonBodyLimit,
      [&context](const HttpRequest& request, HttpResponse& response, RequestBody& body) {
        adopt_guest(context, request, response, body);
      });
}

}  // namespace pn::hosting
