#pragma once

// A plain TCP connection to a port of 127.0.0.1 that sends what a test
// tells it, byte for byte, and reads what comes back until the server
// closes. Closed when the object goes. With nothing sent it is an idle
// connection, as a browser opens some ahead of time and may never use them.

#ifdef _WIN32
#include <winsock2.h>
#else
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#endif

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pn::test {

class RawConnection {
 public:
  // Wait: the constructor returns once the connection is made (or refused).
  // Start: it only starts the connection; wait_connected() finishes it, so
  // that a test can open many at once.
  enum class Connect { Wait, Start };

  explicit RawConnection(std::uint16_t port, Connect how = Connect::Wait) {
#ifdef _WIN32
    WSADATA data;
    ::WSAStartup(MAKEWORD(2, 2), &data);
    m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
    u_long on = 1;
    ::ioctlsocket(m_fd, FIONBIO, &on);
#else
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
#endif
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    m_connected = ::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    if (how == Connect::Wait) wait_connected(std::chrono::seconds(5));
  }
  ~RawConnection() {
#ifdef _WIN32
    ::closesocket(m_fd);
    ::WSACleanup();
#else
    ::close(m_fd);
#endif
  }
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  bool connected() const { return m_connected; }

  // Waits at most `limit` for the connection to be made; true once it is.
  bool wait_connected(std::chrono::milliseconds limit) {
    if (m_connected) return true;
    if (ready(kWrite, limit)) {
      int error = 0;
#ifdef _WIN32
      int length = sizeof error;
#else
      socklen_t length = sizeof error;
#endif
      m_connected =
          ::getsockopt(m_fd, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length) == 0 &&
          error == 0;
    }
    return m_connected;
  }

  // Sends all of `bytes`; false when the connection would not take them.
  bool send(std::string_view bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
      const auto n =
          ::send(m_fd, bytes.data() + sent, static_cast<int>(bytes.size() - sent), kNoSignal);
      if (n > 0) {
        sent += static_cast<std::size_t>(n);
      } else if (!would_block() || !ready(kWrite, std::chrono::seconds(5))) {
        return false;
      }
    }
    return true;
  }

  // Everything the server sent once it has closed the connection; nothing
  // when it has not closed it within `limit`.
  std::optional<std::string> answer(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
      char buffer[4096];
      const auto n = ::recv(m_fd, buffer, sizeof buffer, 0);
      if (n > 0) {
        m_received.append(buffer, static_cast<std::size_t>(n));
        continue;
      }
      if (n == 0 || !would_block()) return m_received;  // closed, or reset
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0 || !ready(kRead, left)) return std::nullopt;
    }
  }

 private:
#ifdef _WIN32
  static constexpr short kRead = POLLRDNORM;
  static constexpr short kWrite = POLLWRNORM;
  static constexpr int kNoSignal = 0;
  static bool would_block() { return ::WSAGetLastError() == WSAEWOULDBLOCK; }
#else
  static constexpr short kRead = POLLIN;
  static constexpr short kWrite = POLLOUT;
  static constexpr int kNoSignal = MSG_NOSIGNAL;
  static bool would_block() { return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR; }
#endif

  bool ready(short events, std::chrono::milliseconds limit) {
#ifdef _WIN32
    WSAPOLLFD watched{m_fd, events, 0};
    return ::WSAPoll(&watched, 1, static_cast<INT>(limit.count())) > 0;
#else
    pollfd watched{m_fd, events, 0};
    return ::poll(&watched, 1, static_cast<int>(limit.count())) > 0;
#endif
  }

#ifdef _WIN32
  SOCKET m_fd;
#else
  int m_fd;
#endif
  bool m_connected = false;
  std::string m_received;
};

}  // namespace pn::test
