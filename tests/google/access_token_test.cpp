// The stored tokens and when they are refreshed.

#include "google/access_token.hpp"

#include <limits>

#include "google_fixture.hpp"

namespace pn::google {
namespace {

// Checks how an access token is read from the token file, renewed at the token endpoint and
// written back, all against a fake Google. The tests put a token file in place, call
// fresh_access_token, read_tokens or is_connected, and compare the answer, the requests sent and
// the file left behind. The constructor registers refresh-1 with the fake, so a refresh with that
// token succeeds while one with any other text can be refused.
class AccessTokenTest : public test::GoogleFixture {
 protected:
  AccessTokenTest() { google.accept_refresh_token("refresh-1"); }
};

// The limit is exclusive: with 60 seconds left the stored token is returned and nothing is sent,
// with 59 a new one is fetched. A missing expiry counts as expired.
TEST_F(AccessTokenTest, RefreshesOnlyWithinAMinuteOfExpiry) {
  struct Case {
    std::optional<std::int64_t> left;  // seconds before expiry; nothing: no expiry stored
    bool refreshed;
  };
  const Case cases[] = {{3600, false}, {60, false}, {59, true},
                        {0, true},     {-10, true}, {std::nullopt, true}};
  for (const auto& c : cases) {
    // Expiries are relative to the fixture's clock, and the exact comparison with now_seconds() +
    // 3599 below holds only while that clock stands still.
    const std::optional<std::int64_t> expires =
        c.left ? std::optional<std::int64_t>(now_seconds() + *c.left) : std::nullopt;
    ASSERT_TRUE(write_tokens(ctx, {"stored", "refresh-1", expires}));
    // Requests left from the case before would spoil the count of one or none.
    google.clear_requests();
    const auto token = fresh_access_token(ctx);
    ASSERT_TRUE(token) << token.error();
    const auto label = c.left ? std::to_string(*c.left) : "null";
    EXPECT_EQ(*token != "stored", c.refreshed) << label;
    EXPECT_EQ(google.requests_to("POST", "/token").size(), c.refreshed ? 1u : 0u) << label;
    if (c.refreshed) {
      const auto sent = google.requests_to("POST", "/token")[0].body;
      EXPECT_EQ(sent,
                "refresh_token=refresh-1&client_id=" + std::string(test::FakeGoogle::kClientId) +
                    "&client_secret=" + test::FakeGoogle::kClientSecret +
                    "&grant_type=refresh_token")
          << label;
      // The new token is stored with the old refresh token and a new expiry.
      EXPECT_EQ(read_tokens(ctx), (TokenData{*token, "refresh-1", now_seconds() + 3599})) << label;
    }
  }
  // The earliest expiry a file can hold is long past, not far ahead.
  ASSERT_TRUE(
      write_tokens(ctx, {"stored", "refresh-1", std::numeric_limits<std::int64_t>::min()}));
  // Taking the present time away from the smallest 64-bit value overflows. A difference that
  // wrapped round would look like a huge time left, and the stored token would come back.
  const auto token = fresh_access_token(ctx);
  ASSERT_TRUE(token) << token.error();
  EXPECT_NE(*token, "stored");
}

// The refresh token on file outlasts an answer that brings another. With expires_in erased as
// well, the new expiry falls back to 3600 seconds from now.
TEST_F(AccessTokenTest, ARefreshTokenInTheAnswerIsNotTaken) {
  google.edit_token_answers([](Json& answer) {
    answer["refresh_token"] = "rotated";
    answer.erase("expires_in");
  });
  ASSERT_TRUE(write_tokens(ctx, {"stored", "refresh-1", std::nullopt}));
  const auto token = fresh_access_token(ctx);
  ASSERT_TRUE(token) << token.error();
  EXPECT_EQ(read_tokens(ctx), (TokenData{*token, "refresh-1", now_seconds() + 3600}));
}

TEST_F(AccessTokenTest, FailuresLeaveTheFileAsItWas) {
  struct Case {
    const char* what;
    // Empty means that no token file is written for the case.
    std::string file;
    std::function<void()> arrange;
    // Empty means that the wording is left open and just some message is required.
    std::string error;
  };
  const Case cases[] = {
      {"no file", "", [] {}, "Not authenticated"},
      {"fractional expiry", R"({"access_token": "a", "refresh_token": "r", "expires_at": 1.5})",
       [] {}, "Not authenticated"},
      {"expiry as text", R"({"access_token": "a", "refresh_token": "r", "expires_at": "1"})", [] {},
       "Not authenticated"},
      {"no access token", R"({"refresh_token": "r", "expires_at": 1})", [] {}, "Not authenticated"},
      {"expired, no refresh token", R"({"access_token": "a", "expires_at": 1})", [] {},
       "No refresh token"},
      {"refresh refused", R"({"access_token": "a", "refresh_token": "unknown"})", [] {},
       "No access_token in refresh response"},
      {"token endpoint gone", R"({"access_token": "a", "refresh_token": "refresh-1"})",
       [this] {
         auto client = google.client_description();
         client["installed"]["token_uri"] = test::closed_base_url() + "/token";
         ctx.google.client_json = client.dump();
       },
       ""},
  };
  for (const auto& c : cases) {
    std::error_code ignored;
    // Without this the file of the case before would still be there for the case that needs none.
    std::filesystem::remove(token_file(ctx), ignored);
    if (!c.file.empty()) test::write_file(token_file(ctx), c.file);
    // An arrange step may point the client at a closed port, so the description is put back at the
    // end of the round.
    const auto saved = ctx.google.client_json;
    c.arrange();
    const auto token = fresh_access_token(ctx);
    ASSERT_FALSE(token) << c.what;
    if (!c.error.empty()) {
      EXPECT_EQ(token.error(), c.error) << c.what;
    }
    EXPECT_FALSE(token.error().empty()) << c.what;
    if (!c.file.empty()) {
      // Compared byte for byte: a failed refresh must not rewrite the file, not even as equal JSON
      // in another layout.
      EXPECT_EQ(test::read_file(token_file(ctx)), c.file) << c.what;
    }
    ctx.google.client_json = saved;
  }
}

TEST_F(AccessTokenTest, TheTokenFileFormat) {
  struct Case {
    const char* text;
    std::optional<TokenData> read;
  };
  const Case cases[] = {
      {R"({"access_token": "a", "refresh_token": "r", "expires_at": 17})", TokenData{"a", "r", 17}},
      {R"({"access_token": "a"})", TokenData{"a", std::nullopt, std::nullopt}},
      {R"({"access_token": "a", "refresh_token": null, "expires_at": null, "x": 1})",
       TokenData{"a", std::nullopt, std::nullopt}},
      {R"({"access_token": "a", "expires_at": 17.0})", std::nullopt},
      {R"({"access_token": "a", "expires_at": 1e3})", std::nullopt},
      {R"({"access_token": "a", "refresh_token": 5})", std::nullopt},
      {R"({"access_token": 5})", std::nullopt},
      {R"(["access_token"])", std::nullopt},
      {"not json", std::nullopt},
  };
  for (const auto& c : cases) {
    test::write_file(token_file(ctx), c.text);
    EXPECT_EQ(read_tokens(ctx), c.read) << c.text;
  }
  ASSERT_TRUE(write_tokens(ctx, {"a", std::nullopt, std::nullopt}));
  EXPECT_EQ(test::read_file(token_file(ctx)),
            "{\n  \"access_token\": \"a\",\n  \"refresh_token\": null,\n  \"expires_at\": null\n}");
  // Connected means a refresh token that is not empty.
  EXPECT_FALSE(is_connected(ctx));
  ASSERT_TRUE(write_tokens(ctx, {"a", "", 5}));
  EXPECT_FALSE(is_connected(ctx));
  // The expiry plays no part: this file has none and counts as connected, while the one before had
  // an expiry but an empty refresh token.
  ASSERT_TRUE(write_tokens(ctx, {"a", "r", std::nullopt}));
  EXPECT_TRUE(is_connected(ctx));
}

}  // namespace
}  // namespace pn::google
