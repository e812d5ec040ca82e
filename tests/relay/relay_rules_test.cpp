// The hosting service's address rule, the capture identifier rule and the
// guest and session files.

#include <gtest/gtest.h>

#include <filesystem>

#include "relay/base_url.hpp"
#include "relay/capture_id.hpp"
#include "relay/saved_access.hpp"
#include "support/test_context.hpp"
#ifdef _WIN32
#include "support/file_access_win.hpp"
#endif

namespace pn::relay {
namespace {

// Checks the rules that decide where tokens are sent and when a saved one counts. The base address
// is taken from the configuration if it is acceptable and from the built-in value otherwise, in
// both cases without trailing slashes. Guest and session files store the address they belong to,
// and reading them with any other text finds nothing. The built-in value here ends in a slash, so
// the fallback cases also show it being removed.
constexpr const char* kBuiltIn = "https://built.in/";

TEST(BaseUrl, ConfiguredAddressOnlyWhenSafeThenWithoutTrailingSlashes) {
  const std::pair<std::optional<std::string>, const char*> cases[] = {
      {std::nullopt, "https://built.in"},
      {"https://relay.example/", "https://relay.example"},
      {"https://relay.example/base//", "https://relay.example/base"},
      {"http://localhost", "http://localhost"},
      {"http://localhost:8787/", "http://localhost:8787"},
      {"http://127.0.0.1:9000///", "http://127.0.0.1:9000"},
      {"http://127.0.0.1/sub/", "http://127.0.0.1/sub"},
      // Plain HTTP to any other host would send tokens across the network in the clear.
      {"http://relay.example", "https://built.in"},
      {"http://192.168.1.2:8787", "https://built.in"},
      {"http://localhost.example.com", "https://built.in"},
      {"http://127.0.0.1.example.com/", "https://built.in"},
      {"http://localhost@example.com", "https://built.in"},
      {"http://localhost:80@example.com", "https://built.in"},
      // Prefixes are matched exactly.
      {"HTTPS://relay.example", "https://built.in"},
      {"ftp://relay.example", "https://built.in"},
      {"", "https://built.in"},
  };
  for (const auto& [configured, expected] : cases) {
    // The placeholder keeps an unset address apart from an empty one in the failure message.
    EXPECT_EQ(choose_base_url(configured, kBuiltIn), expected) << configured.value_or("(unset)");
  }
}

TEST(BaseUrl, ReadFromTheConfigurationOnEveryCall) {
  test::TestBackend backend;
  backend.ctx.hosting_base_url = kBuiltIn;
  EXPECT_EQ(relay_base_url(backend.ctx), "https://built.in");
  // The file is changed while the same context stays in use, so an address kept from the first
  // call would fail here. A null member counts as unset and brings the built-in address back.
  test::write_file(backend.config_file(), R"({"relay_url": "http://127.0.0.1:4000/"})");
  EXPECT_EQ(relay_base_url(backend.ctx), "http://127.0.0.1:4000");
  test::write_file(backend.config_file(), R"({"relay_url": null})");
  EXPECT_EQ(relay_base_url(backend.ctx), "https://built.in");
}

TEST(BaseUrl, BuiltInAddressIsSecure) {
  // A context built without the test back end shows the default address itself.
  const Context ctx;
  EXPECT_TRUE(ctx.hosting_base_url.starts_with("https://")) << ctx.hosting_base_url;
}

TEST(CaptureId, ExactlyTwentyTwoAsciiLettersAndDigits) {
  EXPECT_TRUE(is_valid_capture_id("abcdefghijKLMNOPQRST09"));
  EXPECT_TRUE(is_valid_capture_id("0000000000000000000000"));
  // Several of these have the right length and fail on one character: a slash, two dots or a
  // space. The one with \xc3\xa9 has 22 characters but 23 bytes, and neither byte is an ASCII
  // letter or digit.
  for (const char* bad :
       {"abc", "", "abcdefghijKLMNOPQRST0", "abcdefghijKLMNOPQRST091", "abcdefghij/LMNOPQRST09",
        "abcdefghij..MNOPQRST09", "abcdefghijKLMNOPQRST0\xc3\xa9", "abcdefghij KLMNOPQRST9"}) {
    EXPECT_FALSE(is_valid_capture_id(bad)) << bad;
  }
}

class SavedAccessTest : public ::testing::Test {
 protected:
  test::TestBackend backend;
  // This refers into the back end, so it must be declared after it. A const context is enough for
  // writing and forgetting, because the tokens live in files and not in the context.
  const Context& ctx = backend.ctx;
};

TEST_F(SavedAccessTest, FilesAreOwnerOnlyInFixedOrderAndCreateTheDataDirectory) {
  // The directory must be missing at the start, or the first write would not show that it creates
  // it.
  ASSERT_FALSE(std::filesystem::exists(ctx.data_dir));
  ASSERT_TRUE(write_guest(ctx, {"https://a.example", "g-1"}));
  ASSERT_TRUE(write_session(ctx, {"https://a.example", "s-1", "me@example.com"}));

  // The full text is compared, which fixes member order, indentation and the absence of a final
  // newline.
  EXPECT_EQ(test::read_file(ctx.data_dir / "guest.json"),
            "{\n  \"base\": \"https://a.example\",\n  \"token\": \"g-1\"\n}");
  EXPECT_EQ(test::read_file(ctx.data_dir / "account.json"),
            "{\n  \"base\": \"https://a.example\",\n  \"token\": \"s-1\",\n  \"email\": "
            "\"me@example.com\"\n}");
  namespace fs = std::filesystem;
#ifndef _WIN32
  for (const char* name : {"guest.json", "account.json"}) {
    const auto perms = fs::status(ctx.data_dir / name).permissions();
    // The mask leaves only the read, write and execute bits of owner, group and others; the result
    // must be 0600.
    EXPECT_EQ(perms & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write) << name;
  }
  // A file that already existed with wider permissions is narrowed too.
  fs::permissions(ctx.data_dir / "guest.json", fs::perms::all);
  ASSERT_TRUE(write_guest(ctx, {"https://a.example", "g-2"}));
  EXPECT_EQ(fs::status(ctx.data_dir / "guest.json").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
#else
  // Windows has an access list in place of mode bits: the user has full
  // access, and neither "Everyone", "Users" nor "Authenticated Users" is
  // named (wine reads an ordinary file's list from its mode bits, with
  // "Everyone" reading). That the list is protected from inherited entries
  // only real Windows shows.
  ASSERT_TRUE(write_guest(ctx, {"https://a.example", "g-2"}));
  // In this text form of an access list, A means allow and FA full access, and the last field is
  // the user the entry is for.
  const std::wstring user = L"(A;;FA;;;" + test::current_user_sid_text() + L")";
  for (const char* name : {"guest.json", "account.json"}) {
    const std::wstring dacl = test::file_dacl_text(ctx.data_dir / name);
    EXPECT_NE(dacl.find(user), std::wstring::npos) << name;
    // The semicolons and the closing parenthesis tie each match to the last field. WD can also
    // stand for a right in an earlier field, and a search for the letters alone would find that
    // too.
    for (const wchar_t* other : {L";;;WD)", L";;;BU)", L";;;AU)"}) {
      EXPECT_EQ(dacl.find(other), std::wstring::npos) << name;
    }
  }
#endif
  // No temporary file may stay beside the finished one, as it could hold a token as well.
  EXPECT_FALSE(fs::exists(ctx.data_dir / "guest.tmp"));
}

TEST_F(SavedAccessTest, TokensCountOnlyForTheirExactAddress) {
  ASSERT_TRUE(write_guest(ctx, {"http://127.0.0.1:8787", "g-1"}));
  ASSERT_TRUE(write_session(ctx, {"http://127.0.0.1:8787", "s-1", "me@example.com"}));

  ASSERT_TRUE(read_guest(ctx, "http://127.0.0.1:8787"));
  EXPECT_EQ(read_guest(ctx, "http://127.0.0.1:8787")->token, "g-1");
  EXPECT_EQ(read_session(ctx, "http://127.0.0.1:8787")->email, "me@example.com");
  // Addresses are compared as plain text, so another port or one added slash is a different
  // service. That works because relay_base_url removes trailing slashes before an address is used.
  for (const char* other :
       {"http://127.0.0.1:8788", "http://127.0.0.1:8787/", "https://x.example"}) {
    EXPECT_FALSE(read_guest(ctx, other)) << other;
    EXPECT_FALSE(read_session(ctx, other)) << other;
  }
}

TEST_F(SavedAccessTest, IncompleteOrDamagedFilesCountAsAbsent) {
  const char* base = "https://a.example";
  // Every text is tried as both files. "[]" is valid JSON but not an object, and the fifth entry
  // has all the members but a number for its token, so the type is checked as well as the
  // presence.
  const char* broken[] = {
      "",
      "not json",
      "[]",
      R"({"base": "https://a.example"})",
      R"({"base": "https://a.example", "token": 5, "email": "e"})",
      R"({"token": "t", "email": "e"})",
  };
  for (const char* text : broken) {
    test::write_file(ctx.data_dir / "guest.json", text);
    test::write_file(ctx.data_dir / "account.json", text);
    EXPECT_FALSE(read_guest(ctx, base)) << text;
    EXPECT_FALSE(read_session(ctx, base)) << text;
  }
  // A guest file needs no e-mail; unknown members are ignored.
  test::write_file(ctx.data_dir / "guest.json",
                   R"({"token": "t", "extra": 1, "base": "https://a.example"})");
  // The members are found by name, so their order in the file does not matter when reading.
  EXPECT_EQ(read_guest(ctx, base)->token, "t");
  // A session without its e-mail address is incomplete.
  test::write_file(ctx.data_dir / "account.json", R"({"base": "https://a.example", "token": "t"})");
  EXPECT_FALSE(read_session(ctx, base));
}

TEST_F(SavedAccessTest, WriteFailureIsTheFileSystemsTextAndForgettingIgnoresFailure) {
  // The data directory's place is taken by a file.
  test::write_file(ctx.data_dir, "in the way");
  // The directory cannot be created where a file has its name. The error text depends on the
  // system, so only its presence is checked.
  const auto written = write_guest(ctx, {"https://a.example", "g"});
  ASSERT_FALSE(written);
  EXPECT_FALSE(written.error().empty());

  // The file has to go before the session is written below, which creates the directory in its
  // place.
  std::filesystem::remove(ctx.data_dir);
  // Neither the file nor its directory exists at this point. Forgetting returns nothing, so a
  // caller needs no check beforehand.
  forget_session(ctx);  // nothing to delete
  ASSERT_TRUE(write_session(ctx, {"https://a.example", "s", "e"}));
  forget_session(ctx);
  EXPECT_FALSE(std::filesystem::exists(session_file(ctx)));
}

}  // namespace
}  // namespace pn::relay
