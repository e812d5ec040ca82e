// Databases made by earlier versions of the service keep working: the store
// brings them up to date when it opens them, on either storage.

#include <gtest/gtest.h>

#include "hosting/database.hpp"
#include "hosting/postgres_connection.hpp"
#include "hosting/storage.hpp"
#include "service_harness.hpp"
#include "test_peers.hpp"

namespace pn::hosting::test {
namespace {

constexpr std::int64_t kDay = 24 * 3600;

// Leaves the storage the options name as an earlier version made it.
void run_sql(const ServiceOptions& options, const char* sql) {
  if (options.database.empty()) {
    std::filesystem::create_directories(options.data_dir);
    auto db = Database::open(options.data_dir / "hosting.sqlite3");
    ASSERT_TRUE(db) << db.error();
    ASSERT_TRUE((*db)->exec(sql));
  } else {
    auto db = PgConnection::open(options.database);
    ASSERT_TRUE(db) << db.error();
    ASSERT_TRUE((*db)->exec(sql));
  }
}

struct OldStorage {
  TempDir dir;
  ServiceOptions options;
  OldStorage() {
    options.data_dir = dir.path() / "data";
    if (shared_storage_wanted()) use_shared_storage(options);
  }
  bool sqlite() const { return options.database.empty(); }
};

TEST(SchemaUpgrade, ACodeWaitingInAnOlderDatabaseStillSignsIn) {
  OldStorage old;
  // One code an address, keyed by the address.
  run_sql(old.options,
          old.sqlite()
              ? "CREATE TABLE login_codes (email TEXT PRIMARY KEY, code_hash BLOB NOT "
                "NULL, expires_at INTEGER NOT NULL, attempts_left INTEGER NOT NULL);"
                "INSERT INTO login_codes VALUES ('ada@example.com', x'6f6c64', 2000, 5);"
              : "CREATE TABLE login_codes (email TEXT PRIMARY KEY, code_hash BYTEA NOT "
                "NULL, expires_at BIGINT NOT NULL, attempts_left BIGINT NOT NULL);"
                "INSERT INTO login_codes VALUES ('ada@example.com', '\\x6f6c64', 2000, 5);");
  auto store = open_records(old.options);
  ASSERT_TRUE(store) << store.error();
  // Opened again, by a restart or another instance, it is already up to date.
  auto again = open_records(old.options);
  ASSERT_TRUE(again) << again.error();

  EXPECT_TRUE((*store)->put_login_code("ada@example.com", "new", 2000, 5, 1000, 5).value());
  EXPECT_FALSE((*again)->use_login_code("ada@example.com", "wrong", 1000).value());
  EXPECT_TRUE((*again)->use_login_code("ada@example.com", "old", 1000).value());
  EXPECT_FALSE((*store)->use_login_code("ada@example.com", "new", 1000).value());
}

// Sessions of a database from before their uses were recorded: their idle
// time counts from their sign-in.
TEST(SchemaUpgrade, SessionsWithoutARecordedUseCountFromTheirSignIn) {
  OldStorage old;
  if (!old.sqlite()) GTEST_SKIP() << "every PostgreSQL database records the uses";
  run_sql(old.options,
          "CREATE TABLE accounts (id INTEGER PRIMARY KEY AUTOINCREMENT, email TEXT NOT NULL "
          "UNIQUE, created_at INTEGER NOT NULL);"
          "CREATE TABLE sessions (token_hash BLOB PRIMARY KEY, account_id INTEGER NOT NULL "
          "REFERENCES accounts(id) ON DELETE CASCADE, created_at INTEGER NOT NULL);"
          "INSERT INTO accounts (email, created_at) VALUES ('old@example.com', 1000);"
          "INSERT INTO sessions VALUES (x'01', 1, 1000);"
          "INSERT INTO sessions VALUES (x'02', 1, 1000 + 30 * 86400);");
  auto store = open_records(old.options);
  ASSERT_TRUE(store) << store.error();
  const auto now = 1000 + 90 * kDay;
  EXPECT_FALSE((*store)->find_session(std::string(1, '\x01'), now, 90 * kDay).value());
  EXPECT_TRUE((*store)->find_session(std::string(1, '\x02'), now, 90 * kDay).value());
}

}  // namespace
}  // namespace pn::hosting::test
