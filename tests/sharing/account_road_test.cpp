// The account and link-history commands against the real pixelnook-hosting
// on the loopback address: sign-in by a code read from the service's outbox,
// the account's figures, keeping and deleting links, and signing out.

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "relay/saved_access.hpp"
#include "sharing_fixture.hpp"

namespace pn::sharing {
namespace {

using Kind = ipc::Outcome::Kind;

class AccountRoadTest : public test::RealHostingFixture {
 protected:
  ipc::Outcome request_code(const std::string& email) {
    return backend.call("request_login_code", {{"email", email}});
  }
  ipc::Outcome verify(const std::string& email, const std::string& code) {
    return backend.call("verify_login_code", {{"email", email}, {"code", code}});
  }

  int status_of(const std::string& method, const std::string& path, const std::string& token) {
    httplib::Client client(base());
    const httplib::Headers auth = {{"Authorization", "Bearer " + token}};
    const auto answer = method == "GET"      ? client.Get(path, auth)
                        : method == "DELETE" ? client.Delete(path, auth)
                                             : client.Post(path, auth, "", "");
    return answer ? answer->status : 0;
  }
};

TEST_F(AccountRoadTest, CodeSignInShowsTheAccountAndSignOutEndsTheSession) {
  const std::string email = "walk@example.com";
  EXPECT_TRUE(backend.call("get_account").value.is_null());
  EXPECT_TRUE(backend.call("get_pixelnook_email").value.is_null());

  // A new installation passes the security check before its first code.
  ASSERT_EQ(request_code(email).kind, Kind::Answer);
  EXPECT_EQ(shell->windows_opened(), 1);
  const auto code = service->mailed_code(email);
  ASSERT_EQ(code.size(), 6u);

  const std::string wrong = code == "000000" ? "000001" : "000000";
  EXPECT_EQ(verify(email, wrong).value, "relay_invalid_code");
  EXPECT_FALSE(std::filesystem::exists(relay::session_file(ctx)));

  const auto verified = verify(email, code);
  ASSERT_EQ(verified.kind, Kind::Answer) << verified.value.dump();
  EXPECT_TRUE(verified.value.is_null());
  const auto saved = relay::read_session(ctx, base());
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->email, email);
  EXPECT_EQ(
      std::filesystem::status(relay::session_file(ctx)).permissions() & std::filesystem::perms::all,
      std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  EXPECT_EQ(backend.call("get_pixelnook_email").value, email);

  // The same code a second time is spent, and the session stays as it was.
  EXPECT_EQ(verify(email, code).value, "relay_invalid_code");
  EXPECT_EQ(relay::read_session(ctx, base())->token, saved->token);

  upload_one(1);
  const auto account = backend.call("get_account");
  ASSERT_EQ(account.kind, Kind::Answer) << account.value.dump();
  EXPECT_EQ(account.value.dump(), R"({"email":"walk@example.com","plan":"free","captures_today":1,)"
                                  R"("daily_captures":20,"slots_used":1,"slots":6})");
  EXPECT_EQ(shell->windows_opened(), 1);

  EXPECT_TRUE(backend.call("sign_out").value.is_null());
  EXPECT_FALSE(std::filesystem::exists(relay::session_file(ctx)));
  EXPECT_EQ(status_of("GET", "/v1/me", saved->token), 401);
  EXPECT_TRUE(backend.call("get_account").value.is_null());

  // The code went from the outbox to the test and nowhere else.
  for (const auto& line : backend.logs()) EXPECT_EQ(line.find(code), std::string::npos) << line;
  const auto service_log = test::read_file(service->data_dir().parent_path() / "service.log");
  ASSERT_TRUE(service_log);
  EXPECT_EQ(service_log->find(code), std::string::npos);
}

class ShortCodeTest : public AccountRoadTest {
 protected:
  std::vector<std::string> service_options() const override { return {"--code-lifetime", "1"}; }
};

TEST_F(ShortCodeTest, AnExpiredCodeIsRefused) {
  ASSERT_TRUE(relay::write_guest(ctx, {base(), service->issue_guest()}));
  ASSERT_EQ(request_code("late@example.com").kind, Kind::Answer);
  const auto code = service->mailed_code("late@example.com");
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));
  EXPECT_EQ(verify("late@example.com", code).value, "relay_invalid_code");
  EXPECT_FALSE(std::filesystem::exists(relay::session_file(ctx)));
}

TEST_F(AccountRoadTest, HistoryKeepsUpToTheLimitAndDeletesOnTheServiceAtOnce) {
  sign_in("keeper@example.com");
  std::vector<std::string> links;
  for (std::uint32_t seed = 10; seed < 14; ++seed) links.push_back(upload_one(seed));

  const auto history = backend.call("get_history");
  ASSERT_EQ(history.kind, Kind::Answer) << history.value.dump();
  EXPECT_EQ(history.value["max_kept"], 3);
  const auto& entries = history.value["entries"];
  ASSERT_EQ(entries.size(), 4u);
  // Newest first, each its own thumbnail, with the keys in their order.
  EXPECT_EQ(entries[0]["url"], links[3]);
  for (const auto& entry : entries) {
    EXPECT_EQ(entry["thumbnail"], entry["url"]);
    EXPECT_FALSE(entry["kept"].get<bool>());
    std::vector<std::string> keys;
    for (const auto& [key, value] : entry.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "url", "thumbnail", "created_at", "expires_at",
                                              "kept"}));
  }
  for (int i = 0; i < 3; ++i) {
    const auto kept = backend.call("set_capture_kept", {{"id", id_of(links[i])}, {"kept", true}});
    EXPECT_EQ(kept.kind, Kind::Answer) << kept.value.dump();
  }
  EXPECT_EQ(backend.call("set_capture_kept", {{"id", id_of(links[3])}, {"kept", true}}).value,
            "relay_pin_limit");
  EXPECT_EQ(backend.call("set_capture_kept", {{"id", id_of(links[0])}, {"kept", false}}).kind,
            Kind::Answer);
  EXPECT_EQ(backend.call("set_capture_kept", {{"id", id_of(links[3])}, {"kept", true}}).kind,
            Kind::Answer);
  int kept = 0;
  const auto after = backend.call("get_history");
  for (const auto& entry : after.value["entries"]) {
    kept += entry["kept"].get<bool>() ? 1 : 0;
  }
  EXPECT_EQ(kept, 3);

  ASSERT_EQ(fetch(links[1])->status, 200);
  const auto deleted = backend.call("delete_capture", {{"id", id_of(links[1])}});
  ASSERT_EQ(deleted.kind, Kind::Answer) << deleted.value.dump();
  EXPECT_EQ(fetch(links[1])->status, 404);
  EXPECT_EQ(backend.call("get_history").value["entries"].size(), 3u);
}

TEST_F(AccountRoadTest, AnotherUsersCaptureCanNeitherBeKeptNorDeleted) {
  const auto other = service->sign_in("other@example.com");
  httplib::Client client(base());
  const auto theirs = client.Post("/v1/captures", {{"Authorization", "Bearer " + other}},
                                  test::make_png(8, 8, 99), "image/png");
  ASSERT_TRUE(theirs);
  ASSERT_EQ(theirs->status, 201);
  const auto link = Json::parse(theirs->body)["url"].get<std::string>();

  sign_in("me@example.com");
  EXPECT_EQ(backend.call("delete_capture", {{"id", id_of(link)}}).value,
            "PixelNook hosting answered 403 Forbidden");
  EXPECT_EQ(backend.call("set_capture_kept", {{"id", id_of(link)}, {"kept", true}}).value,
            "PixelNook hosting answered 404 Not Found");
  EXPECT_EQ(fetch(link)->status, 200);
  EXPECT_TRUE(backend.call("get_history").value["entries"].empty());
}

TEST_F(AccountRoadTest, AfterSignOutTheHistoryIsTheGuestsAgain) {
  sign_in("both@example.com");
  const auto account_link = upload_one(20);
  ASSERT_EQ(backend.call("sign_out").kind, Kind::Answer);
  const auto guest_link = upload_one(21);

  const auto history = backend.call("get_history");
  ASSERT_EQ(history.kind, Kind::Answer) << history.value.dump();
  EXPECT_EQ(history.value["max_kept"], 0);
  ASSERT_EQ(history.value["entries"].size(), 1u);
  EXPECT_EQ(history.value["entries"][0]["url"], guest_link);
  EXPECT_NE(guest_link, account_link);
}

TEST_F(AccountRoadTest, DeletingTheAccountEndsItsLinksAndTheSession) {
  const auto token = sign_in("leaving@example.com");
  const auto link = upload_one(30);
  const auto deleted = backend.call("delete_account");
  ASSERT_EQ(deleted.kind, Kind::Answer) << deleted.value.dump();
  EXPECT_FALSE(std::filesystem::exists(relay::session_file(ctx)));
  EXPECT_EQ(fetch(link)->status, 404);
  EXPECT_EQ(status_of("GET", "/v1/me", token), 401);
  EXPECT_EQ(backend.call("delete_account").value, "relay_session_required");
}

}  // namespace
}  // namespace pn::sharing
