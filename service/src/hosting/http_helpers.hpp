#pragma once

#include <httplib.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "hosting/hosting_store.hpp"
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

// How much of an unwanted body is read and thrown away, so that the client
// (which sends the whole body before it reads an answer) gets to see the
// refusal and the connection stays usable. Past this the connection is
// closed instead, and the client may only see it break off.
std::size_t drain_limit(const ServiceOptions& options);

void send_json(httplib::Response& response, int status, const Json& body);
// {"error": code}
void send_error(httplib::Response& response, int status, std::string_view code);
void send_no_content(httplib::Response& response);
void send_internal_error(ServiceContext& context, httplib::Response& response,
                         std::string_view what);

// The token of an "Authorization: Bearer ..." header, or "".
std::string bearer_token(const httplib::Request& request);
// The client's address for rate limits.
std::string client_address(const ServiceContext& context, const httplib::Request& request);

enum class Credential { GuestOrSession, Guest, Session };

struct Caller {
  Owner owner;
  Plan plan;
  std::optional<Account> account;  // set for a session
};

// Finds who sends the request. On failure the answer is already written:
// "guest_required" or "session_required" (401), or an internal error.
std::optional<Caller> authenticate(ServiceContext& context, const httplib::Request& request,
                                   httplib::Response& response, Credential wanted);

// Reads a small JSON object body. On failure the answer is already written.
std::optional<Json> read_json_body(RequestBody& body, httplib::Response& response);
// The member as text, or "" when missing or not a string.
std::string text_member(const Json& object, const char* name);

using BodyHandler =
    std::function<void(const httplib::Request&, httplib::Response&, RequestBody& body)>;
// Wraps a handler for a request that may carry a body: the body is read only
// by the handler, and whatever it leaves is dealt with afterwards.
httplib::Server::HandlerWithContentReader with_body(ServiceContext& context, BodyHandler handler);

}  // namespace pn::hosting
