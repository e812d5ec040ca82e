#include "net/loopback_serve.hpp"

#include <algorithm>

#include "net/loopback_request.hpp"

namespace pn::net::loopback {

namespace {

using Clock = std::chrono::steady_clock;

// The longest wait without a look at the clock.
constexpr auto kLongestWait = std::chrono::milliseconds(1000);

struct Connection {
  Handle handle;
  std::string head;
  Clock::time_point opened;
};

class Loop {
 public:
  Loop(LoopbackSockets& sockets, const LoopbackServer::Handler& handler,
       const LoopbackLimits& limits)
      : m_sockets(sockets),
        m_handler(handler),
        m_limits(limits),
        m_room(std::max<std::size_t>(limits.max_connections, 1)) {}

  void run(Handle listener, Handle wake, const std::atomic<bool>& stopping) {
    std::vector<Handle> handles;
    std::vector<char> readable;
    while (!stopping) {
      handles = {wake, listener};
      for (const auto& c : m_open) handles.push_back(c.handle);
      readable.assign(handles.size(), 0);
      if (!m_sockets.wait(handles, readable, next_wait())) break;
      if (stopping) break;
      // The connections held first: what they sent may end a request.
      read_open(readable);
      if (readable[1]) accept_new(listener);
    }
    for (const auto& c : m_open) m_sockets.close(c.handle);
    m_open.clear();
  }

 private:
  // Until the first held connection runs out of time, at most kLongestWait.
  std::chrono::milliseconds next_wait() const {
    auto wait = kLongestWait;
    const auto now = Clock::now();
    for (const auto& c : m_open) {
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(c.opened + m_limits.idle - now);
      wait = std::min(wait, std::max(left, std::chrono::milliseconds(0)));
    }
    return wait;
  }

  // Reads what arrived and answers a whole request. True when the
  // connection is finished with: answered, or closed by the peer.
  bool take(Connection& c) {
    switch (m_sockets.receive(c.handle, c.head)) {
      case LoopbackSockets::Received::Closed:
        return true;
      case LoopbackSockets::Received::Nothing:
        return false;
      case LoopbackSockets::Received::Data:
        break;
    }
    const auto reply = answer_for_head(c.head, m_handler, m_limits.max_head);
    if (!reply) return false;
    m_sockets.send_all(c.handle, *reply);
    return true;
  }

  void read_open(const std::vector<char>& readable) {
    const auto now = Clock::now();
    std::vector<Connection> kept;
    kept.reserve(m_open.size());
    for (std::size_t i = 0; i < m_open.size(); ++i) {
      Connection& c = m_open[i];
      const bool done = (readable[i + 2] && take(c)) || now - c.opened >= m_limits.idle;
      if (done) {
        m_sockets.close(c.handle);
      } else {
        kept.push_back(std::move(c));
      }
    }
    m_open = std::move(kept);
  }

  void accept_new(Handle listener) {
    // At most as many as may be held at once, then the held ones are read
    // again: a flood of new connections does not keep the loop from them.
    for (std::size_t n = 0; n < m_room; ++n) {
      const auto handle = m_sockets.accept(listener);
      if (!handle) return;
      Connection c{*handle, {}, Clock::now()};
      // A browser sends its request along with the connection: answered at
      // once, it needs no room among the held ones.
      if (take(c)) {
        m_sockets.close(c.handle);
        continue;
      }
      if (m_open.size() >= m_room) drop_one();
      m_open.push_back(std::move(c));
    }
  }

  // Makes room for one more: a connection that has sent nothing goes first,
  // the one open longest; when every one has begun its request, the one open
  // longest. The held connections are in the order they were accepted. A
  // connection counts as silent only once a look shows nothing new from it,
  // so a request that arrived since the last round is read, not dropped.
  void drop_one() {
    for (auto it = m_open.begin(); it != m_open.end(); ++it) {
      if (!it->head.empty()) continue;
      const bool done = take(*it);
      if (!done && !it->head.empty()) continue;
      m_sockets.close(it->handle);
      m_open.erase(it);
      return;
    }
    if (m_open.empty()) return;
    m_sockets.close(m_open.front().handle);
    m_open.erase(m_open.begin());
  }

  LoopbackSockets& m_sockets;
  const LoopbackServer::Handler& m_handler;
  const LoopbackLimits& m_limits;
  // Connections held at once: the limit, and never none.
  const std::size_t m_room;
  std::vector<Connection> m_open;
};

}  // namespace

void serve(LoopbackSockets& sockets, Handle listener, Handle wake,
           const std::atomic<bool>& stopping, const LoopbackServer::Handler& handler,
           const LoopbackLimits& limits) {
  Loop(sockets, handler, limits).run(listener, wake, stopping);
}

}  // namespace pn::net::loopback

namespace pn::net {

// The same on every system; start() and run() are each system's own.
LoopbackServer::LoopbackServer(Handle listener, Handle wake_read, Handle wake_write,
                               std::uint16_t port, Handler handler, LoopbackLimits limits)
    : m_listener(listener),
      m_wake_read(wake_read),
      m_wake_write(wake_write),
      m_port(port),
      m_handler(std::move(handler)),
      m_limits(limits) {
  m_thread = std::thread([this] { run(); });
}

}  // namespace pn::net
