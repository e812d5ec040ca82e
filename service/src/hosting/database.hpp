#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "core/result.hpp"

struct sqlite3;
struct sqlite3_stmt;

// A thin layer over SQLite. Every value reaches SQL through a bound parameter;
// no statement is ever built by pasting text.
namespace pn::hosting {

// Marks a parameter to be bound as a BLOB rather than as TEXT.
struct Blob {
  std::string_view bytes;
};

class Statement {
 public:
  explicit Statement(sqlite3_stmt* statement) : m_statement(statement) {}
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&&) = delete;
  Statement(const Statement&) = delete;
  ~Statement();

  Statement& bind(std::int64_t value);
  Statement& bind(std::string_view text);
  Statement& bind(Blob blob);

  // True when a row is ready to be read, false when the statement is done.
  [[nodiscard]] Result<bool> step();
  // Runs the statement to its end (for statements that return no rows).
  [[nodiscard]] Result<void> run();

  std::int64_t integer(int column) const;
  std::string text(int column) const;
  std::string blob(int column) const;

 private:
  sqlite3_stmt* m_statement;
  int m_next_parameter = 1;
};

class Database {
 public:
  // Opens (creating when missing) the database file in WAL mode.
  [[nodiscard]] static Result<std::unique_ptr<Database>> open(const std::filesystem::path& file);
  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  // Runs fixed SQL text without parameters (schema and pragmas only).
  [[nodiscard]] Result<void> exec(const char* sql);

  // Prepares `sql` and binds the given values to its parameters in order.
  template <typename... Values>
  [[nodiscard]] Result<Statement> query(std::string_view sql, const Values&... values) {
    auto statement = prepare(sql);
    if (!statement) return statement;
    (statement->bind(values), ...);
    return statement;
  }

  // Rows changed by the last INSERT, UPDATE or DELETE.
  std::int64_t changes() const;

 private:
  explicit Database(sqlite3* db) : m_db(db) {}
  [[nodiscard]] Result<Statement> prepare(std::string_view sql);
  sqlite3* m_db;
};

// BEGIN IMMEDIATE on construction; rolled back on destruction unless committed.
class Transaction {
 public:
  explicit Transaction(Database& db) : m_db(db) {}
  ~Transaction();
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;

  [[nodiscard]] Result<void> begin();
  [[nodiscard]] Result<void> commit();

 private:
  Database& m_db;
  bool m_open = false;
};

}  // namespace pn::hosting
