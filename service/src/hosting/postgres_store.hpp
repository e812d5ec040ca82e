/*
 * Implements the HostingStore interface on top of a pool of PostgreSQL connections. A store is
 * obtained only through open, which prepares the schema and the secret before returning it. The
 * methods do not call one another and keep no state between calls beyond the database, so their
 * order is decided by the data alone. Times come from the caller as seconds, which means that
 * instances sharing a database need clocks that roughly agree.
 */
#pragma once

#include <memory>
#include <string>

#include "hosting/hosting_store.hpp"
#include "hosting/postgres_connection.hpp"

namespace pn::hosting {

// The shared store: PostgreSQL, for any number of instances at once. Every
// check and its update happen in one statement or in one transaction that
// first locks what it counts (the owner's advisory lock, the code's row), so
// limits hold exactly across instances. The sweep runs on one instance at a
// time (a transaction-level advisory lock).
class PostgresStore final : public HostingStore {
 public:
  // `conninfo` is a libpq connection string or postgresql:// URI; at most
  // `connections` are open at once.
  [[nodiscard]] static Result<std::unique_ptr<PostgresStore>> open(const std::string& conninfo,
                                                                   std::size_t connections);

  [[nodiscard]] Result<std::int64_t> add_guest(std::string_view token_hash,
                                               std::int64_t now) override;
  [[nodiscard]] Result<std::optional<std::int64_t>> find_guest(
      std::string_view token_hash) override;
  [[nodiscard]] Result<Account> find_or_create_account(std::string_view email,
                                                       std::int64_t now) override;
  [[nodiscard]] Result<void> add_session(std::string_view token_hash, std::int64_t account_id,
                                         std::int64_t now, std::string_view signed_in_with,
                                         std::string_view device) override;
  // Also writes now and then: a successful lookup may renew the time of last use.
  [[nodiscard]] Result<std::optional<Account>> find_session(std::string_view token_hash,
                                                            std::int64_t now,
                                                            std::int64_t idle_limit) override;
  [[nodiscard]] Result<void> end_session(std::string_view token_hash) override;
  [[nodiscard]] Result<std::vector<SessionRecord>> sessions_of(std::int64_t account_id,
                                                               std::int64_t now,
                                                               std::int64_t idle_limit) override;
  [[nodiscard]] Result<bool> end_session_of(std::int64_t account_id,
                                            std::int64_t session_id) override;
  // Returns the ids of the captures removed with the account, so that the caller can clear
  // whatever else it keeps under them.
  [[nodiscard]] Result<std::vector<std::string>> delete_account(std::int64_t account_id) override;
  // False means that the address already has max_pending unexpired codes and nothing was stored;
  // it is not an error.
  [[nodiscard]] Result<bool> put_login_code(std::string_view email, std::string_view code_hash,
                                            std::int64_t expires_at, std::uint32_t attempts,
                                            std::int64_t now, std::uint32_t max_pending) override;
  // True at most once per code, because a match deletes it.
  [[nodiscard]] Result<bool> use_login_code(std::string_view email, std::string_view code_hash,
                                            std::int64_t now) override;
  [[nodiscard]] Result<std::uint32_t> daily_count(std::string_view subject,
                                                  std::int64_t day) override;
  [[nodiscard]] Result<bool> take_daily(std::string_view subject, std::int64_t day,
                                        std::uint32_t limit) override;
  [[nodiscard]] Result<bool> spend_check(std::string_view key, std::int64_t expires_at) override;
  // Refusals are reported in the outcome, not as errors. The outcome also names older captures
  // that were ended to make room.
  [[nodiscard]] Result<AddOutcome> add_capture(const Owner& owner, const Plan& plan,
                                               std::string_view id, std::string_view delete_hash,
                                               std::int64_t size, std::int64_t now) override;
  [[nodiscard]] Result<std::vector<CaptureRecord>> captures_of(const Owner& owner,
                                                               std::int64_t now) override;
  [[nodiscard]] Result<std::optional<StoredCapture>> find_capture(std::string_view id,
                                                                  std::int64_t now) override;
  [[nodiscard]] Result<PinOutcome> set_pinned(const Owner& owner, std::string_view id, bool pinned,
                                              std::uint32_t max_pins, std::int64_t now) override;
  [[nodiscard]] Result<AdoptOutcome> adopt_guest_captures(std::int64_t guest_id,
                                                          std::int64_t account_id,
                                                          const Plan& account_plan,
                                                          std::int64_t now) override;
  [[nodiscard]] Result<bool> delete_capture(std::string_view id) override;
  [[nodiscard]] Result<bool> capture_exists(std::string_view id) override;
  // Pass the same idle limit as to find_session; a shorter one would delete sessions that are
  // still accepted there. An empty list may also mean that another instance is sweeping.
  [[nodiscard]] Result<std::vector<std::string>> remove_ended(
      std::int64_t now, std::int64_t session_idle_limit) override;
  [[nodiscard]] Result<bool> take_rate(std::string_view subject, std::int64_t now,
                                       std::uint32_t per_hour) override;

 private:
  // Private because a store built this way has neither tables nor a secret yet.
  PostgresStore(const std::string& conninfo, std::size_t connections)
      : m_pool(conninfo, connections) {}
  // Runs on every open and must stay repeatable, since the database may be new, old or already up
  // to date.
  [[nodiscard]] Result<void> prepare_schema();

  // The only member declared here. A method holds at most one lease at a time, so even a pool of
  // one connection cannot leave a method waiting for itself.
  PgPool m_pool;
};

}  // namespace pn::hosting
