#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.hpp"

namespace pn::net {

// The most bytes an answer's body may hold, for answers whose size the caller
// must bound (a document read whole, a package written to the disk). An answer
// that announces a longer body fails before any of it is read; one that does
// not say how long it is fails as soon as it passes the limit. Either way the
// request fails with `error`, which says what was too large.
struct BodyLimit {
  std::uint64_t bytes = 0;
  std::string error;
};

// Takes an answer's body piece by piece as it arrives, in place of
// `HttpResponse::body`, so that a large one never has to be held whole. An
// error from it ends the transfer at once, and the request fails with it.
using BodySink = std::function<Result<void>(std::string_view piece)>;

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  // Extra header lines as name and value. Nothing is added beyond what the
  // protocol needs: no User-Agent of our own.
  std::vector<std::pair<std::string, std::string>> headers;
  // The bytes sent as the body; without one, POST and PUT send an empty body.
  std::optional<std::string> body;
  // Without a limit, an answer's body may be of any length.
  std::optional<BodyLimit> body_limit;
  // Without a sink, the body is kept in the response.
  BodySink body_sink;
};

struct HttpResponse {
  int status = 0;
  // Empty when the request had a body sink.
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

// Status 200 to 299.
inline bool is_success(int status) { return status >= 200 && status <= 299; }

}  // namespace pn::net
