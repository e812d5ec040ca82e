// The system's HTTP client (libcurl on Linux, WinHTTP on Windows) against servers on the loopback
// address: what goes out on the wire, what comes back, and which failures are errors rather than
// answers.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "net/status_text.hpp"
#include "support/loopback_hosting.hpp"
#include "support/system_http_client.hpp"

namespace pn::net {
namespace {

using test::FakeHosting;

TEST(StatusText, NumberAndReasonPhraseOrUnknown) {
  const std::pair<int, const char*> cases[] = {
      {200, "200 OK"},
      {404, "404 Not Found"},
      {429, "429 Too Many Requests"},
      {500, "500 Internal Server Error"},
      {503, "503 Service Unavailable"},
      {299, "299 <unknown status code>"},
      {599, "599 <unknown status code>"},
  };
  for (const auto& [status, text] : cases) EXPECT_EQ(status_text(status), text) << status;
}

struct Received {
  std::string method;
  std::string body;
  std::string content_type;
  std::string authorization;
  bool has_user_agent = false;
  bool has_content_length = false;
};

class HttpClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto record = [this](const httplib::Request& request, httplib::Response& response) {
      std::lock_guard lock(m_mutex);
      m_received = {request.method,
                    request.body,
                    request.get_header_value("Content-Type"),
                    request.get_header_value("Authorization"),
                    request.has_header("User-Agent"),
                    request.has_header("Content-Length")};
      response.status = 201;
      response.set_content("echo:" + request.body, "text/plain");
    };
    server.server().Get("/echo", record);
    server.server().Post("/echo", record);
    server.server().Put("/echo", record);
    server.server().Delete("/echo", record);
  }

  Received received() {
    std::lock_guard lock(m_mutex);
    return m_received;
  }

  FakeHosting server;
  test::SystemHttpClient client;

 private:
  std::mutex m_mutex;
  Received m_received;
};

TEST_F(HttpClientTest, SendsMethodHeadersAndBinaryBodyUnchanged) {
  std::string bytes;
  for (int i = 0; i < 256; ++i) bytes.push_back(static_cast<char>(i));
  bytes += test::make_png(64, 64, 7);  // larger than libcurl's "Expect: 100-continue" threshold

  HttpRequest request;
  request.method = "POST";
  request.url = server.base_url() + "/echo";
  request.headers = {{"Authorization", "Bearer abc"}, {"Content-Type", "image/png"}};
  request.body = bytes;
  const auto response = client.send(request);

  ASSERT_TRUE(response) << response.error();
  EXPECT_EQ(response->status, 201);
  EXPECT_EQ(response->body, "echo:" + bytes);
  const auto seen = received();
  EXPECT_EQ(seen.method, "POST");
  EXPECT_EQ(seen.body, bytes);
  EXPECT_EQ(seen.content_type, "image/png");
  EXPECT_EQ(seen.authorization, "Bearer abc");
  EXPECT_FALSE(seen.has_user_agent);
}

TEST_F(HttpClientTest, BodylessRequestsOfEveryMethodComplete) {
  for (const char* method : {"GET", "POST", "PUT", "DELETE"}) {
    HttpRequest request;
    request.method = method;
    request.url = server.base_url() + "/echo";
    const auto response = client.send(request);
    ASSERT_TRUE(response) << method << ": " << response.error();
    EXPECT_EQ(response->status, 201) << method;
    const auto seen = received();
    EXPECT_EQ(seen.method, method);
    EXPECT_TRUE(seen.body.empty()) << method;
    EXPECT_TRUE(seen.authorization.empty()) << method;
    // A body-less POST or PUT still says how long its (empty) body is, and
    // is not labelled as a form.
    if (std::string(method) == "POST" || std::string(method) == "PUT") {
      EXPECT_TRUE(seen.has_content_length) << method;
      EXPECT_TRUE(seen.content_type.empty()) << method;
    }
  }
}

TEST_F(HttpClientTest, ErrorStatusesAreAnswersWithTheirBody) {
  server.server().Get("/broken", [](const httplib::Request&, httplib::Response& response) {
    response.status = 503;
    response.set_content("<html>down</html>", "text/html");
  });
  HttpRequest request;
  request.url = server.base_url() + "/broken";
  const auto response = client.send(request);
  ASSERT_TRUE(response) << response.error();
  EXPECT_EQ(response->status, 503);
  EXPECT_EQ(response->body, "<html>down</html>");
}

TEST_F(HttpClientTest, RedirectsAreNotFollowed) {
  server.server().Get("/moved", [this](const httplib::Request&, httplib::Response& response) {
    response.set_redirect(server.base_url() + "/echo");
  });
  HttpRequest request;
  request.url = server.base_url() + "/moved";
  const auto response = client.send(request);
  ASSERT_TRUE(response) << response.error();
  EXPECT_EQ(response->status, 302);
}

TEST_F(HttpClientTest, UnsentRequestsAndCutAnswersAreErrors) {
  // Nothing listens.
  HttpRequest refused;
  refused.url = test::closed_base_url() + "/echo";
  const auto not_sent = client.send(refused);
  ASSERT_FALSE(not_sent);
  EXPECT_FALSE(not_sent.error().empty());

  // The server promises 100 bytes and hangs up after 3.
  server.server().Get("/cut", [](const httplib::Request&, httplib::Response& response) {
    response.set_content_provider(100, "application/json",
                                  [](std::size_t, std::size_t, httplib::DataSink& sink) {
                                    sink.write("{\"i", 3);
                                    return false;
                                  });
  });
  HttpRequest cut;
  cut.url = server.base_url() + "/cut";
  const auto partial = client.send(cut);
  ASSERT_FALSE(partial);
  EXPECT_FALSE(partial.error().empty());

  // Only web addresses are fetched.
  HttpRequest file;
  file.url = "file:///etc/hostname";
  EXPECT_FALSE(client.send(file));
}

TEST_F(HttpClientTest, AServerThatFallsSilentIsAnErrorWithinTheLimits) {
  // It takes the request and says nothing for a while, or starts an answer
  // and pauses; both would answer in full after 4 s.
  server.server().Get("/silent", [](const httplib::Request&, httplib::Response& response) {
    std::this_thread::sleep_for(std::chrono::seconds(4));
    response.set_content("late", "text/plain");
  });
  server.server().Get("/stalls", [](const httplib::Request&, httplib::Response& response) {
    response.set_content_provider(100, "text/plain",
                                  [](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                    if (offset == 0) return sink.write("first", 5);
                                    std::this_thread::sleep_for(std::chrono::seconds(4));
                                    return sink.write(std::string(95, 'x').data(), 95);
                                  });
  });
  const HttpLimits silence{.connect = std::chrono::seconds(10),
                           .silence = std::chrono::seconds(1),
                           .whole = std::chrono::seconds(60)};
  const HttpLimits whole{.connect = std::chrono::seconds(10),
                         .silence = std::chrono::seconds(30),
                         .whole = std::chrono::milliseconds(1500)};
  // libcurl judges silence by the rate over its last few seconds, so a pause
  // after a few bytes is caught by the whole-request limit here.
  const std::pair<HttpLimits, const char*> cases[] = {
      {silence, "/silent"}, {whole, "/silent"}, {whole, "/stalls"}};
  for (const auto& [limits, path] : cases) {
    test::SystemHttpClient limited(limits);
    HttpRequest request;
    request.url = server.base_url() + path;
    const auto answer = limited.send(request);
    ASSERT_FALSE(answer) << path;
    EXPECT_FALSE(answer.error().empty());
  }
}

// An answer of `total` bytes made as it goes, with or without saying how long
// it is; `sent` counts what reached the connection before the client stopped.
void serve_long_answer(httplib::Server& server, const std::string& path, std::size_t total,
                       bool announced, std::shared_ptr<std::atomic<std::size_t>> sent) {
  server.Get(path, [=](const httplib::Request&, httplib::Response& response) {
    const auto provide = [=](std::size_t offset, httplib::DataSink& sink) {
      const std::string piece(std::min<std::size_t>(16 * 1024, total - offset), 'x');
      if (!sink.write(piece.data(), piece.size())) return false;
      *sent += piece.size();
      if (!announced && offset + piece.size() == total) sink.done();
      return true;
    };
    if (announced) {
      response.set_content_provider(total, "text/plain",
                                    [=](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                      return provide(offset, sink);
                                    });
    } else {
      response.set_chunked_content_provider("text/plain", provide);
    }
  });
}

TEST_F(HttpClientTest, ABodyLimitEndsAnAnswerAsSoonAsItIsPassed) {
  const std::size_t total = 64u << 20;
  const struct {
    const char* path;
    std::size_t size;
    bool announced;
    bool within;
  } cases[] = {
      {"/within", 1000, true, true},
      {"/within-chunked", 1000, false, true},
      {"/announced", total, true, false},
      {"/unannounced", total, false, false},
  };
  for (const auto& c : cases) {
    auto sent = std::make_shared<std::atomic<std::size_t>>(0);
    serve_long_answer(server.server(), c.path, c.size, c.announced, sent);
    HttpRequest request;
    request.url = server.base_url() + c.path;
    request.body_limit = BodyLimit{64 * 1024, "the answer is too long"};
    const auto response = client.send(request);
    if (c.within) {
      ASSERT_TRUE(response) << c.path << ": " << response.error();
      EXPECT_EQ(response->body, std::string(c.size, 'x')) << c.path;
      continue;
    }
    ASSERT_FALSE(response) << c.path;
    EXPECT_EQ(response.error(), "the answer is too long") << c.path;
    // The client stopped reading long before the end; the connection's
    // buffers hold a few megabytes at most.
    EXPECT_LT(sent->load(), total / 4) << c.path;
  }
}

TEST_F(HttpClientTest, ASinkTakesTheBodyAsItArrivesAndCanEndIt) {
  auto sent = std::make_shared<std::atomic<std::size_t>>(0);
  const std::size_t total = 1u << 20;
  serve_long_answer(server.server(), "/long", total, false, sent);
  HttpRequest request;
  request.url = server.base_url() + "/long";
  std::string taken;
  std::size_t pieces = 0;
  request.body_sink = [&](std::string_view piece) -> Result<void> {
    taken.append(piece);
    ++pieces;
    return {};
  };
  const auto response = client.send(request);
  ASSERT_TRUE(response) << response.error();
  EXPECT_EQ(response->status, 200);
  EXPECT_TRUE(response->body.empty());
  EXPECT_EQ(taken, std::string(total, 'x'));
  EXPECT_GT(pieces, 1u);

  // A sink that cannot take more ends the request with its own error.
  std::size_t offered = 0;
  request.body_sink = [&](std::string_view piece) -> Result<void> {
    offered += piece.size();
    return fail("the disk is full");
  };
  const auto refused = client.send(request);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "the disk is full");
  EXPECT_LT(offered, total);
}

}  // namespace
}  // namespace pn::net
