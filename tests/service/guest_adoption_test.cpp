// POST /v1/me/adopt-guest: someone who used the service as a guest signs in
// and brings the guest's live links into the account, within the account's
// slots and pins, in one step whichever storage runs the service.

#include <gtest/gtest.h>

#include <latch>
#include <set>
#include <thread>

#include "service_harness.hpp"

namespace pn::hosting::test {
namespace {

Answer adopt(ServiceHarness& service, const std::string& session, const std::string& guest) {
  return service.send("POST", "/v1/me/adopt-guest", session, Json{{"guest_token", guest}}.dump());
}

// The identifiers a bearer lists, newest first.
std::vector<std::string> listed(ServiceHarness& service, const std::string& token) {
  std::vector<std::string> ids;
  const auto listing = service.send("GET", "/v1/captures", token).json();
  for (const auto& link : listing["captures"]) ids.push_back(link["id"].get<std::string>());
  return ids;
}

// Uploads `count` captures a second apart; answers their identifiers, oldest first.
std::vector<std::string> upload_some(ServiceHarness& service, const std::string& token, int count) {
  std::vector<std::string> ids;
  for (int i = 0; i < count; ++i) {
    const auto created = service.upload(token, make_png(200 + static_cast<std::size_t>(i)));
    EXPECT_EQ(created.status, 201) << created.body;
    ids.push_back(created.json().value("id", ""));
    service.advance(1);
  }
  return ids;
}

TEST(GuestAdoption, TheGuestsLiveLinksBecomeTheAccountsWithTheirTimes) {
  ServiceHarness service;
  const auto guest = service.guest_token();
  const auto ids = upload_some(service, guest, 2);
  const auto before = service.send("GET", "/v1/captures", guest).json()["captures"];
  const auto session = service.sign_in("ada@example.com");

  const auto moved = adopt(service, session, guest);
  ASSERT_EQ(moved.status, 200) << moved.body;
  EXPECT_EQ(moved.body, R"({"moved":2,"left":0})");

  // The same links, with the same creation and end, now listed by the account.
  const auto after = service.send("GET", "/v1/captures", session).json()["captures"];
  EXPECT_EQ(after.dump(), before.dump());
  EXPECT_TRUE(listed(service, guest).empty());
  const auto status = service.send("GET", "/v1/me", session).json();
  EXPECT_EQ(status["slots_used"], 2);
  // They were counted on the guest's day, not again on the account's.
  EXPECT_EQ(status["captures_today"], 0);
  for (const auto& id : ids) EXPECT_EQ(service.send("GET", "/" + id + ".png").status, 200);

  // The account decides about them from now on; the guest no longer can.
  EXPECT_EQ(service.send("DELETE", "/v1/captures/" + ids[0], guest).error(), "forbidden");
  EXPECT_EQ(service.send("PUT", "/v1/captures/" + ids[0] + "/pin", session).status, 204);
  EXPECT_EQ(service.send("DELETE", "/v1/captures/" + ids[1], session).status, 204);
  EXPECT_EQ(service.send("GET", "/" + ids[1] + ".png").status, 404);

  // A second call finds nothing more to move and changes nothing.
  EXPECT_EQ(adopt(service, session, guest).body, R"({"moved":0,"left":0})");
  EXPECT_EQ(listed(service, session), std::vector<std::string>{ids[0]});
  // The guest goes on as a guest, with links of its own again.
  const auto later = upload_some(service, guest, 1);
  EXPECT_EQ(listed(service, guest), later);
  EXPECT_EQ(listed(service, session), std::vector<std::string>{ids[0]});
}

TEST(GuestAdoption, EndedLinksStayEnded) {
  ServiceHarness service;
  const auto guest = service.guest_token();
  const auto old = upload_some(service, guest, 1);
  service.advance(23 * 3600);
  const auto young = upload_some(service, guest, 1);
  service.advance(3600);  // the first link has just ended
  const auto session = service.sign_in("grace@example.com");

  EXPECT_EQ(adopt(service, session, guest).body, R"({"moved":1,"left":0})");
  EXPECT_EQ(listed(service, session), young);
  EXPECT_EQ(service.send("GET", "/" + old[0] + ".png").status, 404);
  const auto link = service.send("GET", "/v1/captures", session).json()["captures"][0];
  EXPECT_EQ(link["expires_at"], "2024-05-03T09:00:01Z");  // a guest's 24 hours, as before
}

TEST(GuestAdoption, OnlyFreeSlotsAreFilledAndKeptLinksStayKeptWithinThePins) {
  // A guest that may keep two links, an account with six slots and three pins.
  ServiceHarness service([](ServiceOptions& options) { options.guest_plan.max_pins = 2; });
  const auto guest = service.guest_token();
  const auto guest_ids = upload_some(service, guest, 5);
  for (const auto& id : {guest_ids[0], guest_ids[1]}) {
    ASSERT_EQ(service.send("PUT", "/v1/captures/" + id + "/pin", guest).status, 204);
  }
  const auto session = service.sign_in("lin@example.com");
  const auto own = upload_some(service, session, 3);
  ASSERT_EQ(service.send("PUT", "/v1/captures/" + own[0] + "/pin", session).status, 204);
  ASSERT_EQ(service.send("PUT", "/v1/captures/" + own[1] + "/pin", session).status, 204);

  // Three free slots: the two kept links first, then the newest other one;
  // one pin was left, so only one of the two stays kept.
  const auto moved = adopt(service, session, guest);
  ASSERT_EQ(moved.status, 200) << moved.body;
  EXPECT_EQ(moved.body, R"({"moved":3,"left":2})");
  const auto links = service.send("GET", "/v1/captures", session).json()["captures"];
  ASSERT_EQ(links.size(), 6u);
  std::set<std::string> account_ids;
  int pinned = 0;
  for (const auto& link : links) {
    account_ids.insert(link["id"].get<std::string>());
    pinned += link["pinned"].get<bool>() ? 1 : 0;
  }
  EXPECT_EQ(pinned, 3);
  for (const auto& id : {guest_ids[0], guest_ids[1], guest_ids[4]}) {
    EXPECT_TRUE(account_ids.contains(id)) << id;
  }
  // What did not fit is still the guest's and still works.
  EXPECT_EQ(listed(service, guest), (std::vector<std::string>{guest_ids[3], guest_ids[2]}));
  EXPECT_EQ(service.send("GET", "/" + guest_ids[2] + ".png").status, 200);

  // No slot left: nothing moves, and none of the account's links ended for it.
  EXPECT_EQ(adopt(service, session, guest).body, R"({"moved":0,"left":2})");
  EXPECT_EQ(service.send("GET", "/v1/captures", session).json()["captures"].size(), 6u);
  // Once a link of the account goes, one more comes over.
  ASSERT_EQ(service.send("DELETE", "/v1/captures/" + own[2], session).status, 204);
  EXPECT_EQ(adopt(service, session, guest).body, R"({"moved":1,"left":1})");
  EXPECT_EQ(listed(service, guest), std::vector<std::string>{guest_ids[2]});
}

TEST(GuestAdoption, RefusesWhatIsNotALiveGuestOfThisServiceOrNotASession) {
  ServiceHarness service;
  ServiceHarness elsewhere;
  const auto guest = service.guest_token();
  const auto ids = upload_some(service, guest, 1);
  const auto session = service.sign_in("ada@example.com");
  const auto other_session = service.sign_in("eve@example.com");
  const auto delete_token = service.upload(guest, make_png(300)).json()["delete_token"];

  struct Case {
    const char* what;
    std::string credential;
    std::string body;
    int status;
    const char* error;
  };
  const Case cases[] = {
      {"a guest token of another service", session,
       Json{{"guest_token", elsewhere.guest_token()}}.dump(), 403, "guest_required"},
      {"a well-formed token no one was given", session,
       Json{{"guest_token", "guest_AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"}}.dump(), 403,
       "guest_required"},
      {"a session token instead of the guest's", session,
       Json{{"guest_token", other_session}}.dump(), 403, "guest_required"},
      {"a capture's delete token", session, Json{{"guest_token", delete_token}}.dump(), 403,
       "guest_required"},
      {"no guest token", session, "{}", 403, "guest_required"},
      {"a guest token that is not text", session, R"({"guest_token":7})", 403, "guest_required"},
      {"a body that is not JSON", session, "guest_token", 400, "bad_request"},
      {"no session", "", Json{{"guest_token", guest}}.dump(), 401, "session_required"},
      {"the guest token as the session", guest, Json{{"guest_token", guest}}.dump(), 401,
       "session_required"},
      {"a signed-out session", "sess_AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA",
       Json{{"guest_token", guest}}.dump(), 401, "session_required"},
  };
  for (const auto& c : cases) {
    const auto answer = service.send("POST", "/v1/me/adopt-guest", c.credential, c.body);
    EXPECT_EQ(answer.status, c.status) << c.what << ": " << answer.body;
    EXPECT_EQ(answer.error(), c.error) << c.what;
  }
  // None of that moved anything.
  const auto still = listed(service, guest);
  ASSERT_EQ(still.size(), 2u);
  EXPECT_EQ(still.back(), ids[0]);
  EXPECT_TRUE(listed(service, session).empty());
}

TEST(GuestAdoption, CallsAtOnceMoveEachLinkOnce) {
  ServiceHarness service;
  const auto guest = service.guest_token();
  const auto ids = upload_some(service, guest, 5);
  const std::string sessions[] = {service.sign_in("one@example.com"),
                                  service.sign_in("two@example.com")};

  // Two accounts ask for the same guest's links, four times each, at once.
  constexpr int kCalls = 8;
  std::latch start(kCalls);
  std::atomic<int> moved{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kCalls; ++i) {
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      const auto answer = adopt(service, sessions[i % 2], guest);
      if (answer.status == 200) moved += answer.json()["moved"].get<int>();
    });
  }
  for (auto& thread : threads) thread.join();

  EXPECT_EQ(moved, 5);
  std::multiset<std::string> owned;
  for (const auto& session : sessions) {
    for (const auto& id : listed(service, session)) owned.insert(id);
  }
  EXPECT_EQ(owned, std::multiset<std::string>(ids.begin(), ids.end()));
  EXPECT_TRUE(listed(service, guest).empty());
}

}  // namespace
}  // namespace pn::hosting::test
