#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>
#include <vector>

#include "service_harness.hpp"

// The HTTP front against clients that are slow, greedy or malformed: each
// one is cut off or refused, and the others are still served meanwhile.
namespace pn::hosting::test {
namespace {

using namespace std::chrono_literals;

const std::string kChallenge = "GET /guest/challenge HTTP/1.1\r\nHost: x\r\n\r\n";

// Answers a plain GET on a fresh connection within `wait`.
int quick_get(ServiceHarness& service, std::chrono::milliseconds wait = 5s) {
  RawConnection connection(service.service().port());
  connection.send(kChallenge);
  return status_of(connection.receive(wait));
}

TEST(HostileClients, WaitingConnectionsTakeNoThread) {
  // Two threads only, and far more connections that send nothing or drip
  // their headers: a normal request is still answered at once.
  ServiceHarness service([](ServiceOptions& options) {
    options.threads = 2;
    options.connections_per_address = 0;
  });
  std::vector<std::unique_ptr<RawConnection>> idle;
  for (int i = 0; i < 40; ++i) {
    idle.push_back(std::make_unique<RawConnection>(service.service().port()));
    if (i % 2 == 0) idle.back()->send("GET /guest/chall");
  }
  EXPECT_EQ(quick_get(service), 200);
  auto created = service.upload(service.guest_token(), make_png(1000));
  EXPECT_EQ(created.status, 201);

  // Connections that end before a whole request are no bad requests.
  idle.clear();
  std::this_thread::sleep_for(300ms);
  for (const auto& line : service.log_lines())
    EXPECT_EQ(line.find(" 400 "), std::string::npos) << line;
}

TEST(HostileClients, DrippedHeadersAreCutOffAtTheDeadline) {
  ServiceHarness service([](ServiceOptions& options) { options.header_timeout = 2; });
  RawConnection drip(service.service().port());
  const auto start = std::chrono::steady_clock::now();
  const std::string request = "GET /guest/challenge HTTP/1.1\r\nX-Slow: " + std::string(200, 'a');
  std::size_t sent = 0;
  // A byte every 100 ms keeps any per-read time limit happy; the deadline for
  // the whole header block still ends it.
  while (sent < request.size() && drip.send(request.substr(sent, 1))) {
    ++sent;
    if (drip.closed_within(100ms) || std::chrono::steady_clock::now() - start > 8s) break;
  }
  EXPECT_LT(sent, request.size());
  EXPECT_TRUE(drip.closed_within(1s));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 8s);
  EXPECT_EQ(quick_get(service), 200);
}

TEST(HostileClients, HeaderBlocksBeyondTheLimitsAre431) {
  ServiceHarness service([](ServiceOptions& options) {
    options.max_header_bytes = 4096;
    options.max_headers = 20;
  });
  auto request_with = [](int fields, std::size_t value_size) {
    std::string request = "GET /guest/challenge HTTP/1.1\r\nHost: x\r\n";
    for (int i = 0; i < fields; ++i) {
      request += "X-Field-" + std::to_string(i) + ": " + std::string(value_size, 'v') + "\r\n";
    }
    return request + "\r\n";
  };
  struct Case {
    const char* what;
    std::string request;
    int status;
  };
  const Case cases[] = {
      {"within both limits", request_with(18, 100), 200},
      {"too many fields", request_with(20, 1), 431},
      {"too many bytes", request_with(2, 3000), 431},
      {"a request line past the limit", "GET /" + std::string(5000, 'a') + " HTTP/1.1\r\n\r\n",
       431},
  };
  for (const auto& c : cases) {
    RawConnection connection(service.service().port());
    connection.send(c.request);
    const auto answer = connection.receive(5s);
    EXPECT_EQ(status_of(answer), c.status) << c.what;
    if (c.status == 431) {
      EXPECT_NE(answer.find(R"({"error":"bad_request"})"), std::string::npos) << c.what;
      EXPECT_TRUE(connection.closed_within(3s)) << c.what;
    }
  }
}

TEST(HostileClients, EndlessHeaderBlockIsRefusedEarly) {
  ServiceHarness service;
  RawConnection connection(service.service().port());
  connection.send("GET /guest/challenge HTTP/1.1\r\n");
  const std::string field = "X-Filler: " + std::string(8000, 'f') + "\r\n";
  std::size_t sent = 0;
  while (sent < (std::size_t{64} << 20) && connection.send(field)) sent += field.size();
  // The service stopped reading long before 64 MB (socket buffers aside).
  EXPECT_LT(sent, std::size_t{16} << 20);
  EXPECT_EQ(quick_get(service), 200);
}

TEST(HostileClients, ConnectionsPerAddressAreLimited) {
  ServiceHarness service([](ServiceOptions& options) { options.connections_per_address = 3; });
  const int port = service.service().port();
  std::vector<std::unique_ptr<RawConnection>> held;
  for (int i = 0; i < 3; ++i) {
    held.push_back(std::make_unique<RawConnection>(port));
    held.back()->send(kChallenge);
    EXPECT_EQ(status_of(held.back()->receive(5s)), 200) << i;
  }
  RawConnection fourth(port);
  fourth.send(kChallenge);
  const auto refused = fourth.receive(5s);
  EXPECT_EQ(status_of(refused), 429);
  EXPECT_NE(refused.find(R"({"error":"service_busy"})"), std::string::npos);
  EXPECT_TRUE(fourth.closed_within(3s));

  // Other addresses are not affected, and a closed connection frees its place.
  RawConnection elsewhere(port, "127.0.0.2");
  elsewhere.send(kChallenge);
  EXPECT_EQ(status_of(elsewhere.receive(5s)), 200);
  held.pop_back();
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(quick_get(service), 200);
}

TEST(HostileClients, AmbiguousBodyFramingIs400) {
  ServiceHarness service;
  const auto token = service.guest_token();
  const std::string start = "POST /v1/captures HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " +
                            token + "\r\nContent-Type: image/png\r\n";
  struct Case {
    const char* what;
    std::string framing;
  };
  const Case cases[] = {
      {"length, then chunked", "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n"},
      {"chunked, then length", "Transfer-Encoding: chunked\r\nContent-Length: 5\r\n"},
      {"a coding other than chunked", "Transfer-Encoding: gzip\r\n"},
      {"chunked not last", "Transfer-Encoding: chunked, gzip\r\n"},
      {"two lengths", "Content-Length: 5\r\nContent-Length: 6\r\n"},
  };
  for (const auto& c : cases) {
    RawConnection connection(service.service().port());
    connection.send(start + c.framing + "\r\n0\r\n\r\nGET /guest/challenge HTTP/1.1\r\n\r\n");
    const auto answer = connection.receive(5s);
    EXPECT_EQ(status_of(answer), 400) << c.what;
    EXPECT_NE(answer.find(R"({"error":"bad_request"})"), std::string::npos) << c.what;
    // Nothing after it is taken for a request.
    EXPECT_TRUE(connection.closed_within(3s)) << c.what;
  }
  EXPECT_EQ(service.capture_files(), 0u);

  // A body on a GET would be read as the next request.
  RawConnection get_with_body(service.service().port());
  get_with_body.send("GET /guest/challenge HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc");
  EXPECT_EQ(status_of(get_with_body.receive(5s)), 400);
}

TEST(HostileClients, SlowBodyIsCutOff) {
  ServiceHarness service([](ServiceOptions& options) {
    options.header_timeout = 1;
    options.min_transfer_rate = 2000;
  });
  const auto token = service.guest_token();
  RawConnection connection(service.service().port());
  connection.send("POST /v1/captures HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + token +
                  "\r\nContent-Type: image/png\r\nContent-Length: 100000\r\n\r\n");
  // 50 bytes every 100 ms is 500 bytes a second, a quarter of the minimum:
  // once the grace of one second is over, the client is told and the
  // connection ends.
  const auto start = std::chrono::steady_clock::now();
  std::size_t sent = 0;
  std::string answer;
  while (std::chrono::steady_clock::now() - start < 10s && connection.send(std::string(50, 'x'))) {
    sent += 50;
    answer = connection.receive(100ms);
    if (!answer.empty()) break;
  }
  EXPECT_EQ(status_of(answer), 408);
  EXPECT_NE(answer.find(R"({"error":"bad_request"})"), std::string::npos);
  EXPECT_TRUE(connection.closed_within(5s));
  EXPECT_LT(sent, 5000u);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  EXPECT_EQ(service.capture_files(), 0u);

  // An upload refused before its body keeps its own answer when that body
  // then comes too slowly.
  RawConnection stranger(service.service().port());
  stranger.send(
      "POST /v1/captures HTTP/1.1\r\nHost: x\r\nContent-Type: image/png\r\n"
      "Content-Length: 100000\r\n\r\n");
  answer.clear();
  for (int i = 0; i < 100 && answer.empty() && stranger.send(std::string(50, 'x')); ++i) {
    answer = stranger.receive(100ms);
  }
  EXPECT_EQ(status_of(answer), 401);
}

TEST(HostileClients, ExpectContinueAsksBeforeTheBody) {
  ServiceHarness service;
  const auto token = service.guest_token();
  const auto png = make_png(2000);
  auto head = [&](const std::string& credential) {
    return "POST /v1/captures HTTP/1.1\r\nHost: x\r\n" + credential +
           "Content-Type: image/png\r\nExpect: 100-continue\r\nContent-Length: " +
           std::to_string(png.size()) + "\r\n\r\n";
  };
  // Refused before a byte of the body is sent, and the connection ends.
  RawConnection stranger(service.service().port());
  stranger.send(head(""));
  const auto refused = stranger.receive(5s);
  EXPECT_EQ(status_of(refused), 401);
  EXPECT_NE(refused.find(R"({"error":"guest_required"})"), std::string::npos);
  EXPECT_TRUE(stranger.closed_within(3s));

  RawConnection guest(service.service().port());
  guest.send(head("Authorization: Bearer " + token + "\r\n"));
  EXPECT_EQ(status_of(guest.receive(5s)), 100);
  guest.send(png);
  EXPECT_EQ(status_of(guest.receive(5s)), 201);
  EXPECT_EQ(service.capture_files(), 1u);
}

TEST(HostileClients, ListensWithTheSystemsLargestBacklog) {
  ServiceHarness service;
  // "ss" shows a listening socket's backlog in the Send-Q column.
  const auto command = "ss -ltnH 'sport = :" + std::to_string(service.service().port()) + "' 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  char line[512] = {};
  const bool read = std::fgets(line, sizeof line, pipe) != nullptr;
  pclose(pipe);
  if (!read || std::string(line).find("LISTEN") == std::string::npos) {
    GTEST_SKIP() << "ss is not available: " << line;
  }
  std::ifstream somaxconn("/proc/sys/net/core/somaxconn");
  std::string most;
  somaxconn >> most;
  std::istringstream fields(line);
  std::string state, recv_q, send_q;
  fields >> state >> recv_q >> send_q;
  EXPECT_EQ(send_q, most);
}

}  // namespace
}  // namespace pn::hosting::test
