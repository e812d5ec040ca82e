#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "hosting/hosting_store.hpp"

namespace pn::hosting {

// Everything the service can be told, with its defaults. Set from the
// command line and an optional config file ("--config FILE").
struct ServiceOptions {
  std::string listen_host = "127.0.0.1";
  int listen_port = 8787;
  std::filesystem::path data_dir = "pixelnook-hosting-data";
  std::string base_url;          // empty: "http://HOST:PORT"
  std::filesystem::path outbox;  // empty: DATA/outbox
  std::string database;          // empty: DATA/hosting.sqlite3; else postgresql://…
  std::string blobs;             // empty: DATA/captures; else a folder or s3://…

  std::string smtp_url;
  std::string smtp_user;
  std::string smtp_password;
  std::string mail_from;  // empty: "PixelNook <no-reply@HOST>"

  std::vector<std::string> google_audiences;
  std::string google_keys;

  Plan guest_plan{5, 0, 24 * 3600, 0};
  Plan account_plan{20, 6, 48 * 3600, 3};
  std::size_t max_upload_bytes = 5 * 1024 * 1024;

  unsigned check_difficulty = 18;
  std::int64_t check_lifetime = 300;
  std::uint32_t guest_rate = 30;
  std::uint32_t code_rate = 30;
  // Codes a day for one address from one client address, and as many from
  // one guest: what strangers ask for does not use up the owner's allowance.
  std::uint32_t codes_per_address = 10;
  // Codes of one address that may wait at once; a request beyond them waits
  // until they are used or end.
  std::uint32_t pending_codes = 5;
  std::uint32_t code_attempts = 5;
  std::int64_t code_lifetime = 10 * 60;
  // A session unused this long has ended.
  std::int64_t session_idle_limit = 90 * 24 * 3600;

  std::int64_t sweep_interval = 60;
  unsigned threads = 8;
  std::int64_t header_timeout = 10;
  std::size_t max_header_bytes = 16 * 1024;
  std::size_t max_headers = 100;
  std::size_t min_transfer_rate = 4096;
  std::size_t connections_per_address = 64;
  bool trust_forwarded_for = false;
};

enum class Action { Serve, IssueGuest, Help };

struct Command {
  Action action = Action::Serve;
  ServiceOptions options;
};

// Reads the arguments after the program name. A config file named by
// "--config" is read first; options on the command line override it.
[[nodiscard]] Result<Command> parse_command_line(const std::vector<std::string>& args);

// Reads "name = value" lines (names as the long options without "--"; "#"
// starts a comment) into `options`.
[[nodiscard]] Result<void> apply_config_text(const std::string& text, const std::string& origin,
                                             ServiceOptions& options);

std::string help_text();

// The option names, for the test that checks --help documents them all.
std::vector<std::string> option_names();

}  // namespace pn::hosting
