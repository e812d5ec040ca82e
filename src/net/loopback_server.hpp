#pragma once

#include <atomic>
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

// A small HTTP server on 127.0.0.1 at a port the system picks, for catching
// a browser's redirect. It accepts and answers on a thread of its own; the
// handler runs on that thread, one request at a time. Each connection carries
// one request and is closed after the answer. Idle or half-sent connections
// (browsers open some ahead of time) do not hold up the others.
class LoopbackServer {
 public:
  using Handler = std::function<LoopbackAnswer(const LoopbackRequest&)>;

  // Listens and starts answering. The error is the system's text.
  [[nodiscard]] static Result<std::unique_ptr<LoopbackServer>> start(Handler handler);

  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  std::uint16_t port() const { return m_port; }

  // Stops listening and closes every connection; later requests to the port
  // find nothing. Waits for a handler that is running. Not from the handler.
  void stop();

 private:
  LoopbackServer(int listener, int wake_read, int wake_write, std::uint16_t port, Handler handler);
  void run();

  int m_listener;
  int m_wake_read;
  int m_wake_write;
  std::uint16_t m_port;
  Handler m_handler;
  std::atomic<bool> m_stopping = false;
  std::thread m_thread;
};

}  // namespace pn::net
