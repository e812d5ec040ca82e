#pragma once

#include "net/http_client.hpp"

namespace pn::net {

// The program's HTTP client, on libcurl. Every request gets a fresh handle with
// libcurl's defaults: certificates are checked against the system's store,
// redirects are not followed, and there is no time limit of our own.
class CurlHttpClient final : public HttpClient {
 public:
  CurlHttpClient();
  [[nodiscard]] Result<HttpResponse> send(const HttpRequest& request) override;
};

}  // namespace pn::net
