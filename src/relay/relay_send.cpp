/*
 * Turns a RelayRequest into one HTTP exchange and its result into either a body or an error
 * string. relay_send adds the headers and sends; refusal_error translates the answers outside 2xx.
 * Callers branch on the resulting "relay_" codes, so these serve as control values as well as
 * messages.
 */
#include "relay/relay_send.hpp"

#include <array>
#include <utility>

#include "app/context.hpp"
#include "core/json.hpp"
#include "net/http_client.hpp"
#include "net/status_text.hpp"

namespace pn::relay {

namespace {

// The service's error strings and the program's codes for them. Matched
// exactly; anything else is shown with the status.
constexpr std::array<std::pair<std::string_view, std::string_view>, 14> kErrorCodes = {{
    {"too_large", "relay_too_large"},
    {"pin_limit", "relay_pin_limit"},
    {"daily_limit", "relay_daily_limit"},
    {"service_busy", "relay_service_busy"},
    {"verification_unavailable", "relay_service_busy"},
    {"guest_banned", "relay_guest_banned"},
    {"account_banned", "relay_account_banned"},
    {"guest_required", "relay_guest_required"},
    {"session_required", "relay_session_required"},
    {"invalid_code", "relay_invalid_code"},
    {"invalid_email", "relay_invalid_email"},
    {"mail_unavailable", "relay_mail_unavailable"},
    {"google_refused", "relay_google_refused"},
    {"verification_failed", "relay_verification_failed"},
}};

}  // namespace

std::string refusal_error(int status, std::string_view body) {
  // With exceptions switched off, a body that is not JSON yields a value that is no object, and
  // the status text below is used.
  const Json value = Json::parse(body, nullptr, false);
  if (value.is_object()) {
    const auto error = value.find("error");
    if (error != value.end() && error->is_string()) {
      const auto& text = error->get_ref<const std::string&>();
      for (const auto& [service, code] : kErrorCodes) {
        // A body of {"error": "verification_unavailable"} gives "relay_service_busy", the same
        // code as "service_busy"; an unlisted string leaves the loop and falls back to the status.
        if (text == service) return std::string(code);
      }
    }
  }
  return "PixelNook hosting answered " + net::status_text(status);
}

Result<std::string> relay_send(const Context& ctx, std::string_view base_url,
                               const RelayRequest& request) {
  // A context without a client fails just like a failed send, so callers have one case to handle.
  if (!ctx.http) return fail("relay_unreachable");
  net::HttpRequest http;
  http.method = request.method;
  http.url = std::string(base_url) + request.path;
  if (request.credential)
    http.headers.emplace_back("Authorization", "Bearer " + *request.credential);
  // The content type goes out only with a body, which is why requests without one can pass "".
  if (request.body) {
    http.headers.emplace_back("Content-Type", request.content_type);
    http.body = request.body;
  }
  auto response = ctx.http->send(http);
  if (!response) return fail("relay_unreachable");
  if (net::is_success(response->status)) return std::move(response->body);
  return fail(refusal_error(response->status, response->body));
}

}  // namespace pn::relay
