#include "net/loopback_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

#include "net/loopback_request.hpp"

namespace pn::net {

namespace {

using loopback::kIdleLimit;
using loopback::kMaxConnections;

std::string errno_text() { return std::strerror(errno); }

struct Connection {
  int fd;
  std::string head;
  std::chrono::steady_clock::time_point opened;
};

void send_all(int fd, const std::string& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd out{fd, POLLOUT, 0};
      if (::poll(&out, 1, 1000) <= 0) return;
      continue;
    }
    if (n <= 0) return;
    sent += static_cast<std::size_t>(n);
  }
}

}  // namespace

Result<std::unique_ptr<LoopbackServer>> LoopbackServer::start(Handler handler) {
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (listener < 0) return fail(errno_text());
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  socklen_t length = sizeof address;
  if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener, 16) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    const std::string error = errno_text();
    ::close(listener);
    return fail(error);
  }
  int wake[2];
  if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) {
    const std::string error = errno_text();
    ::close(listener);
    return fail(error);
  }
  return std::unique_ptr<LoopbackServer>(
      new LoopbackServer(listener, wake[0], wake[1], ntohs(address.sin_port), std::move(handler)));
}

LoopbackServer::LoopbackServer(int listener, int wake_read, int wake_write, std::uint16_t port,
                               Handler handler)
    : m_listener(listener),
      m_wake_read(wake_read),
      m_wake_write(wake_write),
      m_port(port),
      m_handler(std::move(handler)) {
  m_thread = std::thread([this] { run(); });
}

LoopbackServer::~LoopbackServer() {
  stop();
  ::close(m_wake_read);
  ::close(m_wake_write);
}

void LoopbackServer::stop() {
  if (m_stopping.exchange(true)) {
    if (m_thread.joinable()) m_thread.join();
    return;
  }
  const char byte = 1;
  (void)!::write(m_wake_write, &byte, 1);
  if (m_thread.joinable()) m_thread.join();
}

void LoopbackServer::run() {
  std::vector<Connection> connections;
  while (!m_stopping) {
    std::vector<pollfd> watched;
    watched.push_back({m_wake_read, POLLIN, 0});
    watched.push_back({m_listener, POLLIN, 0});
    for (const auto& c : connections) watched.push_back({c.fd, POLLIN, 0});
    const int ready = ::poll(watched.data(), watched.size(), 1000);
    if (ready < 0 && errno != EINTR) break;
    if (m_stopping) break;

    // Read what the open connections sent; answer each complete request.
    const auto now = std::chrono::steady_clock::now();
    std::vector<Connection> still_open;
    for (std::size_t i = 0; i < connections.size(); ++i) {
      Connection& c = connections[i];
      bool done = false;
      if (ready > 0 && (watched[i + 2].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
        char buffer[4096];
        const ssize_t n = ::recv(c.fd, buffer, sizeof buffer, 0);
        if (n <= 0 && !(n < 0 && (errno == EAGAIN || errno == EINTR))) {
          done = true;
        } else if (n > 0) {
          c.head.append(buffer, static_cast<std::size_t>(n));
          if (const auto reply = loopback::answer_for_head(c.head, m_handler)) {
            send_all(c.fd, *reply);
            done = true;
          }
        }
      }
      if (!done && now - c.opened > kIdleLimit) done = true;
      if (done) {
        ::close(c.fd);
      } else {
        still_open.push_back(std::move(c));
      }
    }
    connections = std::move(still_open);

    if (ready > 0 && (watched[1].revents & POLLIN) != 0) {
      while (true) {
        const int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) break;
        if (connections.size() >= kMaxConnections) {
          ::close(connections.front().fd);
          connections.erase(connections.begin());
        }
        connections.push_back({fd, {}, std::chrono::steady_clock::now()});
      }
    }
  }
  for (const auto& c : connections) ::close(c.fd);
  ::close(m_listener);
}

}  // namespace pn::net
