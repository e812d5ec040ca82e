// check_for_update and install_update against a release feed and packages
// served on the loopback address, with packages signed by the minisign
// program. A package that fails any check leaves the installation untouched.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <functional>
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
  // The map sorts by name, so two snapshots of the same tree are equal in whatever order the
  // directory was read.
  std::map<std::string, std::string> tree;
  if (!fs::exists(root)) return tree;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    // Named as found: fs::relative would resolve the link "current".
    const auto name = entry.path().lexically_relative(root).string();
    // Links are asked about first because is_directory and is_regular_file follow them: "current"
    // would be noted as a folder and a change of its target would go unseen. The iterator does not
    // walk into linked folders, so a version's files are listed once.
    if (entry.is_symlink()) {
      tree[name] = "link to " + fs::read_symlink(entry.path()).string();
    } else if (entry.is_directory()) {
      tree[name] = "folder";
    } else if (entry.is_regular_file()) {
      tree[name] = test::read_file(entry.path()).value_or("?");
    } else {
      // A device or a pipe, which reading could block on.
      tree[name] = "special file";
    }
  }
  return tree;
}

// Runs the update commands inside the test program, with a real HTTP client and signatures but a
// home folder of its own and no real program start. A test puts a package and a feed on the
// server, calls a command, then looks at the answer, the tree on disk, `started` and the shell's
// exit code. The members are built in the order they are declared: the key pair and the paths lie
// in the backend's folder, so `backend` comes first.
class UpdateCommandsTest : public ::testing::Test {
 protected:
  test::TestBackend backend;
  test::FakeHosting server;
  MinisignKeyPair keys = MinisignKeyPair::make(backend.dir.path() / "keys", "release");
  fs::path home = backend.dir.path() / "home";
  fs::path root = home / ".local" / "lib" / "pixelnook";
  // What the commands asked to start, in order; nothing is really started.
  std::vector<fs::path> started;

  // Guards the answers below, which the server's threads read while handling a request.
  std::mutex served_mutex;
  std::string feed = "{}";
  int feed_status = 200;
  std::string package;
  int package_status = 200;
  std::string accept_header;
  // When set, answers the package request in place of `package` (streamed
  // answers, with or without a length).
  std::function<void(httplib::Response&)> package_answer;

  void SetUp() override {
    auto& ctx = backend.ctx;
    ctx.version = "1.9.2";
    ctx.http = std::make_shared<net::CurlHttpClient>();
    ctx.update.feed_url = server.base_url() + "/latest.json";
    ctx.update.public_key = keys.key_text();
    ctx.update.download_page = "https://pixelnook.example/download";
    ctx.home_dir = [this]() -> Result<fs::path> { return home; };
    // The program lies in a version folder under `root`, which makes this a copy that can update
    // itself. A test that needs another kind of copy or another version replaces this function.
    ctx.running_program = [this]() -> Result<fs::path> { return root / "1.9.2" / "pixelnook"; };
    // Notes the path and reports success, so a test can tell whether and from where the new
    // version would start.
    ctx.start_program = [this](const fs::path& program) -> Result<long> {
      started.push_back(program);
      return 4242;
    };
    // The disk must agree with the version and program path set above, and `root` must hold the
    // link before a command runs.
    install_versions({"1.9.2"}, "1.9.2");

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
                          if (package_answer) {
                            // Called with the lock held. A content provider that it sets runs
                            // later, when the response is written and the handler has let go of
                            // the lock.
                            package_answer(res);
                          } else {
                            res.set_content(package, "application/octet-stream");
                          }
                        });
  }

  // A real package of `version` holding the given program text, as it would be
  // served, and the Base64 text of its signature.
  std::pair<std::string, std::string> signed_package(
      const std::string& version, MinisignKeyPair::Form form = MinisignKeyPair::Form::Prehashed,
      const std::string& inside = "pixelnook") {
    // All calls share this folder, so a later call replaces the package file and the ".minisig"
    // beside it. A test that needs the signature file must read it before the next call.
    const auto work = backend.dir.path() / "work";
    test::write_file(work / "program", "version " + version);
    const auto bytes = test::make_package(work, version, {{inside, work / "program"}});
    const auto file = work / "package.tar.gz";
    test::write_file(file, bytes);
    // Signing comes after the file is written, since the key pair signs a file on disk and not the
    // bytes in memory.
    return {bytes, test::base64_of(keys.sign(file, form))};
  }

  void publish(const std::string& version, const Json& notes, const std::string& signature) {
    Json entry = {{"version", version}};
    // A discarded value leaves the key out of the feed altogether, which differs from a JSON null,
    // written as "notes": null.
    if (!notes.is_discarded()) entry["notes"] = notes;
    entry["pub_date"] = "2026-12-01T10:00:00Z";
    entry["platforms"] = {
        {"linux-x86_64",
         {{"url", server.base_url() + "/pixelnook.tar.gz"}, {"signature", signature}}}};
    // The feed text is put together first and only swapped in under the lock.
    std::lock_guard lock(served_mutex);
    feed = entry.dump();
  }

  // An installation of `versions` from scratch, the link naming `current`.
  void install_versions(const std::vector<std::string>& versions, const std::string& current) {
    // Removes the link and whatever an earlier case left, so that a table's cases do not depend on
    // each other.
    fs::remove_all(root);
    for (const auto& version : versions) {
      // The text is the same as in a served package of that version, so reading the program
      // through "current" tells which version is in use.
      test::write_file(root / version / "pixelnook", "version " + version);
    }
    // The target is relative to the link's own folder, so it is the bare version name, as the
    // updater's link is expected to be.
    fs::create_directory_symlink(current, root / "current");
  }

  void serve_package(std::string bytes) {
    std::lock_guard lock(served_mutex);
    package = std::move(bytes);
  }

  // A package made by a shell script run in a new folder of its own: the
  // script builds the tree and packs it as "package.tar.gz". Answers the
  // package and the Base64 text of its signature.
  std::pair<std::string, std::string> scripted_package(const std::string& name,
                                                       const std::string& script) {
    // The name is often a case's description, with spaces or an apostrophe in it, so the path is
    // quoted for the shell below.
    const auto work = backend.dir.path() / ("script-" + name);
    fs::create_directories(work);
    // The folder change and the script are joined by &&, so a failing step ends the chain and
    // run_or_throw stops the test before a half-made package is signed.
    test::run_or_throw("cd " + test::shell_quote(work.string()) + " && " + script);
    const auto file = work / "package.tar.gz";
    return {test::read_file(file).value(),
            test::base64_of(keys.sign(file, MinisignKeyPair::Form::Prehashed))};
  }
};

// An endless-looking answer of `total` bytes made on the fly, with or
// without announcing its length; `sent` counts what the server got out
// before the client stopped reading.
void stream_answer(httplib::Response& res, std::uint64_t total, bool announced,
                   std::shared_ptr<std::atomic<std::uint64_t>> sent, const std::string& head = "") {
  // Everything is captured by value because the server calls this after the handler, and so
  // stream_answer, has returned.
  const auto provide = [total, announced, sent, head](std::size_t offset, httplib::DataSink& sink) {
    if (offset >= total) return false;
    // The head comes first and spaces fill the rest. With a head of 200 bytes, the first piece is
    // those 200 and 65336 spaces, and the piece at offset 65536 is spaces only. Space after a JSON
    // document is allowed, so a padded feed would still parse.
    std::string piece = offset < head.size() ? head.substr(offset) : std::string();
    // Pieces are 64 KiB, or what is left of `total` if that is less. resize pads a short head and
    // cuts a long one, whose rest follows at the next offset.
    piece.resize(static_cast<std::size_t>(std::min<std::uint64_t>(64 * 1024, total - offset)), ' ');
    // A failed write means the client has gone; the bytes of that piece are not counted.
    if (!sink.write(piece.data(), piece.size())) return false;
    *sent += piece.size();
    // A chunked answer has no length to end it, so the sink must be told that the last piece is
    // out.
    if (offset + piece.size() >= total && !announced) sink.done();
    return true;
  };
  if (announced) {
    res.set_content_provider(static_cast<std::size_t>(total), "application/octet-stream",
                             [provide](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                               return provide(offset, sink);
                             });
  } else {
    res.set_chunked_content_provider("application/octet-stream", provide);
  }
}

// Every file and folder below `root` with its kind and permission bits,
// except those in `known`.
std::map<std::string, std::string> new_entries(const fs::path& root,
                                               const std::map<std::string, std::string>& known) {
  std::map<std::string, std::string> found;
  // The tree is watched while an update works in it, so a folder may vanish during the walk. The
  // error code makes the walk end early where the plain forms of the constructor and ++ would
  // throw.
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(root, error);
       !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    const auto name = it->path().lexically_relative(root).string();
    if (known.count(name)) continue;
    const auto status = fs::symlink_status(it->path());
    char bits[8];
    // The mask leaves the nine permission bits as three octal digits, so a file only its owner may
    // read and write becomes "file 600".
    std::snprintf(bits, sizeof bits, "%03o", static_cast<unsigned>(status.permissions()) & 0777u);
    found[name] = std::string(fs::is_directory(status) ? "folder " : "file ") + bits;
  }
  return found;
}

// The mark by which a test asks `publish` for a feed with no "notes" key.
Json discarded() { return Json(Json::value_t::discarded); }

// The answers are compared as text because a comparison of JSON values could miss a change in the
// order of the keys. An equal or older release leaves the version and the notes null even though
// the feed has notes.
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
    // The signature here is not one that minisign made, yet the check succeeds: it only matters
    // once a package is installed.
    publish(c.version, c.notes, "c2ln");
    const auto outcome = backend.call("check_for_update");
    ASSERT_EQ(outcome.kind, ipc::Outcome::Kind::Answer) << outcome.value.dump();
    EXPECT_EQ(outcome.value.dump(), c.summary) << c.version;
  }
}

TEST_F(UpdateCommandsTest, FeedFailuresAreCheckFailures) {
  publish("2.0.0", discarded(), "c2ln");
  // The body is still a good feed, so the status alone must cause the failure.
  feed_status = 404;
  auto checked = backend.call("check_for_update");
  EXPECT_EQ(checked.kind, ipc::Outcome::Kind::Error);
  EXPECT_EQ(checked.value,
            "Update check failed: the release feed answered with status 404 Not Found");
  // Installing reports the same failure without the prefix, and the program keeps running.
  auto installed = backend.call("install_update");
  EXPECT_EQ(installed.value, "the release feed answered with status 404 Not Found");
  // No exit code means that the program was not asked to quit.
  EXPECT_FALSE(backend.shell->exit_code());

  feed_status = 200;
  feed = "<html>not a feed</html>";
  checked = backend.call("check_for_update");
  EXPECT_EQ(checked.value, "Update check failed: the release feed is not a JSON object");

  // Nothing is expected to listen on this port. The rest of the message comes from the connection
  // error and may differ between systems, so only the prefix is compared.
  backend.ctx.update.feed_url = "http://127.0.0.1:1/latest.json";
  checked = backend.call("check_for_update");
  ASSERT_EQ(checked.kind, ipc::Outcome::Kind::Error);
  EXPECT_TRUE(checked.value.get<std::string>().starts_with("Update check failed: "))
      << checked.value;
}

// The key and the address are emptied one at a time, with the other restored, so each alone must
// be enough for the answer. The text is a fixed word without the "Update check failed" prefix.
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
  // The feed is still "{}", which would fail as well, so the expected text also shows that the key
  // is checked before the feed is read.
  backend.ctx.update.public_key = test::base64_of("untrusted comment: x\nnot a key\n");
  EXPECT_EQ(backend.call("check_for_update").value,
            "the update signing key is not a minisign public key");
}

TEST_F(UpdateCommandsTest, NothingNewerIsNoUpdate) {
  // The release is refused by its version, before its unusable signature could matter.
  publish("1.9.2", Json("Same"), "c2ln");
  EXPECT_EQ(backend.call("install_update").value, "No update available");
}

TEST_F(UpdateCommandsTest, InstallsAVerifiedPackageInBothSignatureForms) {
  const struct {
    MinisignKeyPair::Form form;
    const char* version;
  } releases[] = {{MinisignKeyPair::Form::Prehashed, "2.0.0"},
                  {MinisignKeyPair::Form::Legacy, "2.1.0"}};
  // The second round builds on the first: it updates from 2.0.0, so the state set at the end of
  // the loop must match what was installed.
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
    // The new program is started through the link, so the link must already name the new version
    // by then.
    EXPECT_EQ(started.back(), root / "current" / "pixelnook");
    // Code 0 asks the running program to quit and leave the place to the one just started.
    EXPECT_EQ(backend.shell->exit_code(), 0);
    // The new version runs from now on, from its own folder.
    backend.ctx.version = release.version;
    backend.ctx.running_program = [this, version = std::string(release.version)]() {
      return Result<fs::path>(root / version / "pixelnook");
    };
  }
  // One version to go back to: the second installation removed the first.
  EXPECT_FALSE(fs::exists(root / "1.9.2"));
  EXPECT_TRUE(fs::exists(root / "2.0.0" / "pixelnook"));
  // Nothing of the work is left behind.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(root)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  // The second update ran from 2.0.0, which stays beside 2.1.0, while 1.9.2 has gone.
  EXPECT_EQ(names, (std::vector<std::string>{"2.0.0", "2.1.0", "current"}));
}

// Each case spoils one thing and leaves the rest as it was, so the error names the check that
// caught it. The snapshot covers the whole home folder and would also show work files that a
// refused update left.
TEST_F(UpdateCommandsTest, ARefusedPackageChangesNothingOnDisk) {
  const auto [bytes, signature] = signed_package("2.0.0");
  const auto work = backend.dir.path() / "work";
  const auto other = MinisignKeyPair::make(backend.dir.path() / "keys", "other");
  // Read here because the second signed_package call below writes another signature to the same
  // path.
  const auto signature_file = test::read_file(work / "package.tar.gz.minisig").value();

  std::string flipped_package = bytes;
  // Changes one bit in the middle and keeps the length, so the size cannot give the change away.
  flipped_package[flipped_package.size() / 2] ^= 0x20;
  std::string flipped_signature = signature_file;
  // Start of the second line, which holds the signature. Character 60 of it falls in byte 45, past
  // the 10 bytes of algorithm and key identifier, so the key still matches and the signature
  // itself fails.
  const auto sig_line = flipped_signature.find('\n') + 1;
  flipped_signature[sig_line + 60] = flipped_signature[sig_line + 60] == 'A' ? 'B' : 'A';
  std::string new_comment = signature_file;
  // 18 is the length of the searched text: a newline and 17 characters. The leading newline keeps
  // the search from stopping inside "untrusted comment: " on the first line.
  const auto comment = new_comment.find("\ntrusted comment: ") + 18;
  new_comment.insert(comment, "x");
  // The same bytes are signed under another file name, which leaves the first package's signature
  // file alone. The pair's 0 only fills the unused name.
  const auto [unused, other_signature] = [&] {
    test::write_file(work / "other.tar.gz", bytes);
    return std::pair{
        0, test::base64_of(other.sign(work / "other.tar.gz", MinisignKeyPair::Form::Prehashed))};
  }();
  // This package is properly signed, so it passes the signature check and is refused only when its
  // contents are looked at.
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
    // Taken after every case against the one snapshot from before the loop, so a change made by an
    // earlier case could not hide.
    EXPECT_EQ(snapshot(home), before) << c.what;
    EXPECT_TRUE(started.empty()) << c.what;
    EXPECT_FALSE(backend.shell->exit_code()) << c.what;
  }
}

TEST_F(UpdateCommandsTest, ACopyFromTheSystemsPackagesIsLeftToThePackageManager) {
  const auto [bytes, signature] = signed_package("2.0.0");
  serve_package(bytes);
  publish("2.0.0", discarded(), signature);
  // A path outside `root` marks a copy that the updater must not replace. The check then carries
  // an extra "downloadPage" key, which the answers for an ordinary copy do not have.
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
  // The refusal comes before any download, although a good package is on offer.
  EXPECT_TRUE(server.requests_to("GET", "/pixelnook.tar.gz").empty());
  EXPECT_EQ(snapshot(home), before);
}

TEST_F(UpdateCommandsTest, TheFeedIsReadNoFurtherThanItsLimit) {
  // A feed that would parse, padded far beyond the limit with spaces: refused
  // when it says how long it is, and as soon as it passes the limit when it
  // does not.
  publish("2.0.0", discarded(), "c2ln");
  const std::string document = feed;
  // 128 MiB. The bound at the end of the loop is a quarter of it, 32 MiB, which leaves room for
  // socket buffers and still fails if the client reads on to the end.
  const std::uint64_t served = 128ull << 20;
  for (const bool announced : {true, false}) {
    SCOPED_TRACE(announced ? "with its length" : "without a length");
    // Shared with the handler, which stays registered after this round and may still be counting
    // when the command has returned.
    auto sent = std::make_shared<std::atomic<std::uint64_t>>(0);
    // Each round has a path of its own because a handler keeps the values it was registered with.
    const std::string path = announced ? "/announced.json" : "/unannounced.json";
    server.server().Get(
        path, [document, served, announced, sent](const httplib::Request&, httplib::Response& res) {
          stream_answer(res, served, announced, sent, document);
        });
    backend.ctx.update.feed_url = server.base_url() + path;
    const auto checked = backend.call("check_for_update");
    ASSERT_EQ(checked.kind, ipc::Outcome::Kind::Error) << checked.value;
    EXPECT_EQ(checked.value, "Update check failed: the release feed is larger than 1 MB");
    // Socket buffers take a few megabytes more than the client reads.
    EXPECT_LT(sent->load(), served / 4);
  }
}

TEST_F(UpdateCommandsTest, ThePackageGoesToAPrivateFileWhileItDownloads) {
  const auto [bytes, signature] = signed_package("2.0.0");
  publish("2.0.0", discarded(), signature);
  // Taken before the update, so that new_entries later shows only what the download adds.
  const auto known = snapshot(root);
  // The server sends half the package, looks at the installation while the
  // rest is still to come, then sends the rest.
  std::map<std::string, std::string> seen;
  package_answer = [&, package_bytes = bytes](httplib::Response& res) {
    const std::size_t half = package_bytes.size() / 2;
    res.set_content_provider(
        package_bytes.size(), "application/octet-stream",
        [&, package_bytes, half](std::size_t offset, std::size_t, httplib::DataSink& sink) {
          // The server calls again with the offset that has been reached, so the second call sends
          // the rest.
          if (offset == 0) return sink.write(package_bytes.data(), half);
          const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
          // The client writes in its own time, so the folder is looked at again every 20 ms until
          // both entries are there. After 10 seconds the rest is sent regardless and the size
          // check below fails. The test reads `seen` only after the command has returned, which
          // needs the second half.
          while (seen.size() < 2 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            seen = new_entries(root, known);
          }
          return sink.write(package_bytes.data() + half, package_bytes.size() - half);
        });
  };
  const auto outcome = backend.call("install_update");
  ASSERT_EQ(outcome.kind, ipc::Outcome::Kind::Answer) << outcome.value;
  // One folder only the user may enter, holding the package only the user
  // may read; both gone once the package is installed.
  ASSERT_EQ(seen.size(), 2u);
  // The map is sorted and the folder's path is the beginning of the file's path, so the folder
  // comes first.
  EXPECT_EQ(seen.begin()->second, "folder 700");
  EXPECT_EQ(std::next(seen.begin())->second, "file 600");
  EXPECT_EQ(fs::path(std::next(seen.begin())->first).parent_path(), seen.begin()->first);
  for (const auto& [name, kind] : seen) EXPECT_FALSE(fs::exists(root / name)) << name;
  EXPECT_EQ(fs::read_symlink(root / "current"), "2.0.0");
}

TEST_F(UpdateCommandsTest, APackageBeyondItsLimitIsRefusedAsSoonAsItPassesIt) {
  // The signature is a real one of the key; the bytes never get that far.
  const auto [bytes, signature] = signed_package("2.0.0");
  publish("2.0.0", discarded(), signature);
  // The first case serves one byte more than this, the smallest package that must be refused; its
  // message expects the limit to be 64 MB.
  const std::uint64_t built_in = backend.ctx.update.limits.package_bytes;
  const struct {
    const char* what;
    std::uint64_t limit;
    std::uint64_t served;
    bool announced;
    std::string error;
  } cases[] = {
      {"announced beyond the built-in limit", built_in, built_in + 1, true,
       "the update package is larger than 64 MB"},
      {"announced beyond a lower limit", 1 << 20, 256ull << 20, true,
       "the update package is larger than 1 MB"},
      {"sent beyond it without a length", 1 << 20, 256ull << 20, false,
       "the update package is larger than 1 MB"},
  };
  const auto before = snapshot(home);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    backend.ctx.update.limits.package_bytes = c.limit;
    auto sent = std::make_shared<std::atomic<std::uint64_t>>(0);
    // `c` is borrowed for the length of the call, while the counter is shared because the server
    // may still use it afterwards.
    package_answer = [&, sent](httplib::Response& res) {
      stream_answer(res, c.served, c.announced, sent);
    };
    const auto outcome = backend.call("install_update");
    ASSERT_EQ(outcome.kind, ipc::Outcome::Kind::Error);
    EXPECT_EQ(outcome.value, c.error);
    // 64 MiB is allowed for what buffers take in. With the limit of 1 MiB that makes 65 MiB, well
    // below the 256 MiB on offer, so reading the whole answer would fail.
    EXPECT_LT(sent->load(), c.limit + (64ull << 20));
    EXPECT_EQ(snapshot(home), before);
    EXPECT_TRUE(started.empty());
  }
}

TEST_F(UpdateCommandsTest, AnArchiveInstallsOnlyFilesAndFoldersWithinItsLimits) {
  // Each script leaves a signed package of 2.0.0 that holds the program and
  // something that must not be installed.
  const std::string program = "mkdir 2.0.0 && echo program > 2.0.0/pixelnook && ";
  // Sorting by name fixes the order of the entries, which would otherwise follow the file system.
  const std::string pack = " && tar --sort=name -czf package.tar.gz 2.0.0";
  // In the device case --transform renames the system's dev/null inside the archive, so no device
  // has to be made. -P keeps ".." and a leading "/" in the names, which tar would otherwise strip.
  // The entry case packs 30 files besides the program and its folder, 32 in all against a limit of
  // 20; the size case packs 2 MiB against 1 MiB.
  const struct {
    const char* what;
    std::string script;
    // {} keeps the default limits; a named field changes that one and leaves the others at their
    // defaults.
    UpdateLimits limits;
    // Compared as a prefix: the absolute name ends in the shell's process number, which differs
    // from run to run.
    std::string error;
  } refused[] = {
      {"the version folder is a link to a folder elsewhere",
       "mkdir elsewhere && echo program > elsewhere/pixelnook && ln -s \"$PWD/elsewhere\" 2.0.0" +
           pack,
       {},
       "the update package holds a symbolic link (\"2.0.0\")"},
      {"a link to a file elsewhere",
       program + "ln -s /etc/passwd 2.0.0/passwd" + pack,
       {},
       "the update package holds a symbolic link (\"2.0.0/passwd\")"},
      {"a link inside the folder",
       program + "ln -s pixelnook 2.0.0/start" + pack,
       {},
       "the update package holds a symbolic link (\"2.0.0/start\")"},
      {"a hard link",
       program + "ln 2.0.0/pixelnook 2.0.0/same" + pack,
       {},
       "the update package holds a hard link (\"2.0.0/same\")"},
      {"a device",
       program + "tar -czf package.tar.gz --transform 's|^dev/|2.0.0/|' 2.0.0 -C / dev/null",
       {},
       "the update package holds a character device (\"2.0.0/null\")"},
      {"a named pipe",
       program + "mkfifo 2.0.0/pipe" + pack,
       {},
       "the update package holds a named pipe (\"2.0.0/pipe\")"},
      {"a name that climbs out",
       program + "echo x > escape && tar -czPf package.tar.gz 2.0.0 2.0.0/../escape",
       {},
       "the update package holds \"2.0.0/../escape\", which lies outside its folder 2.0.0"},
      {"an absolute name",
       program + "echo x > /tmp/pn-escape-$$ && tar -czPf package.tar.gz 2.0.0 /tmp/pn-escape-$$ "
                 "&& rm /tmp/pn-escape-$$",
       {},
       "the update package holds \"/tmp/pn-escape-"},
      {"another folder beside the version's",
       program + "mkdir 2.0.1 && tar -czf package.tar.gz 2.0.0 2.0.1",
       {},
       "the update package holds \"2.0.1/\", which lies outside its folder 2.0.0"},
      {"more bytes than the limit",
       program + "head -c 2097152 /dev/zero > 2.0.0/big" + pack,
       {.unpacked_bytes = 1 << 20},
       "the update package unpacks to more than 1 MB"},
      {"more entries than the limit",
       program + "for i in $(seq 30); do echo $i > 2.0.0/f$i; done" + pack,
       {.unpacked_entries = 20},
       "the update package holds more than 20 entries"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.what);
    // Each case starts from the same installation, whatever the one before did.
    install_versions({"1.9.2"}, "1.9.2");
    started.clear();
    const auto [bytes, signature] = scripted_package(c.what, c.script);
    serve_package(bytes);
    publish("2.0.0", discarded(), signature);
    // Replaces all the limits at once, so a lower one from the case before does not carry over.
    backend.ctx.update.limits = c.limits;
    const auto before = snapshot(home);
    const auto outcome = backend.call("install_update");
    EXPECT_EQ(outcome.kind, ipc::Outcome::Kind::Error);
    const std::string expected = "Installing the update failed: " + c.error;
    // A failed expectation above does not end the test, and a successful answer need not be text.
    // dump keeps such a case from throwing, so the later cases still run.
    const std::string text =
        outcome.value.is_string() ? outcome.value.get<std::string>() : outcome.value.dump();
    EXPECT_EQ(text.substr(0, expected.size()), expected);
    EXPECT_EQ(snapshot(home), before);
    EXPECT_TRUE(started.empty());
  }
}

TEST_F(UpdateCommandsTest, ArchivesOfEveryTarFormatInstallWithTheirNamesAndModes) {
  // GNU tar's three forms keep long names differently: in a header entry of
  // their own (gnu), in a prefix field (ustar), or in an extended header
  // (posix).
  const std::string deep = std::string(70, 'd') + "/" + std::string(60, 'e');
  // 124 characters, more than the 100 that a tar header's name field holds, so it cannot be split
  // at a slash to fit.
  const std::string long_name = std::string(120, 'n') + ".txt";
  // The ustar path has to fit the header: "2.0.0/share/" and the first folder make 82 characters
  // for the prefix field of 155, and the second folder with "/short.txt" makes 70 for the name
  // field of 100. The other two formats take the long name.
  const struct {
    const char* format;
    std::string file;
  } formats[] = {
      {"gnu", deep + "/" + long_name},
      {"ustar", deep + "/short.txt"},
      {"posix", deep + "/" + long_name},
  };
  std::string version = "2.0.0";
  for (const auto& f : formats) {
    SCOPED_TRACE(f.format);
    // The program is made executable and the data file is not, so the two can be told apart after
    // unpacking.
    const auto [bytes, signature] = scripted_package(
        f.format, "mkdir -p " + version + "/share/" + deep + " && printf 'program %s' " + version +
                      " > " + version + "/pixelnook && chmod 0755 " + version +
                      "/pixelnook && echo data > " + version + "/share/" + f.file +
                      " && tar --format=" + f.format + " -czf package.tar.gz " + version);
    serve_package(bytes);
    publish(version, discarded(), signature);
    const auto outcome = backend.call("install_update");
    ASSERT_EQ(outcome.kind, ipc::Outcome::Kind::Answer) << outcome.value;
    const auto folder = root / version;
    EXPECT_EQ(test::read_file(folder / "pixelnook"), "program " + version);
    EXPECT_EQ(test::read_file(folder / "share" / f.file), "data\n");
    const auto program_bits = fs::status(folder / "pixelnook").permissions();
    const auto data_bits = fs::status(folder / "share" / f.file).permissions();
    // Only the owner's bit is compared, so a umask that takes rights from the group or others has
    // no say.
    EXPECT_NE(program_bits & fs::perms::owner_exec, fs::perms::none);
    EXPECT_EQ(data_bits & fs::perms::owner_exec, fs::perms::none);
    backend.ctx.version = version;
    // Raises the first digit, so the formats install 2.0.0, 3.0.0 and 4.0.0 and each is newer than
    // the one before.
    version[0] = static_cast<char>(version[0] + 1);
  }
}

TEST_F(UpdateCommandsTest, TheLinkNeverMovesBackAndTheRunningVersionStays) {
  // An empty `error` marks a case that must install, and only then is `left` compared. The second
  // case shows that the newest version on disk counts and not the link: 2.5.0 is newer than the
  // linked 2.0.0 but is refused because of 3.0.0. In the last case 1.9.2 stays because it runs and
  // 2.0.0 because the link named it; 1.9.5 is neither and goes.
  const struct {
    const char* what;
    std::vector<std::string> installed;
    std::string current;
    // May differ from `current`: an update can be installed while the older program is still
    // running.
    std::string running;
    std::string offered;
    std::string error;
    std::vector<std::string> left;
  } cases[] = {
      {"a newer version is installed though an older one runs",
       {"1.9.2", "2.5.0", "3.0.0"},
       "3.0.0",
       "1.9.2",
       "2.0.0",
       "PixelNook 3.0.0 is already installed, which is newer than 2.0.0.",
       {}},
      {"the link was pointed back at an older version",
       {"1.9.2", "2.0.0", "3.0.0"},
       "2.0.0",
       "2.0.0",
       "2.5.0",
       "PixelNook 3.0.0 is already installed, which is newer than 2.5.0.",
       {}},
      {"the offered version is installed and not started yet",
       {"1.9.2", "2.0.0"},
       "2.0.0",
       "1.9.2",
       "2.0.0",
       "PixelNook 2.0.0 is already installed.",
       {}},
      {"an update while an older version than the link's runs",
       {"1.9.2", "1.9.5", "2.0.0"},
       "2.0.0",
       "1.9.2",
       "2.1.0",
       "",
       {"1.9.2", "2.0.0", "2.1.0", "current"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    install_versions(c.installed, c.current);
    backend.ctx.version = c.running;
    // The path follows `running` and not the link, so the updater can tell the version in use from
    // the one that "current" names.
    backend.ctx.running_program = [this, running = c.running]() -> Result<fs::path> {
      return root / running / "pixelnook";
    };
    const auto [bytes, signature] = signed_package(c.offered);
    serve_package(bytes);
    publish(c.offered, discarded(), signature);
    // The server's record goes on through all the cases, so the count from before this one is what
    // a refused update is compared with.
    const auto downloads = server.requests_to("GET", "/pixelnook.tar.gz").size();
    const auto before = snapshot(home);

    const auto checked = backend.call("check_for_update");
    ASSERT_EQ(checked.kind, ipc::Outcome::Kind::Answer) << checked.value;
    // What would be refused is not offered.
    EXPECT_EQ(checked.value["available"], c.error.empty());
    const auto outcome = backend.call("install_update");
    if (!c.error.empty()) {
      // Compared whole: these refusals do not carry the "Installing the update failed" prefix that
      // a bad archive gets.
      EXPECT_EQ(outcome.value, c.error);
      EXPECT_EQ(snapshot(home), before);
      // Nothing is downloaded for a version that would not be installed.
      EXPECT_EQ(server.requests_to("GET", "/pixelnook.tar.gz").size(), downloads);
      continue;
    }
    EXPECT_EQ(outcome.kind, ipc::Outcome::Kind::Answer) << outcome.value;
    EXPECT_EQ(fs::read_symlink(root / "current"), c.offered);
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(root)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    // The sorted list must match exactly, so both a version kept too long and one removed too
    // early fail here.
    EXPECT_EQ(names, c.left);
  }
}

}  // namespace
}  // namespace pn::updater
