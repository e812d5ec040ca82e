// Signing in to the hosting service with a Google account: the fake Google's
// consent and token endpoints hand out an ID token signed with a key of the
// test's own, which the real pixelnook-hosting is told to trust.

#include <chrono>
#include <filesystem>
#include <optional>

#include "google/token_file.hpp"
#include "google_fixture.hpp"
#include "relay/saved_access.hpp"
#include "support/signing_key.hpp"

namespace pn::google {
namespace {

using Kind = ipc::Outcome::Kind;

// Sets two servers against each other: the fake Google that issues ID tokens and a real hosting
// process that verifies them. What joins them is the key file written in SetUp, and a test changes
// the outcome by changing the consent, the token answer or the signer.
class HostingGoogleSignInTest : public test::GoogleFixture {
 protected:
  // This work is in SetUp and not in a constructor because GTEST_SKIP and ASSERT_TRUE return from
  // the function they stand in. The order matters: the key file is written before the service is
  // given its path, and the service must run before its address can be configured.
  void SetUp() override {
    if (!test::HostingProcess::available()) GTEST_SKIP() << "pixelnook-hosting is not built";
    const auto keys = backend.dir.path() / "certs.json";
    // Only `key` is published, under the id "k1"; `stranger` stays unknown to the service.
    test::write_file(keys, Json{{"keys", Json::array({key.jwk("k1")})}}.dump());
    service.emplace(std::vector<std::string>{"--google-audience", test::FakeGoogle::kClientId,
                                             "--google-keys", keys.string()});
    configure({{"relay_url", service->base_url()}});
    // Each test starts with a guest's access already saved, as if the program had been used before
    // the sign-in.
    ASSERT_TRUE(relay::write_guest(ctx, {service->base_url(), service->issue_guest()}));
    sign_id_tokens();
  }

  // Every token answer carries an ID token for grace@example.com, signed by `signer`.
  void sign_id_tokens() {
    // The lambda holds `this` and reads `signer` at each answer, so a test can switch the key
    // afterwards without registering the edit again.
    google.edit_token_answers([this](Json& answer) {
      if (!answer.contains("id_token")) return;
      // The real clock is used, not the fixture's fixed time in 2025: the service is a separate
      // process that cannot see ctx.now, and a token dated by the fixture would have expired long
      // ago.
      const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
      // The header names "k1" whoever signs. A token from `stranger` therefore points at a known
      // key and fails on its signature, not on an unknown key id.
      answer["id_token"] = signer->sign({{"alg", "RS256"}, {"kid", "k1"}, {"typ", "JWT"}},
                                        {{"iss", "https://accounts.google.com"},
                                         {"aud", test::FakeGoogle::kClientId},
                                         {"sub", "1077"},
                                         {"email", "grace@example.com"},
                                         {"email_verified", true},
                                         {"iat", now - 5},
                                         {"exp", now + 3600}});
    });
  }

  test::SigningKey key;
  test::SigningKey stranger;
  const test::SigningKey* signer = &key;
  // Optional because the process may be started only after SetUp has found the program.
  std::optional<test::HostingProcess> service;
};

TEST_F(HostingGoogleSignInTest, AGoogleIdTokenOpensASessionAndNoGoogleTokenIsKept) {
  const auto signed_in = backend.call("sign_in_with_google");
  ASSERT_EQ(signed_in.kind, Kind::Answer) << signed_in.value.dump();
  EXPECT_TRUE(signed_in.value.is_null());

  const auto consent = google.last_consent_query();
  ASSERT_TRUE(consent);
  // Signing in asks for identity alone, with no Drive scope, and without access_type it does not
  // ask for offline access either.
  EXPECT_EQ(consent->find("scope")->second, "openid email");
  EXPECT_EQ(consent->count("access_type"), 0u);
  ASSERT_FALSE(all_visits().empty());
  EXPECT_NE(all_visits().back().body.find("You're signed in!"), std::string::npos);

  const auto session = relay::read_session(ctx, service->base_url());
  ASSERT_TRUE(session);
  EXPECT_EQ(session->email, "grace@example.com");
  // The Google tokens serve only for the exchange; what stays on disk is the hosting service's
  // session.
  EXPECT_FALSE(std::filesystem::exists(token_file(ctx)));
  EXPECT_EQ(backend.call("get_account").value["email"], "grace@example.com");
}

TEST_F(HostingGoogleSignInTest, RefusalsOnEitherSideLeaveTheUserSignedOut) {
  google.set_consent(test::FakeGoogle::Consent::Deny);
  EXPECT_EQ(backend.call("sign_in_with_google").value, "google_sign_in_failed");
  ASSERT_FALSE(all_visits().empty());
  EXPECT_NE(all_visits().back().body.find("You're not signed in"), std::string::npos)
      << all_visits().back().body;

  // Consent has to be granted again, or the attempt would end at the consent page and never reach
  // the token answer under test.
  google.set_consent(test::FakeGoogle::Consent::Grant);
  google.edit_token_answers([](Json& answer) { answer.erase("id_token"); });
  EXPECT_EQ(backend.call("sign_in_with_google").value, "google_sign_in_failed");

  // Signed by a key the service does not trust.
  sign_id_tokens();
  // The first two refusals end on Google's side. This one gets as far as the hosting service,
  // hence the different error.
  signer = &stranger;
  EXPECT_EQ(backend.call("sign_in_with_google").value, "relay_google_refused");
  EXPECT_FALSE(std::filesystem::exists(relay::session_file(ctx)));
  EXPECT_FALSE(std::filesystem::exists(token_file(ctx)));
}

TEST_F(HostingGoogleSignInTest, TheGuestsLinksFromBeforeStayListedUntilTheAccountTakesThem) {
  const auto guest = relay::read_guest(ctx, service->base_url());
  ASSERT_TRUE(guest);
  httplib::Client client(service->base_url());
  // Posted directly with the guest's token, past the back end, so the capture belongs to the guest
  // before an account exists.
  const auto made = client.Post("/v1/captures", {{"Authorization", "Bearer " + guest->token}},
                                test::make_png(8, 8, 5), "image/png");
  ASSERT_TRUE(made);
  ASSERT_EQ(made->status, 201);
  const auto url = Json::parse(made->body)["url"];

  ASSERT_EQ(backend.call("sign_in_with_google").kind, Kind::Answer);
  // The guest's access must outlive the sign-in, since the earlier captures are still held under
  // it.
  EXPECT_EQ(relay::read_guest(ctx, service->base_url())->token, guest->token);
  const auto earlier = backend.call("get_history").value;
  EXPECT_TRUE(earlier["entries"].empty()) << earlier.dump();
  ASSERT_EQ(earlier["guest_entries"].size(), 1u) << earlier.dump();
  EXPECT_EQ(earlier["guest_entries"][0]["url"], url);

  EXPECT_EQ(backend.call("adopt_guest_captures").value.dump(), R"({"moved":1,"left":0})");
  const auto after = backend.call("get_history").value;
  EXPECT_EQ(after["entries"][0]["url"], url);
  // With nothing left to adopt the member is absent, not an empty list.
  EXPECT_FALSE(after.contains("guest_entries"));
}

}  // namespace
}  // namespace pn::google
