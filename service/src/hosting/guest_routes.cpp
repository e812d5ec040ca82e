/*
 * Turns a solved challenge into a guest token. The GET handlers issue a challenge tied to the
 * current time, the client works out the answer, and the POST handler checks it, marks it as spent
 * and only then creates the guest. The handlers hold the context by reference, so it has to
 * outlive them.
 */
#include "hosting/guest_page.hpp"
#include "hosting/http_helpers.hpp"
#include "hosting/secrets.hpp"

// The guest check and guest tokens: GET /guest (the check page),
// GET /guest/done (where the page ends), GET /guest/challenge (the same
// challenge for scripted clients) and POST /v1/guests.
namespace pn::hosting {

void add_guest_routes(ServiceContext& context) {
  context.router.get("/guest", [&context](const HttpRequest& request, HttpResponse& response) {
    // The page and send_html_page need the same nonce: the browser runs the inline script only if
    // its nonce matches the one in the header.
    const auto nonce = base64url(random_bytes(16));
    const auto language = page_language(request.get_header_value("Accept-Language"));
    send_html_page(response,
                   guest_page_html(language, context.check.issue(context.now()),
                                   context.check.difficulty(), nonce),
                   nonce);
  });

  context.router.get("/guest/done", [](const HttpRequest& request, HttpResponse& response) {
    const auto nonce = base64url(random_bytes(16));
    send_html_page(
        response,
        guest_done_html(page_language(request.get_header_value("Accept-Language")), nonce), nonce);
  });

  context.router.get("/guest/challenge", [&context](const HttpRequest&, HttpResponse& response) {
    Json body;
    body["challenge"] = context.check.issue(context.now());
    body["difficulty"] = context.check.difficulty();
    send_json(response, 200, body);
  });

  context.router.add(
      "POST", "/v1/guests", kJsonBodyLimit,
      [&context](const HttpRequest& request, HttpResponse& response, RequestBody& body) {
        const auto now = context.now();
        // Counted before the body is read, so a malformed or wrong attempt uses up allowance too.
        auto allowed = context.guest_limiter.allow(client_address(context, request), now);
        if (!allowed) return send_internal_error(context, response, allowed.error());
        if (!*allowed) {
          response.set_header("Retry-After", "3600");
          send_error(response, 429, "service_busy");
          return;
        }
        auto json = read_json_body(body, response);
        if (!json) return;
        const auto solved = context.check.verify(text_member(*json, "turnstile"), now);
        if (!solved) {
          send_error(response, 403, "verification_failed");
          return;
        }
        // The answer would pass verify() again until it expires; spending it makes it good for one
        // guest. If add_guest then fails, the client needs a new challenge.
        auto fresh = context.store->spend_check(solved->key, solved->expires_at);
        if (!fresh) return send_internal_error(context, response, fresh.error());
        if (!*fresh) {
          send_error(response, 403, "verification_failed");
          return;
        }
        const auto token = new_token(kGuestTokenPrefix);
        // Only the hash is stored, so this answer is the one chance to hand out the token.
        auto guest = context.store->add_guest(sha256(token), now);
        if (!guest) return send_internal_error(context, response, guest.error());
        Json answer;
        answer["guest_token"] = token;
        send_json(response, 200, answer);
      });
}

}  // namespace pn::hosting
