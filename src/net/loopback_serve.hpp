#pragma once

// The loopback server's loop, written once for every system: which
// connections it reads, answers, keeps and drops. Each system supplies its
// sockets through LoopbackSockets (loopback_server.cpp, loopback_server_win.cpp).

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "net/loopback_server.hpp"

namespace pn::net::loopback {

using Handle = LoopbackServer::Handle;

// Connections the system may queue for the server before it accepts them.
// Far above the number the server holds, so that during a flood a browser's
// connection waits in the queue rather than being refused.
inline constexpr int kListenBacklog = 256;

// The system's sockets, as the loop needs them. All calls come from the
// loop's thread; every handle is non-blocking.
class LoopbackSockets {
 public:
  enum class Received { Data, Nothing, Closed };

  virtual ~LoopbackSockets() = default;
  // Waits at most `timeout` until one of `handles` can be read (a connection
  // waits on a listener, data or the end arrived on a connection) and marks
  // each such handle in `readable`. False when the wait itself failed.
  virtual bool wait(const std::vector<Handle>& handles, std::vector<char>& readable,
                    std::chrono::milliseconds timeout) = 0;
  // A connection waiting on the listener, if there is one.
  virtual std::optional<Handle> accept(Handle listener) = 0;
  // Appends what arrived on the connection to `into`.
  virtual Received receive(Handle connection, std::string& into) = 0;
  // Sends all of `bytes`, giving up on a peer that takes none for a second.
  virtual void send_all(Handle connection, const std::string& bytes) = 0;
  virtual void close(Handle connection) = 0;
};

// Accepts connections on `listener` and answers their requests with
// `handler` until `stopping` is set and `wake` becomes readable. Closes every
// connection it holds on the way out; the listener is the caller's.
void serve(LoopbackSockets& sockets, Handle listener, Handle wake,
           const std::atomic<bool>& stopping, const LoopbackServer::Handler& handler,
           const LoopbackLimits& limits);

}  // namespace pn::net::loopback
