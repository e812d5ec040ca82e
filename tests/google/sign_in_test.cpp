// Google sign-in through the fake Google: the loopback listener, the consent
// address, the judging of requests while the program waits, the result pages,
// the code exchange and the stored tokens.

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <algorithm>
#include <atomic>
#include <memory>
#include <regex>
#include <thread>
#include <vector>

#include "google/authorization.hpp"
#include "google/google_commands.hpp"
#include "google_fixture.hpp"
#include "ipc/command_table.hpp"
#include "support/raw_connection.hpp"

namespace pn::google {
namespace {

using Kind = ipc::Outcome::Kind;

class SignInTest : public test::GoogleFixture {
 protected:
  // The listener's port, from the address the browser was given.
  int listener_port() {
    const auto query = net::parse_url(opened.at(0))->query;
    const auto redirect = net::query_value(query, "redirect_uri");
    return std::stoi(net::parse_url(*redirect)->port);
  }
  bool port_answers(int port) {
    httplib::Client client("127.0.0.1", port);
    return static_cast<bool>(client.Get("/"));
  }
};

TEST_F(SignInTest, TheCommandsRunWhereTheyShould) {
  const std::pair<const char*, ipc::Runs> expected[] = {
      {"authenticate", ipc::Runs::Background},
      {"is_authenticated", ipc::Runs::Main},
      {"is_drive_available", ipc::Runs::Main},
      {"get_account_email", ipc::Runs::Background},
      {"disconnect", ipc::Runs::Main}};
  for (const auto& [name, runs] : expected) {
    const auto* command = ipc::find_command(name);
    ASSERT_NE(command, nullptr) << name;
    EXPECT_EQ(command->runs, runs) << name;
  }
}

TEST_F(SignInTest, AWholeSignInStoresTheTokensAndAnswersTheAddress) {
  google.set_email("grace@example.com");
  const auto outcome = backend.call("authenticate");
  ASSERT_EQ(outcome.kind, Kind::Answer) << outcome.value.dump();
  EXPECT_EQ(outcome.value, "grace@example.com");

  // The consent address, byte for byte where it is fixed.
  ASSERT_EQ(opened.size(), 1u);
  const std::regex shape(
      "http://127\\.0\\.0\\.1:[0-9]+/o/oauth2/auth"
      "\\?client_id=123456789012-abcdefghijklmnopqrstuvwxyz012345\\.apps\\.googleusercontent\\.com"
      "&redirect_uri=http%3A%2F%2F127\\.0\\.0\\.1%3A[0-9]+"
      "&response_type=code"
      "&scope=https%3A%2F%2Fwww\\.googleapis\\.com%2Fauth%2Fdrive\\.file%20"
      "https%3A%2F%2Fwww\\.googleapis\\.com%2Fauth%2Fuserinfo\\.email%20openid"
      "&prompt=select_account&state=[A-Za-z0-9_-]{43}"
      "&code_challenge=[A-Za-z0-9_-]{43}&code_challenge_method=S256&access_type=offline");
  EXPECT_TRUE(std::regex_match(opened[0], shape)) << opened[0];

  // The browser was shown the success page.
  const auto seen = all_visits();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].status, 200);
  EXPECT_EQ(seen[0].content_type, "text/html; charset=utf-8");
  EXPECT_NE(seen[0].body.find("<h1>Google Drive connected!</h1>"), std::string::npos);
  EXPECT_NE(seen[0].body.find("<html lang=\"en\" dir=\"ltr\">"), std::string::npos);
  EXPECT_NE(seen[0].body.find("color:#22c55e"), std::string::npos);
  EXPECT_NE(seen[0].body.find("<script>setTimeout(()=>window.close(),3000)</script>"),
            std::string::npos);
  EXPECT_NE(seen[0].body.find("<title>PixelNook</title>"), std::string::npos);

  // The token file: its three members in order, for the owner alone.
  const auto text = test::read_file(token_file(ctx));
  ASSERT_TRUE(text);
  const std::regex file_shape(
      "\\{\n  \"access_token\": \"ya29\\.[A-Za-z0-9_-]+\",\n"
      "  \"refresh_token\": \"1//[A-Za-z0-9_-]+\",\n  \"expires_at\": ([0-9]+)\n\\}");
  std::smatch match;
  ASSERT_TRUE(std::regex_match(*text, match, file_shape)) << *text;
  EXPECT_EQ(std::stoll(match[1]), now_seconds() + 3599);
#ifndef _WIN32
  // (On Windows the file gets a protected access list for the user alone in
  // place of mode bits; the relay tests read such a list back.)
  struct stat info {};
  ASSERT_EQ(::stat(token_file(ctx).c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
#endif

  EXPECT_EQ(backend.call("is_authenticated").value, true);
  EXPECT_EQ(backend.call("get_account_email").value, "grace@example.com");
  // The wait is over: nothing listens on the port any more.
  EXPECT_FALSE(port_answers(listener_port()));
}

TEST_F(SignInTest, StrayRequestsGetNotFoundWhileTheWaitGoesOn) {
  browser = [this](const std::string& url) -> Result<void> {
    const std::string location = consent_redirect(url);
    const std::string state = *net::query_value(net::parse_url(location)->query, "state");
    const std::string code = *net::query_value(net::parse_url(location)->query, "code");
    // A browser opens connections ahead of time and may never use them.
    const test::RawConnection idle(
        static_cast<std::uint16_t>(std::stoi(net::parse_url(location)->port)));
    EXPECT_TRUE(idle.connected());

    for (const auto& [target, method] : std::vector<std::pair<std::string, std::string>>{
             {"/favicon.ico", "GET"},
             {"/?state=wrong&code=" + code, "GET"},
             {"/?code=" + code, "GET"},
             {"/?state=wrong&error=access_denied", "GET"},
             {"/?state=" + state + "&code=", "GET"},
             {"/?state=" + state, "GET"},
             {"/?state=" + state + "&code=" + code, "POST"},
             {"/callback?state=" + state + "&code=" + code, "GET"}}) {
      const auto seen = visit(location, target, method);
      EXPECT_EQ(seen.status, 404) << method << " " << target;
      EXPECT_EQ(seen.body, "") << target;
    }
    // The state's first occurrence counts.
    EXPECT_EQ(visit(location, "/?state=wrong&state=" + state + "&code=" + code).status, 404);
    const auto done = visit(location, target_of(location));
    EXPECT_EQ(done.status, 200);
    return {};
  };
  const auto outcome = backend.call("authenticate");
  EXPECT_EQ(outcome.kind, Kind::Answer) << outcome.value.dump();
  EXPECT_EQ(outcome.value, "ada@example.com");
}

// Other programs on the machine open 900 connections to the listener's port
// as fast as they can while the browser comes back with the redirect: half of
// them left open without a word, started in bursts, and half asking for
// another address as soon as they are made. The browser's request has begun
// (its first line arrived) when the flood starts, and the rest of it follows
// once hundreds of connections have come after it.
TEST_F(SignInTest, AFloodOfLocalConnectionsDoesNotCrowdOutTheRedirect) {
  // A redirect the listener lost would leave the sign-in waiting this long.
  ctx.google_sign_in_timeout = std::chrono::seconds(20);
  constexpr int kThreads = 3;
  constexpr int kPerThread = 300;
  constexpr int kBurst = 50;
  std::atomic<int> strays_answered = 0;
  std::atomic<int> other_answers = 0;
  browser = [&](const std::string& url) -> Result<void> {
    const std::string location = consent_redirect(url);
    const auto port = static_cast<std::uint16_t>(std::stoi(net::parse_url(location)->port));
    test::RawConnection redirect(port);
    EXPECT_TRUE(redirect.send("GET " + target_of(location) + " HTTP/1.1\r\n"));
    std::atomic<bool> flooding = true;
    std::atomic<int> flooded = 0;
    std::vector<std::thread> flood;
    for (int t = 0; t < kThreads; ++t) {
      flood.emplace_back([&] {
        using test::RawConnection;
        std::vector<std::unique_ptr<RawConnection>> idle;
        std::vector<std::unique_ptr<RawConnection>> strays;
        for (int i = 0; i < kPerThread && flooding; i += kBurst, flooded += kBurst) {
          for (int j = 0; j < kBurst; j += 2) {
            idle.push_back(std::make_unique<RawConnection>(port, RawConnection::Connect::Start));
            strays.push_back(std::make_unique<RawConnection>(port));
            strays.back()->send("GET /favicon.ico HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
          }
        }
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        for (auto& stray : strays) {
          const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
              until - std::chrono::steady_clock::now());
          const auto seen = stray->answer(std::max(left, std::chrono::milliseconds(0)));
          if (seen && seen->starts_with("HTTP/1.1 404 Not Found\r\n")) {
            ++strays_answered;
          } else if (seen && !seen->empty()) {
            ++other_answers;
          }
        }
      });
    }
    // The browser comes back while the flood is under way.
    const auto started = std::chrono::steady_clock::now();
    while (flooded < kThreads * kPerThread / 4 &&
           std::chrono::steady_clock::now() - started < std::chrono::seconds(5)) {
      std::this_thread::yield();
    }
    EXPECT_TRUE(redirect.send("Host: 127.0.0.1\r\n\r\n"));
    const auto seen = redirect.answer(std::chrono::seconds(10));
    flooding = false;
    for (auto& thread : flood) thread.join();
    EXPECT_TRUE(seen && seen->starts_with("HTTP/1.1 200 OK\r\n")) << (seen ? *seen : "(no answer)");
    return {};
  };
  const auto outcome = backend.call("authenticate");
  EXPECT_EQ(outcome.kind, Kind::Answer) << outcome.value.dump();
  EXPECT_EQ(outcome.value, "ada@example.com");
  // The stray requests were answered 404, and with nothing else. (A stray
  // that the system delays between its connection and its request counts as
  // silent meanwhile, and may be the one to go.)
  EXPECT_GT(strays_answered, 0);
  EXPECT_EQ(other_answers, 0);
}

TEST_F(SignInTest, ADeniedConsentFailsWithThePageAndKeepsEarlierTokens) {
  ASSERT_TRUE(write_tokens(ctx, {"old", "old-refresh", 1}));
  const auto before = test::read_file(token_file(ctx));
  google.set_consent(test::FakeGoogle::Consent::Deny);

  const auto outcome = backend.call("authenticate");
  EXPECT_EQ(outcome.kind, Kind::Error);
  EXPECT_EQ(outcome.value, "Google sign-in was not completed (access_denied).");
  const auto seen = all_visits();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].status, 200);
  EXPECT_NE(seen[0].body.find("<h1>Google Drive was not connected</h1>"), std::string::npos);
  EXPECT_NE(seen[0].body.find("Sign-in was cancelled."), std::string::npos);
  EXPECT_NE(seen[0].body.find("color:#f87171"), std::string::npos);
  EXPECT_EQ(seen[0].body.find("<script>"), std::string::npos);
  EXPECT_EQ(test::read_file(token_file(ctx)), before);
  EXPECT_TRUE(google.requests_to("POST", "/token").empty());
}

TEST_F(SignInTest, FailuresBeforeAndAroundTheWait) {
  struct Case {
    const char* what;
    std::function<void()> arrange;
    std::string error;
  };
  const Case cases[] = {
      {"a compiled-in client that is no JSON", [this] { ctx.google.client_json = "{"; },
       "Invalid credentials.json (compile-time): "},
      {"client without a secret",
       [this] { ctx.google.client_json = R"({"installed": {"client_id": "x"}})"; },
       "Invalid credentials.json (compile-time): missing field `client_secret`"},
      {"client file that cannot be read",
       [this] { ctx.google.client_file = backend.dir.path() / "missing.json"; },
       "Invalid credentials.json (compile-time): cannot read"},
      {"no randomness",
       [this] {
         ctx.secure_random = [](std::size_t) -> Result<std::string> { return fail("boom"); };
       },
       "no secure randomness: boom"},
      {"no browser",
       [this] { browser = [](const std::string&) -> Result<void> { return fail("no display"); }; },
       "Could not open browser: no display"},
      {"nobody comes back",
       [this] {
         ctx.google_sign_in_timeout = std::chrono::milliseconds(200);
         browser = [](const std::string&) -> Result<void> { return {}; };
       },
       "Google sign-in timed out. Please try again."},
  };
  for (const auto& c : cases) {
    const auto saved_json = ctx.google.client_json;
    const auto saved_random = ctx.secure_random;
    opened.clear();
    c.arrange();
    const auto outcome = backend.call("authenticate");
    EXPECT_EQ(outcome.kind, Kind::Error) << c.what;
    EXPECT_TRUE(outcome.value.get<std::string>().starts_with(c.error))
        << c.what << ": " << outcome.value;
    if (!opened.empty()) {
      EXPECT_FALSE(port_answers(listener_port())) << c.what;
    }
    ctx.google.client_json = saved_json;
    ctx.google.client_file.reset();
    ctx.secure_random = saved_random;
    ctx.google_sign_in_timeout = std::chrono::seconds(300);
    browser = [this](const std::string& url) { return follow(url); };
  }
  EXPECT_FALSE(std::filesystem::exists(token_file(ctx)));
  EXPECT_TRUE(google.requests_to("POST", "/token").empty());
}

TEST_F(SignInTest, ACopyWithoutAClientOffersNoDriveAndOpensNothing) {
  EXPECT_EQ(backend.call("is_drive_available").value, Json(true));
  ctx.google.client_json = "";
  EXPECT_EQ(backend.call("is_drive_available").value, Json(false));
  const auto outcome = backend.call("authenticate");
  EXPECT_EQ(outcome.kind, Kind::Error);
  EXPECT_EQ(outcome.value, "drive_unavailable");
  EXPECT_TRUE(opened.empty());
  EXPECT_FALSE(std::filesystem::exists(token_file(ctx)));

  // A client named at run time makes Drive available again.
  ctx.google.client_file = backend.dir.path() / "client.json";
  EXPECT_EQ(backend.call("is_drive_available").value, Json(true));
}

TEST_F(SignInTest, AClientFileReplacesTheCompiledInOne) {
  ctx.google.client_json = "";
  const auto file = backend.dir.path() / "client.json";
  test::write_file(file, google.client_description().dump());
  ctx.google.client_file = file;
  EXPECT_EQ(backend.call("authenticate").value, "ada@example.com");
}

TEST_F(SignInTest, WhatTheTokenAnswerLacksIsFilledInOrLeftOut) {
  // No refresh token, a fractional lifetime: stored with null and one hour.
  google.edit_token_answers([](Json& answer) {
    answer.erase("refresh_token");
    answer["expires_in"] = 3599.5;
  });
  EXPECT_EQ(backend.call("authenticate").value, "ada@example.com");
  const auto tokens = read_tokens(ctx);
  ASSERT_TRUE(tokens);
  EXPECT_EQ(tokens->refresh_token, std::nullopt);
  EXPECT_EQ(tokens->expires_at, now_seconds() + 3600);
  EXPECT_EQ(backend.call("is_authenticated").value, false);
  // The access token still serves the address until it is about to expire.
  EXPECT_EQ(backend.call("get_account_email").value, "ada@example.com");
  set_now(now() + std::chrono::seconds(3541));
  EXPECT_TRUE(backend.call("get_account_email").value.is_null());

  google.edit_token_answers([](Json& answer) { answer.erase("access_token"); });
  EXPECT_EQ(backend.call("authenticate").value, "No access_token in response");
}

TEST_F(SignInTest, AnAddressThatCannotBeLookedUpStillConnects) {
  ctx.google.api_base = test::closed_base_url();
  EXPECT_EQ(backend.call("authenticate").value, "connected");
  EXPECT_EQ(backend.call("is_authenticated").value, true);
}

TEST_F(SignInTest, DisconnectForgetsTheAccountAndTheFolder) {
  connect_account();
  configure({{"hosting", "drive"}, {"folder_id", "folder-1"}});
  EXPECT_TRUE(backend.call("disconnect").value.is_null());
  EXPECT_FALSE(std::filesystem::exists(token_file(ctx)));
  EXPECT_EQ(backend.call("is_authenticated").value, false);
  EXPECT_EQ(test::read_file(backend.config_file())->find("folder_id"), std::string::npos);
  // Again, with nothing left to forget.
  EXPECT_TRUE(backend.call("disconnect").value.is_null());
  EXPECT_TRUE(google.requests().empty());
}

TEST_F(SignInTest, ResultPagesFollowTheLanguagesDirection) {
  for (const auto& [language, dir] : std::vector<std::pair<std::string, std::string>>{
           {"fa", "rtl"}, {"ar", "rtl"}, {"he", "rtl"}, {"fr", "ltr"}}) {
    configure({{"language", language}});
    const auto page = result_page(ctx, true, "oauth.success.title");
    EXPECT_NE(page.find("<html lang=\"" + language + "\" dir=\"" + dir + "\">"), std::string::npos)
        << language;
  }
  configure({{"language", "en"}});
  EXPECT_NE(result_page(ctx, true, "oauth.signed_in.title").find("<h1>You're signed in!</h1>"),
            std::string::npos);
  EXPECT_NE(result_page(ctx, false, "no.such.key").find("<h1>no.such.key</h1>"), std::string::npos);
}

}  // namespace
}  // namespace pn::google
