#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "service_harness.hpp"

namespace pn::hosting::test {
namespace {

Answer ask_code(ServiceHarness& service, const std::string& guest, const std::string& email,
                const std::string& language = "en") {
  return service.send("POST", "/v1/login/code", guest,
                      Json{{"email", email}, {"language", language}}.dump());
}

Answer verify(ServiceHarness& service, const std::string& guest, const std::string& email,
              const std::string& code) {
  return service.send("POST", "/v1/login/verify", guest,
                      Json{{"email", email}, {"code", code}}.dump());
}

std::vector<std::filesystem::path> outbox(const ServiceHarness& service) {
  std::vector<std::filesystem::path> files;
  std::error_code error;
  for (const auto& entry :
       std::filesystem::directory_iterator(service.data_dir() / "data" / "outbox", error)) {
    files.push_back(entry.path());
  }
  return files;
}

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
  EXPECT_EQ(std::filesystem::status(files[0]).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  const auto mail = read_file(files[0]);
  EXPECT_NE(mail.find("To: ada@example.com\r\n"), std::string::npos);
  EXPECT_NE(mail.find("Subject: Votre code de connexion PixelNook\r\n"), std::string::npos);
  EXPECT_NE(mail.find("Content-Language: fr\r\n"), std::string::npos);
  const auto code = service.mailed_code("ada@example.com");
  ASSERT_EQ(code.size(), 6u);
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
  EXPECT_EQ(verify(service, guest, "ada@example.com", code).error(), "invalid_code");

  const auto status = service.send("GET", "/v1/me", token);
  EXPECT_EQ(status.status, 200);
  EXPECT_EQ(status.body,
            R"({"email":"ada@example.com","plan":"free","captures_today":0,"daily_captures":20,)"
            R"("slots_used":0,"slots":6})");

  EXPECT_EQ(service.send("POST", "/v1/logout", token).status, 204);
  const auto after = service.send("GET", "/v1/me", token);
  EXPECT_EQ(after.status, 401);
  EXPECT_EQ(after.error(), "session_required");
  EXPECT_EQ(service.upload(token, make_png(400)).error(), "session_required");
}

TEST(Accounts, MalformedAddressesAreRefused) {
  ServiceHarness service;
  const auto guest = service.guest_token();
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
  EXPECT_TRUE(outbox(service).empty());
  EXPECT_EQ(ask_code(service, guest, "ada.b+pixel@mail.example.co.uk").status, 204);
}

TEST(Accounts, CodesAreSingleUseShortLivedAndGuessedAFewTimesOnly) {
  ServiceHarness service;
  const auto guest = service.guest_token();
  const std::string email = "ada@example.com";
  auto wrong = [](const std::string& code) { return code == "000000" ? "111111" : "000000"; };

  // Expired after ten minutes.
  ASSERT_EQ(ask_code(service, guest, email).status, 204);
  service.advance(600);
  EXPECT_EQ(verify(service, guest, email, service.mailed_code(email)).error(), "invalid_code");

  // Five guesses, then even the right code is refused.
  ASSERT_EQ(ask_code(service, guest, email).status, 204);
  auto code = service.mailed_code(email);
  for (int i = 0; i < 5; ++i) {
    const auto guess = verify(service, guest, email, wrong(code));
    EXPECT_EQ(guess.status, 400);
    EXPECT_EQ(guess.error(), "invalid_code");
  }
  EXPECT_EQ(verify(service, guest, email, code).error(), "invalid_code");

  // A new code replaces the old one; malformed codes are refused outright.
  ASSERT_EQ(ask_code(service, guest, email).status, 204);
  const auto replaced = service.mailed_code(email);
  ASSERT_EQ(ask_code(service, guest, email).status, 204);
  code = service.mailed_code(email);
  if (replaced != code) {
    EXPECT_EQ(verify(service, guest, email, replaced).error(), "invalid_code");
  }
  for (const char* malformed : {"", "12345", "1234567", "abcdef"}) {
    EXPECT_EQ(verify(service, guest, email, malformed).error(), "invalid_code") << malformed;
  }
  EXPECT_EQ(verify(service, guest, "bob@example.com", code).error(), "invalid_code");
  EXPECT_EQ(verify(service, guest, email, code).status, 200);
}

TEST(Accounts, SignInNeedsAGuestToken) {
  ServiceHarness service;
  const auto session = service.sign_in("ada@example.com");
  for (const auto& path : {"/v1/login/code", "/v1/login/verify", "/v1/login/google"}) {
    for (const auto& token : {std::string(), std::string("guest_unknown"), session}) {
      const auto answer =
          service.send("POST", path, token, R"({"email":"ada@example.com","code":"123456"})");
      EXPECT_EQ(answer.status, 401) << path << " " << token;
      EXPECT_EQ(answer.error(), "guest_required") << path << " " << token;
    }
  }
  for (const auto& [method, path] :
       {std::pair{"GET", "/v1/me"}, {"POST", "/v1/logout"}, {"DELETE", "/v1/me"}}) {
    EXPECT_EQ(service.send(method, path, service.guest_token()).error(), "session_required")
        << path;
    EXPECT_EQ(service.send(method, path).error(), "session_required") << path;
  }
}

TEST(Accounts, CodeRequestsAreLimitedPerAddressAndPerClient) {
  ServiceHarness service([](ServiceOptions& options) {
    options.codes_per_address = 3;
    options.code_rate = 5;
  });
  const auto guest = service.guest_token();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(ask_code(service, guest, "ada@example.com").status, 204);
  const auto fourth = ask_code(service, guest, "ada@example.com");
  EXPECT_EQ(fourth.status, 429);
  EXPECT_EQ(fourth.error(), "daily_limit");
  EXPECT_EQ(ask_code(service, guest, "bob@example.com").status, 204);
  // Five requests this hour from this client, the refused one included.
  const auto sixth = ask_code(service, guest, "cy@example.com");
  EXPECT_EQ(sixth.status, 429);
  EXPECT_EQ(sixth.error(), "service_busy");

  service.advance(24 * 3600);
  EXPECT_EQ(ask_code(service, guest, "ada@example.com").status, 204);
}

TEST(Accounts, UnreachableMailServerGivesMailUnavailable) {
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
  const auto guests_own = service.upload(guest, make_png(400)).json()["id"].get<std::string>();

  EXPECT_EQ(service.send("DELETE", "/v1/me", session).status, 204);
  EXPECT_EQ(service.send("GET", "/" + first + ".png").status, 404);
  EXPECT_EQ(service.send("GET", "/" + second + ".png").status, 404);
  EXPECT_EQ(service.send("GET", "/" + guests_own + ".png").status, 200);
  EXPECT_EQ(service.capture_files(), 1u);
  EXPECT_EQ(service.send("GET", "/v1/me", session).error(), "session_required");
  EXPECT_EQ(service.send("GET", "/v1/captures", session).error(), "session_required");

  // The address may open a new, empty account.
  const auto again = service.sign_in("ada@example.com");
  EXPECT_EQ(service.send("GET", "/v1/me", again).json()["slots_used"], 0);
}

}  // namespace
}  // namespace pn::hosting::test
