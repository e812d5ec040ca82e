/*
 * Wraps libpq connections, results, a bounded pool and transactions so that each resource is
 * released by a destructor. A caller acquires a lease, may begin a transaction on its connection,
 * runs statements with parameters, reads the rows and commits; the lease then hands the connection
 * back. A transaction has to end before its lease does, because its destructor still uses the
 * connection. The idle list and the count of open connections are shared between threads under the
 * pool's mutex.
 */
#include "hosting/postgres_connection.hpp"

#include <endian.h>
#include <libpq-fe.h>

#include <cstring>

namespace pn::hosting {

namespace {

// Type identifiers of PostgreSQL's built-in types (pg_type.oid).
constexpr unsigned kBoolOid = 16;
constexpr unsigned kByteaOid = 17;
constexpr unsigned kInt8Oid = 20;
constexpr unsigned kTextOid = 25;

std::string message_of(pg_conn* conn) {
  std::string text = PQerrorMessage(conn);
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

// Only looks at the result; the caller still frees it. libpq returns null when it could not send
// the statement or ran out of memory, and the reason is then found on the connection.
Result<void> checked_result(pg_conn* conn, const PGresult* result) {
  const auto status = result ? PQresultStatus(result) : PGRES_FATAL_ERROR;
  if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) return {};
  const char* message = result ? PQresultErrorMessage(result) : nullptr;
  std::string why = message && *message ? message : message_of(conn);
  while (!why.empty() && (why.back() == '\n' || why.back() == ' ')) why.pop_back();
  return fail("database: " + why);
}

}  // namespace

PgRows::~PgRows() {
  if (m_result) PQclear(m_result);
}

int PgRows::size() const { return PQntuples(m_result); }

// libpq gives an empty string for statements that report no row count, which becomes 0.
std::int64_t PgRows::changed() const {
  const char* text = PQcmdTuples(m_result);
  return text && *text ? std::strtoll(text, nullptr, 10) : 0;
}

// Reads a binary value in network byte order, with its width chosen by the length sent, so bool
// and the 2, 4 and 8 byte integers all work. SQL NULL has length 0 and gives 0.
std::int64_t PgRows::integer(int row, int column) const {
  const auto* data = PQgetvalue(m_result, row, column);
  switch (PQgetlength(m_result, row, column)) {
    case 1:
      return static_cast<unsigned char>(data[0]);
    case 2: {
      std::int16_t value;
      std::memcpy(&value, data, 2);
      return static_cast<std::int16_t>(be16toh(static_cast<std::uint16_t>(value)));
    }
    case 4: {
      std::uint32_t value;
      std::memcpy(&value, data, 4);
      // The signed 32-bit step extends the sign before widening: FF FF FF FE becomes -2, not
      // 4294967294.
      return static_cast<std::int32_t>(be32toh(value));
    }
    case 8: {
      std::uint64_t value;
      std::memcpy(&value, data, 8);
      return static_cast<std::int64_t>(be64toh(value));
    }
    default:
      return 0;
  }
}

// The explicit length keeps zero bytes inside the value. SQL NULL comes out as an empty string.
std::string PgRows::bytes(int row, int column) const {
  return std::string(PQgetvalue(m_result, row, column),
                     static_cast<std::size_t>(PQgetlength(m_result, row, column)));
}

// Each overload appends to both `values` and `types`, which must stay in step: the n-th entry of
// each describes $n.
void PgConnection::Parameters::add(std::int64_t value) {
  const auto big_endian = htobe64(static_cast<std::uint64_t>(value));
  values.emplace_back(reinterpret_cast<const char*>(&big_endian), 8);
  types.push_back(kInt8Oid);
}

void PgConnection::Parameters::add(std::string_view text) {
  values.emplace_back(text);
  types.push_back(kTextOid);
}

void PgConnection::Parameters::add(Blob blob) {
  values.emplace_back(blob.bytes);
  types.push_back(kByteaOid);
}

Result<std::unique_ptr<PgConnection>> PgConnection::open(const std::string& conninfo) {
  pg_conn* conn = PQconnectdb(conninfo.c_str());
  // Takes ownership before any check, because libpq returns an object for a failed connection too,
  // and that must also be closed.
  std::unique_ptr<PgConnection> connection(new PgConnection(conn));
  if (!conn) return fail("database: out of memory");
  // The message names the server, never the password.
  if (PQstatus(conn) != CONNECTION_OK) return fail("database: " + message_of(conn));
  // The server's notices ("relation … already exists, skipping") are no
  // news; libpq would print them on standard error.
  PQsetNoticeProcessor(
      conn, [](void*, const char*) {}, nullptr);
  // Answers must not depend on the server's settings.
  if (auto set = connection->exec("SET TIME ZONE 'UTC'"); !set) return fail(set.error());
  return connection;
}

PgConnection::~PgConnection() {
  if (m_conn) PQfinish(m_conn);
}

bool PgConnection::usable() const { return PQstatus(m_conn) == CONNECTION_OK; }

Result<void> PgConnection::exec(const char* sql) {
  PGresult* result = PQexec(m_conn, sql);
  // Owns the result from here on, so it is freed on the failing path as well.
  PgRows rows(result);
  if (auto checked = checked_result(m_conn, result); !checked) return fail(checked.error());
  return {};
}

Result<PgRows> PgConnection::run(std::string_view sql, const Parameters& parameters) {
  // These pointers refer to the strings inside `parameters`, which stay alive through the call.
  std::vector<const char*> values;
  std::vector<int> lengths;
  // Format 1 means binary, for every parameter here and, in the last argument below, for the
  // results. PgRows::integer depends on it.
  std::vector<int> formats(parameters.values.size(), 1);
  for (const auto& value : parameters.values) {
    values.push_back(value.data());
    lengths.push_back(static_cast<int>(value.size()));
  }
  // libpq needs a terminating zero, which a string_view does not promise.
  const std::string text(sql);
  PGresult* result = PQexecParams(m_conn, text.c_str(), static_cast<int>(values.size()),
                                  reinterpret_cast<const Oid*>(parameters.types.data()),
                                  values.data(), lengths.data(), formats.data(), 1);
  PgRows rows(result);
  if (auto checked = checked_result(m_conn, result); !checked) return fail(checked.error());
  return rows;
}

PgPool::Lease::~Lease() {
  if (m_connection) m_pool.release(std::move(m_connection));
}

Result<PgPool::Lease> PgPool::acquire() {
  std::unique_lock lock(m_mutex);
  // Waits without a time limit until a connection is idle or there is room to open another.
  m_returned.wait(lock, [this] { return !m_idle.empty() || m_open < m_size; });
  if (!m_idle.empty()) {
    auto connection = std::move(m_idle.back());
    m_idle.pop_back();
    return Lease(*this, std::move(connection));
  }
  // Claims the place before unlocking, so that threads opening at the same time cannot exceed
  // m_size. Connecting can be slow and happens outside the lock, leaving others free to return or
  // take connections.
  ++m_open;
  lock.unlock();
  auto connection = PgConnection::open(m_conninfo);
  if (!connection) {
    lock.lock();
    // Gives the claimed place back and wakes a waiter, which may now try to open a connection
    // itself.
    --m_open;
    m_returned.notify_one();
    return fail(connection.error());
  }
  return Lease(*this, std::move(*connection));
}

void PgPool::release(std::unique_ptr<PgConnection> connection) {
  std::lock_guard lock(m_mutex);
  if (connection->usable()) {
    m_idle.push_back(std::move(connection));
    m_returned.notify_one();
    return;
  }
  // The server dropped this connection, most likely all of them (a restart
  // or a fail-over): close the idle ones too, so that one request fails
  // instead of one for each connection kept. The next requests open anew.
  m_open -= 1 + m_idle.size();
  // Cleared only after the count above has used its size. With 5 open and 3 idle, 5 - (1 + 3)
  // leaves 1, the one still lent out. Several places may come free at once, so all waiters are
  // woken.
  m_idle.clear();
  m_returned.notify_all();
}

// Undoes whatever was not committed, including on an early return. A destructor cannot report a
// failure, so the result is dropped.
PgTransaction::~PgTransaction() {
  if (m_open) (void)m_connection.exec("ROLLBACK");
}

Result<void> PgTransaction::begin() {
  auto begun = m_connection.exec("BEGIN");
  if (begun) m_open = true;
  return begun;
}

Result<void> PgTransaction::commit() {
  auto committed = m_connection.exec("COMMIT");
  // Cleared even when COMMIT fails, so the destructor sends no ROLLBACK after it.
  m_open = false;
  return committed;
}

}  // namespace pn::hosting
