// The account commands and the hosting branch of the history commands
// against a scripted service: what is sent, what is kept, what is forgotten.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <mutex>

#include "relay_fixture.hpp"

namespace pn::relay {
namespace {

using Kind = ipc::Outcome::Kind;

// Drives the account and history commands through the back end against a scripted HTTP service,
// then checks the requests sent, the values answered and the guest and session files left on disk.
// A test first saves the tokens it needs, then scripts the service, then calls commands by name.
// Login commands carry the guest token and may renew it through the check window; account commands
// carry the session token. The scripted answers and recorded bodies are shared between the test
// and the server's handler threads, so a mutex guards both.
class AccountCommandsTest : public test::RelayFixture {
 protected:
  // POST `path` answers `answer` to the bearer `accepted` and
  // "guest_required" to anyone else; the bodies sent are kept. Called again
  // for the same path, it changes the answer.
  void serve_for_guest(const std::string& path, const std::string& accepted, int status,
                       const Json& answer) {
    // The handler reads the same map on a server thread, possibly while a test is changing an
    // answer.
    std::lock_guard lock(m_mutex);
    // The server uses the first handler that matches a path, so a second registration would never
    // be reached. The handler looks the plan up on each request instead, and replacing the map
    // entry is enough to change the answer.
    const bool served = m_answers.contains(path);
    m_answers[path] = {accepted, status, answer};
    if (served) return;
    hosting.server().Post(
        path, [this, path](const httplib::Request& request, httplib::Response& response) {
          std::lock_guard served_lock(m_mutex);
          // The body is kept before the token is judged, so refused attempts are recorded as well
          // and the last element belongs to the latest attempt.
          m_bodies.push_back(request.body);
          const auto& planned = m_answers[path];
          if (request.get_header_value("Authorization") != "Bearer " + planned.accepted) {
            test::answer_json(response, 401, {{"error", "guest_required"}});
          } else if (planned.status == 204) {
            response.status = 204;
          } else {
            test::answer_json(response, planned.status, planned.answer);
          }
        });
  }

  // Returns a copy made under the lock, so a caller can go through it while the server is still
  // adding bodies.
  std::vector<std::string> sent_bodies() {
    std::lock_guard lock(m_mutex);
    return m_bodies;
  }

 private:
  // With status 204 the answer is ignored, as the handler then sends no body.
  struct Planned {
    std::string accepted;
    int status = 200;
    Json answer;
  };
  std::mutex m_mutex;
  std::map<std::string, Planned> m_answers;
  std::vector<std::string> m_bodies;
};

TEST_F(AccountCommandsTest, ARefusedGuestTokenIsRenewedOnceThenTheAnswerIsFinal) {
  // The saved token is not the accepted one. The first attempt gets 401, the check page yields
  // "solved", the service issues "guest-1" for it (the counter goes from 0 to 1), and the second
  // attempt is accepted.
  save_guest("guest-old");
  serve_guest_tokens("solved");
  check_page_answers("solved");
  serve_for_guest("/v1/login/code", "guest-1", 204, {});
  const auto asked = backend.call("request_login_code", {{"email", " Ada@Example.com"}});
  ASSERT_EQ(asked.kind, Kind::Answer) << asked.value.dump();
  EXPECT_EQ(shell->windows_opened(), 1);
  const auto sent = hosting.requests_to("POST", "/v1/login/code");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].authorization, "Bearer guest-old");
  EXPECT_EQ(sent[1].authorization, "Bearer guest-1");
  // The address goes as typed; the service judges it.
  EXPECT_EQ(sent_bodies().back(), R"({"email":" Ada@Example.com","language":"en"})");
  EXPECT_EQ(read_guest(ctx, base())->token, "guest-1");

  // A service that refuses the new token too gets no third attempt.
  serve_for_guest("/v1/login/verify", "nobody", 200, {});
  // "guest-1" is now saved but refused, a second check brings "guest-2", and that is refused too.
  // This makes two requests to this path and two windows in total, counting the one from the login
  // code.
  const auto verified =
      backend.call("verify_login_code", {{"email", "ada@example.com"}, {"code", "123456"}});
  EXPECT_EQ(verified.value, "relay_guest_required");
  EXPECT_EQ(hosting.requests_to("POST", "/v1/login/verify").size(), 2u);
  EXPECT_EQ(shell->windows_opened(), 2);
  EXPECT_FALSE(std::filesystem::exists(session_file(ctx)));
}

TEST_F(AccountCommandsTest, ASessionIsSavedOnlyFromAWholeAnswer) {
  save_guest("g");
  save_session("earlier");
  // The answer has a token but no e-mail address. It must be read completely before anything is
  // written, or the earlier session would be lost to a half-filled one.
  serve_for_guest("/v1/login/verify", "g", 200, {{"session_token", "s-new"}});
  EXPECT_EQ(backend.call("verify_login_code", {{"email", "a@example.com"}, {"code", "1"}}).value,
            "invalid relay response: missing field \"email\"");
  EXPECT_EQ(read_session(ctx, base())->token, "earlier");

  serve_for_guest("/v1/login/verify", "g", 200,
                  {{"session_token", "s-new"}, {"email", "a@example.com"}});
  // The address is typed with a capital A, while the service answers in lower case. What gets
  // saved is the service's spelling, as the file below shows.
  ASSERT_EQ(backend.call("verify_login_code", {{"email", "A@example.com"}, {"code", "1"}}).kind,
            Kind::Answer);
  const auto saved = read_session(ctx, base());
  EXPECT_EQ(saved->token, "s-new");
  EXPECT_EQ(backend.call("get_pixelnook_email").value, "a@example.com");
  // Compares the whole text, so a change in member order, indentation or final newline counts as a
  // change of the file format.
  EXPECT_EQ(test::read_file(session_file(ctx)),
            "{\n  \"base\": \"" + base() +
                "\",\n  \"token\": \"s-new\",\n  \"email\": \"a@example.com\"\n}");
}

TEST_F(AccountCommandsTest, TheAccountIsReadWithTheSessionAndARefusedOneIsForgotten) {
  // Having no session is an ordinary state: the answer is null rather than an error, and the
  // service is not asked.
  EXPECT_TRUE(backend.call("get_account").value.is_null());
  EXPECT_TRUE(hosting.requests().empty());

  save_session("s-1");
  // The members come in another order than in the expected output, with one unknown member added.
  // The command must put them into its own fixed order and drop "extra".
  const Json figures = {{"slots", 6},          {"plan", "free"},  {"email", "a@example.com"},
                        {"captures_today", 2}, {"slots_used", 1}, {"daily_captures", 20},
                        {"extra", true}};
  hosting.server().Get("/v1/me", [&](const httplib::Request& request, httplib::Response& response) {
    if (request.get_header_value("Authorization") == "Bearer s-1") {
      test::answer_json(response, 200, figures);
    } else {
      test::answer_json(response, 401, {{"error", "session_required"}});
    }
  });
  EXPECT_EQ(backend.call("get_account").value.dump(),
            R"({"email":"a@example.com","plan":"free","captures_today":2,"daily_captures":20,)"
            R"("slots_used":1,"slots":6})");

  // Another service address: the stored session is not this service's.
  use_relay_url("http://127.0.0.1:1");
  // The file names another base address, so its token is not used, yet the file stays. Only a
  // refusal by the session's own service removes it, as the last step shows.
  EXPECT_TRUE(backend.call("get_account").value.is_null());
  EXPECT_TRUE(std::filesystem::exists(session_file(ctx)));
  use_relay_url(base());

  save_session("s-ended");
  // The handler accepts only "s-1", so this token gets 401 with "session_required". That ends the
  // session locally, and the caller sees null as if nobody had signed in.
  EXPECT_TRUE(backend.call("get_account").value.is_null());
  EXPECT_FALSE(std::filesystem::exists(session_file(ctx)));
}

TEST_F(AccountCommandsTest, SignOutAlwaysSucceedsAndDeletionNeedsASession) {
  // Without a session, deletion has no account to name and fails, while signing out has nothing
  // left to do and succeeds. Neither sends a request.
  EXPECT_EQ(backend.call("delete_account").value, "relay_session_required");
  EXPECT_TRUE(backend.call("sign_out").value.is_null());
  EXPECT_TRUE(hosting.requests().empty());

  save_session("s-1");
  hosting.server().Delete("/v1/me", [](const httplib::Request&, httplib::Response& response) {
    test::answer_json(response, 503, {{"error", "service_busy"}});
  });
  EXPECT_EQ(backend.call("delete_account").value, "relay_service_busy");
  // The service did not confirm the deletion, so the session must survive for another try.
  EXPECT_TRUE(std::filesystem::exists(session_file(ctx)));

  // The service cannot be reached: the session goes here all the same.
  const auto closed = test::closed_base_url();
  use_relay_url(closed);
  // save_session would store the scripted service's address, and the token would then not count
  // for the closed one. Writing the session directly gives sign_out a token that belongs to the
  // unreachable service.
  ASSERT_TRUE(write_session(ctx, {closed, "s-1", "a@example.com"}));
  EXPECT_TRUE(backend.call("sign_out").value.is_null());
  EXPECT_FALSE(std::filesystem::exists(session_file(ctx)));
}

TEST_F(AccountCommandsTest, GoogleSignInFailuresAreOneCodeAndSendNothing) {
  // This build's Google client cannot be read.
  ctx.google.client_json = "";
  ctx.google.client_file.reset();
  // The failure comes before the hosting service is involved, so there is neither a request nor a
  // session file.
  EXPECT_EQ(backend.call("sign_in_with_google").value, "google_sign_in_failed");
  EXPECT_TRUE(hosting.requests().empty());
  EXPECT_FALSE(std::filesystem::exists(session_file(ctx)));
}

TEST_F(AccountCommandsTest, HistoryWithoutCredentialIsEmptyAndChangesNeedOne) {
  const auto history = backend.call("get_history");
  EXPECT_EQ(history.value.dump(), R"({"entries":[],"max_kept":0})");
  // Reading falls back to an empty list, but a change cannot be silently skipped, so it reports
  // the missing credential. It does not open a check window to get one.
  EXPECT_EQ(
      backend.call("set_capture_kept", {{"id", "AbCdEfGhIjKlMnOpQrStUv"}, {"kept", true}}).value,
      "relay_guest_required");
  EXPECT_EQ(backend.call("delete_capture", {{"id", "AbCdEfGhIjKlMnOpQrStUv"}}).value,
            "relay_guest_required");
  save_guest("g");
  // A guest token is saved first, so a missing credential cannot be the cause. The identifiers are
  // too short, 22 characters with a slash, and 23 characters long.
  for (const std::string id : {"abc", "AbCdEfGhIjKlMnOpQrStU/", "1AbCdEfGhIjKlMnOpQrStUv"}) {
    EXPECT_EQ(backend.call("delete_capture", {{"id", id}}).value, "invalid capture") << id;
    EXPECT_EQ(backend.call("set_capture_kept", {{"id", id}, {"kept", false}}).value,
              "invalid capture")
        << id;
  }
  EXPECT_TRUE(hosting.requests().empty());
  EXPECT_EQ(shell->windows_opened(), 0);

  // A guest token the service no longer knows: still an empty history.
  hosting.server().Get("/v1/captures", [](const httplib::Request&, httplib::Response& response) {
    test::answer_json(response, 401, {{"error", "guest_required"}});
  });
  // Unlike the login commands, the history does not renew a refused guest token: no window opens
  // merely to show a list.
  EXPECT_EQ(backend.call("get_history").value.dump(), R"({"entries":[],"max_kept":0})");
  EXPECT_EQ(shell->windows_opened(), 0);
}

}  // namespace
}  // namespace pn::relay
