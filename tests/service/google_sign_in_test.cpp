/*
 * Checks signing in with a Google ID token, using RSA keys made by the test in place of Google's.
 * The fixture publishes one public key as a JSON key set, and each test starts a service that
 * reads this set from a file or a URL, or has none. Tokens are built from a common set of claims,
 * signed, and posted by a guest to the login route. A good token must open a session, and each
 * spoilt one must get the same refusal. Claims are dated by the service's own clock, so a token
 * must be built from the service it is sent to.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <thread>

#include "hosting/secrets.hpp"
#include "service_harness.hpp"
#include "support/signing_key.hpp"

namespace pn::hosting::test {
namespace {

constexpr const char* kAudience = "1234-pixelnook.apps.googleusercontent.com";

using TestKey = pn::test::SigningKey;

// A complete set of claims for an hour's token issued ten seconds ago: 10 + 3590 = 3600 seconds.
// The address has capitals so that the tests can see it stored in lower case.
Json google_claims(std::int64_t now) {
  return Json{{"iss", "https://accounts.google.com"},
              {"aud", kAudience},
              {"sub", "10769150350006150715113082367"},
              {"email", "Ada.Lovelace@Gmail.com"},
              {"email_verified", true},
              {"iat", now - 10},
              {"exp", now + 3590}};
}

// Every call fetches a guest token of its own as the bearer, so no attempt depends on an earlier
// one.
Answer google_sign_in(ServiceHarness& service, const std::string& id_token) {
  return service.send("POST", "/v1/login/google", service.guest_token(),
                      Json{{"id_token", id_token}}.dump());
}

// Holds two key pairs, of which only google's public half is published, under the identifier k1.
// The key file is written in the constructor, before a test body can start a service that reads
// it.
class GoogleSignIn : public ::testing::Test {
 protected:
  GoogleSignIn() {
    Json keys{{"keys", Json::array({google.jwk("k1")})}};
    std::ofstream(keys_dir.path() / "certs.json") << keys.dump();
  }

  // The returned function refers to the fixture, so it may be used only while the fixture lives.
  std::function<void(ServiceOptions&)> configured() {
    return [this](ServiceOptions& options) {
      // The tokens name the second audience, so a match with any entry of the list has to be
      // enough, not just with the first.
      options.google_audiences = {"another-client", kAudience};
      options.google_keys = (keys_dir.path() / "certs.json").string();
    };
  }

  TestKey google;
  TestKey stranger;
  TempDir keys_dir;
  const Json header{{"alg", "RS256"}, {"kid", "k1"}, {"typ", "JWT"}};
};

TEST_F(GoogleSignIn, ValidIdTokenOpensASession) {
  ServiceHarness service(configured());
  const auto answer = google_sign_in(service, google.sign(header, google_claims(service.now())));
  ASSERT_EQ(answer.status, 200) << answer.body;
  EXPECT_EQ(answer.json()["email"], "ada.lovelace@gmail.com");
  const auto session = answer.json()["session_token"].get<std::string>();
  EXPECT_EQ(service.send("GET", "/v1/me", session).json()["email"], "ada.lovelace@gmail.com");
}

TEST_F(GoogleSignIn, AnythingButAValidTokenIsRefused) {
  ServiceHarness service(configured());
  const auto now = service.now();
  // The changed claims are signed again with the published key, so the signature holds and the
  // claim itself must be the reason for the refusal.
  auto with = [&](const char* name, const Json& value) {
    auto claims = google_claims(now);
    claims[name] = value;
    return google.sign(header, claims);
  };
  auto without = [&](const char* name) {
    auto claims = google_claims(now);
    claims.erase(name);
    return google.sign(header, claims);
  };
  // The token ends in a dot with nothing after it: it still has three parts, but the signature is
  // empty.
  auto unsigned_token = [&](const char* alg) {
    const Json weak{{"alg", alg}, {"kid", "k1"}};
    return base64url(weak.dump()) + "." + base64url(google_claims(now).dump()) + ".";
  };
  const auto good = google.sign(header, google_claims(now));
  // These claims are placed between the header and signature of the good token: from h.c.s the
  // pieces h. and .s are kept, giving h.x.s with the new claims as x.
  auto tampered = google_claims(now);
  tampered["email"] = "eve@gmail.com";

  struct Case {
    const char* what;
    std::string token;
  };
  const Case cases[] = {
      {"signed with another key", stranger.sign(header, google_claims(now))},
      {"claims changed after signing", good.substr(0, good.find('.') + 1) +
                                           base64url(tampered.dump()) +
                                           good.substr(good.rfind('.'))},
      {"expired an hour ago", with("exp", now - 3600)},
      {"for another client", with("aud", "someone-else.apps.googleusercontent.com")},
      {"from another issuer", with("iss", "https://accounts.example.com")},
      {"address not verified", with("email_verified", false)},
      {"no address", without("email")},
      {"no expiry", without("exp")},
      {"alg none", unsigned_token("none")},
      {"alg HS256", unsigned_token("HS256")},
      {"unknown key", google.sign(Json{{"alg", "RS256"}, {"kid", "k2"}}, google_claims(now))},
      {"not a token", "abc"},
      {"empty", ""},
  };
  for (const auto& c : cases) {
    const auto answer = google_sign_in(service, c.token);
    EXPECT_EQ(answer.status, 401) << c.what;
    EXPECT_EQ(answer.error(), "google_refused") << c.what;
  }
}

// The token is properly signed and in date, so only the absent Google settings can cause the
// refusal.
TEST_F(GoogleSignIn, RefusedWhenNotConfigured) {
  ServiceHarness service;
  EXPECT_EQ(google_sign_in(service, google.sign(header, google_claims(service.now()))).error(),
            "google_refused");
}

TEST_F(GoogleSignIn, KeySetCanComeFromAUrl) {
  httplib::Server keys_server;
  keys_server.Get("/certs", [this](const httplib::Request&, httplib::Response& response) {
    response.set_content(Json{{"keys", Json::array({google.jwk("k1")})}}.dump(),
                         "application/json");
  });
  // Binding before the thread starts makes the port known in time for the key set's URL.
  const int port = keys_server.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { keys_server.listen_after_bind(); });
  {
    // The inner block ends the service before the key server it fetches from is stopped.
    ServiceHarness service([&](ServiceOptions& options) {
      options.google_audiences = {kAudience};
      options.google_keys = "http://127.0.0.1:" + std::to_string(port) + "/certs";
    });
    // An EXPECT lets a failing test go on to stop and join the thread; leaving early with the
    // thread unjoined would end the whole program.
    EXPECT_EQ(google_sign_in(service, google.sign(header, google_claims(service.now()))).status,
              200);
  }
  keys_server.stop();
  serving.join();
}

}  // namespace
}  // namespace pn::hosting::test
