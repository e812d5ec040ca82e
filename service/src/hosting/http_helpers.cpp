/*
 * Builds the answers that endpoints share and works out who is calling. Every answer built here is
 * marked no-store, and errors pass through send_error into send_json, so they share one JSON
 * shape. authenticate takes the bearer token, looks up its SHA-256 hash in the store and returns a
 * Caller with the matching plan. authenticate and read_json_body write the error answer themselves
 * before returning nullopt, so a caller just returns then.
 */
#include "hosting/http_helpers.hpp"

#include <cctype>

#include "hosting/secrets.hpp"

namespace pn::hosting {

void send_json(HttpResponse& response, int status, const Json& body) {
  response.status = status;
  response.set_header("Cache-Control", "no-store");
  response.set_content(body.dump(), "application/json");
}

void send_error(HttpResponse& response, int status, std::string_view code) {
  Json body;
  body["error"] = code;
  send_json(response, status, body);
}

void send_no_content(HttpResponse& response) {
  response.status = 204;
  response.set_header("Cache-Control", "no-store");
}

void send_html_page(HttpResponse& response, const std::string& html, const std::string& nonce,
                    std::string_view more_sources) {
  response.status = 200;
  response.set_header("Cache-Control", "no-store");
  response.set_header("Referrer-Policy", "no-referrer");
  response.set_header("X-Frame-Options", "DENY");
  // The nonce goes in unescaped, so it must hold no quote or semicolon, and the page's script and
  // style tags must carry the same value.
  std::string policy = "default-src 'none'; script-src 'nonce-" + nonce + "'; style-src 'nonce-" +
                       nonce + "'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";
  // Browsers keep the first of two directives with the same name, so this can add img-src but
  // cannot loosen script-src.
  if (!more_sources.empty()) policy += "; " + std::string(more_sources);
  response.set_header("Content-Security-Policy", policy);
  response.set_content(html, "text/html; charset=utf-8");
}

void send_internal_error(ServiceContext& context, HttpResponse& response, std::string_view what) {
  // The detail goes to the log only; the client sees just "internal".
  context.log.pixelnook("internal error: " + std::string(what));
  send_error(response, 500, "internal");
}

void send_owner_unknown(HttpResponse& response, OwnerKind kind) {
  send_error(response, 401, kind == OwnerKind::Account ? "session_required" : "guest_required");
}

std::string bearer_token(const HttpRequest& request) {
  const auto header = request.get_header_value("Authorization");
  // "bearer " is seven characters with its space; a shorter header cannot match.
  if (header.size() < 7) return {};
  std::string scheme = header.substr(0, 7);
  // The scheme matches in any case, but the token keeps its own: "BEARER  aB " gives "aB".
  for (auto& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (scheme != "bearer ") return {};
  auto token = header.substr(7);
  while (!token.empty() && token.front() == ' ') token.erase(token.begin());
  while (!token.empty() && token.back() == ' ') token.pop_back();
  return token;
}

std::string client_address(const ServiceContext& context, const HttpRequest& request) {
  if (context.options.trust_forwarded_for && request.has_header("X-Forwarded-For")) {
    // The right-most entry is the one the trusted proxy added itself; the
    // ones before it came from the client and prove nothing.
    const auto forwarded = request.get_header_value("X-Forwarded-For");
    // Without a comma the whole value is taken; "a, b" gives " b", trimmed below to "b".
    auto last =
        forwarded.substr(forwarded.rfind(',') == std::string::npos ? 0 : forwarded.rfind(',') + 1);
    while (!last.empty() && last.front() == ' ') last.erase(last.begin());
    while (!last.empty() && last.back() == ' ') last.pop_back();
    // A value ending in a comma leaves nothing here, so the peer address is used instead.
    if (!last.empty()) return last;
  }
  return request.remote_addr;
}

std::optional<Caller> authenticate(ServiceContext& context, const HttpRequest& request,
                                   HttpResponse& response, Credential wanted) {
  const auto token = bearer_token(request);
  const bool session_token = token.starts_with(kSessionTokenPrefix);
  // With GuestOrSession the token's prefix picks the branch, and an absent token falls through to
  // the guest checks.
  const bool wants_session =
      wanted == Credential::Session || (wanted == Credential::GuestOrSession && session_token);
  if (wants_session) {
    if (!session_token) {
      send_error(response, 401, "session_required");
      return std::nullopt;
    }
    auto account = context.store->find_session(sha256(token), context.now(),
                                               context.options.session_idle_limit);
    // The outer result fails when the lookup itself failed, a 500; an empty inner value means no
    // such session, a 401.
    if (!account) {
      send_internal_error(context, response, account.error());
      return std::nullopt;
    }
    if (!*account) {
      send_owner_unknown(response, OwnerKind::Account);
      return std::nullopt;
    }
    return Caller{Owner{OwnerKind::Account, (*account)->id}, context.options.account_plan,
                  **account};
  }
  // A session token where only a guest will do is turned away without a store lookup.
  if (token.empty() || session_token) {
    send_error(response, 401, "guest_required");
    return std::nullopt;
  }
  auto guest = context.store->find_guest(sha256(token));
  if (!guest) {
    send_internal_error(context, response, guest.error());
    return std::nullopt;
  }
  if (!*guest) {
    send_owner_unknown(response, OwnerKind::Guest);
    return std::nullopt;
  }
  return Caller{Owner{OwnerKind::Guest, **guest}, context.options.guest_plan, std::nullopt};
}

std::optional<Json> read_json_body(RequestBody& body, HttpResponse& response) {
  auto read = body.read(kJsonBodyLimit);
  if (read.outcome == RequestBody::Outcome::TooLarge) {
    send_error(response, 413, "too_large");
    return std::nullopt;
  }
  // With exceptions off, malformed text yields a discarded value. Arrays and bare values are
  // refused too, so callers can look up members directly.
  auto json = Json::parse(read.bytes, nullptr, false);
  if (json.is_discarded() || !json.is_object()) {
    send_error(response, 400, "bad_request");
    return std::nullopt;
  }
  return json;
}

std::string text_member(const Json& object, const char* name) {
  const auto found = object.find(name);
  return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

}  // namespace pn::hosting
