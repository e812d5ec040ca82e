#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "service_harness.hpp"
#include "test_peers.hpp"

namespace pn::hosting::test {
namespace {

namespace fs = std::filesystem;

constexpr auto kOwnerOnly = fs::perms::owner_read | fs::perms::owner_write;

void write_text(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

TEST(DataFolder, DatabaseIsPrivateWhateverTheFolderAllows) {
  if (shared_storage_wanted()) GTEST_SKIP() << "about the data folder's own storage";
  struct Case {
    const char* what;
    bool database_exists;
  };
  for (const auto& c : {Case{"new database", false}, Case{"database left readable", true}}) {
    ServiceHarness service([&](ServiceOptions& options) {
      fs::create_directories(options.data_dir);
      fs::permissions(options.data_dir, fs::perms::owner_all | fs::perms::group_read |
                                            fs::perms::group_exec | fs::perms::others_read |
                                            fs::perms::others_exec);
      if (c.database_exists) {
        // An earlier version made it 0644; its WAL files follow it.
        const auto database = options.data_dir / "hosting.sqlite3";
        ServiceOptions first = options;
        ASSERT_TRUE(issue_guest_token(first, [] { return kStartTime; }));
        fs::permissions(database, kOwnerOnly | fs::perms::group_read | fs::perms::others_read);
      }
    });
    ASSERT_EQ(service.upload(service.guest_token(), make_png(500)).status, 201);
    const auto data = service.data_dir() / "data";
    EXPECT_EQ(fs::status(data / "hosting.sqlite3").permissions(), kOwnerOnly) << c.what;
    for (const char* companion : {"hosting.sqlite3-wal", "hosting.sqlite3-shm"}) {
      if (fs::exists(data / companion)) {
        EXPECT_EQ(fs::status(data / companion).permissions(), kOwnerOnly) << c.what << companion;
      }
    }
  }
}

// Every folder and file the service makes in its data folder, on either
// storage: the data folder itself and a parent it had to make, the
// database, the capture files and their folders, the outbox and its mail.
TEST(DataFolder, EverythingTheServiceMakesIsPrivate) {
  // What a process gets by default; the service must not rely on a strict one.
  const auto old_mask = ::umask(022);
  struct RestoreMask {
    mode_t mask;
    ~RestoreMask() { ::umask(mask); }
  } restore{old_mask};
  fs::path data;
  ServiceHarness service([&](ServiceOptions& options) {
    options.outbox = options.data_dir / "outbox";
    options.data_dir = options.data_dir / "service";
    data = options.data_dir;
  });
  const auto guest = service.guest_token();
  ASSERT_EQ(service.upload(guest, make_png(500)).status, 201);
  ASSERT_EQ(
      service
          .send("POST", "/v1/login/code", guest, R"({"email":"ada@example.com","language":"en"})")
          .status,
      204);

  std::vector<fs::path> made{data.parent_path()};
  for (const auto& entry : fs::recursive_directory_iterator(data.parent_path())) {
    made.push_back(entry.path());
  }
  std::size_t folders = 0;
  std::size_t files = 0;
  for (const auto& path : made) {
    const auto mode = fs::status(path).permissions();
    if (fs::is_directory(path)) {
      ++folders;
      EXPECT_EQ(mode, fs::perms::owner_all) << path;
    } else {
      ++files;
      EXPECT_EQ(mode, kOwnerOnly) << path;
    }
  }
  // data, data/service, data/outbox, then on the embedded storage
  // data/service/captures/xx; the mail, then the database and its capture.
  const bool embedded = !shared_storage_wanted();
  EXPECT_EQ(folders, embedded ? 5u : 3u);
  EXPECT_GE(files, embedded ? 3u : 1u);
}

TEST(DataFolder, StartUpRemovesWhatUnfinishedUploadsLeft) {
  if (shared_storage_wanted()) GTEST_SKIP() << "about the data folder's own storage";
  fs::path captures;
  ServiceHarness service([&](ServiceOptions& options) {
    captures = options.data_dir / "captures";
    // A write cut off before its rename, and a file whose row was never made.
    write_text(captures / "ab" / "abcdefghijklmnopqrstuv.tmp", "half a capture");
    write_text(captures / "cd" / "cdefghijklmnopqrstuvwx.png", make_png(200));
  });
  EXPECT_FALSE(fs::exists(captures / "ab" / "abcdefghijklmnopqrstuv.tmp"));
  EXPECT_FALSE(fs::exists(captures / "cd" / "cdefghijklmnopqrstuvwx.png"));
  const auto log = service.log_lines();
  EXPECT_NE(std::find(log.begin(), log.end(), "[pixelnook] removed 1 unfinished capture file(s)"),
            log.end());
  EXPECT_NE(std::find(log.begin(), log.end(), "[pixelnook] removed 1 unrecorded capture file(s)"),
            log.end());
}

}  // namespace
}  // namespace pn::hosting::test
