/*
 * Checks how a client becomes a guest: it gets a challenge, finds a nonce that gives the hash
 * enough leading zero bits, and trades the result for a guest token. The tests cover the page that
 * does this for a person, the results that must be refused, the limit on new guests, and the
 * page's script in a real browser. A result is good once and for a limited time, so each
 * redemption needs a fresh challenge. Most tests solve at 4 bits, which must match the difficulty
 * the service asks for.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <thread>

#include "hosting/human_check.hpp"
#include "hosting/secrets.hpp"
#include "service_harness.hpp"

namespace pn::hosting::test {
namespace {

std::string challenge_of(ServiceHarness& service) {
  return service.send("GET", "/guest/challenge").json()["challenge"].get<std::string>();
}

// Sends no credential, since the caller has none yet, and hands back the raw answer so that
// refusals can be checked too.
Answer redeem(ServiceHarness& service, const std::string& turnstile) {
  return service.send("POST", "/v1/guests", "", Json{{"turnstile", turnstile}}.dump());
}

TEST(GuestCheck, PageIsSelfContainedAndInTheUsersLanguage) {
  ServiceHarness service;
  auto http = service.client();
  auto page = http.Get("/guest");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_EQ(page->get_header_value("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(page->get_header_value("Cache-Control"), "no-store");
  const auto policy = page->get_header_value("Content-Security-Policy");
  EXPECT_NE(policy.find("default-src 'none'"), std::string::npos) << policy;
  EXPECT_NE(page->body.find("<title>Quick security check</title>"), std::string::npos);
  EXPECT_NE(page->body.find("data-difficulty=\"4\""), std::string::npos);
  // Nothing is fetched from anywhere else.
  EXPECT_EQ(page->body.find("src="), std::string::npos);
  // This is a plain text search, so even a link or a comment holding a web address would fail it.
  EXPECT_EQ(page->body.find("http"), std::string::npos);

  struct Case {
    const char* accept_language;
    const char* marks;
  };
  // The cases cover an exact language, a script or region mapped to the nearest translation, a
  // right-to-left language, and an unsupported one. The last expects English even though French is
  // named as second choice.
  for (const auto& c :
       {Case{"de-DE,de;q=0.9,en;q=0.5", "lang=\"de\" dir=\"ltr\""},
        Case{"zh-Hant-HK", "lang=\"zh-TW\""}, Case{"pt-PT", "lang=\"pt-BR\""},
        Case{"he-IL", "lang=\"he\" dir=\"rtl\""}, Case{"nl-NL,fr;q=0.8", "lang=\"en\""}}) {
    auto localized = http.Get("/guest", {{"Accept-Language", c.accept_language}});
    ASSERT_TRUE(localized);
    EXPECT_NE(localized->body.find(c.marks), std::string::npos) << c.accept_language;
  }
  // The value x is no valid result, yet the page is shown: only the redemption judges the result.
  auto done = http.Get("/guest/done?turnstile=x");
  ASSERT_TRUE(done);
  EXPECT_EQ(done->status, 200);
  EXPECT_NE(done->body.find("You can close this window"), std::string::npos);
}

// Redeems one result, then tries it again along with results that each have a defect, and last
// checks both sides of the time limit.
TEST(GuestCheck, ResultIsAcceptedOnceAndOnlyInTime) {
  ServiceHarness service;
  const auto answer = solve_check(challenge_of(service), 4);
  const auto created = redeem(service, answer);
  ASSERT_EQ(created.status, 200);
  const auto token = created.json()["guest_token"].get<std::string>();
  EXPECT_EQ(service.send("GET", "/v1/captures", token).status, 200);

  // A challenge whose every nonce up to the one found fails the work test.
  const auto challenge = challenge_of(service);
  std::string unsolved;
  // Counts up until a nonce gives fewer than 4 leading zero bits. About 15 of 16 hashes do, so the
  // loop nearly always ends at once.
  for (int nonce = 0; unsolved.empty(); ++nonce) {
    const auto candidate = challenge + "." + std::to_string(nonce);
    if (leading_zero_bits(sha256(candidate)) < 4) unsolved = candidate;
  }
  auto forged = solve_check(challenge_of(service), 4);
  // Changes the third character after the first dot. An A becomes B and anything else becomes A,
  // so the text is sure to differ from what was issued.
  forged[forged.find('.') + 3] = forged[forged.find('.') + 3] == 'A' ? 'B' : 'A';
  // The other issuer has the same difficulty and lifetime and uses the same time, so its result is
  // solved and in date; only the random key differs.
  const HumanCheck stranger(random_bytes(32), 4, 300);
  const auto foreign = solve_check(stranger.issue(service.now()), 4);

  struct Case {
    const char* what;
    std::string body;
  };
  // The first case relies on answer having been redeemed above. All of these bodies are valid
  // JSON, and a missing or wrongly typed result is refused just like a false one.
  const Case cases[] = {
      {"reused", Json{{"turnstile", answer}}.dump()},
      {"no result", "{}"},
      {"empty result", Json{{"turnstile", ""}}.dump()},
      {"not a result", Json{{"turnstile", "abc.def.1"}}.dump()},
      {"not solved", Json{{"turnstile", unsolved}}.dump()},
      {"forged", Json{{"turnstile", forged}}.dump()},
      {"from another service", Json{{"turnstile", foreign}}.dump()},
      {"result not a string", Json{{"turnstile", 12}}.dump()},
  };
  for (const auto& c : cases) {
    const auto refused = service.send("POST", "/v1/guests", "", c.body);
    EXPECT_EQ(refused.status, 403) << c.what;
    EXPECT_EQ(refused.error(), "verification_failed") << c.what;
  }
  // A body that cannot be parsed is a bad request, not a failed check.
  EXPECT_EQ(service.send("POST", "/v1/guests", "", "not json").error(), "bad_request");

  // A check lasts 300 seconds from the moment the page was shown.
  const auto first = solve_check(challenge_of(service), 4);
  // Two results of the same age are needed, because redeeming the first at 299 seconds uses it up.
  // The second is tried at exactly 300 seconds, which is already too late.
  const auto second = solve_check(challenge_of(service), 4);
  service.advance(299);
  EXPECT_EQ(redeem(service, first).status, 200);
  service.advance(1);
  EXPECT_EQ(redeem(service, second).error(), "verification_failed");
}

TEST(GuestCheck, GuestCreationIsRateLimitedPerClient) {
  ServiceHarness service([](ServiceOptions& options) { options.guest_rate = 2; });
  EXPECT_EQ(redeem(service, solve_check(challenge_of(service), 4)).status, 200);
  EXPECT_EQ(redeem(service, solve_check(challenge_of(service), 4)).status, 200);
  // This result is correctly solved and unused, so the rate of 2 is the only reason to refuse it.
  // After 3600 seconds there is room again.
  const auto third = redeem(service, solve_check(challenge_of(service), 4));
  EXPECT_EQ(third.status, 429);
  EXPECT_EQ(third.error(), "service_busy");
  service.advance(3600);
  EXPECT_EQ(redeem(service, solve_check(challenge_of(service), 4)).status, 200);
}

// The page's own script, in a real browser: it must end on /guest/done with
// a result the service accepts. A small server stands between the browser and
// the service so the test sees where the page ends.
TEST(GuestCheck, BrowserSolvesThePageAndEndsOnGuestDone) {
  const char* chromium = "/usr/bin/chromium";
  if (!std::filesystem::exists(chromium)) GTEST_SKIP() << "chromium is not installed";
  // At 14 bits a solution takes about 2^14 = 16384 hashes on average, so the script has to do real
  // work rather than succeed on an early guess.
  ServiceHarness service([](ServiceOptions& options) { options.check_difficulty = 14; });

  httplib::Server front;
  // The handlers run on the server's threads, so the mutex guards the two values they share with
  // the test.
  std::mutex mutex;
  std::string turnstile;
  int done_visits = 0;
  // Only two routes exist here, so the page must solve its check without asking this server for
  // anything else.
  front.Get("/guest", [&](const httplib::Request&, httplib::Response& response) {
    auto page = service.client().Get("/guest");
    response.status = page->status;
    // The policy is passed on so that the browser runs the script under the same restrictions as
    // on the service itself.
    response.set_header("Content-Security-Policy",
                        page->get_header_value("Content-Security-Policy"));
    response.set_content(page->body, page->get_header_value("Content-Type"));
  });
  front.Get("/guest/done", [&](const httplib::Request& request, httplib::Response& response) {
    std::lock_guard lock(mutex);
    turnstile = request.get_param_value("turnstile");
    ++done_visits;
    response.set_content("done", "text/plain");
  });
  const int port = front.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { front.listen_after_bind(); });

  TempDir profile;
  // The timeout stops a browser that hangs, and the test then fails because the exit status is not
  // zero. The profile folder is temporary, so no state carries over from other runs.
  const auto command =
      std::string("timeout 90 ") + chromium +
      " --headless --no-sandbox --disable-gpu --disable-dev-shm-usage --no-first-run "
      "--user-data-dir=" +
      profile.path().string() +
      " --virtual-time-budget=30000 --dump-dom http://127.0.0.1:" + std::to_string(port) +
      "/guest > " + (profile.path() / "dom.html").string() + " 2>/dev/null";
  // This call blocks until the browser has exited, so no visit can arrive once the server is
  // stopped.
  const int status = std::system(command.c_str());
  // Stopping and joining come before the first ASSERT, because a failed one returns from the test,
  // and destroying a thread that was not joined ends the program.
  front.stop();
  serving.join();

  ASSERT_EQ(status, 0) << command;
  std::lock_guard lock(mutex);
  // Exactly one visit is expected, so a page that moves on twice fails too.
  EXPECT_EQ(done_visits, 1);
  ASSERT_FALSE(turnstile.empty());
  // The result goes straight to the service, which issued the challenge.
  const auto created = redeem(service, turnstile);
  EXPECT_EQ(created.status, 200) << created.body;
}

}  // namespace
}  // namespace pn::hosting::test
