#pragma once

// SQL that brings a database of an earlier version up to date, the same for
// SQLite (sqlite_store.cpp) and PostgreSQL (postgres_store.cpp). Each store
// runs it at start-up in its own way, beside its own table definitions.
namespace pn::hosting::schema_upgrades {

// Sign-in codes used to be one per address, keyed by the address. When the
// store finds that table (no "id" column), it sets it aside, makes the new
// one and moves the waiting codes over.
inline constexpr const char* kSetAsideLoginCodes =
    "ALTER TABLE login_codes RENAME TO login_codes_by_address";
inline constexpr const char* kMoveLoginCodes = R"sql(
INSERT INTO login_codes (email, code_hash, expires_at, attempts_left)
  SELECT email, code_hash, expires_at, attempts_left FROM login_codes_by_address;
DROP TABLE login_codes_by_address;
)sql";

// A session's idle time counts from its last use; a session from before
// uses were recorded (0) counts from its sign-in.
inline constexpr const char* kDateUnrecordedUses =
    "UPDATE sessions SET last_used_at = created_at WHERE last_used_at < created_at";

}  // namespace pn::hosting::schema_upgrades
