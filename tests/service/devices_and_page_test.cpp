// An account's signed-in devices, signing one of them out, and the account
// page that shows them.

#include <gtest/gtest.h>

#include "hosting/database.hpp"
#include "hosting/hosting_store.hpp"
#include "hosting/storage.hpp"
#include "service_harness.hpp"

namespace pn::hosting::test {
namespace {

// The harness clock moves only when told to: the laptop signs in at 10:00, the phone and the
// stranger at 10:10, and the list is read at 10:20. Each expected time below follows from these
// steps, so changing an advance changes them too.
TEST(Devices, TheAccountSeesItsSessionsAndSignsOneOut) {
  ServiceHarness service;
  const auto laptop = service.sign_in("ada@example.com");
  service.advance(600);
  const auto phone = service.sign_in("ada@example.com");
  const auto stranger = service.sign_in("bob@example.com");
  service.advance(600);
  // Using the laptop's token now moves its last use from 10:00 to 10:20, which the list must then
  // show. Without this request the check of last_used_at below would fail.
  ASSERT_EQ(service.send("GET", "/v1/me", laptop).status, 200);

  const auto listed = service.send("GET", "/v1/sessions", phone);
  ASSERT_EQ(listed.status, 200) << listed.body;
  EXPECT_EQ(listed.header("Cache-Control"), "no-store");
  const auto sessions = listed.json()["sessions"];
  ASSERT_EQ(sessions.size(), 2u);
  // The most recently used first (the one asking, which is marked), then
  // the laptop, last used ten minutes after it signed in.
  EXPECT_TRUE(sessions[0]["current"].get<bool>());
  EXPECT_EQ(sessions[0]["created_at"], "2024-05-01T10:10:00Z");
  EXPECT_EQ(sessions[0]["signed_in_with"], "email");
  // The httplib client sends its own name and version as the User-Agent, so only the part before
  // the version is compared.
  EXPECT_TRUE(sessions[0]["device"].get<std::string>().starts_with("cpp-httplib/"));
  EXPECT_FALSE(sessions[1]["current"].get<bool>());
  EXPECT_EQ(sessions[1]["created_at"], "2024-05-01T10:00:00Z");
  EXPECT_EQ(sessions[1]["last_used_at"], "2024-05-01T10:20:00Z");
  // The whole entry is searched as text, field names included, so a field merely called something
  // like token_hash would fail here as well.
  for (const auto& session : sessions) {
    EXPECT_EQ(session.dump().find("token"), std::string::npos) << session.dump();
  }

  // Another account's session cannot be named, nor can a guest ask.
  const auto bobs = service.send("GET", "/v1/sessions", stranger).json()["sessions"][0]["id"];
  // Bob's identifier is real, yet the answer is the same not_found that an already removed session
  // gets further down, so it does not tell the caller that the session exists.
  EXPECT_EQ(service.send("DELETE", "/v1/sessions/" + bobs.dump(), phone).error(), "not_found");
  EXPECT_EQ(service.send("GET", "/v1/me", stranger).status, 200);
  EXPECT_EQ(service.send("GET", "/v1/sessions", service.guest_token()).error(), "session_required");
  EXPECT_EQ(service.send("DELETE", "/v1/sessions/x1", phone).status, 404);

  // The identifier is a JSON number, and dump() turns it into bare digits for the path. Were it a
  // string, dump() would add quotes.
  const auto laptop_id = sessions[1]["id"].dump();
  EXPECT_EQ(service.send("DELETE", "/v1/sessions/" + laptop_id, phone).status, 204);
  // Signing out takes effect on the very next request with the laptop's token, while the phone
  // that asked for it stays signed in.
  EXPECT_EQ(service.send("GET", "/v1/me", laptop).error(), "session_required");
  EXPECT_EQ(service.send("GET", "/v1/me", phone).status, 200);
  EXPECT_EQ(service.send("DELETE", "/v1/sessions/" + laptop_id, phone).error(), "not_found");
  EXPECT_EQ(service.send("GET", "/v1/sessions", phone).json()["sessions"].size(), 1u);
}

// Builds the older tables by hand, with no columns for last use, sign-in method or device, then
// opens the same file through HostingStore. The old session must still be found, and new sessions
// must be storable beside it.
TEST(Devices, ADatabaseFromBeforeTheDeviceListIsBroughtUpToDate) {
  TempDir dir;
  const auto file = dir.path() / "hosting.sqlite3";
  {
    // The handle lives only in this block, so it is gone before the store opens the same file.
    auto db = Database::open(file);
    ASSERT_TRUE(db) << db.error();
    ASSERT_TRUE((*db)->exec(
        "CREATE TABLE accounts (id INTEGER PRIMARY KEY AUTOINCREMENT, email TEXT NOT NULL UNIQUE, "
        "created_at INTEGER NOT NULL);"
        "CREATE TABLE sessions (token_hash BLOB PRIMARY KEY, account_id INTEGER NOT NULL "
        "REFERENCES accounts(id) ON DELETE CASCADE, created_at INTEGER NOT NULL);"
        "INSERT INTO accounts (email, created_at) VALUES ('old@example.com', 100);"
        "INSERT INTO sessions VALUES (x'01', 1, 100);"));
  }
  auto store = HostingStore::open(file);
  ASSERT_TRUE(store) << store.error();
  const auto idle_limit = ServiceOptions{}.session_idle_limit;
  // The store is given the stored hash itself, here the single byte 01 inserted above. The lookup
  // at 5000 also counts as a use, which is why last_used_at is 5000 at the end and not the
  // creation time 100.
  auto account = (*store)->find_session(std::string(1, '\x01'), 5000, idle_limit);
  ASSERT_TRUE(account && *account);
  EXPECT_EQ((*account)->email, "old@example.com");
  ASSERT_TRUE((*store)->add_session("new", (*account)->id, 6000, "google", "Browser"));
  auto sessions = (*store)->sessions_of((*account)->id, 6000, idle_limit);
  ASSERT_TRUE(sessions);
  ASSERT_EQ(sessions->size(), 2u);
  // The newer session, added at 6000, comes before the old one, last used at 5000.
  EXPECT_EQ((*sessions)[0].device, "Browser");
  EXPECT_EQ((*sessions)[1].last_used_at, 5000);
}

// Checks both sides of the idle limit. The laptop is left unused for exactly ninety days and is
// refused, so the limit itself already counts as ended; the phone is used in between and stays
// valid.
TEST(Devices, ASessionUnusedForNinetyDaysEnds) {
  ServiceHarness service;
  constexpr std::int64_t kDay = 24 * 3600;
  const auto laptop = service.sign_in("ada@example.com");
  const auto phone = service.sign_in("ada@example.com");

  // In use a minute before its ninety days are up: its time starts again.
  service.advance(90 * kDay - 60);
  ASSERT_EQ(service.send("GET", "/v1/me", phone).status, 200);
  // Now the laptop has been idle for the full ninety days, the phone for only 60 seconds.
  service.advance(60);
  // Only the first entry names std::pair; the others take their type from it. Even signing out
  // needs a session that is still live.
  for (const auto& [method, path] : {std::pair{"GET", "/v1/me"},
                                     {"GET", "/v1/captures"},
                                     {"GET", "/v1/sessions"},
                                     {"POST", "/v1/logout"}}) {
    const auto answer = service.send(method, path, laptop);
    EXPECT_EQ(answer.status, 401) << path;
    EXPECT_EQ(answer.error(), "session_required") << path;
  }
  EXPECT_EQ(service.upload(laptop, make_png(400)).error(), "session_required");
  ASSERT_EQ(service.send("GET", "/v1/me", phone).status, 200);
  EXPECT_EQ(service.send("GET", "/v1/sessions", phone).json()["sessions"].size(), 1u);

  // The sweep forgets the ended session; the one in use stays.
  service.service().sweep();
  // Opens the service's records directly, because the HTTP answers cannot tell a deleted session
  // from one that is merely hidden as ended.
  auto store = open_records(service.options());
  ASSERT_TRUE(store) << store.error();
  const auto account = (*store)->find_or_create_account("ada@example.com", service.now());
  ASSERT_TRUE(account) << account.error();
  // The limit of 1000 days is far beyond the laptop's ninety, so a row the sweep had left behind
  // would be counted here. With the usual limit the check would pass even if nothing had been
  // deleted.
  const auto left = (*store)->sessions_of(account->id, service.now(), 1000 * kDay);
  ASSERT_TRUE(left) << left.error();
  EXPECT_EQ(left->size(), 1u);

  // The phone was last used just before the sweep, so it is now one second short of the limit.
  service.advance(90 * kDay - 1);
  EXPECT_EQ(service.send("GET", "/v1/me", phone).status, 200);
}

TEST(AccountPage, IsServedUnderTheSamePolicyAsTheOtherPages) {
  ServiceHarness service;
  const auto page = service.send("GET", "/account/");
  ASSERT_EQ(page.status, 200);
  EXPECT_EQ(page.header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(page.header("Cache-Control"), "no-store");
  EXPECT_EQ(page.header("X-Frame-Options"), "DENY");
  EXPECT_EQ(page.header("Referrer-Policy"), "no-referrer");
  EXPECT_EQ(page.header("X-Content-Type-Options"), "nosniff");
  const auto policy = page.header("Content-Security-Policy");
  // The text searched for is 18 characters long, which is the 18 in the next step.
  const auto nonce_at = policy.find("script-src 'nonce-");
  ASSERT_NE(nonce_at, std::string::npos) << policy;
  // The nonce runs up to the next quote. With the policy expected below, nonce_at is 20 and the
  // nonce starts at 38; a closing quote at 48 would give a length of 48 - 20 - 18 = 10.
  const auto nonce = policy.substr(nonce_at + 18, policy.find('\'', nonce_at + 18) - nonce_at - 18);
  // The header is compared as a whole, so any directive added, dropped or reordered fails the
  // test. Script and style must share one nonce.
  EXPECT_EQ(policy, "default-src 'none'; script-src 'nonce-" + nonce + "'; style-src 'nonce-" +
                        nonce +
                        "'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'; "
                        "img-src 'self' " +
                        service.base() + "; connect-src 'self'");
  // A browser runs an inline script under this policy only if its tag carries the nonce from the
  // header.
  EXPECT_NE(page.body.find("<script nonce=\"" + nonce + "\">"), std::string::npos);
  EXPECT_NE(page.body.find("function pnSolveCheck("), std::string::npos);
  // A fresh nonce for every answer.
  EXPECT_NE(service.send("GET", "/account/").header("Content-Security-Policy"), policy);

  const auto bare = service.send("GET", "/account");
  EXPECT_EQ(bare.status, 301);
  EXPECT_EQ(bare.header("Location"), "/account/");
}

}  // namespace
}  // namespace pn::hosting::test
