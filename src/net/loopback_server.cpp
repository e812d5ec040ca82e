/*
 * Implements the loopback server on POSIX sockets. start() opens the listener and a wake pipe, and
 * the constructor starts a thread that runs the shared loop over PosixSockets. stop() sets
 * m_stopping, writes to the pipe to end the loop's wait, and joins the thread.
 */
#include "net/loopback_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "net/loopback_serve.hpp"

namespace pn::net {

namespace {

using loopback::Handle;

std::string errno_text() { return std::strerror(errno); }

int fd_of(Handle handle) { return static_cast<int>(handle); }

class PosixSockets final : public loopback::LoopbackSockets {
 public:
  bool wait(const std::vector<Handle>& handles, std::vector<char>& readable,
            std::chrono::milliseconds timeout) override {
    std::vector<pollfd> watched;
    watched.reserve(handles.size());
    for (const Handle h : handles) watched.push_back({fd_of(h), POLLIN, 0});
    const int ready = ::poll(watched.data(), watched.size(), static_cast<int>(timeout.count()));
    // An interrupted wait is no failure: `readable` keeps the zeros the loop put there, and the
    // loop goes round again.
    if (ready < 0) return errno == EINTR;
    for (std::size_t i = 0; i < watched.size(); ++i) {
      // Hang-ups and errors count as readable so that receive() is called and can report the
      // connection closed.
      readable[i] = (watched[i].revents & (POLLIN | POLLHUP | POLLERR)) != 0;
    }
    return true;
  }

  std::optional<Handle> accept(Handle listener) override {
    while (true) {
      // On Linux an accepted socket does not inherit the listener's non-blocking mode, so it is
      // requested here.
      const int fd = ::accept4(fd_of(listener), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (fd >= 0) return static_cast<Handle>(fd);
      // A connection the peer gave up on while it waited is not the last one.
      if (errno != EINTR && errno != ECONNABORTED) return std::nullopt;
    }
  }

  Received receive(Handle connection, std::string& into) override {
    char buffer[4096];
    const ssize_t n = ::recv(fd_of(connection), buffer, sizeof buffer, 0);
    if (n > 0) {
      into.append(buffer, static_cast<std::size_t>(n));
      return Received::Data;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
      return Received::Nothing;
    }
    // Zero bytes means the peer ended its side; other errors are treated the same way.
    return Received::Closed;
  }

  void send_all(Handle connection, const std::string& bytes) override {
    const int fd = fd_of(connection);
    std::size_t sent = 0;
    while (sent < bytes.size()) {
      // MSG_NOSIGNAL turns a write to a departed peer into an error instead of a SIGPIPE, which by
      // default ends the process.
      const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        pollfd out{fd, POLLOUT, 0};
        // The second starts anew at each full buffer, so a slow peer that keeps taking bytes is
        // not cut off.
        if (::poll(&out, 1, 1000) <= 0) return;
        continue;
      }
      if (n <= 0) return;
      sent += static_cast<std::size_t>(n);
    }
  }

  void close(Handle connection) override { ::close(fd_of(connection)); }
};

}  // namespace

Result<std::unique_ptr<LoopbackServer>> LoopbackServer::start(Handler handler,
                                                              LoopbackLimits limits) {
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (listener < 0) return fail(errno_text());
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system choose; getsockname below writes the chosen port back into `address`.
  address.sin_port = 0;
  socklen_t length = sizeof address;
  if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener, loopback::kListenBacklog) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    // Saved before close, which may change errno.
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
  return std::unique_ptr<LoopbackServer>(new LoopbackServer(
      static_cast<Handle>(listener), static_cast<Handle>(wake[0]), static_cast<Handle>(wake[1]),
      ntohs(address.sin_port), std::move(handler), limits));
}

LoopbackServer::~LoopbackServer() {
  // The thread must be joined before the pipe it polls is closed.
  stop();
  ::close(fd_of(m_wake_read));
  ::close(fd_of(m_wake_write));
}

void LoopbackServer::stop() {
  // Only the first call writes to the pipe. The destructor may call again after an explicit
  // stop(), when the thread is no longer joinable.
  if (m_stopping.exchange(true)) {
    if (m_thread.joinable()) m_thread.join();
    return;
  }
  // The flag is already set, so the loop sees it when this byte wakes it.
  const char byte = 1;
  (void)!::write(fd_of(m_wake_write), &byte, 1);
  if (m_thread.joinable()) m_thread.join();
}

void LoopbackServer::run() {
  PosixSockets sockets;
  loopback::serve(sockets, m_listener, m_wake_read, m_stopping, m_handler, m_limits);
  ::close(fd_of(m_listener));
}

}  // namespace pn::net
