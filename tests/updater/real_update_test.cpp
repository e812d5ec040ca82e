// A real update from one built version to the next, as a user gets it: the
// first version installed by the release archive's install.sh in a home of
// the test's own, then two updates served from a feed on the loopback
// address, each run by the installed program itself.

#include <gtest/gtest.h>

#include <condition_variable>
#include <thread>

#include "minisign_fixture.hpp"
#include "support/loopback_hosting.hpp"
#include "support/pnctl_runner.hpp"

namespace pn::updater {
namespace {

namespace fs = std::filesystem;
using test::MinisignKeyPair;

// The installed programs run with HOME in the test's folder and nothing of
// the user's desktop: a started desktop program cannot reach a display.
test::PnctlRun run_in_home(const fs::path& home, const fs::path& program,
                           const std::vector<std::string>& args,
                           const std::vector<std::pair<std::string, std::string>>& env = {}) {
  return test::run_program(home, program, args, "", env);
}

// The fixture plays the publisher and the user's machine at once. `publish` turns a built version
// into a signed archive and a feed, the server's threads hand them out, and the installed pnctl
// finds both through `update_env`. The paths and keys are built from `dir`, so it must stay the
// first member.
class RealUpdateTest : public ::testing::Test {
 protected:
  test::TempDir dir;
  fs::path home = dir.path() / "home";
  // Each version has its own folder here, and the link "current" names the one in use.
  fs::path root = home / ".local" / "lib" / "pixelnook";
  MinisignKeyPair keys = MinisignKeyPair::make(dir.path() / "keys", "release");
  test::FakeHosting server;
  // Guards `feed` and `packages`, which `publish` writes and the server's threads read.
  std::mutex mutex;
  std::string feed;
  std::map<std::string, std::string> packages;
  // Package requests wait until this many runs of the test have ended (or
  // 30 seconds have passed).
  std::mutex gate_mutex;
  std::condition_variable gate;
  // Changed and read under `gate_mutex`. With both numbers at 0 the condition 0 >= 0 holds, so the
  // gate is open unless a test raises `package_waits_for`.
  int runs_ended = 0;
  int package_waits_for = 0;

  void SetUp() override {
    fs::create_directories(home);
    server.server().Get("/latest.json", [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard lock(mutex);
      res.set_content(feed, "application/json");
    });
    // The inner group is the file name and the key into `packages`: "/pixelnook-90.1.0.tar.gz"
    // looks up "pixelnook-90.1.0.tar.gz".
    server.server().Get(R"(/(pixelnook-[0-9.]+\.tar\.gz))",
                        [this](const httplib::Request& req, httplib::Response& res) {
                          {
                            // This lock ends with the block, before `mutex` is taken, so a request
                            // waiting at the gate does not hold up the feed.
                            std::unique_lock held(gate_mutex);
                            // The result is ignored: after the timeout the package is served
                            // anyway, and a test whose runs do not end as expected fails instead
                            // of hanging.
                            gate.wait_for(held, std::chrono::seconds(30),
                                          [this] { return runs_ended >= package_waits_for; });
                          }
                          std::lock_guard lock(mutex);
                          const auto found = packages.find(req.matches[1]);
                          if (found == packages.end()) {
                            res.status = 404;
                            return;
                          }
                          res.set_content(found->second, "application/octet-stream");
                        });
  }

  // The release folder of a built version, laid out as the release archive.
  fs::path release_folder(const std::string& version) {
    const fs::path built = fs::path(PN_VERSIONS_DIR) / version;
    const fs::path folder = dir.path() / "releases" / version;
    // The same version can be published twice in one test, and copy_file fails on a file that
    // exists, so the folder is made from nothing each time.
    fs::remove_all(folder);
    fs::create_directories(folder / "share" / "applications");
    fs::create_directories(folder / "share" / "icons" / "hicolor" / "512x512" / "apps");
    // Without their debugging sections, as releases ship them (and ten times smaller).
    for (const char* program : {"pnctl", "pixelnook"}) {
      // With -o the stripped program is a new file and the one in the build folder stays as it is.
      test::run_or_throw("strip --strip-debug -o " +
                         test::shell_quote((folder / program).string()) + " " +
                         test::shell_quote((built / program).string()));
    }
    fs::copy_file(fs::path(PN_BINARY_DIR) / "libpixelnook-http.so",
                  folder / "libpixelnook-http.so");
    const fs::path linux_files = fs::path(PN_SOURCE_DIR) / "packaging" / "linux";
    fs::copy_file(linux_files / "install.sh", folder / "install.sh");
    fs::copy_file(linux_files / "com.pixelnook.app.desktop",
                  folder / "share" / "applications" / "com.pixelnook.app.desktop");
    fs::copy_file(fs::path(PN_SOURCE_DIR) / "icons" / "pixelnook.png",
                  folder / "share" / "icons" / "hicolor" / "512x512" / "apps" / "pixelnook.png");
    return folder;
  }

  // Packs, signs and announces a built version.
  void publish(const std::string& version) {
    const fs::path folder = release_folder(version);
    const fs::path archive = dir.path() / ("pixelnook-" + version + ".tar.gz");
    // -C makes the names in the archive start with the version, as in "90.1.0/pnctl", and not with
    // the path of the test's folder.
    test::run_or_throw("tar -czf " + test::shell_quote(archive.string()) + " -C " +
                       test::shell_quote(folder.parent_path().string()) + " " + version);
    // The global signature covers the trusted comment, so the version and target named here are
    // signed along with the package.
    const auto signature = keys.sign(archive, MinisignKeyPair::Form::Prehashed,
                                     "pixelnook " + version + " linux-x86_64");
    const Json document = {{"version", version},
                           {"notes", "Release " + version},
                           {"platforms",
                            {{"linux-x86_64",
                              {{"url", server.base_url() + "/pixelnook-" + version + ".tar.gz"},
                               {"signature", test::base64_of(signature)}}}}}};
    // Taken only after the slow packing and signing. The package and the feed change under one
    // lock, so a client cannot read a feed whose package is not there yet.
    std::lock_guard lock(mutex);
    packages["pixelnook-" + version + ".tar.gz"] = test::read_file(archive).value();
    feed = document.dump();
  }

  // The server's address and the key belong to this test, so the installed program is told of them
  // through its environment.
  std::vector<std::pair<std::string, std::string>> update_env() {
    return {{"PIXELNOOK_UPDATE_FEED", server.base_url() + "/latest.json"},
            {"PIXELNOOK_UPDATE_KEY", keys.key_text()}};
  }

  std::vector<std::string> installed() {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(root)) {
      names.push_back(entry.path().filename().string());
    }
    // A directory is listed in no fixed order. The list holds whatever lies in `root`, so work
    // left behind by an update would show up in the comparisons.
    std::sort(names.begin(), names.end());
    return names;
  }
};

TEST_F(RealUpdateTest, EachVersionInstallsTheNextAndOneOlderVersionStays) {
  // The first installation, as a user makes it from the archive.
  const fs::path first = release_folder("90.0.0");
  const auto setup = run_in_home(home, "/bin/sh", {(first / "install.sh").string()});
  ASSERT_EQ(setup.status, 0) << setup.err;
  // The link holds the bare folder name, not a full path; read_symlink gives the text as stored.
  ASSERT_EQ(fs::read_symlink(root / "current"), "90.0.0");
  const auto entry =
      test::read_file(home / ".local" / "share" / "applications" / "com.pixelnook.app.desktop");
  ASSERT_TRUE(entry);
  // The desktop entry starts the program through "current", so it need not change when a later
  // version is installed.
  EXPECT_NE(entry->find("Exec=\"" + (root / "current" / "pixelnook").string() + "\""),
            std::string::npos);

  publish("90.1.0");
  const auto check =
      run_in_home(home, root / "current" / "pnctl", {"check_for_update"}, update_env());
  ASSERT_EQ(check.status, 0) << check.out << check.err;
  EXPECT_EQ(check.out,
            "{\"available\":true,\"currentVersion\":\"90.0.0\",\"latestVersion\":\"90.1.0\","
            "\"releaseNotes\":\"Release 90.1.0\"}\n");

  // `left` is what `root` must hold after each step. The version updated from stays, the one
  // before it goes: the second step removes 90.0.0.
  const struct {
    const char* from;
    const char* to;
    std::vector<std::string> left;
  } steps[] = {
      {"90.0.0", "90.1.0", {"90.0.0", "90.1.0", "current"}},
      {"90.1.0", "91.0.0", {"90.1.0", "91.0.0", "current"}},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(std::string(step.from) + " to " + step.to);
    publish(step.to);
    // The path goes through "current", so the second update is run by the version that the first
    // one installed.
    const auto update =
        run_in_home(home, root / "current" / "pnctl", {"install_update"}, update_env());
    ASSERT_EQ(update.status, 0) << update.out << update.err;
    EXPECT_EQ(update.out, "null\n");
    EXPECT_NE(update.err.find("[pixelnook] started " + (root / "current" / "pixelnook").string()),
              std::string::npos)
        << update.err;
    EXPECT_EQ(fs::read_symlink(root / "current"), step.to);
    EXPECT_EQ(installed(), step.left);

    // The new version runs and knows itself.
    const auto version = run_in_home(home, root / "current" / "pixelnook", {"--version"});
    EXPECT_EQ(version.out, std::string("PixelNook ") + step.to + "\n");
    // The feed still announces the version just installed, which is no longer newer than the
    // running one.
    const auto again =
        run_in_home(home, root / "current" / "pnctl", {"check_for_update"}, update_env());
    EXPECT_EQ(again.out, std::string("{\"available\":false,\"currentVersion\":\"") + step.to +
                             "\",\"latestVersion\":null,\"releaseNotes\":null}\n");
  }
}

// Two runs find an installation under way and end with the message, which brings `runs_ended` to
// 2. That opens the gate, and the third run gets its package and installs it. If the losing runs
// waited for the winner instead, the package would come only after the timeout.
TEST_F(RealUpdateTest, OfThreeInstallsAtOnceOneInstallsAndTheOthersSayWhyNot) {
  const fs::path first = release_folder("90.0.0");
  ASSERT_EQ(run_in_home(home, "/bin/sh", {(first / "install.sh").string()}).status, 0);
  publish("90.1.0");
  // The package comes only once two of the three runs have ended, so all
  // three are under way together.
  package_waits_for = 2;
  // The vector has its full size before the threads start, so each thread's reference to its own
  // element stays valid.
  std::vector<test::PnctlRun> runs(3);
  std::vector<std::thread> threads;
  for (auto& run : runs) {
    threads.emplace_back([&] {
      run = run_in_home(home, root / "current" / "pnctl", {"install_update"}, update_env());
      // The count changes under the lock that the waiting handler checks it with, so the wake-up
      // cannot be missed.
      std::lock_guard lock(gate_mutex);
      ++runs_ended;
      gate.notify_all();
    });
  }
  for (auto& thread : threads) thread.join();

  int installations = 0;
  for (const auto& run : runs) {
    if (run.status == 0) {
      ++installations;
      EXPECT_EQ(run.out, "null\n");
    } else {
      EXPECT_EQ(run.out, "\"An update is already being installed.\"\n") << run.err;
    }
  }
  EXPECT_EQ(installations, 1);
  EXPECT_EQ(fs::read_symlink(root / "current"), "90.1.0");
  EXPECT_EQ(installed(), (std::vector<std::string>{"90.0.0", "90.1.0", "current"}));
}

}  // namespace
}  // namespace pn::updater
