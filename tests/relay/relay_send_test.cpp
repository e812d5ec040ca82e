// How the service's answers become results and error codes.

#include "relay/relay_send.hpp"

#include <gtest/gtest.h>

#include "relay_fixture.hpp"

namespace pn::relay {
namespace {

// The scripted answer is written by the test's thread and read by the server's handler while the
// test waits in relay_send, so both sides take m_mutex.
class RelaySendTest : public test::RelayFixture {
 protected:
  RelaySendTest() {
    // Registered once, the route reads the members anew for each request, so a test can change the
    // answer between two calls without touching the server.
    hosting.server().Get("/answer", [this](const httplib::Request&, httplib::Response& response) {
      std::lock_guard lock(m_mutex);
      response.status = m_status;
      response.set_content(m_body, m_type);
    });
  }

  // What GET /answer answers from now on.
  void answer_with(int status, std::string body, std::string type = "application/json") {
    std::lock_guard lock(m_mutex);
    m_status = status;
    m_body = std::move(body);
    m_type = std::move(type);
  }
  Result<std::string> get(const std::string& base_url, std::optional<std::string> token = {}) {
    return relay_send(ctx, base_url, {"GET", "/answer", std::move(token), std::nullopt, ""});
  }

 private:
  std::mutex m_mutex;
  int m_status = 200;
  std::string m_body;
  std::string m_type;
};

TEST_F(RelaySendTest, SuccessIsTheBodyAndTheCredentialIsABearerToken) {
  answer_with(204, "");
  EXPECT_EQ(get(base()), "");
  answer_with(200, "anything at all", "text/plain");
  EXPECT_EQ(get(base(), "tok-1"), "anything at all");
  const auto seen = hosting.requests();
  // The size is asserted before the records are indexed. The empty first value shows that a
  // request without a token has no bearer credential at all, not "Bearer " with nothing behind it.
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].authorization, "");
  EXPECT_EQ(seen[1].authorization, "Bearer tok-1");
}

TEST_F(RelaySendTest, ServiceErrorsMapToCodes) {
  // The mapping is not one to one: service_busy and verification_unavailable both end as
  // relay_service_busy.
  const std::pair<const char*, const char*> codes[] = {
      {"too_large", "relay_too_large"},
      {"pin_limit", "relay_pin_limit"},
      {"daily_limit", "relay_daily_limit"},
      {"service_busy", "relay_service_busy"},
      {"verification_unavailable", "relay_service_busy"},
      {"guest_banned", "relay_guest_banned"},
      {"account_banned", "relay_account_banned"},
      {"guest_required", "relay_guest_required"},
      {"session_required", "relay_session_required"},
      {"invalid_code", "relay_invalid_code"},
      {"invalid_email", "relay_invalid_email"},
      {"mail_unavailable", "relay_mail_unavailable"},
      {"google_refused", "relay_google_refused"},
      {"verification_failed", "relay_verification_failed"},
  };
  for (const auto& [error, code] : codes) {
    // Each row goes out with the same status 429 and an extra member, so only the word in "error"
    // can choose the code: too_large gives relay_too_large here although the status is not 413.
    answer_with(429, Json{{"error", error}, {"detail", "x"}}.dump());
    const auto result = get(base());
    ASSERT_FALSE(result) << error;
    EXPECT_EQ(result.error(), code) << error;
  }
}

TEST_F(RelaySendTest, OtherRefusalsNameTheStatus) {
  // Each body misses the code table in its own way: not JSON, empty, wrong letter case, a number
  // as the word, the word under another key, an array, an unknown word. The result is then a
  // sentence built from the status, so "Daily_Limit" with 400 gives "answered 400 Bad Request" and
  // not relay_daily_limit.
  const std::tuple<int, const char*, const char*> cases[] = {
      {500, "<html><body>Internal error</body></html>",
       "PixelNook hosting answered 500 Internal Server Error"},
      {503, "", "PixelNook hosting answered 503 Service Unavailable"},
      {400, R"({"error": "Daily_Limit"})", "PixelNook hosting answered 400 Bad Request"},
      {403, R"({"error": 7})", "PixelNook hosting answered 403 Forbidden"},
      {404, R"({"message": "daily_limit"})", "PixelNook hosting answered 404 Not Found"},
      {418, R"(["daily_limit"])", "PixelNook hosting answered 418 I'm a teapot"},
      {599, R"({"error": "new_thing"})", "PixelNook hosting answered 599 <unknown status code>"},
  };
  for (const auto& [status, body, expected] : cases) {
    answer_with(status, body);
    const auto result = get(base());
    ASSERT_FALSE(result) << body;
    EXPECT_EQ(result.error(), expected) << body;
  }
}

TEST_F(RelaySendTest, UnsentRequestsAndUnreadAnswersAreUnreachable) {
  EXPECT_EQ(get(test::closed_base_url()).error(), "relay_unreachable");

  hosting.server().Get("/cut", [](const httplib::Request&, httplib::Response& response) {
    // The answer announces 500 bytes but ends after the 6 written here. Its headers have already
    // arrived by then, so the status alone must not make it a success.
    response.set_content_provider(500, "application/json",
                                  [](std::size_t, std::size_t, httplib::DataSink& sink) {
                                    sink.write("{\"id\":", 6);
                                    return false;  // the connection drops mid-answer
                                  });
  });
  EXPECT_EQ(relay_send(ctx, base(), {"GET", "/cut", std::nullopt, std::nullopt, ""}).error(),
            "relay_unreachable");

  // This step comes last because the context has no HTTP client afterwards, and each later request
  // in the test would fail too.
  ctx.http.reset();
  EXPECT_EQ(get(base()).error(), "relay_unreachable");
}

}  // namespace
}  // namespace pn::relay
