#include <winsock2.h>
// Winsock before windows.h
#include <windows.h>

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "net/loopback_request.hpp"
#include "net/loopback_server.hpp"

namespace pn::net {

namespace {

using loopback::kIdleLimit;
using loopback::kMaxConnections;

// Winsock handles are kernel handles, whose values fit in 32 bits, so the
// server keeps them in the same int fields as on other systems.
SOCKET as_socket(int fd) { return static_cast<SOCKET>(static_cast<unsigned int>(fd)); }
int as_fd(SOCKET socket) { return static_cast<int>(static_cast<unsigned int>(socket)); }

std::string socket_error_text(int code) {
  wchar_t* buffer = nullptr;
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string text;
  for (DWORD i = 0; i < length; ++i) {
    // The system's socket messages are plain English.
    text.push_back(buffer[i] < 0x80 ? static_cast<char>(buffer[i]) : '?');
  }
  if (buffer != nullptr) ::LocalFree(buffer);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
    text.pop_back();
  }
  return text.empty() ? "socket error " + std::to_string(code) : text;
}

std::string last_socket_error() { return socket_error_text(::WSAGetLastError()); }

bool start_winsock() {
  static std::once_flag once;
  static bool started = false;
  std::call_once(once, [] {
    WSADATA data;
    started = ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
  });
  return started;
}

struct Connection {
  SOCKET fd;
  std::string head;
  std::chrono::steady_clock::time_point opened;
};

void send_all(SOCKET fd, const std::string& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    const int n = ::send(fd, bytes.data() + sent, static_cast<int>(bytes.size() - sent), 0);
    if (n == SOCKET_ERROR && ::WSAGetLastError() == WSAEWOULDBLOCK) {
      WSAPOLLFD out{fd, POLLOUT, 0};
      if (::WSAPoll(&out, 1, 1000) <= 0) return;
      continue;
    }
    if (n <= 0) return;
    sent += static_cast<std::size_t>(n);
  }
}

void set_non_blocking(SOCKET fd) {
  u_long on = 1;
  ::ioctlsocket(fd, FIONBIO, &on);
}

// A socket bound to a free port of 127.0.0.1, or INVALID_SOCKET.
SOCKET bound_loopback(int type, sockaddr_in& address) {
  const SOCKET fd = ::WSASocketW(AF_INET, type, 0, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
  if (fd == INVALID_SOCKET) return fd;
  address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int length = sizeof address;
  // Nobody else may take over the port while we listen on it.
  BOOL exclusive = TRUE;
  ::setsockopt(fd, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&exclusive),
               sizeof exclusive);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::closesocket(fd);
    return INVALID_SOCKET;
  }
  return fd;
}

}  // namespace

Result<std::unique_ptr<LoopbackServer>> LoopbackServer::start(Handler handler) {
  if (!start_winsock()) return fail("cannot start Windows sockets");
  sockaddr_in address{};
  const SOCKET listener = bound_loopback(SOCK_STREAM, address);
  if (listener == INVALID_SOCKET || ::listen(listener, 16) != 0) {
    const std::string error = last_socket_error();
    if (listener != INVALID_SOCKET) ::closesocket(listener);
    return fail(error);
  }
  set_non_blocking(listener);
  // The accepting thread waits on the listener and on a datagram socket of
  // its own; stop() wakes it with a datagram (Windows has no pipes to poll).
  sockaddr_in wake_address{};
  const SOCKET wake = bound_loopback(SOCK_DGRAM, wake_address);
  if (wake == INVALID_SOCKET) {
    const std::string error = last_socket_error();
    ::closesocket(listener);
    return fail(error);
  }
  const SOCKET waker = ::WSASocketW(AF_INET, SOCK_DGRAM, 0, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
  if (waker == INVALID_SOCKET ||
      ::connect(waker, reinterpret_cast<sockaddr*>(&wake_address), sizeof wake_address) != 0) {
    const std::string error = last_socket_error();
    if (waker != INVALID_SOCKET) ::closesocket(waker);
    ::closesocket(wake);
    ::closesocket(listener);
    return fail(error);
  }
  return std::unique_ptr<LoopbackServer>(new LoopbackServer(
      as_fd(listener), as_fd(wake), as_fd(waker), ntohs(address.sin_port), std::move(handler)));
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
  ::closesocket(as_socket(m_wake_read));
  ::closesocket(as_socket(m_wake_write));
}

void LoopbackServer::stop() {
  if (m_stopping.exchange(true)) {
    if (m_thread.joinable()) m_thread.join();
    return;
  }
  const char byte = 1;
  ::send(as_socket(m_wake_write), &byte, 1, 0);
  if (m_thread.joinable()) m_thread.join();
}

void LoopbackServer::run() {
  const SOCKET listener = as_socket(m_listener);
  std::vector<Connection> connections;
  while (!m_stopping) {
    std::vector<WSAPOLLFD> watched;
    watched.push_back({as_socket(m_wake_read), POLLRDNORM, 0});
    watched.push_back({listener, POLLRDNORM, 0});
    for (const auto& c : connections) watched.push_back({c.fd, POLLRDNORM, 0});
    const int ready = ::WSAPoll(watched.data(), static_cast<ULONG>(watched.size()), 1000);
    if (ready == SOCKET_ERROR) break;
    if (m_stopping) break;

    // Read what the open connections sent; answer each complete request.
    const auto now = std::chrono::steady_clock::now();
    std::vector<Connection> still_open;
    for (std::size_t i = 0; i < connections.size(); ++i) {
      Connection& c = connections[i];
      bool done = false;
      if (ready > 0 && (watched[i + 2].revents & (POLLRDNORM | POLLHUP | POLLERR)) != 0) {
        char buffer[4096];
        const int n = ::recv(c.fd, buffer, sizeof buffer, 0);
        if (n == 0 || (n < 0 && ::WSAGetLastError() != WSAEWOULDBLOCK)) {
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
        ::shutdown(c.fd, SD_SEND);
        ::closesocket(c.fd);
      } else {
        still_open.push_back(std::move(c));
      }
    }
    connections = std::move(still_open);

    if (ready > 0 && (watched[1].revents & POLLRDNORM) != 0) {
      while (true) {
        const SOCKET fd = ::accept(listener, nullptr, nullptr);
        if (fd == INVALID_SOCKET) break;
        set_non_blocking(fd);
        if (connections.size() >= kMaxConnections) {
          ::closesocket(connections.front().fd);
          connections.erase(connections.begin());
        }
        connections.push_back({fd, {}, std::chrono::steady_clock::now()});
      }
    }
  }
  for (const auto& c : connections) ::closesocket(c.fd);
  ::closesocket(listener);
}

}  // namespace pn::net
