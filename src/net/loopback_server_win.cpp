/*
 * Runs the Winsock half of a small server on 127.0.0.1. start() opens the listener and a pair of
 * datagram sockets, then hands all three to the new LoopbackServer. run() passes the listener and
 * the receiving datagram socket to loopback::serve, which works through WinsockSockets. stop()
 * raises m_stopping, sends one byte through the pair and joins the thread. The listener is closed
 * by run(), the pair by the destructor after stop() has returned.
 */
#include <winsock2.h>
// Winsock before windows.h
#include <windows.h>

#include <mutex>
#include <string>
#include <vector>

#include "net/loopback_serve.hpp"
#include "net/loopback_server.hpp"

namespace pn::net {

namespace {

using loopback::Handle;

SOCKET as_socket(Handle handle) { return static_cast<SOCKET>(handle); }

// FORMAT_MESSAGE_ALLOCATE_BUFFER makes the system allocate the text and store its address in
// `buffer`, hence the cast of a pointer to a pointer and the LocalFree(). When no message is found
// the length is 0 and the number itself is reported.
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
  // The outcome is kept for the life of the process: after a failed WSAStartup(), later calls
  // return false without trying again.
  static std::once_flag once;
  static bool started = false;
  std::call_once(once, [] {
    WSADATA data;
    started = ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
  });
  return started;
}

void set_non_blocking(SOCKET fd) {
  u_long on = 1;
  ::ioctlsocket(fd, FIONBIO, &on);
}

class WinsockSockets final : public loopback::LoopbackSockets {
 public:
  // `readable` is written by index and not resized, so the caller must pass it at least as long as
  // `handles`. A time-out also returns true, with the flags all zero; false means the poll itself
  // failed.
  bool wait(const std::vector<Handle>& handles, std::vector<char>& readable,
            std::chrono::milliseconds timeout) override {
    std::vector<WSAPOLLFD> watched;
    watched.reserve(handles.size());
    for (const Handle h : handles) watched.push_back({as_socket(h), POLLRDNORM, 0});
    const int ready = ::WSAPoll(watched.data(), static_cast<ULONG>(watched.size()),
                                static_cast<INT>(timeout.count()));
    if (ready == SOCKET_ERROR) return false;
    for (std::size_t i = 0; i < watched.size(); ++i) {
      // A hang-up or an error counts as readable, so that the following receive() finds out and
      // reports Closed.
      readable[i] = (watched[i].revents & (POLLRDNORM | POLLHUP | POLLERR)) != 0;
    }
    return true;
  }

  std::optional<Handle> accept(Handle listener) override {
    while (true) {
      const SOCKET fd = ::accept(as_socket(listener), nullptr, nullptr);
      if (fd != INVALID_SOCKET) {
        // receive() tells Nothing from Closed by WSAEWOULDBLOCK; on a blocking socket it would
        // hold up the serving thread instead.
        set_non_blocking(fd);
        return static_cast<Handle>(fd);
      }
      // A connection the peer gave up on while it waited is not the last one.
      if (::WSAGetLastError() != WSAECONNRESET) return std::nullopt;
    }
  }

  Received receive(Handle connection, std::string& into) override {
    char buffer[4096];
    // Takes at most 4096 bytes a call and appends them. A result of 0 means the peer has finished
    // sending, and errors other than WSAEWOULDBLOCK end as Closed too.
    const int n = ::recv(as_socket(connection), buffer, sizeof buffer, 0);
    if (n > 0) {
      into.append(buffer, static_cast<std::size_t>(n));
      return Received::Data;
    }
    if (n < 0 && ::WSAGetLastError() == WSAEWOULDBLOCK) return Received::Nothing;
    return Received::Closed;
  }

  // Reports no result: on an error, or when the peer makes no room for one second, the rest of the
  // bytes is dropped. The second applies to each wait, not to the whole transfer.
  void send_all(Handle connection, const std::string& bytes) override {
    const SOCKET fd = as_socket(connection);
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

  // Ending the sending side first lets the peer see an orderly end after the last bytes.
  void close(Handle connection) override {
    ::shutdown(as_socket(connection), SD_SEND);
    ::closesocket(as_socket(connection));
  }
};

// A socket bound to a free port of 127.0.0.1, or INVALID_SOCKET.
SOCKET bound_loopback(int type, sockaddr_in& address) {
  // Child processes must not inherit the handle, since their copy would keep the port occupied
  // after ours is closed.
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
  // The port in `address` is 0, so bind() picks a free one and getsockname() writes it back.
  // start() needs that number for the server's port and for connecting the waker.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::closesocket(fd);
    return INVALID_SOCKET;
  }
  return fd;
}

}  // namespace

Result<std::unique_ptr<LoopbackServer>> LoopbackServer::start(Handler handler,
                                                              LoopbackLimits limits) {
  if (!start_winsock()) return fail("cannot start Windows sockets");
  sockaddr_in address{};
  const SOCKET listener = bound_loopback(SOCK_STREAM, address);
  if (listener == INVALID_SOCKET || ::listen(listener, loopback::kListenBacklog) != 0) {
    // The text is made before the close, because closesocket() may replace the thread's last
    // error.
    const std::string error = last_socket_error();
    if (listener != INVALID_SOCKET) ::closesocket(listener);
    return fail(error);
  }
  // WinsockSockets::accept() is left through WSAEWOULDBLOCK once no connection waits; a blocking
  // listener would hang there and miss the wake-up.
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
  // Connecting a datagram socket sends nothing; it fixes the destination, so stop() can use plain
  // send().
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
      static_cast<Handle>(listener), static_cast<Handle>(wake), static_cast<Handle>(waker),
      ntohs(address.sin_port), std::move(handler), limits));
}

LoopbackServer::~LoopbackServer() {
  stop();
  ::closesocket(as_socket(m_wake_read));
  ::closesocket(as_socket(m_wake_write));
}

// The flag is set before the datagram goes out, so the woken thread already finds it set. A
// repeated call sends nothing and just joins if the thread is still joinable.
void LoopbackServer::stop() {
  if (m_stopping.exchange(true)) {
    if (m_thread.joinable()) m_thread.join();
    return;
  }
  const char byte = 1;
  ::send(as_socket(m_wake_write), &byte, 1, 0);
  if (m_thread.joinable()) m_thread.join();
}

// The listener is closed here, after serve() has returned, so it is not pulled away while serve()
// still uses it.
void LoopbackServer::run() {
  WinsockSockets sockets;
  loopback::serve(sockets, m_listener, m_wake_read, m_stopping, m_handler, m_limits);
  ::closesocket(as_socket(m_listener));
}

}  // namespace pn::net
