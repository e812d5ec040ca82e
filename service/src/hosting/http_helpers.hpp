#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "hosting/hosting_store.hpp"
#include "hosting/http_message.hpp"
#include "hosting/request_body.hpp"
#include "hosting/service_context.hpp"

// Small pieces every endpoint uses: answers, credentials, bodies.
namespace pn::hosting {

// Prefixes of the bearer tokens the service hands out. They tell a session
// token from a guest token even after the service has forgotten it, which
// decides between "session_required" and "guest_required".
inline constexpr std::string_view kGuestTokenPrefix = "guest_";
inline constexpr std::string_view kSessionTokenPrefix = "sess_";
inline constexpr std::string_view kDeleteTokenPrefix = "del_";

// JSON bodies (other than captures) are small; anything longer is refused.
inline constexpr std::size_t kJsonBodyLimit = 16 * 1024;

void send_json(HttpResponse& response, int status, const Json& body);
// {"error": code}
void send_error(HttpResponse& response, int status, std::string_view code);
void send_no_content(HttpResponse& response);
// An HTML page of the service. Only its own inline script and style, marked
// with `nonce`, may run, and nothing is loaded from anywhere unless
// `more_sources` (further Content-Security-Policy directives, such as
// "img-src 'self'") allows it. No other site may frame it.
void send_html_page(HttpResponse& response, const std::string& html, const std::string& nonce,
                    std::string_view more_sources = "");
void send_internal_error(ServiceContext& context, HttpResponse& response, std::string_view what);
// The answer to a token the service does not know, or no longer knows: an
// ended session, a deleted account, an unknown guest.
void send_owner_unknown(HttpResponse& response, OwnerKind kind);

// The token of an "Authorization: Bearer ..." header, or "".
std::string bearer_token(const HttpRequest& request);
// The client's address for rate limits.
std::string client_address(const ServiceContext& context, const HttpRequest& request);

enum class Credential { GuestOrSession, Guest, Session };

struct Caller {
  Owner owner;
  Plan plan;
  std::optional<Account> account;  // set for a session
};

// Finds who sends the request. On failure the answer is already written:
// "guest_required" or "session_required" (401), or an internal error.
std::optional<Caller> authenticate(ServiceContext& context, const HttpRequest& request,
                                   HttpResponse& response, Credential wanted);

// Reads a small JSON object body. On failure the answer is already written.
std::optional<Json> read_json_body(RequestBody& body, HttpResponse& response);
// The member as text, or "" when missing or not a string.
std::string text_member(const Json& object, const char* name);

}  // namespace pn::hosting
