/*
 * Keeps guests, accounts, sessions, login codes, captures and usage limits in PostgreSQL tables.
 * Opening the store settles the schema under a lock and loads the shared secret before the store
 * is handed out. A method then borrows one pooled connection, runs its SQL and turns the rows, or
 * the number of changed rows, into its result. Where several statements must agree, it begins a
 * transaction, takes an advisory lock and only then reads; an early return rolls everything back.
 * Ended sessions, codes and captures stop counting by their timestamps, and the sweep in
 * remove_ended deletes their rows later.
 */
#include "hosting/postgres_store.hpp"

#include <utility>

#include "hosting/clock.hpp"
#include "hosting/guest_adoption.hpp"
#include "hosting/pass_error.hpp"
#include "hosting/schema_upgrades.hpp"
#include "hosting/secrets.hpp"

namespace pn::hosting {

namespace {

// Borrows a connection from the pool for the rest of the scope as `name`.
#define PN_CONNECTION(name)                                   \
  auto name##_lease = m_pool.acquire();                       \
  if (!name##_lease) return ::pn::fail(name##_lease.error()); \
  PgConnection& name = **name##_lease

// Advisory lock keys: the first number is "pn" so that no other user of the
// same database is likely to collide. Owners lock (kind, id) with kinds 1
// and 2 (OwnerKind).
constexpr const char* kSchemaLock = "SELECT pg_advisory_xact_lock(28782, 1)";
// The try form returns false at once instead of waiting, and its second key differs from
// kSchemaLock's, so a sweep and a schema update do not block each other.
constexpr const char* kSweepLock = "SELECT pg_try_advisory_xact_lock(28782, 0)";
// The two-key lock takes 32-bit integers while ids are 64-bit, hence the remainder. Ids 5 and
// 2147483652 both give 5 and share a lock, which only makes those owners wait for each other.
constexpr const char* kOwnerLock =
    "SELECT pg_advisory_xact_lock($1::integer, ($2 % 2147483647)::integer)";

// IF NOT EXISTS leaves an existing table as it is, so a column added here reaches old databases
// only through a separate upgrade step. captures has no foreign key to its owner, because
// owner_kind decides whether owner_id means a guest or an account; deleting an owner must
// therefore remove its captures explicitly, while sessions cascade.
constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS meta (
  key TEXT PRIMARY KEY,
  value BYTEA NOT NULL
);
CREATE TABLE IF NOT EXISTS guests (
  id BIGSERIAL PRIMARY KEY,
  token_hash BYTEA NOT NULL UNIQUE,
  created_at BIGINT NOT NULL
);
CREATE TABLE IF NOT EXISTS accounts (
  id BIGSERIAL PRIMARY KEY,
  email TEXT NOT NULL UNIQUE,
  created_at BIGINT NOT NULL
);
CREATE TABLE IF NOT EXISTS sessions (
  id BIGSERIAL PRIMARY KEY,
  token_hash BYTEA NOT NULL UNIQUE,
  account_id BIGINT NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
  created_at BIGINT NOT NULL,
  last_used_at BIGINT NOT NULL DEFAULT 0,
  signed_in_with TEXT NOT NULL DEFAULT '',
  device TEXT NOT NULL DEFAULT ''
);
CREATE INDEX IF NOT EXISTS sessions_account ON sessions(account_id);
CREATE TABLE IF NOT EXISTS daily_counts (
  subject TEXT NOT NULL,
  day BIGINT NOT NULL,
  count BIGINT NOT NULL,
  PRIMARY KEY (subject, day)
);
CREATE TABLE IF NOT EXISTS spent_checks (
  check_key BYTEA PRIMARY KEY,
  expires_at BIGINT NOT NULL
);
CREATE TABLE IF NOT EXISTS captures (
  seq BIGSERIAL PRIMARY KEY,
  id TEXT NOT NULL UNIQUE,
  owner_kind BIGINT NOT NULL,
  owner_id BIGINT NOT NULL,
  delete_hash BYTEA NOT NULL,
  size BIGINT NOT NULL,
  created_at BIGINT NOT NULL,
  expires_at BIGINT NOT NULL,
  pinned BIGINT NOT NULL DEFAULT 0
);
CREATE INDEX IF NOT EXISTS captures_owner ON captures(owner_kind, owner_id, seq);
CREATE INDEX IF NOT EXISTS captures_expiry ON captures(expires_at);
CREATE TABLE IF NOT EXISTS rate_windows (
  subject TEXT PRIMARY KEY,
  started_at BIGINT NOT NULL,
  count BIGINT NOT NULL
);
)sql";

// Several codes of one address may be valid at once, so each code is a row
// of its own.
constexpr const char* kLoginCodesTable = R"sql(
CREATE TABLE IF NOT EXISTS login_codes (
  id BIGSERIAL PRIMARY KEY,
  email TEXT NOT NULL,
  code_hash BYTEA NOT NULL,
  expires_at BIGINT NOT NULL,
  attempts_left BIGINT NOT NULL
);
)sql";

// The codes of one address are counted and guessed one request at a time,
// whichever instances the requests reach; kind 3 sits beside the owners'
// kinds 1 and 2 of kOwnerLock.
constexpr const char* kAddressLock = "SELECT pg_advisory_xact_lock(3, hashtext($1))";

// Checks and counts in one statement: a refused request changes no row, so changed() is the
// answer. With a limit of 2, the first request inserts 1, the second updates to 2, and the third
// fails 2 < 2. A limit of 0 selects nothing to insert and is refused even when no row exists yet.
constexpr const char* kTakeDailySql =
    "INSERT INTO daily_counts (subject, day, count) SELECT $1, $2, 1 WHERE $3 > 0 "
    "ON CONFLICT (subject, day) DO UPDATE SET count = daily_counts.count + 1 "
    "WHERE daily_counts.count < $3";

// In seconds. A session used again sooner than this is not written, which spares an UPDATE on each
// request; last_used_at may therefore lag behind the real last use by up to 59 seconds.
constexpr std::int64_t kSessionUseResolution = 60;

// These numbers are stored in captures.owner_kind and are also the first key of the owner lock, so
// changing the enumerators' values would cut existing rows off from their owners.
std::int64_t kind_value(const Owner& owner) { return static_cast<std::int64_t>(owner.kind); }

// Expects id, created_at, expires_at and pinned as the first four columns, in that order; the
// SELECTs in captures_of and find_capture must keep to it.
CaptureRecord read_record(const PgRows& rows, int row) {
  return {rows.bytes(row, 0), rows.integer(row, 1), rows.integer(row, 2),
          rows.integer(row, 3) != 0};
}

}  // namespace

Result<std::unique_ptr<PostgresStore>> PostgresStore::open(const std::string& conninfo,
                                                           std::size_t connections) {
  // Constructing the store only records the connection settings. The first connection is opened by
  // prepare_schema, so an unreachable server shows up as a failure of open.
  std::unique_ptr<PostgresStore> store(new PostgresStore(conninfo, connections));
  PN_CHECK(store->prepare_schema());
  return store;
}

Result<void> PostgresStore::prepare_schema() {
  PN_CONNECTION(db);
  {
    // Instances that start together would race to create the same tables.
    PgTransaction transaction(db);
    // The lock belongs to the transaction, so BEGIN has to come first; outside a transaction it
    // would be released as soon as its own statement ended.
    PN_CHECK(transaction.begin());
    PN_CHECK(db.exec(kSchemaLock));
    // This text holds several statements, which libpq accepts only in a call without parameters,
    // so it goes through exec and not query.
    PN_CHECK(db.exec(kSchema));
    PN_CHECK(db.exec(schema_upgrades::kDateUnrecordedUses));
    PN_CHECK(db.exec(kLoginCodesTable));
    // An older login_codes table survives the CREATE above unchanged. The missing id column is
    // what tells it apart from the present layout.
    auto keyed = db.query(
        "SELECT 1 FROM information_schema.columns WHERE table_schema = current_schema() AND "
        "table_name = 'login_codes' AND column_name = 'id'");
    if (!keyed) return fail(keyed.error());
    // Instances of the earlier version cannot store codes in the new table,
    // so every instance is to be updated together.
    if (keyed->size() == 0) {
      // The order matters: the name must be free before the second CREATE, or IF NOT EXISTS would
      // skip it, and the new table must exist before codes are moved into it.
      PN_CHECK(db.exec(schema_upgrades::kSetAsideLoginCodes));
      PN_CHECK(db.exec(kLoginCodesTable));
      PN_CHECK(db.exec(schema_upgrades::kMoveLoginCodes));
    }
    // Comes after the possible exchange of tables, so that the index is built on the table that
    // stays in use.
    PN_CHECK(db.exec("CREATE INDEX IF NOT EXISTS login_codes_email ON login_codes(email)"));
    // PostgreSQL runs schema changes inside transactions, so a failure before this point leaves
    // the old layout whole. The commit also lets the next waiting instance go on.
    PN_CHECK(transaction.commit());
  }
  // The secret is made once, by whichever instance comes first.
  PN_CHECK(db.query("INSERT INTO meta (key, value) VALUES ('secret', $1) ON CONFLICT DO NOTHING",
                    Blob{random_bytes(32)}));
  // Read back instead of keeping the bytes just generated: if the row already existed, the INSERT
  // did nothing and the stored value is the one all instances share.
  auto read = db.query("SELECT value FROM meta WHERE key = 'secret'");
  if (!read) return fail(read.error());
  if (read->size() != 1 || read->bytes(0, 0).size() != 32) {
    return fail("database: the stored secret is damaged");
  }
  m_secret = read->bytes(0, 0);
  return {};
}

// The UNIQUE constraint on token_hash turns a repeated hash into an error, not into a second guest
// or the id of the first.
Result<std::int64_t> PostgresStore::add_guest(std::string_view token_hash, std::int64_t now) {
  PN_CONNECTION(db);
  auto inserted =
      db.query("INSERT INTO guests (token_hash, created_at) VALUES ($1, $2) RETURNING id",
               Blob{token_hash}, now);
  if (!inserted) return fail(inserted.error());
  if (inserted->size() != 1) return fail("database: no guest row was made");
  return inserted->integer(0, 0);
}

Result<std::optional<std::int64_t>> PostgresStore::find_guest(std::string_view token_hash) {
  PN_CONNECTION(db);
  // Blob binds the hash as bytes to match the BYTEA column; a plain string_view would go through
  // the text overload of Parameters::add.
  auto rows = db.query("SELECT id FROM guests WHERE token_hash = $1", Blob{token_hash});
  if (!rows) return fail(rows.error());
  // An unknown token is a successful result with an empty optional, so callers can tell it from a
  // database failure.
  if (rows->size() == 0) return std::optional<std::int64_t>();
  return std::optional<std::int64_t>(rows->integer(0, 0));
}

// Two first sign-ins with one address may run at once: the unique email lets one INSERT win, and
// both then read the same row. The separate SELECT is needed because DO NOTHING returns no row on
// a conflict. Addresses are compared exactly as given, case included.
Result<Account> PostgresStore::find_or_create_account(std::string_view email, std::int64_t now) {
  PN_CONNECTION(db);
  PN_CHECK(db.query(
      "INSERT INTO accounts (email, created_at) VALUES ($1, $2) ON CONFLICT (email) DO NOTHING",
      email, now));
  auto rows = db.query("SELECT id, email FROM accounts WHERE email = $1", email);
  if (!rows) return fail(rows.error());
  // The two statements are not in one transaction, so the account can be deleted between them.
  if (rows->size() != 1) return fail("database: the account row is missing");
  return Account{rows->integer(0, 0), rows->bytes(0, 1)};
}

Result<void> PostgresStore::add_session(std::string_view token_hash, std::int64_t account_id,
                                        std::int64_t now, std::string_view signed_in_with,
                                        std::string_view device) {
  PN_CONNECTION(db);
  // $3 fills both created_at and last_used_at. Left at its default of 0, last_used_at would make
  // the new session look idle for decades. The account must exist, or the foreign key refuses the
  // row.
  PN_CHECK(db.query(
      "INSERT INTO sessions (token_hash, account_id, created_at, last_used_at, signed_in_with, "
      "device) VALUES ($1, $2, $3, $3, $4, $5)",
      Blob{token_hash}, account_id, now, signed_in_with, device));
  return {};
}

Result<std::optional<Account>> PostgresStore::find_session(std::string_view token_hash,
                                                           std::int64_t now,
                                                           std::int64_t idle_limit) {
  PN_CONNECTION(db);
  auto rows = db.query(
      "SELECT accounts.id, accounts.email, sessions.last_used_at FROM sessions JOIN accounts "
      "ON accounts.id = sessions.account_id WHERE sessions.token_hash = $1",
      Blob{token_hash});
  if (!rows) return fail(rows.error());
  // The limit itself already counts as ended: with a limit of 100 and a last use at 900, the
  // session holds at 999 and is over at 1000. sessions_of and remove_ended draw the same line. The
  // row is left for the sweep.
  if (rows->size() == 0 || now - rows->integer(0, 2) >= idle_limit) {
    return std::optional<Account>();
  }
  std::optional<Account> account = Account{rows->integer(0, 0), rows->bytes(0, 1)};
  if (now - rows->integer(0, 2) < kSessionUseResolution) return account;
  // Being an UPDATE, this cannot bring back a session that was ended after the SELECT; it then
  // simply changes no row.
  PN_CHECK(db.query("UPDATE sessions SET last_used_at = $1 WHERE token_hash = $2", now,
                    Blob{token_hash}));
  return account;
}

// Ending a session that does not exist also succeeds, so the call can be repeated.
Result<void> PostgresStore::end_session(std::string_view token_hash) {
  PN_CONNECTION(db);
  PN_CHECK(db.query("DELETE FROM sessions WHERE token_hash = $1", Blob{token_hash}));
  return {};
}

Result<std::vector<SessionRecord>> PostgresStore::sessions_of(std::int64_t account_id,
                                                              std::int64_t now,
                                                              std::int64_t idle_limit) {
  PN_CONNECTION(db);
  // The id breaks ties between sessions last used in the same second, which keeps the order of the
  // list stable.
  auto rows = db.query(
      "SELECT id, token_hash, created_at, last_used_at, signed_in_with, device FROM sessions "
      "WHERE account_id = $1 AND last_used_at > $2 ORDER BY last_used_at DESC, id DESC",
      account_id, now - idle_limit);
  if (!rows) return fail(rows.error());
  std::vector<SessionRecord> sessions;
  for (int i = 0; i < rows->size(); ++i) {
    sessions.push_back({rows->integer(i, 0), rows->bytes(i, 1), rows->integer(i, 2),
                        rows->integer(i, 3), rows->bytes(i, 4), rows->bytes(i, 5)});
  }
  return sessions;
}

Result<bool> PostgresStore::end_session_of(std::int64_t account_id, std::int64_t session_id) {
  PN_CONNECTION(db);
  // Matching account_id as well keeps an account from ending another one's session by its id.
  // False covers both a foreign id and an unknown one.
  auto removed =
      db.query("DELETE FROM sessions WHERE id = $1 AND account_id = $2", session_id, account_id);
  if (!removed) return fail(removed.error());
  return removed->changed() > 0;
}

Result<std::vector<std::string>> PostgresStore::delete_account(std::int64_t account_id) {
  PN_CONNECTION(db);
  // Declared after the lease and so destroyed before it: a rollback on an early return still has
  // its connection, and the pool gets the connection back with no transaction open.
  PgTransaction transaction(db);
  PN_CHECK(transaction.begin());
  // Waits for a running upload of this account, so its row is visible to the DELETE below. A later
  // upload finds the account gone and stores nothing.
  PN_CHECK(db.query(kOwnerLock, static_cast<std::int64_t>(OwnerKind::Account), account_id));
  std::vector<std::string> ids;
  {
    auto removed =
        db.query("DELETE FROM captures WHERE owner_kind = $1 AND owner_id = $2 RETURNING id",
                 static_cast<std::int64_t>(OwnerKind::Account), account_id);
    if (!removed) return fail(removed.error());
    for (int i = 0; i < removed->size(); ++i) ids.push_back(removed->bytes(i, 0));
  }
  // The login codes are found through the account's email, so they must go before the account row;
  // the other way round the subquery would give NULL and match no code.
  for (const char* sql : {"DELETE FROM sessions WHERE account_id = $1",
                          "DELETE FROM login_codes WHERE email = (SELECT email FROM accounts "
                          "WHERE id = $1)",
                          "DELETE FROM accounts WHERE id = $1"}) {
    PN_CHECK(db.query(sql, account_id));
  }
  // daily_counts knows its owner only by the subject text, so no foreign key could clear these
  // rows.
  PN_CHECK(db.query("DELETE FROM daily_counts WHERE subject = $1", account_subject(account_id)));
  PN_CHECK(transaction.commit());
  // Reached only after the commit, so the caller never gets ids whose rows were restored by a
  // rollback.
  return ids;
}

Result<bool> PostgresStore::put_login_code(std::string_view email, std::string_view code_hash,
                                           std::int64_t expires_at, std::uint32_t attempts,
                                           std::int64_t now, std::uint32_t max_pending) {
  PN_CONNECTION(db);
  PgTransaction transaction(db);
  PN_CHECK(transaction.begin());
  // Has to be a statement of its own before the count. At the default isolation level each
  // statement sees what was committed before it began, so the INSERT counts a code stored by the
  // request that held the lock before.
  PN_CHECK(db.query(kAddressLock, email));
  // The count and the insert are one statement. With max_pending 3 and three unexpired codes, 3 <
  // 3 fails and no row is added. A code with no attempts left still counts until it expires.
  auto inserted = db.query(
      "INSERT INTO login_codes (email, code_hash, expires_at, attempts_left) "
      "SELECT $1, $2, $3, $4 WHERE (SELECT count(*) FROM login_codes WHERE email = $1 AND "
      "expires_at > $5) < $6",
      email, Blob{code_hash}, expires_at, static_cast<std::int64_t>(attempts), now,
      static_cast<std::int64_t>(max_pending));
  if (!inserted) return fail(inserted.error());
  PN_CHECK(transaction.commit());
  return inserted->changed() > 0;
}

Result<bool> PostgresStore::use_login_code(std::string_view email, std::string_view code_hash,
                                           std::int64_t now) {
  PN_CONNECTION(db);
  PgTransaction transaction(db);
  PN_CHECK(transaction.begin());
  // Guesses sent to several instances at once are counted one after the
  // other, and a code stored meanwhile waits for the guess to be counted.
  PN_CHECK(db.query(kAddressLock, email));
  auto rows = db.query(
      "SELECT code_hash FROM login_codes WHERE email = $1 AND expires_at > $2 AND "
      "attempts_left > 0",
      email, now);
  if (!rows) return fail(rows.error());
  // In the loop, same_secret stands to the left of || on purpose: the other way round, a match
  // already found would short-circuit the remaining comparisons.
  bool matches = false;
  // Every code is compared, so the time taken does not tell which matched.
  for (int i = 0; i < rows->size(); ++i)
    matches = same_secret(rows->bytes(i, 0), code_hash) || matches;
  // A match removes every code of the address, so none can be used afterwards. A wrong guess costs
  // each live code one attempt: codes with 3 and 1 left go to 2 and 0, and the second is no longer
  // selected.
  PN_CHECK(matches ? db.query("DELETE FROM login_codes WHERE email = $1", email)
                   : db.query("UPDATE login_codes SET attempts_left = attempts_left - 1 "
                              "WHERE email = $1 AND expires_at > $2 AND attempts_left > 0",
                              email, now));
  // A wrong guess must be committed too; returning false before this would roll back the attempt
  // just counted.
  PN_CHECK(transaction.commit());
  return matches;
}

Result<std::uint32_t> PostgresStore::daily_count(std::string_view subject, std::int64_t day) {
  PN_CONNECTION(db);
  auto rows =
      db.query("SELECT count FROM daily_counts WHERE subject = $1 AND day = $2", subject, day);
  if (!rows) return fail(rows.error());
  // No row means nothing was taken that day, which is reported as 0.
  return rows->size() > 0 ? static_cast<std::uint32_t>(rows->integer(0, 0)) : 0u;
}

Result<bool> PostgresStore::take_daily(std::string_view subject, std::int64_t day,
                                       std::uint32_t limit) {
  PN_CONNECTION(db);
  // One statement needs no transaction or advisory lock: concurrent requests for the same subject
  // and day queue on the row itself.
  auto taken = db.query(kTakeDailySql, subject, day, static_cast<std::int64_t>(limit));
  if (!taken) return fail(taken.error());
  return taken->changed() > 0;
}

Result<bool> PostgresStore::spend_check(std::string_view key, std::int64_t expires_at) {
  PN_CONNECTION(db);
  // The primary key decides which of two simultaneous requests gets true. expires_at is not looked
  // at here, so a key stays spent until the sweep has removed its row.
  auto inserted = db.query(
      "INSERT INTO spent_checks (check_key, expires_at) VALUES ($1, $2) ON CONFLICT DO NOTHING",
      Blob{key}, expires_at);
  if (!inserted) return fail(inserted.error());
  return inserted->changed() > 0;
}

Result<AddOutcome> PostgresStore::add_capture(const Owner& owner, const Plan& plan,
                                              std::string_view id, std::string_view delete_hash,
                                              std::int64_t size, std::int64_t now) {
  PN_CONNECTION(db);
  PgTransaction transaction(db);
  PN_CHECK(transaction.begin());
  // One upload of an owner at a time, whichever instance it reached: the
  // count, the free slots and the new row are then seen by the next one.
  PN_CHECK(db.query(kOwnerLock, kind_value(owner), owner.id));
  AddOutcome outcome;
  // Deleting an account takes the same lock, so the account is either still
  // there (and its deletion will find this row) or already gone.
  auto owner_row = db.query(owner.kind == OwnerKind::Guest ? "SELECT 1 FROM guests WHERE id = $1"
                                                           : "SELECT 1 FROM accounts WHERE id = $1",
                            owner.id);
  if (!owner_row) return fail(owner_row.error());
  if (owner_row->size() == 0) {
    outcome.owner_gone = true;
    return outcome;
  }
  // Counted inside the transaction, so if a later step fails, for example on a duplicate id, the
  // daily count is rolled back with it.
  auto counted = db.query(kTakeDailySql, owner_subject(owner), utc_day(now),
                          static_cast<std::int64_t>(plan.daily_captures));
  if (!counted) return fail(counted.error());
  // The daily limit is reached: the caller gets an outcome that was neither marked accepted nor
  // owner_gone.
  if (counted->changed() == 0) return outcome;

  // A plan with 0 slots has no limit on live links, so nothing is ended.
  if (plan.slots > 0) {
    // Unpinned links first, oldest first: the order in which slots are freed.
    auto live = db.query(
        "SELECT id FROM captures WHERE owner_kind = $1 AND owner_id = $2 AND expires_at > $3 "
        "ORDER BY pinned ASC, seq ASC",
        kind_value(owner), owner.id, now);
    if (!live) return fail(live.error());
    // Frees places until the new link fits. With 5 live links and 3 slots, 5, 4 and 3 pass the
    // test and 2 stops it: three links end, two stay and the new one is the third. Pinned links
    // are ended as well once the unpinned ones run out.
    for (int i = 0; live->size() - i >= static_cast<int>(plan.slots); ++i) {
      const auto ended = live->bytes(i, 0);
      PN_CHECK(db.query("DELETE FROM captures WHERE id = $1", ended));
      outcome.ended.push_back(ended);
    }
  }
  // pinned is not listed, so a new link starts with the column's default of 0.
  PN_CHECK(db.query(
      "INSERT INTO captures (id, owner_kind, owner_id, delete_hash, size, created_at, expires_at) "
      "VALUES ($1, $2, $3, $4, $5, $6, $7)",
      id, kind_value(owner), owner.id, Blob{delete_hash}, size, now, now + plan.link_seconds));
  PN_CHECK(transaction.commit());
  // Set only after the commit succeeded; a failed commit returns an error without the ended ids,
  // whose rows then still exist.
  outcome.accepted = true;
  return outcome;
}

Result<std::vector<CaptureRecord>> PostgresStore::captures_of(const Owner& owner,
                                                              std::int64_t now) {
  PN_CONNECTION(db);
  // Sorted by seq and not by created_at, because several captures can share the same second.
  auto rows = db.query(
      "SELECT id, created_at, expires_at, pinned FROM captures "
      "WHERE owner_kind = $1 AND owner_id = $2 AND expires_at > $3 ORDER BY seq DESC",
      kind_value(owner), owner.id, now);
  if (!rows) return fail(rows.error());
  std::vector<CaptureRecord> records;
  for (int i = 0; i < rows->size(); ++i) records.push_back(read_record(*rows, i));
  return records;
}

Result<std::optional<StoredCapture>> PostgresStore::find_capture(std::string_view id,
                                                                 std::int64_t now) {
  PN_CONNECTION(db);
  // A capture past its end is treated as absent even while its row waits for the sweep. Columns 0
  // to 3 feed read_record; 4 to 6 are the owner and the delete hash.
  auto rows = db.query(
      "SELECT id, created_at, expires_at, pinned, owner_kind, owner_id, delete_hash "
      "FROM captures WHERE id = $1 AND expires_at > $2",
      id, now);
  if (!rows) return fail(rows.error());
  if (rows->size() == 0) return std::optional<StoredCapture>();
  return std::optional<StoredCapture>(StoredCapture{
      read_record(*rows, 0),
      Owner{static_cast<OwnerKind>(rows->integer(0, 4)), rows->integer(0, 5)}, rows->bytes(0, 6)});
}

Result<PinOutcome> PostgresStore::set_pinned(const Owner& owner, std::string_view id, bool pinned,
                                             std::uint32_t max_pins, std::int64_t now) {
  PN_CONNECTION(db);
  PgTransaction transaction(db);
  PN_CHECK(transaction.begin());
  // Without the owner's lock, two requests could both count one pin below the limit and both add
  // theirs.
  PN_CHECK(db.query(kOwnerLock, kind_value(owner), owner.id));
  auto rows = db.query(
      "SELECT pinned FROM captures WHERE id = $1 AND owner_kind = $2 AND owner_id = $3 AND "
      "expires_at > $4",
      id, kind_value(owner), owner.id, now);
  if (!rows) return fail(rows.error());
  // An unknown id, an expired capture and one of another owner all give the same answer.
  if (rows->size() == 0) return PinOutcome::NotFound;
  // Tested before the limit, so pinning an already pinned capture succeeds even when the owner has
  // no pins left.
  if ((rows->integer(0, 0) != 0) == pinned) return PinOutcome::Done;
  if (pinned) {
    auto count = db.query(
        "SELECT count(*) FROM captures WHERE owner_kind = $1 AND owner_id = $2 AND pinned = 1 "
        "AND expires_at > $3",
        kind_value(owner), owner.id, now);
    if (!count) return fail(count.error());
    // The count does not include this capture: with max_pins 2 and two others pinned, 2 >= 2
    // refuses the third. Unpinning skips this check.
    if (count->integer(0, 0) >= static_cast<std::int64_t>(max_pins)) return PinOutcome::Limit;
  }
  PN_CHECK(
      db.query("UPDATE captures SET pinned = $1 WHERE id = $2", std::int64_t{pinned ? 1 : 0}, id));
  PN_CHECK(transaction.commit());
  return PinOutcome::Done;
}

Result<AdoptOutcome> PostgresStore::adopt_guest_captures(std::int64_t guest_id,
                                                         std::int64_t account_id,
                                                         const Plan& account_plan,
                                                         std::int64_t now) {
  PN_CONNECTION(db);
  PgTransaction transaction(db);
  PN_CHECK(transaction.begin());
  // Uploads of the guest and of the account wait meanwhile, whichever
  // instance they reach, so the slots counted here stay free. The guest is
  // always locked before the account, so two adoptions cannot wait on each
  // other.
  const auto guest_kind = static_cast<std::int64_t>(OwnerKind::Guest);
  const auto account_kind = static_cast<std::int64_t>(OwnerKind::Account);
  PN_CHECK(db.query(kOwnerLock, guest_kind, guest_id));
  PN_CHECK(db.query(kOwnerLock, account_kind, account_id));
  // Pinned links come first and the newest first within each group; links_to_adopt receives them
  // in this order.
  auto rows = db.query(
      "SELECT id, pinned FROM captures WHERE owner_kind = $1 AND owner_id = $2 AND "
      "expires_at > $3 ORDER BY pinned DESC, seq DESC",
      guest_kind, guest_id, now);
  if (!rows) return fail(rows.error());
  std::vector<GuestLink> guest_links;
  for (int i = 0; i < rows->size(); ++i) {
    guest_links.push_back({rows->bytes(i, 0), rows->integer(i, 1) != 0});
  }
  // sum over no rows is NULL, hence coalesce, and the sum of a BIGINT column is NUMERIC, hence the
  // cast back to a type that integer() reads.
  auto count = db.query(
      "SELECT count(*), coalesce(sum(pinned), 0)::bigint FROM captures WHERE owner_kind = $1 "
      "AND owner_id = $2 AND expires_at > $3",
      account_kind, account_id, now);
  if (!count) return fail(count.error());
  const auto taken = links_to_adopt(guest_links, static_cast<std::uint32_t>(count->integer(0, 0)),
                                    static_cast<std::uint32_t>(count->integer(0, 1)), account_plan);
  // The pin flag written is the one links_to_adopt returned. expires_at is not touched, so a link
  // keeps its end when it changes owner.
  for (const auto& link : taken) {
    PN_CHECK(
        db.query("UPDATE captures SET owner_kind = $1, owner_id = $2, pinned = $3 WHERE id = $4",
                 account_kind, account_id, std::int64_t{link.pinned ? 1 : 0}, link.id));
  }
  PN_CHECK(transaction.commit());
  // Adopted first, left behind second: 5 guest links with 3 taken give 3 and 2. Those left behind
  // stay with the guest.
  return AdoptOutcome{static_cast<std::uint32_t>(taken.size()),
                      static_cast<std::uint32_t>(guest_links.size() - taken.size())};
}

// Goes by the id alone, so the caller must have settled beforehand that the request may delete
// this capture.
Result<bool> PostgresStore::delete_capture(std::string_view id) {
  PN_CONNECTION(db);
  auto removed = db.query("DELETE FROM captures WHERE id = $1", id);
  if (!removed) return fail(removed.error());
  return removed->changed() > 0;
}

// Ignores expires_at, unlike find_capture: an expired capture exists here until its row is
// removed.
Result<bool> PostgresStore::capture_exists(std::string_view id) {
  PN_CONNECTION(db);
  auto rows = db.query("SELECT 1 FROM captures WHERE id = $1", id);
  if (!rows) return fail(rows.error());
  return rows->size() > 0;
}

Result<std::vector<std::string>> PostgresStore::remove_ended(std::int64_t now,
                                                             std::int64_t session_idle_limit) {
  PN_CONNECTION(db);
  PgTransaction transaction(db);
  PN_CHECK(transaction.begin());
  std::vector<std::string> ids;
  // Taken without waiting and held until the transaction ends. The boolean comes back as 0 or 1.
  auto locked = db.query(kSweepLock);
  if (!locked) return fail(locked.error());
  // Another instance is sweeping; it removes the same rows.
  if (locked->integer(0, 0) == 0) return ids;
  {
    // The exact opposite of the expires_at > now test used for reading, so no capture is removed
    // while it can still be found.
    auto removed = db.query("DELETE FROM captures WHERE expires_at <= $1 RETURNING id", now);
    if (!removed) return fail(removed.error());
    for (int i = 0; i < removed->size(); ++i) ids.push_back(removed->bytes(i, 0));
  }
  // A rate window that is 3600 seconds old would be restarted by take_rate anyway, so dropping its
  // row changes no decision.
  for (const char* sql : {"DELETE FROM login_codes WHERE expires_at <= $1",
                          "DELETE FROM spent_checks WHERE expires_at <= $1",
                          "DELETE FROM rate_windows WHERE started_at <= $1 - 3600"}) {
    PN_CHECK(db.query(sql, now));
  }
  // Today's counts are kept, since they still decide about today's limits.
  PN_CHECK(db.query("DELETE FROM daily_counts WHERE day < $1", utc_day(now)));
  PN_CHECK(db.query("DELETE FROM sessions WHERE last_used_at <= $1", now - session_idle_limit));
  PN_CHECK(transaction.commit());
  return ids;
}

Result<bool> PostgresStore::take_rate(std::string_view subject, std::int64_t now,
                                      std::uint32_t per_hour) {
  // Here 0 means no limit, whereas a limit of 0 in take_daily refuses everything.
  if (per_hour == 0) return true;
  PN_CONNECTION(db);
  // A fixed window that opens with the first request. With per_hour 2, requests at 0 and 10 pass,
  // one at 20 changes no row and is refused, and one at 3600 restarts the window with count 1.
  // Both CASE expressions see the row as it was before the update, so they agree on whether the
  // window is over.
  auto taken = db.query(
      "INSERT INTO rate_windows (subject, started_at, count) VALUES ($1, $2, 1) "
      "ON CONFLICT (subject) DO UPDATE SET "
      "started_at = CASE WHEN $2 - rate_windows.started_at >= 3600 THEN $2 "
      "ELSE rate_windows.started_at END, "
      "count = CASE WHEN $2 - rate_windows.started_at >= 3600 THEN 1 "
      "ELSE rate_windows.count + 1 END "
      "WHERE $2 - rate_windows.started_at >= 3600 OR rate_windows.count < $3",
      subject, now, static_cast<std::int64_t>(per_hour));
  if (!taken) return fail(taken.error());
  return taken->changed() > 0;
}

}  // namespace pn::hosting
