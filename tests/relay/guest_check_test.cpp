// The security-check window and the guest-token acquisition: how the window's
// navigations are judged, how the check ends, and that only one check runs at
// a time.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <thread>

#include "config/config_store.hpp"
#include "i18n/text_lookup.hpp"
#include "relay/guest_token.hpp"
#include "relay/security_check.hpp"
#include "relay_fixture.hpp"

namespace pn::relay {
namespace {

using platform::NavigationVerdict;

// Covers three layers that build on each other: judging one navigation address, running the check
// window until it has an outcome, and getting a guest token. The shell's navigations script turns
// the page address into the list of addresses the window visits, and each is judged in turn. An
// end address gives the result or failure, closing the window or running out of time cancels, and
// a good result is exchanged at POST /v1/guests for a token that is saved. Both blocking functions
// are called through off_main, away from the main thread.
TEST(JudgeGuestNavigation, OnlyTheCheckPageLoadsAndItsEndIsRead) {
  const auto page = net::parse_url("http://127.0.0.1:8787/guest");
  ASSERT_TRUE(page);
  // The outcome has three states: no value means the check goes on, a value holding text is the
  // result, and a value holding an error ends the check as failed.
  struct Case {
    const char* target;
    NavigationVerdict verdict;
    std::optional<Result<std::string>> outcome;
  };
  const Case cases[] = {
      {"http://127.0.0.1:8787/guest", NavigationVerdict::Allow, std::nullopt},
      {"http://127.0.0.1:8787/guest?lang=fr", NavigationVerdict::Allow, std::nullopt},
      {"http://127.0.0.1:8787/guest/done?turnstile=abc.42", NavigationVerdict::Deny,
       Result<std::string>("abc.42")},
      {"http://127.0.0.1:8787/guest/done?x=1&turnstile=a%2Eb%20c", NavigationVerdict::Deny,
       Result<std::string>("a.b c")},
      {"http://127.0.0.1:8787/guest/done", NavigationVerdict::Deny,
       Result<std::string>(fail("relay_verification_failed"))},
      {"http://127.0.0.1:8787/guest/done?turnstile=", NavigationVerdict::Deny,
       Result<std::string>(fail("relay_verification_failed"))},
      // Other pages of the same site, and other sites, are refused and end nothing.
      {"http://127.0.0.1:8787/", NavigationVerdict::Deny, std::nullopt},
      {"http://127.0.0.1:8787/guest/", NavigationVerdict::Deny, std::nullopt},
      {"http://127.0.0.1:8787/guest/done/x?turnstile=a", NavigationVerdict::Deny, std::nullopt},
      {"http://127.0.0.1:8787/v1/captures", NavigationVerdict::Deny, std::nullopt},
      {"http://127.0.0.1:9999/guest/done?turnstile=forged", NavigationVerdict::Deny, std::nullopt},
      {"https://127.0.0.1:8787/guest", NavigationVerdict::Deny, std::nullopt},
      {"http://localhost:8787/guest/done?turnstile=forged", NavigationVerdict::Deny, std::nullopt},
      {"https://evil.example/guest/done?turnstile=forged", NavigationVerdict::Deny, std::nullopt},
      {"about:blank", NavigationVerdict::Deny, std::nullopt},
      {"javascript:alert(1)", NavigationVerdict::Deny, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto judgement = judge_guest_navigation(*page, c.target);
    EXPECT_EQ(judgement.verdict, c.verdict) << c.target;
    EXPECT_EQ(judgement.outcome, c.outcome) << c.target;
  }
}

class SecurityCheckTest : public test::RelayFixture {
 protected:
  // The base address comes from the fixture, so the page opened is that address with "/guest"
  // added.
  Result<std::string> check() {
    return off_main([this] { return run_security_check(ctx, base()); });
  }
  bool window_open() { return shell->exists("guest"); }
};

TEST_F(SecurityCheckTest, ShowsTheServicesPageInTheGuestWindowAndAnswersItsResult) {
  check_page_answers("abc.42");
  EXPECT_EQ(check(), "abc.42");
  const auto request = shell->last_guest_request();
  ASSERT_TRUE(request);
  EXPECT_EQ(request->label, "guest");
  EXPECT_EQ(request->url, base() + "/guest");
  EXPECT_EQ(request->title, "Quick security check");
  EXPECT_EQ(request->size, (platform::Size{360, 160}));
  // The window must be gone by the time the result is returned, because a leftover one would make
  // the shell refuse the next check.
  EXPECT_FALSE(window_open());
}

TEST_F(SecurityCheckTest, TitleFollowsTheLanguageInUse) {
  // The language has to be saved before the check starts, as the title is fixed when the window is
  // requested.
  ASSERT_TRUE(config::update_config(ctx, [](config::AppConfig& config) -> Result<void> {
    config.language = "de";
    return {};
  }));
  check_page_answers("abc.42");
  ASSERT_TRUE(check());
  EXPECT_EQ(shell->last_guest_request()->title, i18n::text_in("de", "guest.window_title"));
  // The comparison above would also hold if the lookup fell back to English; this one shows that
  // the title really is translated.
  EXPECT_NE(shell->last_guest_request()->title, "Quick security check");
}

TEST_F(SecurityCheckTest, RefusedNavigationsDoNotEndTheCheck) {
  shell->navigations = [](const std::string& page) {
    return std::vector<std::string>{page, page};  // reloads, then stays
  };
  // The script has no end address, so only the time limit can finish this check. The short limit
  // keeps the wait to 300 ms.
  ctx.guest_check_timeout = std::chrono::milliseconds(300);
  EXPECT_EQ(check().error(), "relay_guest_cancelled");

  // A page that wanders off to another site is stopped there; the check goes
  // on until the time is up.
  shell->navigations = [](const std::string& page) {
    // Had the foreign address counted as an end, the result would be "x"; had the script run on
    // after the refusal, it would be "never-reached". The cancelled error below rules out both.
    return std::vector<std::string>{page, "https://evil.example/guest/done?turnstile=x",
                                    page + "/done?turnstile=never-reached"};
  };
  EXPECT_EQ(check().error(), "relay_guest_cancelled");
  EXPECT_FALSE(window_open());
}

TEST_F(SecurityCheckTest, DoneWithoutAResultFails) {
  shell->navigations = [](const std::string& page) {
    // The end address has no result in its query. That is a failed verification and ends the check
    // at once, unlike a refused address, which leaves it waiting.
    return std::vector<std::string>{page, page + "/done"};
  };
  EXPECT_EQ(check().error(), "relay_verification_failed");
  EXPECT_FALSE(window_open());
}

TEST_F(SecurityCheckTest, ClosingTheWindowCancelsAndSavesNothing) {
  // The script visits no page and hands the closing to the main thread, so the waiting check has
  // to notice that its window has gone.
  shell->navigations = [this](const std::string&) {
    // The user closes the window as soon as it is shown.
    shell->run_on_main([this] { (void)shell->destroy("guest"); });
    return std::vector<std::string>{};
  };
  serve_guest_tokens("never");
  const auto token = off_main([this] { return guest_token(ctx, base(), std::nullopt); });
  EXPECT_EQ(token.error(), "relay_guest_cancelled");
  EXPECT_FALSE(std::filesystem::exists(guest_file(ctx)));
  // There is no result to exchange, so the service must not be asked for a token.
  EXPECT_TRUE(hosting.requests_to("POST", "/v1/guests").empty());
}

TEST_F(SecurityCheckTest, TimeLimitCancelsAndClosesTheWindow) {
  // The default has to be read before the next line shortens it for this test.
  EXPECT_EQ(ctx.guest_check_timeout, std::chrono::seconds(180));
  ctx.guest_check_timeout = std::chrono::milliseconds(200);
  // No script: the page never finishes.
  EXPECT_EQ(check().error(), "relay_guest_cancelled");
  EXPECT_FALSE(window_open());
  EXPECT_EQ(shell->windows_opened(), 1);
}

TEST_F(SecurityCheckTest, WindowFailuresAndBadAddressesEndTheCheck) {
  // A window with the label is already there, so the shell refuses another.
  shell->add_window("guest", {10, 10});
  check_page_answers("abc.42");
  const auto refused = check();
  // The shell's own error text is passed on unchanged, and the check ends at once instead of
  // waiting for the time limit.
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "window guest exists");

  // This address has no host. The wording of the error is left open; it only must not be empty.
  const auto broken = off_main([this] { return run_security_check(ctx, "https:"); });
  ASSERT_FALSE(broken);
  EXPECT_FALSE(broken.error().empty());
  EXPECT_EQ(shell->windows_opened(), 1);
}

TEST_F(SecurityCheckTest, NewGuestTokenIsSavedForTheAddress) {
  check_page_answers("solved-1");
  serve_guest_tokens("solved-1");
  // The last argument is the token a service has refused; nullopt means that none was, so a saved
  // token would be good enough.
  const auto token = off_main([this] { return guest_token(ctx, base(), std::nullopt); });
  ASSERT_TRUE(token) << token.error();
  EXPECT_EQ(*token, "guest-1");
  EXPECT_EQ(read_guest(ctx, base())->token, "guest-1");

  // The saved token serves from now on, without a window or a request.
  EXPECT_EQ(off_main([this] { return guest_token(ctx, base(), std::nullopt); }), "guest-1");
  // One window and one request after two calls show that the second token came from the file.
  EXPECT_EQ(shell->windows_opened(), 1);
  EXPECT_EQ(hosting.requests_to("POST", "/v1/guests").size(), 1u);
}

TEST_F(SecurityCheckTest, ServiceRefusalOfTheResultIsTheError) {
  // The page ends normally with "wrong", but the service accepts only "right" and answers 403. Its
  // code "verification_failed" comes back with the "relay_" prefix, and no token is saved.
  check_page_answers("wrong");
  serve_guest_tokens("right");
  EXPECT_EQ(off_main([this] { return guest_token(ctx, base(), std::nullopt); }).error(),
            "relay_verification_failed");
  EXPECT_FALSE(std::filesystem::exists(guest_file(ctx)));
}

TEST_F(SecurityCheckTest, TwoAcquisitionsAtOnceShareOneCheck) {
  // The page takes a moment, so the second caller arrives while the first
  // one's window is open.
  shell->navigations = [](const std::string& page) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    return std::vector<std::string>{page, page + "/done?turnstile=solved-1"};
  };
  serve_guest_tokens("solved-1");

  // The async launch policy matters: deferred calls would run one after the other inside get() and
  // never overlap.
  const auto tokens = off_main([this] {
    auto first =
        std::async(std::launch::async, [this] { return guest_token(ctx, base(), std::nullopt); });
    auto second =
        std::async(std::launch::async, [this] { return guest_token(ctx, base(), std::nullopt); });
    return std::pair{first.get(), second.get()};
  });
  ASSERT_TRUE(tokens.first) << tokens.first.error();
  ASSERT_TRUE(tokens.second) << tokens.second.error();
  EXPECT_EQ(*tokens.first, "guest-1");
  EXPECT_EQ(*tokens.second, "guest-1");
  EXPECT_EQ(shell->windows_opened(), 1);
  // The second caller has to wait and then take the token the first one saved. A check of its own
  // would have brought "guest-2".
  EXPECT_EQ(guests_issued, 1);
}

TEST_F(SecurityCheckTest, RefusedTokenIsReplacedUnlessAnotherCallerAlreadyDidSo) {
  save_guest("g-old");
  check_page_answers("solved-1");
  serve_guest_tokens("solved-1");
  // The refused token is the saved one: a new check runs.
  EXPECT_EQ(off_main([this] { return guest_token(ctx, base(), "g-old"); }), "guest-1");
  EXPECT_EQ(shell->windows_opened(), 1);
  // Someone else renewed it already: that token is used.
  EXPECT_EQ(off_main([this] { return guest_token(ctx, base(), "g-old"); }), "guest-1");
  // The caller still names "g-old" as refused, but the file now holds "guest-1". Without comparing
  // the two, this call would open a second window and discard a good token.
  EXPECT_EQ(shell->windows_opened(), 1);
}

}  // namespace
}  // namespace pn::relay
