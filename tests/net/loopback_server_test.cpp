// The loopback server that catches the browser's redirect, on real sockets
// of 127.0.0.1: its limits on connections, idle time and request size, and
// the redirect's answer while other local programs flood the port.

#include "net/loopback_server.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/raw_connection.hpp"

namespace pn::net {
namespace {

using namespace std::chrono_literals;
using test::RawConnection;

// Long enough for any answer on a loaded machine; a test that waits this
// long has already failed.
constexpr auto kPatience = 5s;

std::string get(const std::string& target) {
  return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
}

// "/?code=ok" is the redirect that matters; everything else is a stray.
LoopbackAnswer answer_redirect(const LoopbackRequest& request) {
  if (request.target == "/?code=ok") return {200, "text/plain", "signed in"};
  return {};
}

std::chrono::milliseconds time_left(std::chrono::steady_clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  return std::max(left, 0ms);
}

bool is_answer(const std::optional<std::string>& bytes, const std::string& status_line) {
  return bytes && bytes->starts_with(status_line + "\r\n");
}

class LoopbackServerTest : public ::testing::Test {
 protected:
  void start(LoopbackServer::Handler handler = answer_redirect, LoopbackLimits limits = {}) {
    auto started = LoopbackServer::start(std::move(handler), limits);
    ASSERT_TRUE(started) << started.error();
    server = std::move(*started);
  }
  std::unique_ptr<RawConnection> open(RawConnection::Connect how = RawConnection::Connect::Wait) {
    return std::make_unique<RawConnection>(server->port(), how);
  }

  std::unique_ptr<LoopbackServer> server;
};

// When one connection too many arrives, one that has sent nothing goes, the
// oldest first; a connection in the middle of its request stays.
TEST_F(LoopbackServerTest, AtTheConnectionLimitTheOldestSilentConnectionGoes) {
  start();
  const std::size_t limit = LoopbackLimits{}.max_connections;
  auto begun = open();
  ASSERT_TRUE(begun->send("GET /?code=ok HTTP/1.1\r\n"));
  std::vector<std::unique_ptr<RawConnection>> silent;
  for (std::size_t i = 0; i < limit; ++i) {
    silent.push_back(open());
    ASSERT_TRUE(silent.back()->connected()) << i;
  }
  // The begun one and `limit` silent ones: one silent connection too many.
  EXPECT_TRUE(silent.front()->answer(kPatience)) << "the oldest silent connection stays open";
  EXPECT_EQ(silent[1]->answer(100ms), std::nullopt);
  EXPECT_EQ(silent.back()->answer(0ms), std::nullopt);
  ASSERT_TRUE(begun->send("Host: 127.0.0.1\r\n\r\n"));
  EXPECT_TRUE(is_answer(begun->answer(kPatience), "HTTP/1.1 200 OK"));
  // The ones left still get their answers.
  ASSERT_TRUE(silent.back()->send(get("/?code=ok")));
  EXPECT_TRUE(is_answer(silent.back()->answer(kPatience), "HTTP/1.1 200 OK"));
}

TEST_F(LoopbackServerTest, AConnectionWithoutAWholeRequestInTimeIsClosed) {
  LoopbackLimits limits;
  limits.idle = 500ms;
  start(answer_redirect, limits);
  auto silent = open();
  auto half = open();
  ASSERT_TRUE(half->send("GET /?code=ok HTTP/1.1\r\n"));
  auto prompt = open();
  EXPECT_EQ(silent->answer(0ms), std::nullopt);
  ASSERT_TRUE(prompt->send(get("/?code=ok")));
  EXPECT_TRUE(is_answer(prompt->answer(kPatience), "HTTP/1.1 200 OK"));
  // Closed without an answer once their time is up.
  EXPECT_EQ(silent->answer(kPatience), "");
  EXPECT_EQ(half->answer(kPatience), "");
}

TEST_F(LoopbackServerTest, ARequestHeadLargerThanTheLimitGets431) {
  start([](const LoopbackRequest& request) {
    return LoopbackAnswer{200, "text/plain", std::to_string(request.target.size())};
  });
  const std::size_t limit = LoopbackLimits{}.max_head;
  const std::string framing = "GET / HTTP/1.1\r\n\r\n";
  const std::string fits = "/" + std::string(limit - framing.size(), 'a');
  struct Case {
    const char* what;
    std::string bytes;
    std::string status_line;
  };
  const Case cases[] = {
      {"a head of the limit's size", "GET " + fits + " HTTP/1.1\r\n\r\n", "HTTP/1.1 200 OK"},
      {"one byte more", "GET " + fits + "a HTTP/1.1\r\n\r\n",
       "HTTP/1.1 431 Request Header Fields Too Large"},
      {"a head that never ends", "GET / HTTP/1.1\r\n" + std::string(limit + 1, 'x'),
       "HTTP/1.1 431 Request Header Fields Too Large"},
      {"not a request line", "HELLO\r\n\r\n", "HTTP/1.1 400 Bad Request"},
  };
  for (const auto& c : cases) {
    auto connection = open();
    ASSERT_TRUE(connection->send(c.bytes)) << c.what;
    EXPECT_TRUE(is_answer(connection->answer(kPatience), c.status_line)) << c.what;
  }
}

// Other programs on the machine open connections to the port by the hundred,
// some silent, some asking for other addresses, while the browser sends the
// redirect. The server's thread is held up meanwhile (as on a loaded machine),
// so that everything piles up in the system's queue behind the redirect:
// when the thread runs again the redirect is answered, and each stray request
// gets its 404.
TEST_F(LoopbackServerTest, TheRedirectIsAnsweredThroughAFloodOfConnections) {
  std::mutex mutex;
  std::condition_variable changed;
  bool holding = false;
  bool released = false;
  start([&](const LoopbackRequest& request) {
    if (request.target == "/hold") {
      std::unique_lock lock(mutex);
      holding = true;
      changed.notify_all();
      changed.wait_for(lock, kPatience, [&] { return released; });
    }
    return answer_redirect(request);
  });
  auto hold = open();
  ASSERT_TRUE(hold->send(get("/hold")));
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, kPatience, [&] { return holding; }));
  }

  auto browser = open();
  ASSERT_TRUE(browser->connected());
  ASSERT_TRUE(browser->send(get("/?code=ok")));
  constexpr int kFlood = 200;
  std::vector<std::unique_ptr<RawConnection>> flood;
  for (int i = 0; i < kFlood; ++i) flood.push_back(open(RawConnection::Connect::Start));
  // Every other one asks for an address that is not the redirect.
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  std::vector<RawConnection*> strays;
  for (int i = 0; i < kFlood; ++i) {
    if (i % 2 == 1 && flood[i]->wait_connected(time_left(deadline)) &&
        flood[i]->send(get(i % 4 == 1 ? "/favicon.ico" : "/?state=wrong&code=x"))) {
      strays.push_back(flood[i].get());
    }
  }
  {
    std::lock_guard lock(mutex);
    released = true;
  }
  changed.notify_all();

  const auto seen = browser->answer(kPatience);
  ASSERT_TRUE(is_answer(seen, "HTTP/1.1 200 OK")) << (seen ? *seen : "(no answer)");
  EXPECT_TRUE(seen->ends_with("\r\n\r\nsigned in"));
  EXPECT_EQ(strays.size(), kFlood / 2u);
  const auto until = std::chrono::steady_clock::now() + kPatience;
  for (auto* stray : strays) {
    EXPECT_TRUE(is_answer(stray->answer(time_left(until)), "HTTP/1.1 404 Not Found"));
  }
}

}  // namespace
}  // namespace pn::net
