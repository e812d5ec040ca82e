/*
 * Keeps guests, accounts, sessions, sign-in codes, counters and capture records in one SQLite
 * file. open_file() opens the database and runs prepare_schema() before anyone else has the store;
 * after that the store's operations hold m_mutex while they use the one connection. The lock also
 * ties m_db->changes() to the statement just run, which is how many methods learn whether a
 * condition inside their SQL held. Steps that must stand or fall together run in a Transaction.
 * Times are Unix seconds passed in by the caller, and a row has ended once its expires_at is equal
 * to or below `now`.
 */
#include "hosting/sqlite_store.hpp"

#include <array>
#include <utility>

#include "hosting/clock.hpp"
#include "hosting/guest_adoption.hpp"
#include "hosting/pass_error.hpp"
#include "hosting/schema_upgrades.hpp"
#include "hosting/secrets.hpp"

namespace pn::hosting {

namespace {

// Runs at every start, and IF NOT EXISTS leaves present tables as they are. A column added here
// therefore never reaches an existing database; it needs an entry in kAddedSessionColumns or a
// step of its own as well. captures names its owner by kind and id without a foreign key, so
// deleting an account does not remove its captures by itself: delete_account() does that.
constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS meta (
  key TEXT PRIMARY KEY,
  value BLOB NOT NULL
);
CREATE TABLE IF NOT EXISTS guests (
  id INTEGER PRIMARY KEY,
  token_hash BLOB NOT NULL UNIQUE,
  created_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS accounts (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  email TEXT NOT NULL UNIQUE,
  created_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS sessions (
  token_hash BLOB PRIMARY KEY,
  account_id INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
  created_at INTEGER NOT NULL,
  last_used_at INTEGER NOT NULL DEFAULT 0,
  signed_in_with TEXT NOT NULL DEFAULT '',
  device TEXT NOT NULL DEFAULT ''
);
CREATE INDEX IF NOT EXISTS sessions_account ON sessions(account_id);
CREATE TABLE IF NOT EXISTS daily_counts (
  subject TEXT NOT NULL,
  day INTEGER NOT NULL,
  count INTEGER NOT NULL,
  PRIMARY KEY (subject, day)
);
CREATE TABLE IF NOT EXISTS spent_checks (
  check_key BLOB PRIMARY KEY,
  expires_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS captures (
  seq INTEGER PRIMARY KEY AUTOINCREMENT,
  id TEXT NOT NULL UNIQUE,
  owner_kind INTEGER NOT NULL,
  owner_id INTEGER NOT NULL,
  delete_hash BLOB NOT NULL,
  size INTEGER NOT NULL,
  created_at INTEGER NOT NULL,
  expires_at INTEGER NOT NULL,
  pinned INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX IF NOT EXISTS captures_owner ON captures(owner_kind, owner_id, seq);
CREATE INDEX IF NOT EXISTS captures_expiry ON captures(expires_at);
CREATE TABLE IF NOT EXISTS rate_windows (
  subject TEXT PRIMARY KEY,
  started_at INTEGER NOT NULL,
  count INTEGER NOT NULL
);
)sql";

// Several codes of one address may be valid at once, so each code is a row
// of its own.
constexpr const char* kLoginCodesTable = R"sql(
CREATE TABLE IF NOT EXISTS login_codes (
  id INTEGER PRIMARY KEY,
  email TEXT NOT NULL,
  code_hash BLOB NOT NULL,
  expires_at INTEGER NOT NULL,
  attempts_left INTEGER NOT NULL
);
)sql";

// Columns added after the first release; a database made before them gets
// them at start-up.
constexpr std::array<std::pair<const char*, const char*>, 3> kAddedSessionColumns = {{
    {"last_used_at", "ALTER TABLE sessions ADD COLUMN last_used_at INTEGER NOT NULL DEFAULT 0"},
    {"signed_in_with", "ALTER TABLE sessions ADD COLUMN signed_in_with TEXT NOT NULL DEFAULT ''"},
    {"device", "ALTER TABLE sessions ADD COLUMN device TEXT NOT NULL DEFAULT ''"},
}};

// A window starts with its first request and lasts an hour; one statement
// checks and counts, so requests at once cannot both take the last one.
constexpr const char* kTakeRateSql =
    "INSERT INTO rate_windows (subject, started_at, count) VALUES (?1, ?2, 1) "
    "ON CONFLICT (subject) DO UPDATE SET "
    "started_at = CASE WHEN ?2 - rate_windows.started_at >= 3600 THEN ?2 "
    "ELSE rate_windows.started_at END, "
    "count = CASE WHEN ?2 - rate_windows.started_at >= 3600 THEN 1 ELSE rate_windows.count + 1 END "
    "WHERE ?2 - rate_windows.started_at >= 3600 OR rate_windows.count < ?3";

// How often a session's last use is written: often enough for a person
// looking at the list of devices, rarely enough to cost no write per request.
constexpr std::int64_t kSessionUseResolution = 60;

// This number is stored in captures.owner_kind, so renumbering OwnerKind would give existing
// captures to the wrong kind of owner.
std::int64_t kind_value(const Owner& owner) { return static_cast<std::int64_t>(owner.kind); }

// Expects id, created_at, expires_at and pinned as the first four columns, in that order.
// captures_of() and find_capture() select them so; further columns may follow.
CaptureRecord read_record(const Statement& row) {
  return {row.text(0), row.integer(1), row.integer(2), row.integer(3) != 0};
}

}  // namespace

// The base class's factory is defined here, so a program linked with this file gets the SQLite
// store from it.
Result<std::unique_ptr<HostingStore>> HostingStore::open(
    const std::filesystem::path& database_file) {
  auto store = SqliteStore::open_file(database_file);
  if (!store) return fail(store.error());
  return std::unique_ptr<HostingStore>(std::move(*store));
}

Result<std::unique_ptr<SqliteStore>> SqliteStore::open_file(
    const std::filesystem::path& database_file) {
  auto db = Database::open(database_file);
  if (!db) return fail(db.error());
  // The constructor is private, so std::make_unique cannot be used. If preparing the schema fails,
  // the pointer closes the store on the way out.
  std::unique_ptr<SqliteStore> store(new SqliteStore(std::move(*db)));
  PN_CHECK(store->prepare_schema());
  return store;
}

// A table that does not exist has no columns, so the answer is then false and not an error.
Result<bool> SqliteStore::has_column(const char* table, const char* column) {
  auto known = m_db->query("SELECT 1 FROM pragma_table_info(?) WHERE name = ?", table, column);
  if (!known) return fail(known.error());
  return known->step();
}

// Brings a new, current or older database to the present layout and loads the secret. It takes no
// lock, since open_file() calls it before the store is handed out. The order matters: the tables
// come first, then the columns missing from sessions, then the update that reads one of those
// columns.
Result<void> SqliteStore::prepare_schema() {
  PN_CHECK(m_db->exec(kSchema));
  for (const auto& [column, sql] : kAddedSessionColumns) {
    auto known = has_column("sessions", column);
    if (!known) return fail(known.error());
    if (!*known) PN_CHECK(m_db->exec(sql));
  }
  // Harmless at every start: add_session() writes the same time to both columns, so newer sessions
  // do not match its condition.
  PN_CHECK(m_db->exec(schema_upgrades::kDateUnrecordedUses));
  {
    // Looked at inside the transaction: two processes opening one old file
    // at once move its codes once.
    Transaction transaction(*m_db);
    PN_CHECK(transaction.begin());
    // Creates the table in a new database and does nothing in an older one, whose login_codes has
    // no "id". The check below tells the two apart, and the second run of this statement, after
    // the old table is renamed, makes the new one.
    PN_CHECK(m_db->exec(kLoginCodesTable));
    auto keyed = has_column("login_codes", "id");
    if (!keyed) return fail(keyed.error());
    if (!*keyed) {
      PN_CHECK(m_db->exec(schema_upgrades::kSetAsideLoginCodes));
      PN_CHECK(m_db->exec(kLoginCodesTable));
      PN_CHECK(m_db->exec(schema_upgrades::kMoveLoginCodes));
    }
    PN_CHECK(transaction.commit());
  }
  // Comes after the move: an index made earlier would stay with the renamed table and be dropped
  // along with it.
  PN_CHECK(m_db->exec("CREATE INDEX IF NOT EXISTS login_codes_email ON login_codes(email)"));
  // The secret is made once, by whichever process creates the database first.
  auto insert = m_db->query("INSERT OR IGNORE INTO meta (key, value) VALUES ('secret', ?)",
                            Blob{random_bytes(32)});
  if (!insert) return fail(insert.error());
  PN_CHECK(insert->run());
  // Reads the secret back instead of keeping the bytes just drawn, because the insert is ignored
  // when a secret exists. All processes on one file thus share the stored value.
  auto read = m_db->query("SELECT value FROM meta WHERE key = 'secret'");
  if (!read) return fail(read.error());
  auto row = read->step();
  if (!row) return fail(row.error());
  if (!*row || read->blob(0).size() != 32) return fail("database: the stored secret is damaged");
  m_secret = read->blob(0);
  return {};
}

// Returns the id SQLite chose for the new guest. The token hash is unique, so adding the same one
// twice is a failure and not a second guest.
Result<std::int64_t> SqliteStore::add_guest(std::string_view token_hash, std::int64_t now) {
  std::lock_guard lock(m_mutex);
  auto insert =
      m_db->query("INSERT INTO guests (token_hash, created_at) VALUES (?, ?) RETURNING id",
                  Blob{token_hash}, now);
  if (!insert) return fail(insert.error());
  auto row = insert->step();
  if (!row) return fail(row.error());
  if (!*row) return fail("database: no guest row was made");
  // Read now, while the statement still stands on its row.
  const auto id = insert->integer(0);
  PN_CHECK(insert->run());
  return id;
}

// An unknown token gives an empty optional; a failure means that the database could not answer.
Result<std::optional<std::int64_t>> SqliteStore::find_guest(std::string_view token_hash) {
  std::lock_guard lock(m_mutex);
  auto select = m_db->query("SELECT id FROM guests WHERE token_hash = ?", Blob{token_hash});
  if (!select) return fail(select.error());
  auto row = select->step();
  if (!row) return fail(row.error());
  if (!*row) return std::optional<std::int64_t>();
  return std::optional<std::int64_t>(select->integer(0));
}

// The insert is ignored when the address is known, so the select finds the row either way and an
// existing account keeps its created_at. Addresses are compared byte for byte: "Ann@" and "ann@"
// at one domain would be two accounts, so callers must settle on one spelling.
Result<Account> SqliteStore::find_or_create_account(std::string_view email, std::int64_t now) {
  std::lock_guard lock(m_mutex);
  auto insert =
      m_db->query("INSERT OR IGNORE INTO accounts (email, created_at) VALUES (?, ?)", email, now);
  if (!insert) return fail(insert.error());
  PN_CHECK(insert->run());
  auto select = m_db->query("SELECT id, email FROM accounts WHERE email = ?", email);
  if (!select) return fail(select.error());
  auto row = select->step();
  if (!row) return fail(row.error());
  if (!*row) return fail("database: the account row is missing");
  return Account{select->integer(0), select->text(1)};
}

// Starts with last_used_at equal to created_at, so the idle time counts from the sign-in until the
// first recorded use.
Result<void> SqliteStore::add_session(std::string_view token_hash, std::int64_t account_id,
                                      std::int64_t now, std::string_view signed_in_with,
                                      std::string_view device) {
  std::lock_guard lock(m_mutex);
  auto insert = m_db->query(
      "INSERT INTO sessions (token_hash, account_id, created_at, last_used_at, signed_in_with, "
      "device) VALUES (?, ?, ?, ?, ?, ?)",
      Blob{token_hash}, account_id, now, now, signed_in_with, device);
  if (!insert) return fail(insert.error());
  return insert->run();
}

// Finds the account behind a session token and notes the use. An unknown token and a session idle
// for too long look the same to the caller: an empty optional. The row of an idle session stays
// until remove_ended() deletes it.
Result<std::optional<Account>> SqliteStore::find_session(std::string_view token_hash,
                                                         std::int64_t now,
                                                         std::int64_t idle_limit) {
  std::lock_guard lock(m_mutex);
  std::optional<Account> account;
  std::int64_t last_used_at = 0;
  {
    auto select = m_db->query(
        "SELECT accounts.id, accounts.email, sessions.last_used_at FROM sessions JOIN accounts "
        "ON accounts.id = sessions.account_id WHERE sessions.token_hash = ?",
        Blob{token_hash});
    if (!select) return fail(select.error());
    auto row = select->step();
    if (!row) return fail(row.error());
    if (!*row) return account;
    last_used_at = select->integer(2);
    // A session ends at exactly idle_limit seconds. sessions_of() and remove_ended() draw the line
    // at the same second, so keep the three alike.
    if (now - last_used_at >= idle_limit) return account;
    account = Account{select->integer(0), select->text(1)};
  }
  // Most requests read only: a write would take the database's write lock.
  if (now - last_used_at < kSessionUseResolution) return account;
  // As uses are written at most once in 60 seconds, last_used_at may lag by up to 59. A session
  // last used at 1059 but recorded at 1000 therefore ends idle_limit seconds after 1000.
  auto touch = m_db->query("UPDATE sessions SET last_used_at = ? WHERE token_hash = ?", now,
                           Blob{token_hash});
  if (!touch) return fail(touch.error());
  PN_CHECK(touch->run());
  return account;
}

// Ending a session that does not exist succeeds as well, so signing out twice is no error.
Result<void> SqliteStore::end_session(std::string_view token_hash) {
  std::lock_guard lock(m_mutex);
  auto remove = m_db->query("DELETE FROM sessions WHERE token_hash = ?", Blob{token_hash});
  if (!remove) return fail(remove.error());
  return remove->run();
}

// Lists the sessions still in use, latest first. The table's implicit rowid serves as the
// session's id, the one end_session_of() accepts, and breaks ties between equal times.
Result<std::vector<SessionRecord>> SqliteStore::sessions_of(std::int64_t account_id,
                                                            std::int64_t now,
                                                            std::int64_t idle_limit) {
  std::lock_guard lock(m_mutex);
  auto select = m_db->query(
      "SELECT rowid, token_hash, created_at, last_used_at, signed_in_with, device FROM sessions "
      "WHERE account_id = ? AND last_used_at > ? ORDER BY last_used_at DESC, rowid DESC",
      account_id, now - idle_limit);
  if (!select) return fail(select.error());
  std::vector<SessionRecord> sessions;
  for (;;) {
    auto row = select->step();
    if (!row) return fail(row.error());
    if (!*row) break;
    sessions.push_back({select->integer(0), select->blob(1), select->integer(2), select->integer(3),
                        select->text(4), select->text(5)});
  }
  return sessions;
}

Result<bool> SqliteStore::end_session_of(std::int64_t account_id, std::int64_t session_id) {
  std::lock_guard lock(m_mutex);
  // The account is part of the condition, so one account cannot end another's session by its
  // number; such a call returns false, like one for an unknown session.
  auto remove = m_db->query("DELETE FROM sessions WHERE rowid = ? AND account_id = ?", session_id,
                            account_id);
  if (!remove) return fail(remove.error());
  PN_CHECK(remove->run());
  return m_db->changes() > 0;
}

// Deletes the account and everything stored under it in one transaction, and returns the ids of
// its captures. Only database rows go here, so the ids are what the caller has left to find the
// image files by.
Result<std::vector<std::string>> SqliteStore::delete_account(std::int64_t account_id) {
  std::lock_guard lock(m_mutex);
  Transaction transaction(*m_db);
  PN_CHECK(transaction.begin());
  std::vector<std::string> ids;
  {
    // RETURNING yields the id of each deleted row, so no separate select is needed before the
    // delete.
    auto select =
        m_db->query("DELETE FROM captures WHERE owner_kind = ? AND owner_id = ? RETURNING id",
                    static_cast<std::int64_t>(OwnerKind::Account), account_id);
    if (!select) return fail(select.error());
    for (;;) {
      auto row = select->step();
      if (!row) return fail(row.error());
      if (!*row) break;
      ids.push_back(select->text(0));
    }
  }
  // The order matters: login_codes are found through the account's address, so the accounts row
  // must go last.
  for (const char* sql : {"DELETE FROM sessions WHERE account_id = ?",
                          "DELETE FROM login_codes WHERE email = (SELECT email FROM accounts "
                          "WHERE id = ?)",
                          "DELETE FROM accounts WHERE id = ?"}) {
    auto remove = m_db->query(sql, account_id);
    if (!remove) return fail(remove.error());
    PN_CHECK(remove->run());
  }
  // Counters are keyed by a subject text and not by the account's number, so they need a statement
  // of their own.
  auto counts =
      m_db->query("DELETE FROM daily_counts WHERE subject = ?", account_subject(account_id));
  if (!counts) return fail(counts.error());
  PN_CHECK(counts->run());
  PN_CHECK(transaction.commit());
  return ids;
}

// Stores another code for the address unless max_pending unexpired ones are waiting; false means
// that limit was reached. With a limit of 3 and three live codes, the SELECT yields no row,
// nothing is inserted and changes() is 0. Codes without attempts left still count until they
// expire.
Result<bool> SqliteStore::put_login_code(std::string_view email, std::string_view code_hash,
                                         std::int64_t expires_at, std::uint32_t attempts,
                                         std::int64_t now, std::uint32_t max_pending) {
  std::lock_guard lock(m_mutex);
  // The store's lock keeps the count and the new row together.
  auto insert = m_db->query(
      "INSERT INTO login_codes (email, code_hash, expires_at, attempts_left) "
      "SELECT ?1, ?2, ?3, ?4 WHERE (SELECT count(*) FROM login_codes WHERE email = ?1 AND "
      "expires_at > ?5) < ?6",
      email, Blob{code_hash}, expires_at, static_cast<std::int64_t>(attempts), now,
      static_cast<std::int64_t>(max_pending));
  if (!insert) return fail(insert.error());
  PN_CHECK(insert->run());
  return m_db->changes() > 0;
}

// Tries a code against all live codes of the address. A match deletes every code of that address,
// so no code works twice and the others end with it. A miss takes one attempt from each live code:
// with 3 and 5 left, three misses leave 0 and 2, and only the second can still match. The
// transaction keeps check and change together.
Result<bool> SqliteStore::use_login_code(std::string_view email, std::string_view code_hash,
                                         std::int64_t now) {
  std::lock_guard lock(m_mutex);
  Transaction transaction(*m_db);
  PN_CHECK(transaction.begin());
  bool matches = false;
  {
    auto select = m_db->query(
        "SELECT code_hash FROM login_codes WHERE email = ? AND expires_at > ? AND "
        "attempts_left > 0",
        email, now);
    if (!select) return fail(select.error());
    for (;;) {
      auto row = select->step();
      if (!row) return fail(row.error());
      if (!*row) break;
      // Every code is compared, so the time taken does not tell which matched.
      matches = same_secret(select->blob(0), code_hash) || matches;
    }
  }
  auto update = matches ? m_db->query("DELETE FROM login_codes WHERE email = ?", email)
                        : m_db->query(
                              "UPDATE login_codes SET attempts_left = attempts_left - 1 "
                              "WHERE email = ? AND expires_at > ? AND attempts_left > 0",
                              email, now);
  if (!update) return fail(update.error());
  PN_CHECK(update->run());
  PN_CHECK(transaction.commit());
  return matches;
}

// Only reads the count, and a missing row means 0. Use take_daily() to count, because the number
// may have changed by the time a caller acts on it.
Result<std::uint32_t> SqliteStore::daily_count(std::string_view subject, std::int64_t day) {
  std::lock_guard lock(m_mutex);
  auto select =
      m_db->query("SELECT count FROM daily_counts WHERE subject = ? AND day = ?", subject, day);
  if (!select) return fail(select.error());
  auto row = select->step();
  if (!row) return fail(row.error());
  return *row ? static_cast<std::uint32_t>(select->integer(0)) : 0u;
}

// Counts one use for the day and returns whether it was within the limit. With a limit of 2 the
// first call inserts 1, the second raises it to 2, and the third finds 2 < 2 false, changes
// nothing and returns false. A limit of 0 refuses at once, since the SELECT yields no row, unlike
// take_rate(), where 0 means no limit.
Result<bool> SqliteStore::take_daily(std::string_view subject, std::int64_t day,
                                     std::uint32_t limit) {
  std::lock_guard lock(m_mutex);
  // One statement, so that two requests at once cannot both take the last one.
  auto upsert = m_db->query(
      "INSERT INTO daily_counts (subject, day, count) SELECT ?1, ?2, 1 WHERE ?3 > 0 "
      "ON CONFLICT (subject, day) DO UPDATE SET count = count + 1 WHERE count < ?3",
      subject, day, static_cast<std::int64_t>(limit));
  if (!upsert) return fail(upsert.error());
  PN_CHECK(upsert->run());
  return m_db->changes() > 0;
}

// True the first time a key is seen and false after that, because the primary key makes the second
// insert do nothing. A key can be spent again once remove_ended() has deleted its expired row.
Result<bool> SqliteStore::spend_check(std::string_view key, std::int64_t expires_at) {
  std::lock_guard lock(m_mutex);
  auto insert =
      m_db->query("INSERT OR IGNORE INTO spent_checks (check_key, expires_at) VALUES (?, ?)",
                  Blob{key}, expires_at);
  if (!insert) return fail(insert.error());
  PN_CHECK(insert->run());
  return m_db->changes() > 0;
}

// Records a new capture in one transaction: checks that the owner exists, counts it against the
// day, frees slots and inserts the row. The outcome tells a vanished owner (owner_gone) from a
// spent daily limit (neither owner_gone nor accepted set) and lists in `ended` the captures that
// made room.
Result<AddOutcome> SqliteStore::add_capture(const Owner& owner, const Plan& plan,
                                            std::string_view id, std::string_view delete_hash,
                                            std::int64_t size, std::int64_t now) {
  std::lock_guard lock(m_mutex);
  Transaction transaction(*m_db);
  PN_CHECK(transaction.begin());
  AddOutcome outcome;

  {
    // The account may have been deleted since the request was authorised. captures has no foreign
    // key to the owner, so without this check the row would be added for nobody.
    auto owner_row =
        m_db->query(owner.kind == OwnerKind::Guest ? "SELECT 1 FROM guests WHERE id = ?"
                                                   : "SELECT 1 FROM accounts WHERE id = ?",
                    owner.id);
    if (!owner_row) return fail(owner_row.error());
    auto exists = owner_row->step();
    if (!exists) return fail(exists.error());
    if (!*exists) {
      outcome.owner_gone = true;
      return outcome;
    }
  }

  // The same statement as in take_daily(), run inside this transaction so that the count and the
  // capture are stored together.
  auto count = m_db->query(
      "INSERT INTO daily_counts (subject, day, count) SELECT ?1, ?2, 1 WHERE ?3 > 0 "
      "ON CONFLICT (subject, day) DO UPDATE SET count = count + 1 WHERE count < ?3",
      owner_subject(owner), utc_day(now), static_cast<std::int64_t>(plan.daily_captures));
  if (!count) return fail(count.error());
  PN_CHECK(count->run());
  // No change means the daily limit is reached. Leaving before the slots are freed keeps a refused
  // capture from ending older ones.
  if (m_db->changes() == 0) return outcome;

  // 0 slots means no limit on live captures. The loop below relies on this check: with 0 its
  // condition would stay true past the end of `live`.
  if (plan.slots > 0) {
    std::vector<std::string> live;
    {
      // Unpinned links first, oldest first: the order in which slots are freed.
      auto select = m_db->query(
          "SELECT id FROM captures WHERE owner_kind = ? AND owner_id = ? AND expires_at > ? "
          "ORDER BY pinned ASC, seq ASC",
          kind_value(owner), owner.id, now);
      if (!select) return fail(select.error());
      for (;;) {
        auto row = select->step();
        if (!row) return fail(row.error());
        if (!*row) break;
        live.push_back(select->text(0));
      }
    }
    // Frees enough for the new capture to fit. With 3 slots and 3 live captures, one goes; with 5,
    // as after a move to a smaller plan, three go and two stay. Pinned captures come last in the
    // order but are ended too when the unpinned ones do not suffice.
    for (std::size_t i = 0; live.size() - i >= plan.slots; ++i) {
      auto remove = m_db->query("DELETE FROM captures WHERE id = ?", live[i]);
      if (!remove) return fail(remove.error());
      PN_CHECK(remove->run());
      outcome.ended.push_back(live[i]);
    }
  }

  // `id` is unique in the table, so an id already in use makes the insert fail and the capture is
  // not recorded.
  auto insert = m_db->query(
      "INSERT INTO captures (id, owner_kind, owner_id, delete_hash, size, created_at, expires_at) "
      "VALUES (?, ?, ?, ?, ?, ?, ?)",
      id, kind_value(owner), owner.id, Blob{delete_hash}, size, now, now + plan.link_seconds);
  if (!insert) return fail(insert.error());
  PN_CHECK(insert->run());
  PN_CHECK(transaction.commit());
  // Set only after the commit, so `accepted` always means the row is stored.
  outcome.accepted = true;
  return outcome;
}

// Lists the owner's live captures, newest first. It orders by seq and not by created_at, since
// several captures may share one second.
Result<std::vector<CaptureRecord>> SqliteStore::captures_of(const Owner& owner, std::int64_t now) {
  std::lock_guard lock(m_mutex);
  auto select = m_db->query(
      "SELECT id, created_at, expires_at, pinned FROM captures "
      "WHERE owner_kind = ? AND owner_id = ? AND expires_at > ? ORDER BY seq DESC",
      kind_value(owner), owner.id, now);
  if (!select) return fail(select.error());
  std::vector<CaptureRecord> records;
  for (;;) {
    auto row = select->step();
    if (!row) return fail(row.error());
    if (!*row) break;
    records.push_back(read_record(*select));
  }
  return records;
}

// Finds a live capture by its id, whoever owns it. The owner and the delete hash come along so
// that the caller can decide who may change it. An expired capture is reported as absent even
// while its row waits for remove_ended().
Result<std::optional<StoredCapture>> SqliteStore::find_capture(std::string_view id,
                                                               std::int64_t now) {
  std::lock_guard lock(m_mutex);
  auto select = m_db->query(
      "SELECT id, created_at, expires_at, pinned, owner_kind, owner_id, delete_hash "
      "FROM captures WHERE id = ? AND expires_at > ?",
      id, now);
  if (!select) return fail(select.error());
  auto row = select->step();
  if (!row) return fail(row.error());
  if (!*row) return std::optional<StoredCapture>();
  return std::optional<StoredCapture>(StoredCapture{
      read_record(*select), Owner{static_cast<OwnerKind>(select->integer(4)), select->integer(5)},
      select->blob(6)});
}

// Pins or unpins one of the owner's live captures. Another owner's capture gives NotFound, the
// same answer as an id that does not exist.
Result<PinOutcome> SqliteStore::set_pinned(const Owner& owner, std::string_view id, bool pinned,
                                           std::uint32_t max_pins, std::int64_t now) {
  std::lock_guard lock(m_mutex);
  Transaction transaction(*m_db);
  PN_CHECK(transaction.begin());
  auto select = m_db->query(
      "SELECT pinned FROM captures WHERE id = ? AND owner_kind = ? AND owner_id = ? AND "
      "expires_at > ?",
      id, kind_value(owner), owner.id, now);
  if (!select) return fail(select.error());
  auto row = select->step();
  if (!row) return fail(row.error());
  if (!*row) return PinOutcome::NotFound;
  // Nothing to change, so the limit is not looked at: pinning a pinned capture succeeds even when
  // all pins are taken.
  if ((select->integer(0) != 0) == pinned) return PinOutcome::Done;

  // Only pinning can hit the limit. The capture itself is unpinned at this point and not in the
  // count, so with max_pins 2 and two others pinned the answer is Limit. A count always yields a
  // row, hence no check for a missing one.
  if (pinned) {
    auto count = m_db->query(
        "SELECT count(*) FROM captures WHERE owner_kind = ? AND owner_id = ? AND pinned = 1 "
        "AND expires_at > ?",
        kind_value(owner), owner.id, now);
    if (!count) return fail(count.error());
    auto counted = count->step();
    if (!counted) return fail(counted.error());
    if (count->integer(0) >= static_cast<std::int64_t>(max_pins)) return PinOutcome::Limit;
  }
  auto update =
      m_db->query("UPDATE captures SET pinned = ? WHERE id = ?", std::int64_t{pinned ? 1 : 0}, id);
  if (!update) return fail(update.error());
  PN_CHECK(update->run());
  PN_CHECK(transaction.commit());
  return PinOutcome::Done;
}

// Moves a guest's live captures to an account as far as the plan allows. links_to_adopt() makes
// the choice from the guest's links and the account's present counts; this method supplies those
// and stores the result in the same transaction, so the counts still hold when the rows change.
// Captures not taken stay with the guest.
Result<AdoptOutcome> SqliteStore::adopt_guest_captures(std::int64_t guest_id,
                                                       std::int64_t account_id,
                                                       const Plan& account_plan, std::int64_t now) {
  std::lock_guard lock(m_mutex);
  Transaction transaction(*m_db);
  PN_CHECK(transaction.begin());
  std::vector<GuestLink> guest_links;
  {
    // Pinned links first, then newest first: the order in which links_to_adopt() receives them.
    auto select = m_db->query(
        "SELECT id, pinned FROM captures WHERE owner_kind = ? AND owner_id = ? AND expires_at > ? "
        "ORDER BY pinned DESC, seq DESC",
        static_cast<std::int64_t>(OwnerKind::Guest), guest_id, now);
    if (!select) return fail(select.error());
    for (;;) {
      auto row = select->step();
      if (!row) return fail(row.error());
      if (!*row) break;
      guest_links.push_back({select->text(0), select->integer(1) != 0});
    }
  }
  std::uint32_t account_links = 0;
  std::uint32_t account_pins = 0;
  {
    // An account without captures has no rows to sum and sum() would give NULL; coalesce turns
    // that into 0.
    auto count = m_db->query(
        "SELECT count(*), coalesce(sum(pinned), 0) FROM captures WHERE owner_kind = ? AND "
        "owner_id = ? AND expires_at > ?",
        static_cast<std::int64_t>(OwnerKind::Account), account_id, now);
    if (!count) return fail(count.error());
    auto counted = count->step();
    if (!counted) return fail(counted.error());
    account_links = static_cast<std::uint32_t>(count->integer(0));
    account_pins = static_cast<std::uint32_t>(count->integer(1));
  }
  const auto taken = links_to_adopt(guest_links, account_links, account_pins, account_plan);
  for (const auto& link : taken) {
    // Writes the pin as links_to_adopt() decided it. The expiry is left alone, so a capture keeps
    // the end it had as a guest's.
    auto update =
        m_db->query("UPDATE captures SET owner_kind = ?, owner_id = ?, pinned = ? WHERE id = ?",
                    static_cast<std::int64_t>(OwnerKind::Account), account_id,
                    std::int64_t{link.pinned ? 1 : 0}, link.id);
    if (!update) return fail(update.error());
    PN_CHECK(update->run());
  }
  PN_CHECK(transaction.commit());
  // The first number is the links moved, the second those left behind: 5 links with 3 taken gives
  // 3 and 2.
  return AdoptOutcome{static_cast<std::uint32_t>(taken.size()),
                      static_cast<std::uint32_t>(guest_links.size() - taken.size())};
}

// Checks neither owner nor expiry, so the caller must have settled who may delete. False means
// there was no such row.
Result<bool> SqliteStore::delete_capture(std::string_view id) {
  std::lock_guard lock(m_mutex);
  auto remove = m_db->query("DELETE FROM captures WHERE id = ?", id);
  if (!remove) return fail(remove.error());
  PN_CHECK(remove->run());
  return m_db->changes() > 0;
}

// Unlike find_capture(), this ignores the expiry: a capture that has ended counts as existing
// until its row is removed.
Result<bool> SqliteStore::capture_exists(std::string_view id) {
  std::lock_guard lock(m_mutex);
  auto select = m_db->query("SELECT 1 FROM captures WHERE id = ?", id);
  if (!select) return fail(select.error());
  return select->step();
}

// Deletes whatever has run out by `now` in one transaction and returns the ids of the captures
// among it, so that the caller can remove their files. The other methods check expiry themselves,
// so running this late costs space but does not bring ended rows back to life.
Result<std::vector<std::string>> SqliteStore::remove_ended(std::int64_t now,
                                                           std::int64_t session_idle_limit) {
  std::lock_guard lock(m_mutex);
  Transaction transaction(*m_db);
  PN_CHECK(transaction.begin());
  std::vector<std::string> ids;
  {
    auto remove = m_db->query("DELETE FROM captures WHERE expires_at <= ? RETURNING id", now);
    if (!remove) return fail(remove.error());
    for (;;) {
      auto row = remove->step();
      if (!row) return fail(row.error());
      if (!*row) break;
      ids.push_back(remove->text(0));
    }
  }
  // A rate window goes once it is 3600 seconds old, the age at which kTakeRateSql would start it
  // afresh, so deleting it changes no answer.
  for (const char* sql : {"DELETE FROM login_codes WHERE expires_at <= ?1",
                          "DELETE FROM spent_checks WHERE expires_at <= ?1",
                          "DELETE FROM rate_windows WHERE started_at <= ?1 - 3600"}) {
    auto remove = m_db->query(sql, now);
    if (!remove) return fail(remove.error());
    PN_CHECK(remove->run());
  }
  // Today's counters must stay, or the daily limits would start again after each run.
  auto counts = m_db->query("DELETE FROM daily_counts WHERE day < ?", utc_day(now));
  if (!counts) return fail(counts.error());
  PN_CHECK(counts->run());
  auto idle = m_db->query("DELETE FROM sessions WHERE last_used_at <= ?", now - session_idle_limit);
  if (!idle) return fail(idle.error());
  PN_CHECK(idle->run());
  PN_CHECK(transaction.commit());
  return ids;
}

Result<bool> SqliteStore::take_rate(std::string_view subject, std::int64_t now,
                                    std::uint32_t per_hour) {
  // 0 means no limit. The SQL would not treat it so: it would let the first request of a window
  // through and refuse the rest.
  if (per_hour == 0) return true;
  std::lock_guard lock(m_mutex);
  // With 2 per hour and a window begun at 1000, a request at 2000 makes the count 2 and one at
  // 3000 changes nothing and is refused. At 4600 the window is 3600 seconds old, so it restarts
  // there with a count of 1. Refused requests are not counted and do not prolong the window.
  auto upsert = m_db->query(kTakeRateSql, subject, now, static_cast<std::int64_t>(per_hour));
  if (!upsert) return fail(upsert.error());
  PN_CHECK(upsert->run());
  return m_db->changes() > 0;
}

}  // namespace pn::hosting
