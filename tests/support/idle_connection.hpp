#pragma once

// A connection to a port of 127.0.0.1 that sends nothing, as a browser opens
// some ahead of time and may never use them. Closed when the object goes.

#ifdef _WIN32
#include <winsock2.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <cstdint>

namespace pn::test {

class IdleConnection {
 public:
  explicit IdleConnection(std::uint16_t port) {
#ifdef _WIN32
    WSADATA data;
    ::WSAStartup(MAKEWORD(2, 2), &data);
#endif
    m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    m_connected = ::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~IdleConnection() {
#ifdef _WIN32
    ::closesocket(m_fd);
    ::WSACleanup();
#else
    ::close(m_fd);
#endif
  }
  IdleConnection(const IdleConnection&) = delete;
  IdleConnection& operator=(const IdleConnection&) = delete;

  bool connected() const { return m_connected; }

 private:
#ifdef _WIN32
  SOCKET m_fd;
#else
  int m_fd;
#endif
  bool m_connected = false;
};

}  // namespace pn::test
