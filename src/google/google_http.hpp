#pragma once

#include <string>
#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"
#include "net/http_client.hpp"

namespace pn {
struct Context;
}

namespace pn::google {

// Sends one request to Google. The error is the HTTP client's text.
[[nodiscard]] Result<net::HttpResponse> google_send(const Context& ctx,
                                                    const net::HttpRequest& request);

// A request that carries the access token as "Authorization: Bearer …".
net::HttpRequest bearer_request(std::string method, std::string url, std::string_view access_token);

// Posts an application/x-www-form-urlencoded body and reads the answer as JSON
// whatever its status. The error is the HTTP client's or the JSON reader's text.
[[nodiscard]] Result<Json> post_form(const Context& ctx, const std::string& url, std::string body);

}  // namespace pn::google
