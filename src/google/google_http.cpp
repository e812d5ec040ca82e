/*
 * Builds and sends the HTTP requests to Google; post_form goes through google_send, and requests
 * from bearer_request are handed to it by their callers.
 */
#include "google/google_http.hpp"

#include "app/context.hpp"
#include "core/strict_json.hpp"

namespace pn::google {

Result<net::HttpResponse> google_send(const Context& ctx, const net::HttpRequest& request) {
  // The context may hold no client; testing it here spares each caller the check.
  if (!ctx.http) return fail("no HTTP client is available");
  return ctx.http->send(request);
}

net::HttpRequest bearer_request(std::string method, std::string url,
                                std::string_view access_token) {
  net::HttpRequest request;
  request.method = std::move(method);
  request.url = std::move(url);
  request.headers.emplace_back("Authorization", "Bearer " + std::string(access_token));
  return request;
}

Result<Json> post_form(const Context& ctx, const std::string& url, std::string body) {
  net::HttpRequest request;
  request.method = "POST";
  request.url = url;
  request.headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
  request.body = std::move(body);
  auto response = google_send(ctx, request);
  if (!response) return fail(response.error());
  // A refusal with a JSON body also comes back as a value, so callers must look for the fields
  // they need.
  return parse_json(response->body);
}

}  // namespace pn::google
