#pragma once

#include <chrono>

#include "net/http_client.hpp"

namespace pn::net {

// How long a request may take before it fails. A server that is down fails at
// once; one that cannot be reached, or takes the connection and then says
// nothing, fails within these, so that the person waiting sees an error.
struct HttpLimits {
  std::chrono::milliseconds connect{10'000};
  // No byte moved in either direction for this long.
  std::chrono::seconds silence{30};
  // The whole request, body and answer: a 5 MB upload needs about 0.35 Mbit/s.
  std::chrono::milliseconds whole{120'000};
};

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
