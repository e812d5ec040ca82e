#pragma once

#include "net/http_client.hpp"

namespace pn::net {

// The program's HTTP client, on libcurl. Every request gets a fresh handle with
// libcurl's defaults: certificates are checked against the system's store and
// redirects are not followed; the time limits are the only settings of ours.
class CurlHttpClient final : public HttpClient {
 public:
  explicit CurlHttpClient(HttpLimits limits = {});
  [[nodiscard]] Result<HttpResponse> send(const HttpRequest& request) override;

 private:
  HttpLimits m_limits;
};

}  // namespace pn::net
