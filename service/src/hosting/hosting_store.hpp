#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

// Everything the service remembers: guests, accounts, sessions, login codes,
// daily counts and rate windows, spent check results and the metadata of
// captures (their bytes lie in a BlobStore, see blob_store.hpp). Tokens and
// codes are stored only as hashes. Two kinds: one SQLite file for a single
// process (sqlite_store.hpp), or PostgreSQL shared by any number of instances
// (postgres_store.hpp); every count and limit is exact in both, because each
// check and its update are one statement or one transaction. All methods are
// safe to call from any thread.
namespace pn::hosting {

enum class OwnerKind : std::int64_t { Guest = 1, Account = 2 };

struct Owner {
  OwnerKind kind;
  std::int64_t id;
  bool operator==(const Owner&) const = default;
};

// The rules one kind of user lives by.
struct Plan {
  std::uint32_t daily_captures;
  std::uint32_t slots;  // links at once; 0 means no limit
  std::int64_t link_seconds;
  std::uint32_t max_pins;
};

struct CaptureRecord {
  std::string id;
  std::int64_t created_at = 0;
  std::int64_t expires_at = 0;
  bool pinned = false;
};

struct StoredCapture {
  CaptureRecord record;
  Owner owner;
  std::string delete_hash;
};

struct Account {
  std::int64_t id;
  std::string email;
};

// One signed-in device of an account, as its owner sees it.
struct SessionRecord {
  std::int64_t id = 0;  // stable while the session lives; names it for sign-out
  std::string token_hash;
  std::int64_t created_at = 0;
  std::int64_t last_used_at = 0;
  std::string signed_in_with;  // "email" or "google"
  std::string device;          // the client's User-Agent at sign-in, or ""
};

enum class PinOutcome { Done, NotFound, Limit };

struct AddOutcome {
  bool accepted = false;  // false: the daily count is used up, or the owner is gone
  // The owner was deleted (its account, or a guest) while the upload was
  // under way: nothing was stored or counted.
  bool owner_gone = false;
  std::vector<std::string> ended;  // links ended to free a slot
};

struct AdoptOutcome {
  std::uint32_t moved = 0;  // live links that became the account's
  std::uint32_t left = 0;   // live links that stayed the guest's: no free slot
};

// Daily counters are kept per subject; these name the subjects.
std::string guest_subject(std::int64_t guest_id);
std::string account_subject(std::int64_t account_id);
std::string owner_subject(const Owner& owner);
// Codes asked for `email` by one asker: a client address ("client:" and the
// address) or a guest (guest_subject). Each asker has an allowance of its
// own, so that nobody can use up another's.
std::string code_request_subject(std::string_view email, std::string_view asker);

class HostingStore {
 public:
  virtual ~HostingStore() = default;

  // The embedded store: one SQLite file, made when missing.
  [[nodiscard]] static Result<std::unique_ptr<HostingStore>> open(
      const std::filesystem::path& database_file);

  // 32 random bytes made when the database was created; keys the check
  // results and the login-code hashes. Every instance on one database shares it.
  const std::string& secret() const { return m_secret; }

  [[nodiscard]] virtual Result<std::int64_t> add_guest(std::string_view token_hash,
                                                       std::int64_t now) = 0;
  [[nodiscard]] virtual Result<std::optional<std::int64_t>> find_guest(
      std::string_view token_hash) = 0;

  [[nodiscard]] virtual Result<Account> find_or_create_account(std::string_view email,
                                                               std::int64_t now) = 0;
  [[nodiscard]] virtual Result<void> add_session(std::string_view token_hash,
                                                 std::int64_t account_id, std::int64_t now,
                                                 std::string_view signed_in_with,
                                                 std::string_view device) = 0;
  // The session's account, unless the session was last used `idle_limit`
  // seconds or more before `now` (it has then ended, and the sweep removes
  // it). Notes the use, at most once a minute, for the account's list of
  // devices and for the idle limit.
  [[nodiscard]] virtual Result<std::optional<Account>> find_session(std::string_view token_hash,
                                                                    std::int64_t now,
                                                                    std::int64_t idle_limit) = 0;
  [[nodiscard]] virtual Result<void> end_session(std::string_view token_hash) = 0;
  // The account's sessions that have not ended by the idle limit, the most
  // recently used first.
  [[nodiscard]] virtual Result<std::vector<SessionRecord>> sessions_of(std::int64_t account_id,
                                                                       std::int64_t now,
                                                                       std::int64_t idle_limit) = 0;
  // Ends one session of the account; false when it has none by that id.
  [[nodiscard]] virtual Result<bool> end_session_of(std::int64_t account_id,
                                                    std::int64_t session_id) = 0;
  // Removes the account, its sessions, counts and captures in one step and
  // answers the identifiers of the captures whose files are to be removed.
  [[nodiscard]] virtual Result<std::vector<std::string>> delete_account(
      std::int64_t account_id) = 0;

  // Adds a code for the address beside those it already has: a new code
  // leaves the earlier ones valid. False, storing nothing, when the address
  // already has `max_pending` codes that have not ended. A code whose
  // guesses are used up still counts until its time is up, so that guessing
  // through code after code is bounded by time.
  [[nodiscard]] virtual Result<bool> put_login_code(std::string_view email,
                                                    std::string_view code_hash,
                                                    std::int64_t expires_at, std::uint32_t attempts,
                                                    std::int64_t now,
                                                    std::uint32_t max_pending) = 0;
  // True when the code matches one of the address's codes; every code of the
  // address is then used up, as the sign-in they were sent for is done. A
  // wrong guess is tried against all of them and uses one attempt of each;
  // a code without attempts left, or past its time, matches nothing.
  [[nodiscard]] virtual Result<bool> use_login_code(std::string_view email,
                                                    std::string_view code_hash,
                                                    std::int64_t now) = 0;

  [[nodiscard]] virtual Result<std::uint32_t> daily_count(std::string_view subject,
                                                          std::int64_t day) = 0;
  // Adds one to the day's count unless it already reached `limit`; false then.
  [[nodiscard]] virtual Result<bool> take_daily(std::string_view subject, std::int64_t day,
                                                std::uint32_t limit) = 0;

  // Records a human-check result as used; false when it was used before.
  [[nodiscard]] virtual Result<bool> spend_check(std::string_view key, std::int64_t expires_at) = 0;

  // Stores a capture's metadata: counts it for the day (refusing when the
  // count is used up) and, when all of the owner's slots are in use, ends the
  // oldest link that is not pinned (the oldest pinned one if all are).
  // Refuses (owner_gone) when the owner no longer exists: an upload checked
  // before its account was deleted must not leave a link owned by nobody.
  [[nodiscard]] virtual Result<AddOutcome> add_capture(const Owner& owner, const Plan& plan,
                                                       std::string_view id,
                                                       std::string_view delete_hash,
                                                       std::int64_t size, std::int64_t now) = 0;
  // The owner's live captures, newest first.
  [[nodiscard]] virtual Result<std::vector<CaptureRecord>> captures_of(const Owner& owner,
                                                                       std::int64_t now) = 0;
  // A capture whose link has not ended.
  [[nodiscard]] virtual Result<std::optional<StoredCapture>> find_capture(std::string_view id,
                                                                          std::int64_t now) = 0;
  [[nodiscard]] virtual Result<PinOutcome> set_pinned(const Owner& owner, std::string_view id,
                                                      bool pinned, std::uint32_t max_pins,
                                                      std::int64_t now) = 0;
  // Gives the guest's live captures to the account, in one step: as many as
  // the account has free slots, kept ones first and then the newest, each
  // with its own times; a kept one stays kept while the account's pins allow.
  [[nodiscard]] virtual Result<AdoptOutcome> adopt_guest_captures(std::int64_t guest_id,
                                                                  std::int64_t account_id,
                                                                  const Plan& account_plan,
                                                                  std::int64_t now) = 0;
  // False when there was no such capture.
  [[nodiscard]] virtual Result<bool> delete_capture(std::string_view id) = 0;
  // Whether any row, live or ended, has this identifier.
  [[nodiscard]] virtual Result<bool> capture_exists(std::string_view id) = 0;

  // Forgets everything past its time: captures whose links ended (their
  // identifiers are answered so their files can go), login codes, spent
  // check results, daily counts of earlier days, ended rate windows and
  // sessions unused for `session_idle_limit` seconds. With several instances
  // on one database only one sweeps at a time; the others answer an empty
  // list meanwhile.
  [[nodiscard]] virtual Result<std::vector<std::string>> remove_ended(
      std::int64_t now, std::int64_t session_idle_limit) = 0;

  // Counts a request of `subject` in its window of one hour; false when the
  // window already holds `per_hour` requests. A limit of 0 lets everything
  // through. Windows that ended go with remove_ended.
  [[nodiscard]] virtual Result<bool> take_rate(std::string_view subject, std::int64_t now,
                                               std::uint32_t per_hour) = 0;

 protected:
  std::string m_secret;
};

}  // namespace pn::hosting
