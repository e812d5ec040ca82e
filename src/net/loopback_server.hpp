#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "core/result.hpp"

namespace pn::net {

// One request as the browser sent it: the method and the request target
// exactly as written ("/?state=…&code=…").
struct LoopbackRequest {
  std::string method;
  std::string target;
};

struct LoopbackAnswer {
  int status = 404;
  std::string content_type;  // none with an empty body
  std::string body;
};

// What the server holds for connections that have not sent a whole request
// yet. Any program on the machine can open connections to the port; these
// bounds keep a flood of them from crowding out the one browser request that
// matters.
struct LoopbackLimits {
  // Connections held open at once. When one more arrives, a connection that
  // has sent nothing goes to make room, the one open longest first (a
  // browser's request follows its connection at once; a connection opened
  // ahead of time and never used is the one to lose).
  std::size_t max_connections = 64;
  // A connection that has not sent a whole request this long after it opened
  // is closed. Browsers give up on unused connections sooner than this.
  std::chrono::milliseconds idle = std::chrono::seconds(30);
  // A request head larger than this is not a redirect from a browser; it is
  // answered 431 and the connection closed.
  std::size_t max_head = 16 * 1024;
};

// A small HTTP server on 127.0.0.1 at a port the system picks, for catching
// a browser's redirect. It accepts and answers on a thread of its own; the
// handler runs on that thread, one request at a time. Each connection carries
// one request and is closed after the answer. A request that arrives with its
// connection is answered at once; idle or half-sent connections (browsers
// open some ahead of time) do not hold up the others.
class LoopbackServer {
 public:
  using Handler = std::function<LoopbackAnswer(const LoopbackRequest&)>;
  // A socket as the system names it (a descriptor, or a Winsock handle).
  using Handle = std::uintptr_t;

  // Listens and starts answering. The error is the system's text.
  [[nodiscard]] static Result<std::unique_ptr<LoopbackServer>> start(Handler handler,
                                                                     LoopbackLimits limits = {});

  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  std::uint16_t port() const { return m_port; }

  // Stops listening and closes every connection; later requests to the port
  // find nothing. Waits for a handler that is running. Not from the handler.
  void stop();

 private:
  LoopbackServer(Handle listener, Handle wake_read, Handle wake_write, std::uint16_t port,
                 Handler handler, LoopbackLimits limits);
  void run();

  Handle m_listener;
  Handle m_wake_read;
  Handle m_wake_write;
  std::uint16_t m_port;
  Handler m_handler;
  LoopbackLimits m_limits;
  std::atomic<bool> m_stopping = false;
  std::thread m_thread;
};

}  // namespace pn::net
