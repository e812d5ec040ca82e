/*
 * Turns the command line and config files into ServiceOptions, driven by one table of options.
 * Each row carries a function that checks the text and writes the member, so parsing, the help
 * text and the list of names all follow from the same rows. parse_command_line() first collects
 * what was given, then applies the config files, then the command line over them, and last checks
 * the one rule that ties two options together. The first error stops the work and comes back as a
 * message that says which option or argument was wrong.
 */
#include "hosting/options.hpp"

#include <charconv>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>

#include "hosting/s3_blobs.hpp"

namespace pn::hosting {

namespace {

using Apply = std::function<Result<void>(ServiceOptions&, const std::string&)>;

// One row of the table. A heading has neither name nor function, a flag has no `value`, and
// "config" has a name but no function because parse_command_line() handles it itself.
struct OptionSpec {
  const char* name;   // nullptr: a section heading given by `help`
  const char* value;  // nullptr: a flag without value
  const char* help;
  Apply apply;
};

// Accepts only text that is a number from end to end: "12x", " 12", "+12" and empty text fail, as
// does "-1" for an unsigned type or a number too large for it. Both bounds are allowed values.
template <typename Number>
Result<Number> number(const std::string& text, Number low, Number high, const char* name) {
  Number value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value < low || value > high) {
    return fail(std::string("--") + name + " wants a whole number from " + std::to_string(low) +
                " to " + std::to_string(high) + ", not \"" + text + "\"");
  }
  return value;
}

// The member is set to the number times `scale` (hours or days in seconds).
template <typename Number>
Apply set_number(Number ServiceOptions::*member, Number low, Number high, const char* name,
                 Number scale = 1) {
  // The closure outlives this call and keeps only the pointer `name`, so that must be a string
  // literal or last as long. The bounds are checked before scaling, so they are in the unit the
  // user types.
  return [=](ServiceOptions& options, const std::string& text) -> Result<void> {
    auto value = number<Number>(text, low, high, name);
    if (!value) return fail(value.error());
    // For example, 90 for session-idle-days is stored as 90 * 86400 = 7776000 seconds.
    options.*member = *value * scale;
    return {};
  };
}

// Like set_number(), but goes through two member pointers: the first picks the guest or the
// account plan, the second the field in it. 48 for account-link-hours, with a scale of 3600, is
// stored as 172800 seconds.
template <typename Number>
Apply set_plan(Plan ServiceOptions::*plan, Number Plan::*member, Number low, Number high,
               Number scale, const char* name) {
  return [=](ServiceOptions& options, const std::string& text) -> Result<void> {
    auto value = number<Number>(text, low, high, name);
    if (!value) return fail(value.error());
    (options.*plan).*member = *value * scale;
    return {};
  };
}

// Takes any text, empty included, so an empty value on the command line can clear what a config
// file set.
Apply set_text(std::string ServiceOptions::*member) {
  return [=](ServiceOptions& options, const std::string& text) -> Result<void> {
    options.*member = text;
    return {};
  };
}

// Refuses only an empty path; whether the folder exists is not looked at here.
Apply set_path(std::filesystem::path ServiceOptions::*member, const char* name) {
  return [=](ServiceOptions& options, const std::string& text) -> Result<void> {
    if (text.empty()) return fail(std::string("--") + name + " wants a folder");
    options.*member = text;
    return {};
  };
}

Result<void> set_listen(ServiceOptions& options, const std::string& text) {
  // The last colon splits host from port, because an IPv6 host has colons of its own: "[::1]:8787"
  // gives the host "::1" and the port 8787.
  const auto colon = text.rfind(':');
  if (colon == text.npos || colon == 0) {
    return fail("--listen wants HOST:PORT, such as 127.0.0.1:8787, not \"" + text + "\"");
  }
  std::string host = text.substr(0, colon);
  // Both brackets must be there, so the host has at least two characters and the length cannot go
  // below zero. "[]" leaves an empty host, which the next check refuses.
  if (host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  // The error from number() is dropped in favour of the message below, which shows the whole
  // HOST:PORT form. Port 0 is allowed and asks for a free port.
  auto port = number<int>(text.substr(colon + 1), 0, 65535, "listen");
  if (host.empty() || !port) {
    return fail("--listen wants HOST:PORT, such as 127.0.0.1:8787, not \"" + text + "\"");
  }
  options.listen_host = host;
  options.listen_port = *port;
  return {};
}

Result<void> set_base_url(ServiceOptions& options, const std::string& text) {
  std::string url = text;
  while (url.ends_with('/')) url.pop_back();
  const auto scheme_end = url.find("://");
  const bool web = url.starts_with("http://") || url.starts_with("https://");
  // The address is the start of longer links, so a query, a fragment or a space in it would spoil
  // whatever is appended.
  if (!web || scheme_end + 3 >= url.size() || url.find_first_of("?# ") != url.npos) {
    return fail("--base-url wants an http:// or https:// address without query, not \"" + text +
                "\"");
  }
  options.base_url = url;
  return {};
}

// Only the start of the address is checked, not whether it works. The message leaves the given
// text out, as such an address can carry a password.
Result<void> set_database(ServiceOptions& options, const std::string& text) {
  if (!text.empty() && !text.starts_with("postgresql://") && !text.starts_with("postgres://")) {
    return fail("--database wants a postgresql:// address, or nothing for the SQLite file");
  }
  options.database = text;
  return {};
}

Result<void> set_blobs(ServiceOptions& options, const std::string& text) {
  // This test has to come first, since the next one refuses anything with "://". The parsed
  // location is dropped: parsing here only brings a bad address to light at startup, and the text
  // is stored as given.
  if (text.starts_with("s3://")) {
    if (auto location = parse_s3_url(text, nullptr); !location) {
      return fail("--blobs: " + location.error());
    }
  } else if (text.find("://") != std::string::npos) {
    // Without this, a mistyped or unsupported scheme would be taken for the name of a folder.
    return fail("--blobs wants a folder or an s3:// address, not \"" + text + "\"");
  }
  options.blobs = text;
  return {};
}

Result<void> set_audiences(ServiceOptions& options, const std::string& text) {
  // Starts afresh, so a list on the command line replaces the one from a config file instead of
  // adding to it.
  options.google_audiences.clear();
  std::size_t start = 0;
  // Splits at commas, trims spaces and skips empty items: "a, ,b," gives "a" and "b". After a
  // final comma `start` equals the size, which is still a valid place for substr() and gives one
  // last empty item.
  while (start <= text.size()) {
    const auto comma = text.find(',', start);
    auto item = text.substr(start, comma == text.npos ? text.npos : comma - start);
    while (!item.empty() && item.front() == ' ') item.erase(item.begin());
    while (!item.empty() && item.back() == ' ') item.pop_back();
    if (!item.empty()) options.google_audiences.push_back(item);
    if (comma == text.npos) break;
    start = comma + 1;
  }
  return {};
}

// A flag given without a value arrives as empty text and means true. The function writes
// trust_forwarded_for and names that option in its error, so another flag would need a function of
// its own.
Result<void> set_flag(ServiceOptions& options, const std::string& text) {
  if (text.empty() || text == "true" || text == "yes" || text == "1") {
    options.trust_forwarded_for = true;
  } else if (text == "false" || text == "no" || text == "0") {
    options.trust_forwarded_for = false;
  } else {
    return fail("--trust-forwarded-for is true or false, not \"" + text + "\"");
  }
  return {};
}

// The table is built on the first call and not changed afterwards, so pointers to its rows stay
// valid. The order of the rows is the order of the help text, where each heading covers the rows
// up to the next one. Defaults named in the descriptions are only words: no row sets one, so they
// must be kept in step with ServiceOptions by hand.
const std::vector<OptionSpec>& specs() {
  using O = ServiceOptions;
  // The upper bound for counts per day and per hour.
  constexpr std::uint32_t kMaxCount = 1000000;
  static const std::vector<OptionSpec> table = {
      {nullptr, nullptr, "Service", {}},
      {"listen", "HOST:PORT",
       "Address and port to listen on (default 127.0.0.1:8787). Port 0 picks a free port; the "
       "line \"listening on URL\" names it.",
       set_listen},
      {"data", "DIR",
       "Folder for the database and the capture files; made when missing (default "
       "./pixelnook-hosting-data).",
       set_path(&O::data_dir, "data")},
      {"database", "URL",
       "Where the service keeps its records: empty for DIR/hosting.sqlite3 (one process), or "
       "postgresql://USER@HOST/NAME (any libpq address; a password better in the config file or "
       "PGPASSWORD), shared by any number of instances.",
       set_database},
      {"blobs", "PLACE",
       "Where the capture files lie: empty for DIR/captures (one process), a folder, or "
       "s3://BUCKET[/PREFIX]?endpoint=URL[&region=NAME], an S3-compatible object store shared by "
       "any number of instances, with AWS_ACCESS_KEY_ID, AWS_SECRET_ACCESS_KEY and AWS_REGION "
       "from the environment.",
       set_blobs},
      {"base-url", "URL",
       "Public address of the service, the start of every link it hands out (default "
       "http://HOST:PORT).",
       set_base_url},
      {"config",
       "FILE",
       "Reads options from FILE first, one \"name = value\" a line (names as here, without "
       "\"--\"; \"#\" starts a comment). The command line wins.",
       {}},
      {"threads", "N",
       "Requests handled at once (default 8). Connections that wait for a request, or send one, "
       "take no thread.",
       set_number<unsigned>(&O::threads, 1, 256, "threads")},
      {"header-timeout", "SECONDS",
       "Time a connection has for the whole header block of a request, counted from the moment "
       "the service waits for it; an idle connection is closed then too (default 10).",
       set_number<std::int64_t>(&O::header_timeout, 1, 3600, "header-timeout")},
      {"max-header-bytes", "N",
       "Largest header block of a request, request line included; a larger one is answered 431 "
       "(default 16384).",
       set_number<std::size_t>(&O::max_header_bytes, 1024, std::size_t{1} << 20,
                               "max-header-bytes")},
      {"max-headers", "N",
       "Most header fields in one request; more are answered 431 (default 100).",
       set_number<std::size_t>(&O::max_headers, 8, 10000, "max-headers")},
      {"min-transfer-rate", "BYTES",
       "Slowest a request body or an answer may move, in bytes a second, after a first "
       "--header-timeout of grace (default 4096).",
       set_number<std::size_t>(&O::min_transfer_rate, 1, std::size_t{1} << 30,
                               "min-transfer-rate")},
      {"connections-per-address", "N",
       "Connections one client address may hold open at once; 0 means no limit. Not applied "
       "with --trust-forwarded-for, where the proxy must limit its clients (default 64).",
       set_number<std::size_t>(&O::connections_per_address, 0, 1000000, "connections-per-address")},
      {"sweep-interval", "SECONDS",
       "How often ended links are removed from disk and database (default 60).",
       set_number<std::int64_t>(&O::sweep_interval, 1, 86400, "sweep-interval")},
      {"trust-forwarded-for", nullptr,
       "Takes the client address from the X-Forwarded-For header, for rate limits behind a "
       "reverse proxy. Only use it when the proxy sets that header itself.",
       set_flag},
      {nullptr, nullptr, "Mail (sign-in codes)", {}},
      {"smtp-url", "URL",
       "SMTP server, smtp://host:587 (STARTTLS, required when a user is set) or "
       "smtps://host:465. Without it, mail goes to the outbox.",
       set_text(&O::smtp_url)},
      {"smtp-user", "NAME", "SMTP user name.", set_text(&O::smtp_user)},
      {"smtp-password", "TEXT",
       "SMTP password. Better kept in the config file than on the command line.",
       set_text(&O::smtp_password)},
      {"mail-from", "ADDRESS",
       "Sender of sign-in mail, such as \"PixelNook <no-reply@example.com>\" (default "
       "PixelNook <no-reply@HOST of the base URL>).",
       set_text(&O::mail_from)},
      {"outbox", "DIR",
       "Folder for mail when no SMTP server is set, one .eml file a message (default "
       "DATA/outbox).",
       set_path(&O::outbox, "outbox")},
      {nullptr, nullptr, "Google sign-in", {}},
      {"google-audience", "IDS",
       "OAuth client IDs whose Google ID tokens are accepted, separated by commas. Without it, "
       "Google sign-in is refused.",
       set_audiences},
      {"google-keys", "FILE|URL",
       "Google's signing keys as a JSON Web Key Set, from a file or a URL such as "
       "https://www.googleapis.com/oauth2/v3/certs (fetched again every hour).",
       set_text(&O::google_keys)},
      {nullptr, nullptr, "Limits", {}},
      {"guest-daily", "N", "Captures a guest may upload per day, UTC (default 5).",
       set_plan<std::uint32_t>(&O::guest_plan, &Plan::daily_captures, 0, kMaxCount, 1,
                               "guest-daily")},
      {"guest-link-hours", "N", "Hours a guest's link lasts (default 24).",
       set_plan<std::int64_t>(&O::guest_plan, &Plan::link_seconds, 1, 24 * 365, 3600,
                              "guest-link-hours")},
      {"guest-max-pins", "N", "Links a guest may keep (default 0).",
       set_plan<std::uint32_t>(&O::guest_plan, &Plan::max_pins, 0, 1000, 1, "guest-max-pins")},
      {"account-daily", "N", "Captures an account may upload per day, UTC (default 20).",
       set_plan<std::uint32_t>(&O::account_plan, &Plan::daily_captures, 0, kMaxCount, 1,
                               "account-daily")},
      {"account-slots", "N",
       "Links an account may have at once; a new capture beyond it ends the oldest link not "
       "kept. 0 means no limit (default 6).",
       set_plan<std::uint32_t>(&O::account_plan, &Plan::slots, 0, 1000, 1, "account-slots")},
      {"account-link-hours", "N", "Hours an account's link lasts (default 48).",
       set_plan<std::int64_t>(&O::account_plan, &Plan::link_seconds, 1, 24 * 365, 3600,
                              "account-link-hours")},
      {"account-max-pins", "N",
       "Links an account may keep; kept links are spared when slots run out but still end on "
       "time. Must be below --account-slots (default 3).",
       set_plan<std::uint32_t>(&O::account_plan, &Plan::max_pins, 0, 1000, 1, "account-max-pins")},
      {"max-upload-bytes", "N", "Largest capture accepted, in bytes (default 5242880, 5 MB).",
       set_number<std::size_t>(&O::max_upload_bytes, 1024, std::size_t{1} << 30,
                               "max-upload-bytes")},
      {"codes-per-address", "N",
       "Sign-in codes for one address that one client address, and one guest, may ask for per "
       "day, UTC (default 10). Each asker has its own count, so nobody uses up another's.",
       set_number<std::uint32_t>(&O::codes_per_address, 1, kMaxCount, "codes-per-address")},
      {"pending-codes", "N",
       "Sign-in codes of one address waiting at once; a new code leaves the earlier ones valid, "
       "and a request beyond this is answered service_busy until they are used or end (default "
       "5).",
       set_number<std::uint32_t>(&O::pending_codes, 1, 100, "pending-codes")},
      {"code-attempts", "N", "Guesses allowed for one sign-in code (default 5).",
       set_number<std::uint32_t>(&O::code_attempts, 1, 100, "code-attempts")},
      {"code-lifetime", "SECONDS",
       "How long a sign-in code stays valid (default 600). The mail tells the user 10 minutes, "
       "so other values are for tests.",
       set_number<std::int64_t>(&O::code_lifetime, 1, 86400, "code-lifetime")},
      {"session-idle-days", "N",
       "Days a session may go unused before it ends; the app then asks to sign in again "
       "(default 90).",
       set_number<std::int64_t>(&O::session_idle_limit, 1, 3650, "session-idle-days", 86400)},
      {"guest-rate", "N",
       "Guest tokens one client address may get per hour; 0 means no limit (default 30).",
       set_number<std::uint32_t>(&O::guest_rate, 0, kMaxCount, "guest-rate")},
      {"code-rate", "N",
       "Sign-in codes one client address may ask for per hour; 0 means no limit (default 30).",
       set_number<std::uint32_t>(&O::code_rate, 0, kMaxCount, "code-rate")},
      {nullptr, nullptr, "Guest check", {}},
      {"check-difficulty", "BITS",
       "Work of the browser's proof-of-work check: leading zero bits of a SHA-256 digest, each "
       "one doubling it (default 18, well under a second).",
       set_number<unsigned>(&O::check_difficulty, 0, 32, "check-difficulty")},
      {"check-lifetime", "SECONDS",
       "How long a check stays valid once the page is shown (default 300).",
       set_number<std::int64_t>(&O::check_lifetime, 10, 86400, "check-lifetime")},
  };
  return table;
}

const OptionSpec* find_spec(const std::string& name) {
  for (const auto& spec : specs()) {
    // Headings have no name and must be skipped before the comparison, which may not be given a
    // null pointer. The name is expected without its leading dashes.
    if (spec.name && name == spec.name) return &spec;
  }
  return nullptr;
}

// Both the config file and the command line come through here, so a value meets the same checks
// wherever it was written.
Result<void> apply_option(ServiceOptions& options, const OptionSpec& spec,
                          const std::string& value) {
  if (!spec.apply) return {};  // --config is read before everything else
  return spec.apply(options, value);
}

Result<void> check_consistency(const ServiceOptions& options) {
  const auto& plan = options.account_plan;
  // 0 slots means no limit, so the number of pins then does not matter. With 6 slots, 5 pins pass
  // and 6 are refused. Lowering only the slots can fail too, because the pins keep their default.
  if (plan.slots > 0 && plan.max_pins >= plan.slots) {
    return fail(
        "--account-max-pins must be below --account-slots, so that a new capture can "
        "always end a link that is not kept");
  }
  return {};
}

}  // namespace

// Applies each line as it is read, so after an error the lines before it have already changed
// `options`. A name given twice keeps its last value. The rule between slots and pins is not
// checked here, as the command line may still change either.
Result<void> apply_config_text(const std::string& text, const std::string& origin,
                               ServiceOptions& options) {
  std::size_t line_number = 0;
  std::size_t start = 0;
  while (start < text.size()) {
    auto end = text.find('\n', start);
    // The last line may lack its line end; `start` then passes the end of the text and the loop
    // stops.
    if (end == text.npos) end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 1;
    ++line_number;
    // A "#" starts a comment wherever it stands in the line, so a value cannot contain one.
    if (const auto hash = line.find('#'); hash != line.npos) line.erase(hash);
    auto trim = [](std::string s) {
      // "\r" counts as blank, so files with CRLF line ends read the same as others.
      const auto first = s.find_first_not_of(" \t\r");
      const auto last = s.find_last_not_of(" \t\r");
      return first == s.npos ? std::string() : s.substr(first, last - first + 1);
    };
    line = trim(line);
    if (line.empty()) continue;
    const auto where = origin + " line " + std::to_string(line_number) + ": ";
    const auto equals = line.find('=');
    const auto name = trim(line.substr(0, equals));
    const auto value = equals == line.npos ? std::string() : trim(line.substr(equals + 1));
    const auto* spec = find_spec(name);
    // A config file cannot name another one, so files do not nest.
    if (!spec || name == "config") return fail(where + "unknown option \"" + name + "\"");
    // Tells a missing value from an empty one: "database" alone is an error, while "database ="
    // sets it to empty. A flag may stand alone.
    if (spec->value && equals == line.npos) return fail(where + name + " needs a value");
    if (auto applied = apply_option(options, *spec, value); !applied) {
      return fail(where + applied.error());
    }
  }
  return {};
}

Result<Command> parse_command_line(const std::vector<std::string>& args) {
  Command command;
  std::size_t first = 0;
  // The command word counts only as the first argument; later on it is refused as unexpected.
  if (!args.empty() && args.front() == "issue-guest") {
    command.action = Action::IssueGuest;
    first = 1;
  }

  // Two passes: the config file first, so that the command line overrides it.
  struct Given {
    // Points into the table behind specs(), which outlives this call.
    const OptionSpec* spec;
    std::string value;
  };
  std::vector<Given> given;
  for (std::size_t i = first; i < args.size(); ++i) {
    const auto& arg = args[i];
    // Returns at once: no config file is read, no option is applied and later arguments are not
    // looked at. A wrong argument before it is still reported as an error.
    if (arg == "--help" || arg == "-h") {
      command.action = Action::Help;
      return command;
    }
    if (!arg.starts_with("--")) return fail("unexpected argument \"" + arg + "\"");
    std::string name = arg.substr(2);
    std::string value;
    bool has_value = false;
    // Accepts "--name=value" and splits at the first "=", so the value may contain others.
    // "--database=" gives an empty value, which differs from giving none.
    if (const auto equals = name.find('='); equals != name.npos) {
      value = name.substr(equals + 1);
      name.erase(equals);
      has_value = true;
    }
    const auto* spec = find_spec(name);
    if (!spec) return fail("unknown option --" + name);
    // Only options that want a value take the next argument. "--trust-forwarded-for false"
    // therefore fails on "false", and the flag needs "=false" instead.
    if (spec->value && !has_value) {
      if (i + 1 >= args.size()) return fail("--" + name + " needs a value");
      // Takes the next argument whatever it looks like, so "--data --help" names a folder
      // "--help". Moving `i` keeps the argument from being read again as an option.
      value = args[++i];
    }
    given.push_back({spec, value});
  }

  // Several config files are read in the order given, and a later one overrides an earlier one.
  for (const auto& item : given) {
    if (std::string(item.spec->name) != "config") continue;
    std::ifstream in(item.value, std::ios::binary);
    if (!in) return fail("cannot read config file " + item.value);
    // The extra parentheses around the first iterator matter: without them the line would declare
    // a function instead of a string.
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (auto applied = apply_config_text(text, item.value, command.options); !applied) {
      return fail(applied.error());
    }
  }
  // Goes through the config options again too, which does nothing as their row has no function. Of
  // an option given twice, the last value stays.
  for (const auto& item : given) {
    if (auto applied = apply_option(command.options, *item.spec, item.value); !applied) {
      return fail(applied.error());
    }
  }
  // Has to wait for both passes, because one of the two numbers may come from a file and the other
  // from the command line.
  if (auto consistent = check_consistency(command.options); !consistent) {
    return fail(consistent.error());
  }
  return command;
}

std::string help_text() {
  std::string text =
      "Usage: pixelnook-hosting [OPTIONS]\n"
      "       pixelnook-hosting issue-guest --data DIR [--config FILE]\n"
      "\n"
      "The PixelNook hosting service: keeps uploaded captures for a limited time and serves\n"
      "them at public links, for guests (after a proof-of-work check in the browser) and free\n"
      "accounts (sign-in by e-mail code or Google). Nothing needs setting up beyond a data\n"
      "folder. Log lines go to standard error.\n"
      "\n"
      "issue-guest prints a fresh guest token, for integration tests and support.\n"
      "--help, -h prints this text.\n";
  // Each row becomes its name and value in a left column of 30 characters, with the description
  // beside it.
  for (const auto& spec : specs()) {
    if (!spec.name) {
      text += std::string("\n") + spec.help + ":\n";
      continue;
    }
    std::string left = std::string("  --") + spec.name;
    if (spec.value) left += std::string(" ") + spec.value;
    text += left;
    // "  --listen HOST:PORT" is 20 characters long and gets 10 spaces. A left part of 30 or more
    // would leave no gap, so its description starts on the next line instead.
    text += left.size() < 30 ? std::string(30 - left.size(), ' ')
                             : std::string("\n") + std::string(30, ' ');
    // Wrap the description at 100 columns.
    std::string line;
    std::size_t start = 0;
    const std::string help = spec.help;
    bool first_line = true;
    while (start < help.size()) {
      auto space = help.find(' ', start);
      if (space == help.npos) space = help.size();
      const auto word = help.substr(start, space - start);
      // Counts the indent, the line so far, a space and the word, which leaves 70 characters for
      // text. A word longer than that gets a line to itself, because an empty line takes any word.
      if (!line.empty() && 30 + line.size() + 1 + word.size() > 100) {
        // The first line follows the left column directly; only later ones need the indent.
        text += (first_line ? "" : std::string(30, ' ')) + line + "\n";
        first_line = false;
        line.clear();
      }
      line += (line.empty() ? "" : " ") + word;
      start = space + 1;
    }
    // The loop writes a line only when the next word does not fit, so the last one is still
    // waiting here.
    text += (first_line ? "" : std::string(30, ' ')) + line + "\n";
  }
  return text;
}

// The names without dashes, in table order. "config" is among them; headings are not.
std::vector<std::string> option_names() {
  std::vector<std::string> names;
  for (const auto& spec : specs()) {
    if (spec.name) names.emplace_back(spec.name);
  }
  return names;
}

}  // namespace pn::hosting
