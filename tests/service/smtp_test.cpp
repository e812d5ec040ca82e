/*
 * Checks that a sign-in code leaves the service by SMTP when a mail server is configured. A small
 * server on its own thread answers the service's client and records the bytes it receives. The
 * test then asks for a code over HTTP and searches the recording, which it may read only after the
 * server thread has ended.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "service_harness.hpp"

namespace pn::hosting::test {
namespace {

// Just enough of an SMTP server on loopback to take one message: it speaks
// no STARTTLS, as a local relay would not.
class FakeSmtpServer {
 public:
  FakeSmtpServer() {
    // The port stays 0 in the address, so the system picks a free one and getsockname reads it
    // back. Listening starts before the thread does, so a client that connects before accept runs
    // waits in the backlog.
    m_listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(m_listener, 1);
    socklen_t length = sizeof address;
    getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length);
    m_port = ntohs(address.sin_port);
    m_thread = std::thread([this] { serve(); });
  }
  ~FakeSmtpServer() {
    // Wakes a thread still blocked in accept, which then returns from serve; without it the join
    // would hang when no client ever connected.
    shutdown(m_listener, SHUT_RDWR);
    close(m_listener);
    m_thread.join();
  }

  int port() const { return m_port; }
  // The whole conversation as the client sent it, once the client is done.
  std::string transcript() {
    // Blocks until the client closes its connection. The empty thread put in its place gives the
    // destructor something to join.
    m_thread.join();
    m_thread = std::thread([] {});
    return m_transcript;
  }

 private:
  void serve() {
    const int client = accept(m_listener, nullptr, nullptr);
    if (client < 0) return;
    auto say = [&](const std::string& text) { (void)write(client, text.data(), text.size()); };
    say("220 fake ESMTP\r\n");
    // Holds input that is not yet a full line, since a read may end anywhere: "QU" waits here
    // until "IT\r\n" arrives.
    std::string pending;
    bool in_data = false;
    char buffer[4096];
    for (;;) {
      const auto n = read(client, buffer, sizeof buffer);
      if (n <= 0) break;
      m_transcript.append(buffer, static_cast<std::size_t>(n));
      pending.append(buffer, static_cast<std::size_t>(n));
      for (auto end = pending.find("\r\n"); end != std::string::npos; end = pending.find("\r\n")) {
        const auto line = pending.substr(0, end);
        pending.erase(0, end + 2);
        // Message lines get no reply until the lone dot, so a body line such as "QUIT" is not
        // taken for a command.
        if (in_data) {
          if (line == ".") {
            in_data = false;
            say("250 queued\r\n");
          }
        } else if (line.starts_with("EHLO")) {
          say("250-fake\r\n250 8BITMIME\r\n");
        } else if (line == "DATA") {
          in_data = true;
          say("354 go on\r\n");
        } else if (line == "QUIT") {
          say("221 bye\r\n");
        } else {
          say("250 ok\r\n");
        }
      }
    }
    close(client);
  }

  int m_listener = -1;
  int m_port = 0;
  std::thread m_thread;
  // Written by the server thread without a lock; the join in transcript() is what makes reading it
  // correct.
  std::string m_transcript;
};

TEST(Mail, SignInCodeGoesThroughTheSmtpServer) {
  FakeSmtpServer smtp;
  ServiceHarness service([&](ServiceOptions& options) {
    options.smtp_url = "smtp://127.0.0.1:" + std::to_string(smtp.port());
    options.mail_from = "PixelNook <no-reply@pixelnook.example>";
  });
  const auto answer = service.send("POST", "/v1/login/code", service.guest_token(),
                                   R"({"email":"ada@example.com","language":"de"})");
  EXPECT_EQ(answer.status, 204) << answer.body;
  const auto transcript = smtp.transcript();
  EXPECT_NE(transcript.find("MAIL FROM:<no-reply@pixelnook.example>"), std::string::npos);
  EXPECT_NE(transcript.find("RCPT TO:<ada@example.com>"), std::string::npos);
  EXPECT_NE(transcript.find("To: ada@example.com\r\n"), std::string::npos);
  EXPECT_NE(transcript.find("Dein Anmeldecode lautet: "), std::string::npos) << transcript;
  // With an SMTP server set, no outbox folder may appear beside the delivery.
  EXPECT_FALSE(std::filesystem::exists(service.data_dir() / "data" / "outbox"));
}

}  // namespace
}  // namespace pn::hosting::test
