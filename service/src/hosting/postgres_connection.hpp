#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "hosting/database.hpp"

struct pg_conn;
struct pg_result;

// A thin layer over libpq. Every value reaches SQL as a bound parameter sent
// apart from the statement text ($1, $2, …), in binary; rows come back in
// binary too. No statement is ever built by pasting text.
namespace pn::hosting {

class PgRows {
 public:
  explicit PgRows(pg_result* result) : m_result(result) {}
  PgRows(PgRows&& other) noexcept : m_result(other.m_result) { other.m_result = nullptr; }
  PgRows& operator=(PgRows&&) = delete;
  PgRows(const PgRows&) = delete;
  ~PgRows();

  int size() const;
  // Rows changed by an INSERT, UPDATE or DELETE.
  std::int64_t changed() const;
  // A BIGINT, INTEGER or BOOLEAN column.
  std::int64_t integer(int row, int column) const;
  // A TEXT or BYTEA column, byte for byte.
  std::string bytes(int row, int column) const;

 private:
  pg_result* m_result;
};

class PgConnection {
 public:
  [[nodiscard]] static Result<std::unique_ptr<PgConnection>> open(const std::string& conninfo);
  ~PgConnection();
  PgConnection(const PgConnection&) = delete;
  PgConnection& operator=(const PgConnection&) = delete;

  // Runs fixed SQL text without parameters (schema and transaction control).
  [[nodiscard]] Result<void> exec(const char* sql);

  template <typename... Values>
  [[nodiscard]] Result<PgRows> query(std::string_view sql, const Values&... values) {
    Parameters parameters;
    (parameters.add(values), ...);
    return run(sql, parameters);
  }

  // False once the server has gone; the pool then opens a new connection.
  bool usable() const;

 private:
  struct Parameters {
    std::vector<std::string> values;
    std::vector<unsigned> types;
    void add(std::int64_t value);
    void add(std::string_view text);
    void add(const std::string& text) { add(std::string_view(text)); }
    void add(const char* text) { add(std::string_view(text)); }
    void add(Blob blob);
  };
  explicit PgConnection(pg_conn* conn) : m_conn(conn) {}
  [[nodiscard]] Result<PgRows> run(std::string_view sql, const Parameters& parameters);
  pg_conn* m_conn;
};

// Connections shared by the serving threads: each request borrows one for
// its work, and a pool opens them as they are needed, up to `size`.
class PgPool {
 public:
  PgPool(std::string conninfo, std::size_t size) : m_conninfo(std::move(conninfo)), m_size(size) {}

  class Lease {
   public:
    Lease(PgPool& pool, std::unique_ptr<PgConnection> connection)
        : m_pool(pool), m_connection(std::move(connection)) {}
    Lease(Lease&& other) noexcept = default;
    ~Lease();
    PgConnection* operator->() const { return m_connection.get(); }
    PgConnection& operator*() const { return *m_connection; }

   private:
    PgPool& m_pool;
    std::unique_ptr<PgConnection> m_connection;
  };

  [[nodiscard]] Result<Lease> acquire();

 private:
  void release(std::unique_ptr<PgConnection> connection);

  std::string m_conninfo;
  std::size_t m_size;
  std::mutex m_mutex;
  std::condition_variable m_returned;
  std::vector<std::unique_ptr<PgConnection>> m_idle;
  std::size_t m_open = 0;
};

// BEGIN on begin(); rolled back on destruction unless committed.
class PgTransaction {
 public:
  explicit PgTransaction(PgConnection& connection) : m_connection(connection) {}
  ~PgTransaction();
  PgTransaction(const PgTransaction&) = delete;
  PgTransaction& operator=(const PgTransaction&) = delete;

  [[nodiscard]] Result<void> begin();
  [[nodiscard]] Result<void> commit();

 private:
  PgConnection& m_connection;
  bool m_open = false;
};

}  // namespace pn::hosting
