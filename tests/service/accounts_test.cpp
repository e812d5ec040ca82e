/*
 * Drives the hosting service through the life of an account: a guest asks for a code, the code is
 * read from the mail in the outbox, verifying it gives a session, and the session is used until
 * sign-out or deletion. ask_code and verify send the two login requests, both with a guest token.
 * Each test starts its own ServiceHarness, so codes, counts and limits begin afresh, and moves the
 * service's time with advance instead of waiting. WriteGate and GatedBlobs share one gate, which
 * lets a test stop an upload at its write and delete the account meanwhile.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <fstream>
#include <future>
#include <iterator>
#include <mutex>

#include "service_harness.hpp"

namespace pn::hosting::test {
namespace {

// With an empty client no X-Forwarded-For header is sent, so tests that leave it out all ask from
// the same client address.
Answer ask_code(ServiceHarness& service, const std::string& guest, const std::string& email,
                const std::string& language = "en", const std::string& client = "") {
  httplib::Headers headers;
  // Taken as the client's address by a service that trusts the header.
  if (!client.empty()) headers.emplace("X-Forwarded-For", client);
  return service.send("POST", "/v1/login/code", guest,
                      Json{{"email", email}, {"language", language}}.dump(), "application/json",
                      headers);
}

Answer verify(ServiceHarness& service, const std::string& guest, const std::string& email,
              const std::string& code) {
  return service.send("POST", "/v1/login/verify", guest,
                      Json{{"email", email}, {"code", code}}.dump());
}

// Lets the service's writes of capture bytes through only once the test
// opens it: an upload then waits, checked and read, while the test acts.
struct WriteGate {
  // The mutex guards both flags, and each goes from false to true only, so the gate opens once and
  // then stays open. The test waits for writing and the service for open on the same condition
  // variable, so every wait has its own predicate and every change notifies all.
  std::mutex mutex;
  std::condition_variable changed;
  bool writing = false;
  bool open = false;

  bool wait_for_writing() {
    std::unique_lock lock(mutex);
    // The wait has an end, so an upload that is refused before its write makes this return false
    // and the test fails instead of hanging.
    return changed.wait_for(lock, std::chrono::seconds(30), [this] { return writing; });
  }
  // Calling this again does no harm, which the deletion test relies on: it opens the gate itself
  // and once more on leaving its scope.
  void let_through() {
    std::lock_guard lock(mutex);
    open = true;
    changed.notify_all();
  }
};

// Only write waits at the gate; the other calls go straight to the wrapped store, so the service
// can still read and remove captures while an upload is held. The gate is shared because the test
// needs it while the service owns this store.
class GatedBlobs final : public BlobStore {
 public:
  GatedBlobs(std::unique_ptr<BlobStore> blobs, std::shared_ptr<WriteGate> gate)
      : m_blobs(std::move(blobs)), m_gate(std::move(gate)) {}

  Result<void> write(std::string_view id, std::string_view bytes) override {
    {
      // The block ends before the real write, so the gate's mutex is not held while the wrapped
      // store works.
      std::unique_lock lock(m_gate->mutex);
      m_gate->writing = true;
      m_gate->changed.notify_all();
      // Waiting releases the mutex, which lets the test see writing and then call let_through.
      // Once open is set, later writes pass without stopping.
      m_gate->changed.wait(lock, [this] { return m_gate->open; });
    }
    return m_blobs->write(id, bytes);
  }
  Result<std::string> read(std::string_view id) override { return m_blobs->read(id); }
  Result<void> remove(std::string_view id) override { return m_blobs->remove(id); }
  Result<void> for_each(
      const std::function<void(const std::string&, std::int64_t)>& visit) override {
    return m_blobs->for_each(visit);
  }
  std::size_t remove_unfinished() override { return m_blobs->remove_unfinished(); }
  bool shared() const override { return m_blobs->shared(); }

 private:
  std::unique_ptr<BlobStore> m_blobs;
  std::shared_ptr<WriteGate> m_gate;
};

// With the error code, a missing outbox directory gives an empty list instead of an exception. A
// test in which no mail was sent counts on this.
std::vector<std::filesystem::path> outbox(const ServiceHarness& service) {
  std::vector<std::filesystem::path> files;
  std::error_code error;
  for (const auto& entry :
       std::filesystem::directory_iterator(service.data_dir() / "data" / "outbox", error)) {
    files.push_back(entry.path());
  }
  return files;
}

// Binary mode keeps the line ends as they are on disk, so the checks for "\r\n" after a mail
// header hold on each platform. A file that can't be opened reads as an empty string.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(Accounts, EmailCodeOpensASessionUntilSignOut) {
  ServiceHarness service;
  const auto guest = service.guest_token();
  EXPECT_EQ(ask_code(service, guest, "Ada@Example.com", "fr").status, 204);

  // One message in the outbox, for the developer's eyes only.
  const auto files = outbox(service);
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].extension(), ".eml");
  // The permissions must be equal to read and write for the owner, so a single extra bit for group
  // or others fails the test. The mail holds a code that opens a session.
  EXPECT_EQ(std::filesystem::status(files[0]).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  const auto mail = read_file(files[0]);
  EXPECT_NE(mail.find("To: ada@example.com\r\n"), std::string::npos);
  EXPECT_NE(mail.find("Subject: Votre code de connexion PixelNook\r\n"), std::string::npos);
  EXPECT_NE(mail.find("Content-Language: fr\r\n"), std::string::npos);
  const auto code = service.mailed_code("ada@example.com");
  // Asserted and not only expected, because the code is cut after its third digit further down.
  ASSERT_EQ(code.size(), 6u);
  // Neither the code nor the guest token may reach the log, since both are credentials to whoever
  // reads it.
  for (const auto& line : service.log_lines()) {
    EXPECT_EQ(line.find(code), std::string::npos) << line;
    EXPECT_EQ(line.find(guest), std::string::npos) << line;
  }

  // Typed with a space, as people do.
  const auto session =
      verify(service, guest, "ada@example.com", code.substr(0, 3) + " " + code.substr(3));
  ASSERT_EQ(session.status, 200) << session.body;
  EXPECT_EQ(session.json()["email"], "ada@example.com");
  const auto token = session.json()["session_token"].get<std::string>();
  // The same code, now without the space, is refused: the sign-in above used it up.
  EXPECT_EQ(verify(service, guest, "ada@example.com", code).error(), "invalid_code");

  const auto status = service.send("GET", "/v1/me", token);
  EXPECT_EQ(status.status, 200);
  // The body is compared as text, so this also fixes the order of the members and the default
  // limits, 20 captures a day and 6 slots.
  EXPECT_EQ(status.body,
            R"({"email":"ada@example.com","plan":"free","captures_today":0,"daily_captures":20,)"
            R"("slots_used":0,"slots":6})");

  EXPECT_EQ(service.send("POST", "/v1/logout", token).status, 204);
  const auto after = service.send("GET", "/v1/me", token);
  EXPECT_EQ(after.status, 401);
  EXPECT_EQ(after.error(), "session_required");
  // The ended session is refused for uploads as well as for reads.
  EXPECT_EQ(service.upload(token, make_png(400)).error(), "session_required");
}

TEST(Accounts, MalformedAddressesAreRefused) {
  ServiceHarness service;
  const auto guest = service.guest_token();
  // The address with "\r\n" would add a Bcc line to the mail if it got through. The last one is
  // split into two literals because "d" and "a" are hex digits and would otherwise be read as part
  // of the \xa4 escape.
  for (const char* address :
       {"", "ada", "ada@", "@example.com", "ada@example", "ada@@example.com", "a da@example.com",
        "ada@exa_mple.com", "ada.@example.com", "ada..b@example.com", "ada@-example.com",
        "ada@example.123", "ada@example.com\r\nBcc: eve@example.com",
        "\xc3\xa4"
        "da@example.com"}) {
    const auto answer = ask_code(service, guest, address);
    EXPECT_EQ(answer.status, 400) << address;
    EXPECT_EQ(answer.error(), "invalid_email") << address;
    EXPECT_EQ(verify(service, guest, address, "123456").error(), "invalid_email") << address;
  }
  // The refusals come before any mail is written. The address after this has dots, a plus sign and
  // a longer domain, and shows that the rules don't shut out valid forms.
  EXPECT_TRUE(outbox(service).empty());
  EXPECT_EQ(ask_code(service, guest, "ada.b+pixel@mail.example.co.uk").status, 204);
}

TEST(Accounts, CodesAreSingleUseShortLivedAndGuessedAFewTimesOnly) {
  ServiceHarness service;
  const auto guest = service.guest_token();
  const std::string email = "ada@example.com";
  // The real code is random, so a fixed wrong guess could be right by chance; for 000000 this
  // guesses 111111.
  auto wrong = [](const std::string& code) { return code == "000000" ? "111111" : "000000"; };

  // Expired after ten minutes.
  ASSERT_EQ(ask_code(service, guest, email).status, 204);
  // Exactly 600 seconds have passed, so the code is already over at its tenth minute and not one
  // second later.
  service.advance(600);
  EXPECT_EQ(verify(service, guest, email, service.mailed_code(email)).error(), "invalid_code");

  // Five guesses, then even the right code is refused.
  ASSERT_EQ(ask_code(service, guest, email).status, 204);
  auto code = service.mailed_code(email);
  // The fifth wrong guess spends the code, so the sixth try fails even with the right digits. The
  // answer is the same invalid_code, which doesn't tell the guesser that the code was right.
  for (int i = 0; i < 5; ++i) {
    const auto guess = verify(service, guest, email, wrong(code));
    EXPECT_EQ(guess.status, 400);
    EXPECT_EQ(guess.error(), "invalid_code");
  }
  EXPECT_EQ(verify(service, guest, email, code).error(), "invalid_code");

  // Malformed codes are refused outright.
  ASSERT_EQ(ask_code(service, guest, email).status, 204);
  code = service.mailed_code(email);
  // These are four tries, fewer than the five a code allows, so the right code below works whether
  // or not a malformed one counts as a guess.
  for (const char* malformed : {"", "12345", "1234567", "abcdef"}) {
    EXPECT_EQ(verify(service, guest, email, malformed).error(), "invalid_code") << malformed;
  }
  // A code belongs to the address it was mailed to; bob's try neither works nor uses up ada's
  // code.
  EXPECT_EQ(verify(service, guest, "bob@example.com", code).error(), "invalid_code");
  EXPECT_EQ(verify(service, guest, email, code).status, 200);
}

// A six-digit code that is none of `codes`.
std::string wrong_code(std::initializer_list<std::string> codes) {
  for (const char* candidate : {"000000", "111111", "222222"}) {
    if (std::find(codes.begin(), codes.end(), candidate) == codes.end()) return candidate;
  }
  return "333333";
}

TEST(Accounts, SeveralCodesWaitAtOnceEachWithItsOwnGuesses) {
  ServiceHarness service([](ServiceOptions& options) { options.pending_codes = 3; });
  const auto guest = service.guest_token();
  const std::string email = "ada@example.com";

  // Up to three codes wait at once; one more waits until they are used or end.
  for (int i = 0; i < 3; ++i) ASSERT_EQ(ask_code(service, guest, email).status, 204);
  const auto refused = ask_code(service, guest, email);
  EXPECT_EQ(refused.status, 429);
  EXPECT_EQ(refused.error(), "service_busy");
  // No service time has passed since the first code, so the place it holds comes free in its full
  // 600 seconds.
  EXPECT_EQ(refused.header("Retry-After"), "600");
  service.advance(600);

  // A newer code leaves the earlier ones valid; the sign-in uses them all up.
  std::vector<std::string> codes;
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(ask_code(service, guest, email).status, 204) << i;
    // Read after each request, because mailed_code follows the newest mail to the address.
    codes.push_back(service.mailed_code(email));
  }
  EXPECT_EQ(verify(service, guest, email, codes[0]).status, 200);
  if (codes[2] != codes[0]) {
    EXPECT_EQ(verify(service, guest, email, codes[2]).error(), "invalid_code");
  }

  // A guess is tried against every waiting code and uses one guess of
  // each; a code asked for later has its own five.
  ASSERT_EQ(ask_code(service, guest, email).status, 204);
  const auto first = service.mailed_code(email);
  // Four wrong guesses here and one more after the second code is sent make five, which spends the
  // first code. The second has then lost one of its own five.
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(verify(service, guest, email, wrong_code({first})).error(), "invalid_code");
  }
  ASSERT_EQ(ask_code(service, guest, email).status, 204);
  const auto second = service.mailed_code(email);
  EXPECT_EQ(verify(service, guest, email, wrong_code({first, second})).error(), "invalid_code");
  // The two random codes can be equal, and then the digits of the first would still sign in
  // through the second. When they differ, this try costs the second code another guess, and it
  // still has enough left.
  if (first != second) {
    EXPECT_EQ(verify(service, guest, email, first).error(), "invalid_code");
  }
  EXPECT_EQ(verify(service, guest, email, second).status, 200);
}

// Someone with a guest token of their own asks for codes for another
// person's address, from another client address.
TEST(Accounts, AStrangerCannotSpoilOrUseUpTheOwnersCodes) {
  // Every request of the test comes from the same machine, so the trusted header is what lets it
  // act as two clients.
  ServiceHarness service([](ServiceOptions& options) { options.trust_forwarded_for = true; });
  const std::string email = "ada@example.com";
  const std::string owners_client = "198.51.100.7";
  const std::string strangers_client = "203.0.113.9";
  const auto owner = service.guest_token();
  const auto stranger = service.guest_token();
  auto ask = [&](const std::string& guest, const std::string& client) {
    return ask_code(service, guest, email, "en", client);
  };

  ASSERT_EQ(ask(owner, owners_client).status, 204);
  // Kept before the stranger asks, because the newest mail is the stranger's afterwards. The
  // owner's older code must still work then.
  const auto owners_code = service.mailed_code(email);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(ask(stranger, strangers_client).status, 204);
  EXPECT_EQ(verify(service, owner, email, owners_code).status, 200);

  // The stranger's ten codes of the day run out, for its guest from any
  // client address and from its client address with any guest.
  int sent = 3;
  for (int i = 0; i < 10; ++i) {
    // The codes before have ended: only the day's count can refuse.
    service.advance(601);
    // Three codes were sent before the loop, so its first seven rounds succeed and the last three
    // are refused, which leaves sent at 10. The ten rounds take 6010 seconds, far less than a day.
    sent += ask(stranger, strangers_client).status == 204;
  }
  EXPECT_EQ(sent, 10);
  EXPECT_EQ(ask(stranger, strangers_client).error(), "daily_limit");
  // A fresh guest token at the used-up client address is refused, and so is the used-up guest at a
  // new address. The two counts are kept apart, and either one is enough to refuse.
  EXPECT_EQ(ask(service.guest_token(), strangers_client).error(), "daily_limit");
  EXPECT_EQ(ask(stranger, "203.0.113.10").error(), "daily_limit");

  // The owner's own allowance is untouched.
  service.advance(601);
  // The stranger's requests named the same mail address, so this shows that they don't count
  // against the owner, who asks with another guest token from another client.
  ASSERT_EQ(ask(owner, owners_client).status, 204);
  EXPECT_EQ(verify(service, owner, email, service.mailed_code(email)).status, 200);
}

TEST(Accounts, SignInNeedsAGuestToken) {
  ServiceHarness service;
  const auto session = service.sign_in("ada@example.com");
  for (const auto& path : {"/v1/login/code", "/v1/login/verify", "/v1/login/google"}) {
    // The three tokens are none, an unknown one and a valid session. A session can't stand in for
    // a guest token, and the code 123456 is not judged before the token is.
    for (const auto& token : {std::string(), std::string("guest_unknown"), session}) {
      const auto answer =
          service.send("POST", path, token, R"({"email":"ada@example.com","code":"123456"})");
      EXPECT_EQ(answer.status, 401) << path << " " << token;
      EXPECT_EQ(answer.error(), "guest_required") << path << " " << token;
    }
  }
  // The reverse holds for the account's own paths: a valid guest token gets the same refusal as no
  // token.
  for (const auto& [method, path] :
       {std::pair{"GET", "/v1/me"}, {"POST", "/v1/logout"}, {"DELETE", "/v1/me"}}) {
    EXPECT_EQ(service.send(method, path, service.guest_token()).error(), "session_required")
        << path;
    EXPECT_EQ(service.send(method, path).error(), "session_required") << path;
  }
}

TEST(Accounts, CodeRequestsAreLimitedPerAddressAndPerClient) {
  ServiceHarness service([](ServiceOptions& options) {
    // The two limits have different answers: daily_limit when the mail address has had its codes,
    // service_busy when the client asks too often within the hour.
    options.codes_per_address = 3;
    options.code_rate = 5;
  });
  const auto guest = service.guest_token();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(ask_code(service, guest, "ada@example.com").status, 204);
  const auto fourth = ask_code(service, guest, "ada@example.com");
  EXPECT_EQ(fourth.status, 429);
  EXPECT_EQ(fourth.error(), "daily_limit");
  // Bob's address has had no code yet, so ada's limit doesn't touch it. This is the fifth and last
  // request the client has this hour.
  EXPECT_EQ(ask_code(service, guest, "bob@example.com").status, 204);
  // Five requests this hour from this client, the refused one included.
  const auto sixth = ask_code(service, guest, "cy@example.com");
  EXPECT_EQ(sixth.status, 429);
  EXPECT_EQ(sixth.error(), "service_busy");

  // A day is longer than both windows, so one step clears the hourly and the daily count.
  service.advance(24 * 3600);
  EXPECT_EQ(ask_code(service, guest, "ada@example.com").status, 204);
}

TEST(Accounts, UnreachableMailServerGivesMailUnavailable) {
  // The connection to this local port is expected to fail, and the service must report that as its
  // own 503 instead of claiming that a code was sent.
  ServiceHarness service([](ServiceOptions& options) { options.smtp_url = "smtp://127.0.0.1:9"; });
  const auto answer = ask_code(service, service.guest_token(), "ada@example.com");
  EXPECT_EQ(answer.status, 503);
  EXPECT_EQ(answer.error(), "mail_unavailable");
}

TEST(Accounts, DeletingTheAccountEndsItsLinksAtOnce) {
  ServiceHarness service;
  const auto session = service.sign_in("ada@example.com");
  const auto first = service.upload(session, make_png(400)).json()["id"].get<std::string>();
  const auto second = service.upload(session, make_png(400)).json()["id"].get<std::string>();
  const auto guest = service.guest_token();
  // A capture of a guest, uploaded beside the two of the account, shows that the deletion stops at
  // what the account owns.
  const auto guests_own = service.upload(guest, make_png(400)).json()["id"].get<std::string>();

  EXPECT_EQ(service.send("DELETE", "/v1/me", session).status, 204);
  EXPECT_EQ(service.send("GET", "/" + first + ".png").status, 404);
  EXPECT_EQ(service.send("GET", "/" + second + ".png").status, 404);
  EXPECT_EQ(service.send("GET", "/" + guests_own + ".png").status, 200);
  // Only the guest's file is left right after the answer, so the bytes are removed with the
  // account and not by some later cleaning.
  EXPECT_EQ(service.capture_files(), 1u);
  EXPECT_EQ(service.send("GET", "/v1/me", session).error(), "session_required");
  EXPECT_EQ(service.send("GET", "/v1/captures", session).error(), "session_required");

  // The address may open a new, empty account.
  const auto again = service.sign_in("ada@example.com");
  // The same address starts with no slot in use, so nothing of the deleted account is carried
  // over.
  EXPECT_EQ(service.send("GET", "/v1/me", again).json()["slots_used"], 0);
}

TEST(Accounts, AnUploadUnderWayWhenTheAccountIsDeletedIsNotStored) {
  const auto gate = std::make_shared<WriteGate>();
  // The harness hands over the store it made, and the service then works with the gated one. Every
  // write of this test stops there until the gate opens.
  ServiceHarness service({}, [&](std::unique_ptr<BlobStore> blobs) {
    return std::make_unique<GatedBlobs>(std::move(blobs), gate);
  });
  const auto session = service.sign_in("ada@example.com");
  // Its session was checked and its body read when the account goes.
  auto upload =
      std::async(std::launch::async, [&] { return service.upload(session, make_png(400)); });
  // The future of std::async waits for its task when it is destroyed. This object is declared
  // after it and so destroyed first, which opens the gate when an assertion leaves the test early.
  // Otherwise the upload would wait at the gate and the test would never end.
  struct OpenOnExit {
    WriteGate& gate;
    ~OpenOnExit() { gate.let_through(); }
  } open_on_exit{*gate};
  // Without this wait the deletion could overtake the upload's session check, and the test would
  // pass as a plain refusal without reaching the case it is for.
  ASSERT_TRUE(gate->wait_for_writing());
  ASSERT_EQ(service.send("DELETE", "/v1/me", session).status, 204);
  gate->let_through();

  // The same answer as for any upload with the ended session.
  const auto answer = upload.get();
  EXPECT_EQ(answer.status, 401) << answer.body;
  EXPECT_EQ(answer.error(), "session_required");
  // The write itself goes through once the gate is open, so the service has to notice the ended
  // account afterwards and take the file away again.
  EXPECT_EQ(service.capture_files(), 0u);
  const auto again = service.sign_in("ada@example.com");
  // A slot booked by the late upload would show here, after the address has signed in to its new
  // account.
  EXPECT_EQ(service.send("GET", "/v1/me", again).json()["slots_used"], 0);
}

}  // namespace
}  // namespace pn::hosting::test
