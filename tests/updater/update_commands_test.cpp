// check_for_update and install_update against a release feed and packages
// served on the loopback address, with packages signed by the minisign
// program. A package that fails any check leaves the installation untouched.

#include <gtest/gtest.h>

#include <map>

#include "minisign_fixture.hpp"
#include "net/curl_http_client.hpp"
#include "support/loopback_hosting.hpp"
#include "support/test_context.hpp"

namespace pn::updater {
namespace {

namespace fs = std::filesystem;
using test::MinisignKeyPair;

// Every file, folder and link below `root` with its content or target.
std::map<std::string, std::string> snapshot(const fs::path& root) {
  std::map<std::string, std::string> tree;
  if (!fs::exists(root)) return tree;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const auto name = fs::relative(entry.path(), root).string();
    if (entry.is_symlink()) {
      tree[name] = "link to " + fs::read_symlink(entry.path()).string();
    } else if (entry.is_directory()) {
      tree[name] = "folder";
    } else {
      tree[name] = test::read_file(entry.path()).value_or("?");
    }
  }
  return tree;
}

class UpdateCommandsTest : public ::testing::Test {
 protected:
  test::TestBackend backend;
  test::FakeHosting server;
  MinisignKeyPair keys = MinisignKeyPair::make(backend.dir.path() / "keys", "release");
  fs::path home = backend.dir.path() / "home";
  fs::path root = home / ".local" / "lib" / "pixelnook";
  std::vector<fs::path> started;

  std::mutex served_mutex;
  std::string feed = "{}";
  int feed_status = 200;
  std::string package;
  int package_status = 200;
  std::string accept_header;

  void SetUp() override {
    auto& ctx = backend.ctx;
    ctx.version = "1.9.2";
    ctx.http = std::make_shared<net::CurlHttpClient>();
    ctx.update.feed_url = server.base_url() + "/latest.json";
    ctx.update.public_key = keys.key_text();
    ctx.update.download_page = "https://pixelnook.example/download";
    ctx.home_dir = [this]() -> Result<fs::path> { return home; };
    ctx.running_program = [this]() -> Result<fs::path> { return root / "1.9.2" / "pixelnook"; };
    ctx.start_program = [this](const fs::path& program) -> Result<long> {
      started.push_back(program);
      return 4242;
    };
    test::write_file(root / "1.9.2" / "pixelnook", "version 1.9.2");
    fs::create_directory_symlink("1.9.2", root / "current");

    server.server().Get("/latest.json", [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard lock(served_mutex);
      res.status = feed_status;
      res.set_content(feed, "application/json");
    });
    server.server().Get("/pixelnook.tar.gz",
                        [this](const httplib::Request& req, httplib::Response& res) {
                          std::lock_guard lock(served_mutex);
                          accept_header = req.get_header_value("Accept");
                          res.status = package_status;
                          res.set_content(package, "application/octet-stream");
                        });
  }

  // A real package of `version` holding the given program text, as it would be
  // served, and the Base64 text of its signature.
  std::pair<std::string, std::string> signed_package(
      const std::string& version, MinisignKeyPair::Form form = MinisignKeyPair::Form::Prehashed,
      const std::string& inside = "pixelnook") {
    const auto work = backend.dir.path() / "work";
    test::write_file(work / "program", "version " + version);
    const auto bytes = test::make_package(work, version, {{inside, work / "program"}});
    const auto file = work / "package.tar.gz";
    test::write_file(file, bytes);
    return {bytes, test::base64_of(keys.sign(file, form))};
  }

  void publish(const std::string& version, const Json& notes, const std::string& signature) {
    Json entry = {{"version", version}};
    if (!notes.is_discarded()) entry["notes"] = notes;
    entry["pub_date"] = "2026-12-01T10:00:00Z";
    entry["platforms"] = {
        {"linux-x86_64",
         {{"url", server.base_url() + "/pixelnook.tar.gz"}, {"signature", signature}}}};
    std::lock_guard lock(served_mutex);
    feed = entry.dump();
  }

  void serve_package(std::string bytes) {
    std::lock_guard lock(served_mutex);
    package = std::move(bytes);
  }
};

Json discarded() { return Json(Json::value_t::discarded); }

TEST_F(UpdateCommandsTest, CheckAnswersTheSummaryInItsKeyOrder) {
  const struct {
    const char* version;
    Json notes;
    const char* summary;
  } cases[] = {
      {"1.9.2", Json("Same release"),
       R"({"available":false,"currentVersion":"1.9.2","latestVersion":null,"releaseNotes":null})"},
      {"1.9.1", Json("Older"),
       R"({"available":false,"currentVersion":"1.9.2","latestVersion":null,"releaseNotes":null})"},
      {"1.9.3-rc.1", Json("Candidate"),
       R"({"available":true,"currentVersion":"1.9.2","latestVersion":"1.9.3-rc.1","releaseNotes":"Candidate"})"},
      {"2.0.0", Json("New tools.\nFaster."),
       R"({"available":true,"currentVersion":"1.9.2","latestVersion":"2.0.0","releaseNotes":"New tools.\nFaster."})"},
      {"2.0.0", discarded(),
       R"({"available":true,"currentVersion":"1.9.2","latestVersion":"2.0.0","releaseNotes":null})"},
  };
  for (const auto& c : cases) {
    publish(c.version, c.notes, "c2ln");
    const auto outcome = backend.call("check_for_update");
    ASSERT_EQ(outcome.kind, ipc::Outcome::Kind::Answer) << outcome.value.dump();
    EXPECT_EQ(outcome.value.dump(), c.summary) << c.version;
  }
}

TEST_F(UpdateCommandsTest, FeedFailuresAreCheckFailures) {
  publish("2.0.0", discarded(), "c2ln");
  feed_status = 404;
  auto checked = backend.call("check_for_update");
  EXPECT_EQ(checked.kind, ipc::Outcome::Kind::Error);
  EXPECT_EQ(checked.value,
            "Update check failed: the release feed answered with status 404 Not Found");
  // Installing reports the same failure without the prefix, and the program keeps running.
  auto installed = backend.call("install_update");
  EXPECT_EQ(installed.value, "the release feed answered with status 404 Not Found");
  EXPECT_FALSE(backend.shell->exit_code());

  feed_status = 200;
  feed = "<html>not a feed</html>";
  checked = backend.call("check_for_update");
  EXPECT_EQ(checked.value, "Update check failed: the release feed is not a JSON object");

  backend.ctx.update.feed_url = "http://127.0.0.1:1/latest.json";
  checked = backend.call("check_for_update");
  ASSERT_EQ(checked.kind, ipc::Outcome::Kind::Error);
  EXPECT_TRUE(checked.value.get<std::string>().starts_with("Update check failed: "))
      << checked.value;
}

TEST_F(UpdateCommandsTest, MissingSettingsFailWithTheirOwnText) {
  const auto saved_key = backend.ctx.update.public_key;
  const auto saved_feed = backend.ctx.update.feed_url;
  backend.ctx.update.public_key = "";
  EXPECT_EQ(backend.call("check_for_update").value, "updates_not_set_up");
  EXPECT_EQ(backend.call("install_update").value, "updates_not_set_up");
  backend.ctx.update.public_key = saved_key;
  backend.ctx.update.feed_url = "";
  EXPECT_EQ(backend.call("check_for_update").value, "updates_not_set_up");
  EXPECT_EQ(backend.call("install_update").value, "updates_not_set_up");
  backend.ctx.update.feed_url = saved_feed;
  backend.ctx.update.public_key = test::base64_of("untrusted comment: x\nnot a key\n");
  EXPECT_EQ(backend.call("check_for_update").value,
            "the update signing key is not a minisign public key");
}

TEST_F(UpdateCommandsTest, NothingNewerIsNoUpdate) {
  publish("1.9.2", Json("Same"), "c2ln");
  EXPECT_EQ(backend.call("install_update").value, "No update available");
}

TEST_F(UpdateCommandsTest, InstallsAVerifiedPackageInBothSignatureForms) {
  const struct {
    MinisignKeyPair::Form form;
    const char* version;
  } releases[] = {{MinisignKeyPair::Form::Prehashed, "2.0.0"},
                  {MinisignKeyPair::Form::Legacy, "2.1.0"}};
  for (const auto& release : releases) {
    SCOPED_TRACE(release.version);
    const auto [bytes, signature] = signed_package(release.version, release.form);
    serve_package(bytes);
    publish(release.version, discarded(), signature);
    const auto outcome = backend.call("install_update");
    ASSERT_EQ(outcome.kind, ipc::Outcome::Kind::Answer) << outcome.value;
    EXPECT_EQ(accept_header, "application/octet-stream");
    EXPECT_EQ(fs::read_symlink(root / "current"), release.version);
    EXPECT_EQ(test::read_file(root / "current" / "pixelnook"),
              std::string("version ") + release.version);
    ASSERT_FALSE(started.empty());
    EXPECT_EQ(started.back(), root / "current" / "pixelnook");
    EXPECT_EQ(backend.shell->exit_code(), 0);
    backend.ctx.version = release.version;
  }
  // One version to go back to: the second installation removed the first.
  EXPECT_FALSE(fs::exists(root / "1.9.2"));
  EXPECT_TRUE(fs::exists(root / "2.0.0" / "pixelnook"));
  // Nothing of the work is left behind.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(root)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"2.0.0", "2.1.0", "current"}));
}

TEST_F(UpdateCommandsTest, ARefusedPackageChangesNothingOnDisk) {
  const auto [bytes, signature] = signed_package("2.0.0");
  const auto work = backend.dir.path() / "work";
  const auto other = MinisignKeyPair::make(backend.dir.path() / "keys", "other");
  const auto signature_file = test::read_file(work / "package.tar.gz.minisig").value();

  std::string flipped_package = bytes;
  flipped_package[flipped_package.size() / 2] ^= 0x20;
  std::string flipped_signature = signature_file;
  const auto sig_line = flipped_signature.find('\n') + 1;
  flipped_signature[sig_line + 60] = flipped_signature[sig_line + 60] == 'A' ? 'B' : 'A';
  std::string new_comment = signature_file;
  const auto comment = new_comment.find("\ntrusted comment: ") + 18;
  new_comment.insert(comment, "x");
  const auto [unused, other_signature] = [&] {
    test::write_file(work / "other.tar.gz", bytes);
    return std::pair{
        0, test::base64_of(other.sign(work / "other.tar.gz", MinisignKeyPair::Form::Prehashed))};
  }();
  const auto [no_program, no_program_signature] =
      signed_package("2.0.0", MinisignKeyPair::Form::Prehashed, "something-else");

  const struct {
    const char* what;
    std::string package;
    std::string signature;
    int status;
    std::string error;
  } refused[] = {
      {"a flipped byte in the package", flipped_package, signature, 200,
       "the update's signature does not match the downloaded package"},
      {"a flipped byte in the signature", bytes, test::base64_of(flipped_signature), 200,
       "the update's signature does not match the downloaded package"},
      {"a changed trusted comment", bytes, test::base64_of(new_comment), 200,
       "the update's trusted comment does not match its signature"},
      {"another key", bytes, other_signature, 200, "the update was signed with another key"},
      {"a download that fails", bytes, signature, 404,
       "Download request failed with status: 404 Not Found"},
      {"a package without the program", no_program, no_program_signature, 200,
       "Installing the update failed: the update package does not hold pixelnook 2.0.0"},
  };
  const auto before = snapshot(home);
  for (const auto& c : refused) {
    serve_package(c.package);
    package_status = c.status;
    publish("2.0.0", discarded(), c.signature);
    const auto outcome = backend.call("install_update");
    ASSERT_EQ(outcome.kind, ipc::Outcome::Kind::Error) << c.what;
    EXPECT_EQ(outcome.value.get<std::string>().substr(0, c.error.size()), c.error) << c.what;
    EXPECT_EQ(snapshot(home), before) << c.what;
    EXPECT_TRUE(started.empty()) << c.what;
    EXPECT_FALSE(backend.shell->exit_code()) << c.what;
  }
}

TEST_F(UpdateCommandsTest, ACopyFromTheSystemsPackagesIsLeftToThePackageManager) {
  const auto [bytes, signature] = signed_package("2.0.0");
  serve_package(bytes);
  publish("2.0.0", discarded(), signature);
  backend.ctx.running_program = []() -> Result<fs::path> {
    return fs::path("/usr/lib/pixelnook/pixelnook");
  };
  // The check offers the download page; installing is refused.
  const auto checked = backend.call("check_for_update");
  ASSERT_EQ(checked.kind, ipc::Outcome::Kind::Answer) << checked.value.dump();
  EXPECT_EQ(checked.value.dump(),
            R"({"available":true,"currentVersion":"1.9.2","latestVersion":"2.0.0",)"
            R"("releaseNotes":null,"downloadPage":"https://pixelnook.example/download"})");
  const auto before = snapshot(home);
  const auto outcome = backend.call("install_update");
  ASSERT_EQ(outcome.kind, ipc::Outcome::Kind::Error);
  EXPECT_EQ(outcome.value,
            "PixelNook 2.0.0 is available. This copy was installed with the system's packages: "
            "update it with the system's package manager, or download it from "
            "https://pixelnook.example/download");
  EXPECT_TRUE(server.requests_to("GET", "/pixelnook.tar.gz").empty());
  EXPECT_EQ(snapshot(home), before);
}

}  // namespace
}  // namespace pn::updater
