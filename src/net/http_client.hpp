#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/result.hpp"

namespace pn::net {

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  // Extra header lines as name and value. Nothing is added beyond what the
  // protocol needs: no User-Agent of our own.
  std::vector<std::pair<std::string, std::string>> headers;
  // The bytes sent as the body; without one, POST and PUT send an empty body.
  std::optional<std::string> body;
};

struct HttpResponse {
  int status = 0;
  std::string body;
};

// Sends one request and reads the whole answer. Any status is an answer; only
// a request that could not be sent, or an answer that could not be read to its
// end, is an error, with the transport's own text.
//
// Each call is independent: implementations keep no connection, cookie or
// state between calls, and calls may run on several threads at once.
class HttpClient {
 public:
  virtual ~HttpClient() = default;
  [[nodiscard]] virtual Result<HttpResponse> send(const HttpRequest& request) = 0;
};

// Status 200 to 299.
inline bool is_success(int status) { return status >= 200 && status <= 299; }

}  // namespace pn::net
