/*
 * Wraps SQLite's C calls in owning objects and Result values. Database::query prepares a statement
 * and binds its values from parameter 1 upwards; the caller then steps it and reads columns of the
 * current row, or calls run for SQL that returns nothing. A Transaction holds a reference to the
 * Database, takes the write lock in begin, and rolls back in its destructor if commit has not
 * succeeded.
 */
#include "hosting/database.hpp"

#include <sqlite3.h>

namespace pn::hosting {

// The source gives up its pointer so that just one of the two objects finalizes the statement. The
// next parameter number moves along, so binding can go on in the new object.
Statement::Statement(Statement&& other) noexcept
    : m_statement(other.m_statement), m_next_parameter(other.m_next_parameter) {
  other.m_statement = nullptr;
}

Statement::~Statement() {
  if (m_statement) sqlite3_finalize(m_statement);
}

Statement& Statement::bind(std::int64_t value) {
  sqlite3_bind_int64(m_statement, m_next_parameter++, value);
  return *this;
}

Statement& Statement::bind(std::string_view text) {
  // SQLITE_TRANSIENT makes SQLite copy the text, so the view need not outlive this call.
  sqlite3_bind_text64(m_statement, m_next_parameter++, text.data(), text.size(), SQLITE_TRANSIENT,
                      SQLITE_UTF8);
  return *this;
}

Statement& Statement::bind(Blob blob) {
  sqlite3_bind_blob64(m_statement, m_next_parameter++, blob.bytes.data(), blob.bytes.size(),
                      SQLITE_TRANSIENT);
  return *this;
}

Result<bool> Statement::step() {
  const int rc = sqlite3_step(m_statement);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return fail(std::string("database: ") + sqlite3_errmsg(sqlite3_db_handle(m_statement)));
}

Result<void> Statement::run() {
  for (;;) {
    auto row = step();
    if (!row) return fail(row.error());
    if (!*row) return {};
  }
}

std::int64_t Statement::integer(int column) const {
  return sqlite3_column_int64(m_statement, column);
}

std::string Statement::text(int column) const {
  // The value is fetched before its size because sqlite3_column_text may convert the column and
  // change the byte count. A NULL column reads as an empty string.
  const auto* data = sqlite3_column_text(m_statement, column);
  const auto size = sqlite3_column_bytes(m_statement, column);
  return data ? std::string(reinterpret_cast<const char*>(data), static_cast<std::size_t>(size))
              : std::string();
}

std::string Statement::blob(int column) const {
  const auto* data = sqlite3_column_blob(m_statement, column);
  const auto size = sqlite3_column_bytes(m_statement, column);
  return data ? std::string(static_cast<const char*>(data), static_cast<std::size_t>(size))
              : std::string();
}

Result<std::unique_ptr<Database>> Database::open(const std::filesystem::path& file) {
  sqlite3* raw = nullptr;
  // NOMUTEX drops SQLite's own locking of the connection, so two threads must not use one Database
  // at the same time.
  const int rc =
      sqlite3_open_v2(file.c_str(), &raw,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  // SQLite can hand back a handle even when opening fails; giving it to db first closes it on the
  // early returns, after the message has been read.
  std::unique_ptr<Database> db(new Database(raw));
  if (rc != SQLITE_OK) {
    return fail("cannot open database " + file.string() + ": " +
                (raw ? sqlite3_errmsg(raw) : "out of memory"));
  }
  // Another process (the issue-guest subcommand) may hold the write lock for a
  // moment; wait for it rather than failing.
  sqlite3_busy_timeout(raw, 5000);
  for (const char* pragma :
       {"PRAGMA journal_mode=WAL", "PRAGMA synchronous=NORMAL", "PRAGMA foreign_keys=ON"}) {
    if (auto done = db->exec(pragma); !done) {
      return fail("cannot open database " + file.string() + ": " + done.error());
    }
  }
  return db;
}

Database::~Database() { sqlite3_close_v2(m_db); }

Result<void> Database::exec(const char* sql) {
  char* message = nullptr;
  if (sqlite3_exec(m_db, sql, nullptr, nullptr, &message) != SQLITE_OK) {
    std::string text = message ? message : sqlite3_errmsg(m_db);
    sqlite3_free(message);
    return fail("database: " + text);
  }
  return {};
}

Result<Statement> Database::prepare(std::string_view sql) {
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(m_db, sql.data(), static_cast<int>(sql.size()), &statement, nullptr) !=
      SQLITE_OK) {
    return fail(std::string("database: ") + sqlite3_errmsg(m_db));
  }
  return Statement(statement);
}

std::int64_t Database::changes() const { return sqlite3_changes64(m_db); }

Transaction::~Transaction() {
  if (m_open) (void)m_db.exec("ROLLBACK");
}

Result<void> Transaction::begin() {
  auto begun = m_db.exec("BEGIN IMMEDIATE");
  if (begun) m_open = true;
  return begun;
}

Result<void> Transaction::commit() {
  // m_open stays true when COMMIT fails, so the destructor still rolls back.
  auto committed = m_db.exec("COMMIT");
  if (committed) m_open = false;
  return committed;
}

}  // namespace pn::hosting
