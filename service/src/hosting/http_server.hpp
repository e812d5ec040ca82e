#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "core/result.hpp"
#include "hosting/http_message.hpp"
#include "hosting/router.hpp"

namespace pn::hosting {

// What a client may cost the service before it is cut off.
struct HttpLimits {
  // From the moment the service waits for a request (a new connection, or
  // the end of the previous answer) to the end of its header block. A client
  // that drips its headers is cut off when this runs out, however busy it
  // looks.
  std::chrono::seconds header_timeout{10};
  // The header block (request line included), and the number of fields in it;
  // beyond either the answer is 431.
  std::size_t max_header_bytes = 16 * 1024;
  std::size_t max_headers = 100;
  // Bodies and answers must move at least this many bytes a second, after a
  // first `header_timeout` of grace; a slower connection is closed.
  std::size_t min_transfer_rate = 4096;
  // Open connections from one client address; 0 means no limit.
  std::size_t connections_per_address = 64;
  // How much of a body the endpoint does not want is read and thrown away to
  // keep the connection usable; past this the connection is closed instead.
  std::size_t drain_limit = std::size_t{64} << 20;
  // Threads that serve: each reads and writes for any number of
  // connections, and runs an endpoint for one at a time.
  unsigned threads = 8;
};

struct HttpHooks {
  // Fills in the answer the front gives by itself (404 for an unknown path,
  // 400, 414, 429 or 431 for what it refuses).
  std::function<void(HttpResponse&, int status)> error_answer;
  // Fills in the answer to an endpoint that threw.
  std::function<void(HttpResponse&, std::string_view what)> internal_error;
  // Called for every answer. `request` has only method and path when the
  // front refused the request itself, and is empty when the request could not
  // be read at all.
  std::function<void(const HttpRequest&, const HttpResponse&, std::chrono::microseconds took)> log;
  // Added to every answer that does not set them itself.
  HttpHeaders default_headers;
};

// An event-driven HTTP/1.1 server: `threads` threads share the reading and
// writing of every connection, so a connection that waits or dawdles costs a
// little memory and no thread. A thread runs an endpoint once the request is
// complete, on the spot, and goes back to the others afterwards. Bodies are
// read by the front, before the endpoint runs, and only up to the
// endpoint's limit.
class HttpServer {
 public:
  HttpServer(const Router& router, HttpLimits limits, HttpHooks hooks);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Listens on host:port with the system's largest backlog; answers the port
  // (the one chosen for port 0).
  [[nodiscard]] Result<int> bind(const std::string& host, int port);
  // Serves until stop(), on the calling thread.
  void run();
  // Ends run() from any thread; requests being handled are finished first.
  void stop();
  bool is_running() const;

  struct State;

 private:
  std::unique_ptr<State> m;
};

}  // namespace pn::hosting
