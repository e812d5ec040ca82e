// The links a guest made before signing in, through the commands against the
// real pixelnook-hosting on the loopback address: they stay listed and
// deletable with the guest token after sign-in, and the account can take them.

#include <gtest/gtest.h>

#include <filesystem>
#include <string_view>

#include "relay/saved_access.hpp"
#include "sharing_fixture.hpp"

namespace pn::sharing {
namespace {

using Kind = ipc::Outcome::Kind;

class GuestLinksRoadTest : public test::RealHostingFixture {
 protected:
  // The links of one group of the history, in its order: "entries" or
  // "guest_entries".
  std::vector<std::string> urls(const char* group) {
    const auto history = backend.call("get_history");
    EXPECT_EQ(history.kind, Kind::Answer) << history.value.dump();
    std::vector<std::string> out;
    if (!history.value.contains(group)) return out;
    // "entries" is always there; "guest_entries" is left out when empty.
    EXPECT_TRUE(std::string_view(group) == "entries" || !history.value[group].empty()) << group;
    for (const auto& entry : history.value[group]) out.push_back(entry["url"]);
    return out;
  }
};

TEST_F(GuestLinksRoadTest, AfterSignInTheGuestsLinksAreListedApartDeletedAndTaken) {
  const auto first = upload_one(1);
  const auto second = upload_one(2);
  const auto third = upload_one(3);
  // Signed out, the guest's links are the history itself.
  EXPECT_EQ(urls("entries"), (std::vector<std::string>{third, second, first}));
  EXPECT_TRUE(urls("guest_entries").empty());

  sign_in("walk@example.com");
  EXPECT_TRUE(relay::read_guest(ctx, base())) << "the guest token is kept after sign-in";
  EXPECT_TRUE(urls("entries").empty());
  const auto history = backend.call("get_history");
  ASSERT_EQ(history.kind, Kind::Answer) << history.value.dump();
  // The account's keeping, the guest's links after it, in the entries' form.
  EXPECT_EQ(history.value["max_kept"], 3);
  std::vector<std::string> keys;
  for (const auto& [key, value] : history.value.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"entries", "max_kept", "guest_entries"}));
  ASSERT_EQ(history.value["guest_entries"].size(), 3u);
  const auto& entry = history.value["guest_entries"][0];
  EXPECT_EQ(entry["url"], third);
  EXPECT_EQ(entry["thumbnail"], third);
  EXPECT_FALSE(entry["kept"].get<bool>());
  EXPECT_EQ(history.value["guest_entries"][2]["url"], first);

  // Deleted with the guest token while signed in.
  const auto deleted = backend.call("delete_guest_capture", {{"id", id_of(second)}});
  ASSERT_EQ(deleted.kind, Kind::Answer) << deleted.value.dump();
  EXPECT_EQ(fetch(second)->status, 404);
  EXPECT_EQ(urls("guest_entries"), (std::vector<std::string>{third, first}));
  // The account's own delete cannot reach them.
  EXPECT_EQ(backend.call("delete_capture", {{"id", id_of(first)}}).value,
            "PixelNook hosting answered 403 Forbidden");

  const auto taken = backend.call("adopt_guest_captures");
  ASSERT_EQ(taken.kind, Kind::Answer) << taken.value.dump();
  EXPECT_EQ(taken.value.dump(), R"({"moved":2,"left":0})");
  EXPECT_EQ(urls("entries"), (std::vector<std::string>{third, first}));
  EXPECT_TRUE(urls("guest_entries").empty());
  EXPECT_EQ(fetch(first)->status, 200);
  EXPECT_EQ(backend.call("get_account").value["slots_used"], 2);
  // Asked again, nothing more moves.
  EXPECT_EQ(backend.call("adopt_guest_captures").value.dump(), R"({"moved":0,"left":0})");

  // Now the account's: its delete works, the guest's no longer does.
  EXPECT_EQ(backend.call("delete_guest_capture", {{"id", id_of(third)}}).value,
            "PixelNook hosting answered 403 Forbidden");
  ASSERT_EQ(backend.call("delete_capture", {{"id", id_of(third)}}).kind, Kind::Answer);
  EXPECT_EQ(fetch(third)->status, 404);
  EXPECT_EQ(shell->windows_opened(), 1);
}

TEST_F(GuestLinksRoadTest, WithoutSessionGuestOrAKnownGuestThereIsNothingToTake) {
  // Signed out: nothing is asked of the service.
  EXPECT_EQ(backend.call("adopt_guest_captures").value, "relay_session_required");
  EXPECT_EQ(backend.call("get_history").value.dump(), R"({"entries":[],"max_kept":0})");
  EXPECT_EQ(backend.call("delete_guest_capture", {{"id", "AbCdEfGhIjKlMnOpQrStUv"}}).value,
            "relay_guest_required");

  // Signed in on another install, with no guest token here.
  ASSERT_TRUE(
      relay::write_session(ctx, {base(), service->sign_in("new@example.com"), "new@example.com"}));
  EXPECT_EQ(backend.call("adopt_guest_captures").value.dump(), R"({"moved":0,"left":0})");
  EXPECT_EQ(backend.call("get_history").value.dump(), R"({"entries":[],"max_kept":3})");
  for (const std::string id : {"abc", "AbCdEfGhIjKlMnOpQrStU/"}) {
    EXPECT_EQ(backend.call("delete_guest_capture", {{"id", id}}).value, "invalid capture") << id;
  }

  // A guest token this service never gave: its links cannot be listed or taken.
  ASSERT_TRUE(
      relay::write_guest(ctx, {base(), "guest_AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"}));
  EXPECT_EQ(backend.call("get_history").value.dump(), R"({"entries":[],"max_kept":3})");
  EXPECT_EQ(backend.call("adopt_guest_captures").value, "relay_guest_required");
  EXPECT_EQ(shell->windows_opened(), 0);

  // A session the service ended is forgotten.
  const auto token = relay::read_session(ctx, base())->token;
  httplib::Client client(base());
  ASSERT_EQ(client.Post("/v1/logout", {{"Authorization", "Bearer " + token}}, "", "")->status, 204);
  EXPECT_EQ(backend.call("adopt_guest_captures").value, "relay_session_required");
  EXPECT_FALSE(std::filesystem::exists(relay::session_file(ctx)));
}

class SmallAccountTest : public GuestLinksRoadTest {
 protected:
  std::vector<std::string> service_options() const override {
    return {"--account-slots", "2", "--account-max-pins", "1"};
  }
};

TEST_F(SmallAccountTest, WhatDoesNotFitStaysListedAsTheGuests) {
  const auto first = upload_one(1);
  const auto second = upload_one(2);
  sign_in("small@example.com");
  const auto own = upload_one(3);

  EXPECT_EQ(backend.call("adopt_guest_captures").value.dump(), R"({"moved":1,"left":1})");
  EXPECT_EQ(urls("entries"), (std::vector<std::string>{own, second}));
  EXPECT_EQ(urls("guest_entries"), std::vector<std::string>{first});
  EXPECT_EQ(fetch(first)->status, 200);
}

}  // namespace
}  // namespace pn::sharing
