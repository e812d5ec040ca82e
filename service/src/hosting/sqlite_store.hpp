/*
 * Declares the storage backend that keeps the hosting records in one SQLite file, behind the
 * HostingStore interface. Outside code gets an instance through open_file, because the constructor
 * is private; from then on, threads share one database handle and queue on one mutex. Times come
 * in as arguments, so a caller can use one clock reading for several calls. Failures travel in the
 * Result, apart from answers such as false or an empty optional.
 */
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>

#include "hosting/database.hpp"
#include "hosting/hosting_store.hpp"

namespace pn::hosting {

// The embedded store: one SQLite file in WAL mode, for one process. Each
// method takes the store's lock for its whole work.
class SqliteStore final : public HostingStore {
 public:
  [[nodiscard]] Result<std::int64_t> add_guest(std::string_view token_hash,
                                               std::int64_t now) override;
  [[nodiscard]] Result<std::optional<std::int64_t>> find_guest(
      std::string_view token_hash) override;
  [[nodiscard]] Result<Account> find_or_create_account(std::string_view email,
                                                       std::int64_t now) override;
  [[nodiscard]] Result<void> add_session(std::string_view token_hash, std::int64_t account_id,
                                         std::int64_t now, std::string_view signed_in_with,
                                         std::string_view device) override;
  // Three endings to tell apart: a failed Result, a Result holding an empty optional, and one
  // holding an account. now and idle_limit share a type, so swapping them still compiles.
  [[nodiscard]] Result<std::optional<Account>> find_session(std::string_view token_hash,
                                                            std::int64_t now,
                                                            std::int64_t idle_limit) override;
  [[nodiscard]] Result<void> end_session(std::string_view token_hash) override;
  [[nodiscard]] Result<std::vector<SessionRecord>> sessions_of(std::int64_t account_id,
                                                               std::int64_t now,
                                                               std::int64_t idle_limit) override;
  [[nodiscard]] Result<bool> end_session_of(std::int64_t account_id,
                                            std::int64_t session_id) override;
  [[nodiscard]] Result<std::vector<std::string>> delete_account(std::int64_t account_id) override;
  [[nodiscard]] Result<bool> put_login_code(std::string_view email, std::string_view code_hash,
                                            std::int64_t expires_at, std::uint32_t attempts,
                                            std::int64_t now, std::uint32_t max_pending) override;
  [[nodiscard]] Result<bool> use_login_code(std::string_view email, std::string_view code_hash,
                                            std::int64_t now) override;
  [[nodiscard]] Result<std::uint32_t> daily_count(std::string_view subject,
                                                  std::int64_t day) override;
  // The lock is free between daily_count and this call, so a count read earlier may be out of
  // date; that is why the limit is passed in here. Testing the Result only tells whether the call
  // worked: the answer is the bool inside it.
  [[nodiscard]] Result<bool> take_daily(std::string_view subject, std::int64_t day,
                                        std::uint32_t limit) override;
  [[nodiscard]] Result<bool> spend_check(std::string_view key, std::int64_t expires_at) override;
  [[nodiscard]] Result<AddOutcome> add_capture(const Owner& owner, const Plan& plan,
                                               std::string_view id, std::string_view delete_hash,
                                               std::int64_t size, std::int64_t now) override;
  [[nodiscard]] Result<std::vector<CaptureRecord>> captures_of(const Owner& owner,
                                                               std::int64_t now) override;
  [[nodiscard]] Result<std::optional<StoredCapture>> find_capture(std::string_view id,
                                                                  std::int64_t now) override;
  [[nodiscard]] Result<PinOutcome> set_pinned(const Owner& owner, std::string_view id, bool pinned,
                                              std::uint32_t max_pins, std::int64_t now) override;
  // Both ids are plain 64-bit integers, guest first and account second; the compiler does not
  // notice a swap.
  [[nodiscard]] Result<AdoptOutcome> adopt_guest_captures(std::int64_t guest_id,
                                                          std::int64_t account_id,
                                                          const Plan& account_plan,
                                                          std::int64_t now) override;
  // Only the id comes in, with no owner or delete hash, so the caller must settle beforehand
  // whether the deletion is allowed.
  [[nodiscard]] Result<bool> delete_capture(std::string_view id) override;
  [[nodiscard]] Result<bool> capture_exists(std::string_view id) override;
  [[nodiscard]] Result<std::vector<std::string>> remove_ended(
      std::int64_t now, std::int64_t session_idle_limit) override;
  [[nodiscard]] Result<bool> take_rate(std::string_view subject, std::int64_t now,
                                       std::uint32_t per_hour) override;

  // Returns a pointer because the mutex member makes the store neither copyable nor movable. Being
  // static, it can report a failed opening through the Result, which a constructor could not.
  [[nodiscard]] static Result<std::unique_ptr<SqliteStore>> open_file(
      const std::filesystem::path& database_file);

 private:
  // Takes over the database and does nothing else, so no step that can fail is hidden in
  // construction.
  explicit SqliteStore(std::unique_ptr<Database> db) : m_db(std::move(db)) {}
  [[nodiscard]] Result<void> prepare_schema();
  [[nodiscard]] Result<bool> has_column(const char* table, const char* column);

  // Not recursive: a method that holds it must not call another method that locks it, or the
  // thread blocks on itself.
  std::mutex m_mutex;
  // Declared after the mutex, so it is destroyed before it.
  std::unique_ptr<Database> m_db;
};

}  // namespace pn::hosting
