#include <gtest/gtest.h>

#include <functional>
#include <latch>
#include <thread>

#include "hosting/clock.hpp"
#include "hosting/postgres_connection.hpp"
#include "hosting/storage.hpp"
#include "service_harness.hpp"
#include "test_peers.hpp"

// Two stores opened on the same storage stand for two instances of the
// service: every count and limit must come out exact when requests reach
// both at once.
namespace pn::hosting::test {
namespace {

struct TwoInstances {
  TempDir dir;
  ServiceOptions options;
  std::unique_ptr<HostingStore> stores[2];

  TwoInstances() {
    options.data_dir = dir.path() / "data";
    if (shared_storage_wanted()) use_shared_storage(options);
    for (auto& store : stores) {
      auto opened = open_records(options);
      if (!opened) throw std::runtime_error(opened.error());
      store = std::move(*opened);
    }
  }

  // Runs `attempt` from 20 threads at once, half on each store; answers how
  // many succeeded.
  int race(const std::function<bool(HostingStore&, int)>& attempt) {
    constexpr int kThreads = 20;
    std::latch start(kThreads);
    std::atomic<int> succeeded{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
      threads.emplace_back([&, i] {
        start.arrive_and_wait();
        if (attempt(*stores[i % 2], i)) ++succeeded;
      });
    }
    for (auto& thread : threads) thread.join();
    return succeeded;
  }
};

TEST(SharedStore, CountsAndLimitsAreExactAcrossInstances) {
  TwoInstances two;
  const auto now = kStartTime;
  const Plan guest_plan{5, 0, 3600, 0};
  // Captures are stored only for owners that exist.
  const Owner guest{OwnerKind::Guest, two.stores[0]->add_guest("guest", now).value()};
  struct Case {
    const char* what;
    std::function<bool(HostingStore&, int)> attempt;
    int expected;
  };
  const Case cases[] = {
      {"daily count",
       [&](HostingStore& store, int) {
         return store.take_daily("mail:a@example.com", 1, 5).value();
       },
       5},
      {"hourly rate window",
       [&](HostingStore& store, int) { return store.take_rate("guest:127.0.0.1", now, 5).value(); },
       5},
      {"uploads of one owner",
       [&](HostingStore& store, int i) {
         return store
             .add_capture(guest, guest_plan, "upload" + std::to_string(100 + i) + "abcdefghijklm",
                          "hash", 100, now)
             .value()
             .accepted;
       },
       5},
      {"one check result",
       [&](HostingStore& store, int) { return store.spend_check("key", now + 60).value(); }, 1},
  };
  for (const auto& c : cases) EXPECT_EQ(two.race(c.attempt), c.expected) << c.what;
  EXPECT_EQ(two.stores[0]->captures_of(guest, now)->size(), 5u);

  // Pins: six links, each pinned twice at once, three pins allowed.
  const Owner account{OwnerKind::Account,
                      two.stores[0]->find_or_create_account("ada@example.com", now).value().id};
  const Plan account_plan{100, 0, 3600, 3};
  for (int i = 0; i < 6; ++i) {
    ASSERT_TRUE(two.stores[0]->add_capture(account, account_plan,
                                           "pinned" + std::to_string(i) + "abcdefghijklmnop",
                                           "hash", 100, now));
  }
  (void)two.race([&](HostingStore& store, int i) {
    return store.set_pinned(account, "pinned" + std::to_string(i % 6) + "abcdefghijklmnop", true, 3,
                            now) == PinOutcome::Done;
  });
  const auto records = two.stores[1]->captures_of(account, now);
  ASSERT_TRUE(records) << records.error();
  int pinned = 0;
  for (const auto& record : *records) pinned += record.pinned;
  EXPECT_EQ(pinned, 3);
}

TEST(SharedStore, OneInstanceSweepsAtATime) {
  if (!shared_storage_wanted()) GTEST_SKIP() << "one process sweeps the embedded storage";
  TwoInstances two;
  const Plan plan{5, 0, 60, 0};
  const Owner guest{OwnerKind::Guest, two.stores[0]->add_guest("guest", kStartTime).value()};
  ASSERT_TRUE(
      two.stores[0]->add_capture(guest, plan, "endedabcdefghijklmnopq", "hash", 100, kStartTime));
  // Another instance in the middle of its sweep.
  auto sweeping = PgConnection::open(two.options.database);
  ASSERT_TRUE(sweeping) << sweeping.error();
  ASSERT_TRUE((*sweeping)->exec("BEGIN"));
  ASSERT_TRUE((*sweeping)->exec("SELECT pg_advisory_xact_lock(28782, 0)"));
  const auto idle_limit = ServiceOptions{}.session_idle_limit;
  EXPECT_TRUE(two.stores[1]->remove_ended(kStartTime + 120, idle_limit)->empty());
  EXPECT_TRUE(*two.stores[1]->capture_exists("endedabcdefghijklmnopq"));
  ASSERT_TRUE((*sweeping)->exec("COMMIT"));
  EXPECT_EQ(*two.stores[1]->remove_ended(kStartTime + 120, idle_limit),
            std::vector<std::string>{"endedabcdefghijklmnopq"});
}

// After the database restarts, the connections kept open are all dead: one
// request finds out, and the next ones work on new connections.
TEST(SharedStore, ADatabaseRestartCostsOneRequest) {
  if (!shared_storage_wanted()) GTEST_SKIP() << "about the PostgreSQL connections";
  TwoInstances two;
  // Every connection of the pool in use once.
  EXPECT_EQ(two.race([](HostingStore& store, int) { return store.find_guest("x").has_value(); }),
            20);
  restart_shared_database();
  int failed = 0;
  for (int i = 0; i < 10; ++i) failed += !two.stores[0]->find_guest("x").has_value();
  EXPECT_LE(failed, 1);
  EXPECT_TRUE(two.stores[0]->find_guest("x").has_value());
}

// Either blob store: what is written reads back whole, and removing twice
// is no error.
TEST(SharedStore, BlobsReadBackWhatWasWritten) {
  TempDir dir;
  ServiceOptions options;
  options.data_dir = dir.path() / "data";
  if (shared_storage_wanted()) use_shared_storage(options);
  auto blobs = open_blobs(options);
  ASSERT_TRUE(blobs) << blobs.error();
  const auto png = make_png(300 * 1024);
  ASSERT_TRUE((*blobs)->write("abcdefghijklmnopqrstuv", png));
  EXPECT_TRUE((*blobs)->read("abcdefghijklmnopqrstuv").value_or("") == png);
  std::vector<std::string> listed;
  ASSERT_TRUE(
      (*blobs)->for_each([&](const std::string& id, std::int64_t) { listed.push_back(id); }));
  EXPECT_EQ(listed, std::vector<std::string>{"abcdefghijklmnopqrstuv"});
  ASSERT_TRUE((*blobs)->remove("abcdefghijklmnopqrstuv"));
  EXPECT_FALSE((*blobs)->read("abcdefghijklmnopqrstuv"));
  EXPECT_TRUE((*blobs)->remove("abcdefghijklmnopqrstuv"));
}

}  // namespace
}  // namespace pn::hosting::test
