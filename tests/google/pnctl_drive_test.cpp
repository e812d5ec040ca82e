// pnctl as a person drives it against the fake Google: $BROWSER is a small
// script that follows the consent address, a real capture from an X server
// goes to the fake Drive, and the account is disconnected again.

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "google_fixture.hpp"
#include "support/pnctl_runner.hpp"
#include "support/xvfb_server.hpp"

namespace pn {
namespace {

// Runs the real pnctl as a child process for each step, while the fake Google lives in the test
// itself and is reached through environment variables. Steps share nothing but the files under
// `home`, so a later run sees the sign-in and settings an earlier one stored.
class PnctlDriveTest : public ::testing::Test {
 protected:
  PnctlDriveTest() {
    test::write_file(client, google.client_description().dump());
    // With -L curl follows the consent page's redirect on to pnctl's loopback listener, which
    // completes the sign-in. The script needs its execute bit to be started as a program.
    test::write_file(browser, "#!/bin/sh\nexec curl -s -L -o /dev/null \"$1\"\n");
    ::chmod(browser.c_str(), 0755);
  }

  // Runs pnctl with a fresh HOME, the fake Google and `extra` variables.
  test::PnctlRun pnctl(const std::vector<std::string>& args, const std::string& input = "",
                       std::vector<std::pair<std::string, std::string>> extra = {}) {
    // `extra` is taken by value, so these additions do not pile up in the caller's list from one
    // run to the next.
    extra.emplace_back("PIXELNOOK_GOOGLE_CLIENT_FILE", client.string());
    extra.emplace_back("PIXELNOOK_GOOGLE_API", google.base_url());
    return test::run_pnctl(home.path(), args, input, extra);
  }

  // Declared before the paths below, which are built from it: members are initialised in the order
  // of their declaration.
  test::TempDir home;
  test::FakeGoogle google;
  std::filesystem::path client = home.path() / "client.json";
  std::filesystem::path browser = home.path() / "browser.sh";
  std::filesystem::path token = home.path() / ".config" / "PixelNook" / "token.json";
};

TEST_F(PnctlDriveTest, SignInUploadDeleteAndDisconnect) {
  if (!test::have_program("curl")) GTEST_SKIP() << "curl is not installed";
  test::XvfbServer x("640x480x24");
  if (!x.running()) GTEST_SKIP() << "no Xvfb";
  const std::vector<std::pair<std::string, std::string>> env = {{"BROWSER", browser.string()},
                                                                {"DISPLAY", x.display()}};

  auto run = pnctl({"authenticate"}, "", env);
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  // Answers are printed as JSON, which is why the address comes with its quotes.
  EXPECT_EQ(run.out, "\"ada@example.com\"\n");
  EXPECT_EQ(pnctl({"is_authenticated"}, "", env).out, "true\n");
  struct stat info {};
  ASSERT_EQ(::stat(token.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  // Saved by one run and obeyed by the later one that uploads.
  ASSERT_EQ(pnctl({"set_hosting", R"({"hosting": "drive"})"}, "", env).status, 0);

  run = pnctl({"capture_full_screen", R"({"x": 0, "y": 0})"}, "", env);
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  const std::string path = Json::parse(run.out).get<std::string>();
  const auto png = test::read_file(path);
  ASSERT_TRUE(png && png->size() > 100);

  // Both commands go to a single process, one per line on its input, so the delete refers to the
  // upload just before it. Each command answers with one line, "ok" and its JSON value.
  run = pnctl({"--session"},
              "upload_screenshot " + Json{{"imagePath", path}}.dump() + "\ndelete_last_upload\n",
              env);
  ASSERT_EQ(run.status, 0) << run.err;
  const auto lines = run.out;
  const auto first_end = lines.find('\n');
  ASSERT_NE(first_end, std::string::npos) << lines;
  const std::string upload = lines.substr(0, first_end);
  ASSERT_TRUE(upload.starts_with("ok \"https://drive.google.com/uc?id=")) << lines;
  // Cuts out what lies between "id=" and "&export". For an id of F1, "id=" is found at 32, so the
  // cut starts at 35; "&export" is at 37, which gives a length of 37 - 32 - 3 = 2.
  const std::string id =
      upload.substr(upload.find("id=") + 3, upload.find("&export") - upload.find("id=") - 3);
  EXPECT_EQ(lines.substr(first_end + 1), "ok null\n");
  // The fake Drive had the capture's very bytes, until the delete.
  const auto uploads = google.requests_to("POST", "/upload/drive/v3/files");
  ASSERT_EQ(uploads.size(), 1u);
  // A search and not a comparison, as the request body may hold more than the image.
  EXPECT_NE(uploads[0].body.find(*png), std::string::npos);
  EXPECT_EQ(google.requests_to("DELETE", "/drive/v3/files/" + id).size(), 1u);
  EXPECT_FALSE(google.file(id));
  // The local capture is gone as well by the end of the session.
  EXPECT_FALSE(std::filesystem::exists(path));

  EXPECT_EQ(pnctl({"disconnect"}, "", env).out, "null\n");
  EXPECT_EQ(pnctl({"is_authenticated"}, "", env).out, "false\n");
  EXPECT_FALSE(std::filesystem::exists(token));
}

TEST_F(PnctlDriveTest, WithoutABrowserTheSignInFailsClearly) {
  // The empty value stands for adding no BROWSER at all; the other names a program that does not
  // exist.
  for (const std::string value : {"", "/nonexistent/browser"}) {
    std::vector<std::pair<std::string, std::string>> env;
    if (!value.empty()) env.emplace_back("BROWSER", value);
    const auto run = pnctl({"authenticate"}, "", env);
    EXPECT_EQ(run.status, 1) << value;
    EXPECT_TRUE(run.out.starts_with("\"Could not open browser: ")) << value << ": " << run.out;
  }
  // The failure comes before any request to Google, the consent page included.
  EXPECT_TRUE(google.requests().empty());
}

// The same sign-in against oauth2-mock-server, a peer nobody here wrote.
TEST_F(PnctlDriveTest, SignsInThroughAnOAuthPeerWrittenElsewhere) {
  const std::filesystem::path source = PN_SOURCE_DIR;
  const auto module = source / "ui" / "node_modules" / "oauth2-mock-server" / "dist" / "index.mjs";
  if (!test::have_program("node") || !test::have_program("curl") ||
      !std::filesystem::exists(module)) {
    GTEST_SKIP() << "node, curl or oauth2-mock-server is missing";
  }
  // The script brings its own server and gets a home directory of its own, so neither pnctl() nor
  // the fake Google takes part. Its exit status is the whole verdict.
  EXPECT_EQ(test::run_program(
                {"node", (source / "tests" / "google" / "oauth2_mock_server_check.mjs").string(),
                 module.string(), std::string(PN_BINARY_DIR) + "/pnctl",
                 (home.path() / "peer").string()}),
            0);
}

}  // namespace
}  // namespace pn
