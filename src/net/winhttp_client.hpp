#pragma once

#include "net/http_client.hpp"

namespace pn::net {

// The program's HTTP client on Windows, on WinHTTP (part of the system).
// Every request gets a fresh session: certificates are checked against the
// system's store, the system's proxy settings apply, redirects are not
// followed and no User-Agent is sent; the time limits are the only settings of
// ours.
class WinHttpClient final : public HttpClient {
 public:
  explicit WinHttpClient(HttpLimits limits = {});
  [[nodiscard]] Result<HttpResponse> send(const HttpRequest& request) override;

 private:
  HttpLimits m_limits;
};

}  // namespace pn::net
