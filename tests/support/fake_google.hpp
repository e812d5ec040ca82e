/*
 * Runs an HTTP server inside the test process and keeps its tokens and files in memory. A sign-in
 * goes through three steps: the consent route stores a grant under a fresh code, the token route
 * trades that code for tokens, and the Drive routes look up the bearer token before they touch a
 * file. Route handlers take m_mutex, record the request and then answer; the recorded requests
 * have a lock of their own, taken second. Listing turns the query into a predicate over File, then
 * filters, sorts, cuts a page and stores a cursor for the next one. Test code seeds and reads the
 * same state through public methods that lock too and return copies.
 */
#pragma once

// A strict stand-in for Google on the loopback address, written from Google's
// public API reference: the OAuth 2.0 endpoints for installed applications
// (consent with a redirect to the loopback address, the token endpoint with
// PKCE, refresh grants), the user information, and the part of Drive v3 that
// the program uses. Whatever Google would refuse is refused: an unknown query
// term, an unknown field, a wrong verifier, a form where Drive wants
// multipart/related. Tests reach its state directly to seed and inspect files.

#ifndef _WIN32
#include <openssl/rand.h>
#include <openssl/sha.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/json.hpp"
#include "support/loopback_hosting.hpp"
#include "support/script_http.hpp"
#ifdef _WIN32
// No OpenSSL for the Windows build: the digest, the random bytes and Base64
// come from the program's own code there (BCrypt underneath).
#include "core/base64url.hpp"
#include "core/sha256.hpp"
#include "platform/secure_random.hpp"
#else
#include "support/signing_key.hpp"
#endif

namespace pn::test {

// Handlers run on the server's threads while the test calls the public methods from its own, so
// state shared between them is reached under a lock.
class FakeGoogle {
 public:
  static constexpr const char* kClientId =
      "123456789012-abcdefghijklmnopqrstuvwxyz012345.apps.googleusercontent.com";
  static constexpr const char* kClientSecret = "GOCSPX-abcdefghijklmnopqrstuvwx1234";
  static constexpr const char* kFolderType = "application/vnd.google-apps.folder";

  // One stored file or folder; a folder differs only in its mime_type being kFolderType. There is
  // no separate modification time, so created_time also serves wherever modifiedTime is asked for.
  struct File {
    std::string id;
    std::string name;
    std::string mime_type = "application/octet-stream";
    std::vector<std::string> parents;
    bool trashed = false;
    // Listing sorts these as plain text, which gives time order only while all values share this
    // fixed-width UTC form. Seeded files should use the output of time_text.
    std::string created_time;  // RFC 3339 with milliseconds and "Z"
    std::map<std::string, std::string> app_properties;
    std::string content;
    // Holds the request bodies posted to the permissions route, so a test can check what was
    // shared. No JSON answer for a file includes them.
    std::vector<Json> permissions;
  };

  struct Seen {
    std::string method;
    std::string path;
    std::string target;  // path and query as sent
    std::string content_type;
    std::string body;
  };

  enum class Consent { Grant, Deny };

  FakeGoogle() {
    // Every handler records its request first; addresses without a handler
    // are recorded here.
    m_server.set_error_handler(
        [this](const httplib::Request& request, httplib::Response&) { record(request); });
    routes();
  }
  // The route handlers capture this, so the object has to stay where it was built.
  FakeGoogle(const FakeGoogle&) = delete;
  FakeGoogle& operator=(const FakeGoogle&) = delete;

  std::string base_url() const { return m_http.base_url(); }

  // The client description in Google's downloadable format, pointing here.
  Json client_description() const {
    // The nested braces rely on the JSON library's rule that a list of pairs beginning with
    // strings becomes an object. The redirect list has a single string, so it stays an array. The
    // addresses are built on each call because they contain the server's own base address.
    return {{"installed",
             {{"client_id", kClientId},
              {"project_id", "pixelnook-test"},
              {"auth_uri", base_url() + "/o/oauth2/auth"},
              {"token_uri", base_url() + "/token"},
              {"auth_provider_x509_cert_url", base_url() + "/oauth2/v1/certs"},
              {"client_secret", kClientSecret},
              {"redirect_uris", {"http://localhost"}}}}};
  }

  // --- scripting -----------------------------------------------------------

  void set_consent(Consent consent) {
    std::lock_guard lock(m_mutex);
    m_consent = consent;
  }
  void set_email(std::string email) {
    std::lock_guard lock(m_mutex);
    m_email = std::move(email);
  }
  // Edits every token answer before it is sent (a missing "expires_in", say).
  void edit_token_answers(std::function<void(Json&)> edit) {
    // The edit runs inside token_answer while m_mutex is held. It must not call methods of this
    // class that lock, such as accept_access_token, because the mutex is not recursive and the
    // handler would deadlock.
    std::lock_guard lock(m_mutex);
    m_edit_token_answer = std::move(edit);
  }
  // An access token that Drive accepts, as if issued earlier.
  void accept_access_token(const std::string& token) {
    std::lock_guard lock(m_mutex);
    m_access_tokens.insert(token);
  }
  void accept_refresh_token(const std::string& token) {
    std::lock_guard lock(m_mutex);
    m_refresh_tokens.insert(token);
  }
  void revoke_access_tokens() {
    std::lock_guard lock(m_mutex);
    // The next Drive or user information request gets a 401, while refresh tokens stay valid. This
    // lets a test drive a client through its refresh path.
    m_access_tokens.clear();
  }

  // Adds a file or folder as it stands and answers its identifier.
  std::string add_file(File file) {
    std::lock_guard lock(m_mutex);
    // An empty id or time is filled in, and values given by the test are kept. A given id should
    // not be in use yet, because m_order gains an entry on each call.
    if (file.id.empty()) file.id = new_id();
    if (file.created_time.empty()) file.created_time = now_text();
    // Copied before the move below, which leaves file.id unspecified.
    const std::string id = file.id;
    m_files[id] = std::move(file);
    m_order.push_back(id);
    return id;
  }
  std::string add_folder(const std::string& name, bool trashed = false) {
    File folder;
    folder.name = name;
    folder.mime_type = kFolderType;
    folder.trashed = trashed;
    return add_file(std::move(folder));
  }

  // Returns a copy, so the caller can inspect it after the lock is released and while handlers go
  // on changing the stored file. Nothing comes back for an unknown or deleted id.
  std::optional<File> file(const std::string& id) const {
    std::lock_guard lock(m_mutex);
    const auto it = m_files.find(id);
    if (it == m_files.end()) return std::nullopt;
    return it->second;
  }
  // Lists files in the order they were added, which the map, sorted by id, cannot give.
  std::vector<File> files() const {
    std::lock_guard lock(m_mutex);
    std::vector<File> out;
    for (const auto& id : m_order) {
      // Deletion erases from m_files but leaves the id in m_order, so ids without an entry are
      // skipped here.
      if (const auto it = m_files.find(id); it != m_files.end()) out.push_back(it->second);
    }
    return out;
  }

  std::vector<Seen> requests() const {
    std::lock_guard lock(m_seen_mutex);
    return m_seen;
  }
  std::vector<Seen> requests_to(const std::string& method, const std::string& path) const {
    std::vector<Seen> out;
    // Works on the snapshot that requests() returns, so no lock is held during the comparison. The
    // path is matched without the query string; use Seen::target to check that.
    for (auto& seen : requests()) {
      if (seen.method == method && seen.path == path) out.push_back(seen);
    }
    return out;
  }
  void clear_requests() {
    std::lock_guard lock(m_seen_mutex);
    m_seen.clear();
  }
  // The query of the last consent request, as the browser sent it.
  std::optional<httplib::Params> last_consent_query() const {
    // Empty until the first consent request. The handler stores the parameters before it checks
    // them, so a refused request is visible here too.
    std::lock_guard lock(m_mutex);
    return m_last_consent;
  }

  static std::string base64url(const unsigned char* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
#ifdef _WIN32
    return pn::base64url(bytes);
#else
    return SigningKey::base64url(bytes);
#endif
  }

  // Seconds since the epoch of an RFC 3339 time; Drive reads a time without
  // an offset as UTC.
  static std::optional<std::int64_t> parse_time(const std::string& text, long* millis = nullptr) {
    // Returns whole seconds and passes the fraction through millis when a pointer is given. The
    // fraction is written before the offset is checked, so millis may be set even when the result
    // is empty.
    int y, mo, d, h, mi, s;
    int consumed = 0;
    // The %n stores how many characters were read and does not count towards the six conversions.
    // Requiring 19 means the full "2024-01-05T10:00:00" width: "2024-1-05T10:00:00" also converts
    // six numbers but stops at 18 and is refused.
    if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%n", &y, &mo, &d, &h, &mi, &s,
                    &consumed) != 6 ||
        consumed != 19) {
      return std::nullopt;
    }
    std::string rest = text.substr(19);
    long fraction = 0;
    if (!rest.empty() && rest[0] == '.') {
      std::size_t i = 1;
      std::string digits;
      while (i < rest.size() && std::isdigit(static_cast<unsigned char>(rest[i])))
        digits += rest[i++];
      if (digits.empty()) return std::nullopt;
      // Pads or cuts the fraction to three digits, so ".5" becomes "500" and ".1239" becomes
      // "123". Without the padding, ".5" would be read as 5 milliseconds.
      digits = (digits + "000").substr(0, 3);
      fraction = std::stol(digits);
      rest = rest.substr(i);
    }
    if (millis) *millis = fraction;
    std::int64_t offset = 0;
    if (rest == "Z" || rest.empty()) {
    } else if (rest.size() == 6 && (rest[0] == '+' || rest[0] == '-') && rest[3] == ':') {
      // The offset is how far local time is ahead of UTC, in seconds, and is subtracted at the
      // end. For "+02:00" that is (2 * 60 + 0) * 60 = 7200, so 12:00:00+02:00 gives the same
      // result as 10:00:00Z.
      offset = (std::stoi(rest.substr(1, 2)) * 60 + std::stoi(rest.substr(4, 2))) * 60;
      if (rest[0] == '-') offset = -offset;
    } else {
      return std::nullopt;
    }
    std::tm tm{};
    // struct tm counts years from 1900 and months from 0. The conversion below reads the fields as
    // UTC; mktime would apply the time zone of the machine running the tests.
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = s;
#ifdef _WIN32
    return static_cast<std::int64_t>(_mkgmtime(&tm)) - offset;
#else
    return static_cast<std::int64_t>(timegm(&tm)) - offset;
#endif
  }

  // Formats UTC time in the form File::created_time uses, with the milliseconds padded to three
  // digits: time_text(0, 5) gives "1970-01-01T00:00:00.005Z". The fixed width is what lets these
  // strings be sorted as text.
  static std::string time_text(std::int64_t seconds, long millis = 0) {
    std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
#ifdef _WIN32
    gmtime_s(&tm, &t);
#else
    gmtime_r(&t, &tm);
#endif
    char out[96];
    std::snprintf(out, sizeof out, "%04d-%02d-%02dT%02d:%02d:%02d.%03ldZ", tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, millis);
    return out;
  }

 private:
  void record(const httplib::Request& request) {
    // Route handlers arrive here with m_mutex already held, so the order is m_mutex first and
    // m_seen_mutex second. Code that holds m_seen_mutex must not go on to take m_mutex, or the two
    // could deadlock.
    std::lock_guard lock(m_seen_mutex);
    m_seen.push_back({request.method, request.path, request.target,
                      request.get_header_value("Content-Type"), request.body});
  }

  // --- the query language ----------------------------------------------------

  struct Token {
    enum Kind { Word, String, Op, End } kind;
    std::string text;
  };

  // Splits a query into tokens and throws std::invalid_argument on text it cannot read, which
  // list_files turns into a 400. For example, trashed=false gives the word "trashed", the operator
  // "=", the word "false" and the End token. Spaces between tokens are optional.
  static std::vector<Token> tokenize(const std::string& q) {
    std::vector<Token> tokens;
    std::size_t i = 0;
    while (i < q.size()) {
      const char c = q[i];
      if (std::isspace(static_cast<unsigned char>(c))) {
        ++i;
      } else if (std::isalpha(static_cast<unsigned char>(c))) {
        std::size_t j = i;
        while (j < q.size() && std::isalnum(static_cast<unsigned char>(q[j]))) ++j;
        tokens.push_back({Token::Word, q.substr(i, j - i)});
        i = j;
      } else if (c == '\'') {
        std::string text;
        ++i;
        bool closed = false;
        while (i < q.size()) {
          // A backslash makes the next character literal, whatever it is, so 'it\'s' gives it's
          // and the inner quote does not close the string. A backslash as the very last character
          // has nothing to escape and is kept as text, after which the string counts as
          // unterminated.
          if (q[i] == '\\' && i + 1 < q.size()) {
            text.push_back(q[i + 1]);
            i += 2;
          } else if (q[i] == '\'') {
            closed = true;
            ++i;
            break;
          } else {
            text.push_back(q[i++]);
          }
        }
        if (!closed) throw std::invalid_argument("unterminated string");
        tokens.push_back({Token::String, text});
      } else if (c == '!' || c == '<' || c == '>') {
        // Looks for the two-character operators first, so "<=" is not split into "<" and "=". A
        // "!" means nothing without the "=" and is refused.
        if (i + 1 < q.size() && q[i + 1] == '=') {
          tokens.push_back({Token::Op, q.substr(i, 2)});
          i += 2;
        } else if (c == '!') {
          throw std::invalid_argument("stray !");
        } else {
          tokens.push_back({Token::Op, std::string(1, c)});
          ++i;
        }
      } else if (c == '=' || c == '(' || c == ')' || c == '{' || c == '}') {
        tokens.push_back({Token::Op, std::string(1, c)});
        ++i;
      } else {
        throw std::invalid_argument(std::string("unexpected character ") + c);
      }
    }
    // The End token means peek() has something to return once the input is used up. The parser
    // functions that may consume it with next() reject its kind at once and throw, so m_at is not
    // used beyond the end.
    tokens.push_back({Token::End, ""});
    return tokens;
  }

  using Predicate = std::function<bool(const File&)>;

  // A recursive descent parser with one function per precedence level: "or" binds loosest, then
  // "and", then "not". The predicates capture their values by copy, so they outlive the parser;
  // list_files depends on this, as it parses with a temporary.
  class QueryParser {
   public:
    explicit QueryParser(const std::string& q) : m_tokens(tokenize(q)) {}

    Predicate parse() {
      Predicate p = parse_or();
      // Without this check, a query that is valid only at its start would be accepted. For
      // example, trashed = false AND name = 'a' stops at "AND", because the words are matched in
      // lower case.
      if (peek().kind != Token::End) throw std::invalid_argument("trailing input: " + peek().text);
      return p;
    }

   private:
    const Token& peek() const { return m_tokens[m_at]; }
    Token next() { return m_tokens[m_at++]; }
    // Moves forward only on a match, so callers can try one word after another. The comparison is
    // case-sensitive.
    bool take_word(const char* word) {
      if (peek().kind == Token::Word && peek().text == word) {
        ++m_at;
        return true;
      }
      return false;
    }
    bool take_op(const char* op) {
      if (peek().kind == Token::Op && peek().text == op) {
        ++m_at;
        return true;
      }
      return false;
    }
    void expect_op(const char* op) {
      if (!take_op(op)) throw std::invalid_argument(std::string("expected ") + op);
    }
    void expect_word(const char* word) {
      if (!take_word(word)) throw std::invalid_argument(std::string("expected ") + word);
    }
    std::string expect_string() {
      if (peek().kind != Token::String) throw std::invalid_argument("expected a quoted value");
      return next().text;
    }

    Predicate parse_or() {
      Predicate left = parse_and();
      while (take_word("or")) {
        Predicate right = parse_and();
        // The lambda copies the old left before the assignment replaces it, so chains nest to the
        // left: a or b or c becomes (a or b) or c. Since parse_and reads each side, a or b and c
        // means a or (b and c).
        left = [left, right](const File& f) { return left(f) || right(f); };
      }
      return left;
    }
    Predicate parse_and() {
      Predicate left = parse_unary();
      while (take_word("and")) {
        Predicate right = parse_unary();
        left = [left, right](const File& f) { return left(f) && right(f); };
      }
      return left;
    }
    Predicate parse_unary() {
      if (take_word("not")) {
        // Calls itself, so "not not x" works, and it does not reach past the next term: not a and
        // b means (not a) and b.
        Predicate inner = parse_unary();
        return [inner](const File& f) { return !inner(f); };
      }
      if (take_op("(")) {
        // Starts again at the loosest level, so parentheses can hold a whole expression.
        Predicate inner = parse_or();
        expect_op(")");
        return inner;
      }
      return parse_term();
    }

    static bool compare(const std::string& op, std::int64_t a, std::int64_t b) {
      if (op == "<") return a < b;
      if (op == "<=") return a <= b;
      if (op == ">") return a > b;
      if (op == ">=") return a >= b;
      if (op == "=") return a == b;
      // Reached for "!=" alone, because parse_term has already limited the operators to the six
      // known ones.
      return a != b;
    }

    // Reads a single condition. A quoted value at the start can only be the 'id' in parents form;
    // otherwise the first word names the field and decides which operators and values may follow.
    Predicate parse_term() {
      if (peek().kind == Token::String) {
        const std::string parent = next().text;
        expect_word("in");
        expect_word("parents");
        return [parent](const File& f) {
          // Looks at direct parents only, so a file in a subfolder does not match the outer
          // folder.
          return std::find(f.parents.begin(), f.parents.end(), parent) != f.parents.end();
        };
      }
      if (peek().kind != Token::Word) throw std::invalid_argument("expected a term");
      const std::string field = next().text;
      if (field == "name" || field == "mimeType") {
        const Token op = next();
        // Only name takes "contains". For mimeType the word falls through to the operator check
        // below and is refused. The match is a case-sensitive search anywhere in the name.
        if (op.kind == Token::Word && op.text == "contains" && field == "name") {
          const std::string value = expect_string();
          return [value](const File& f) { return f.name.find(value) != std::string::npos; };
        }
        if (op.kind != Token::Op || (op.text != "=" && op.text != "!=")) {
          throw std::invalid_argument("bad operator for " + field);
        }
        const std::string value = expect_string();
        const bool equal = op.text == "=";
        const bool is_name = field == "name";
        return [value, equal, is_name](const File& f) {
          // Comparing the result with equal handles both operators: for "!=" equal is false, so
          // the file matches when its text differs from the value.
          return ((is_name ? f.name : f.mime_type) == value) == equal;
        };
      }
      if (field == "trashed") {
        const Token op = next();
        if (op.kind != Token::Op || (op.text != "=" && op.text != "!=")) {
          throw std::invalid_argument("bad operator for trashed");
        }
        const Token value = next();
        if (value.kind != Token::Word || (value.text != "true" && value.text != "false")) {
          throw std::invalid_argument("trashed takes true or false");
        }
        // Folds the operator into the wanted value. For trashed != true this is (true) == (false),
        // so wanted is false and files outside the trash match, the same as trashed = false.
        const bool wanted = (value.text == "true") == (op.text == "=");
        return [wanted](const File& f) { return f.trashed == wanted; };
      }
      if (field == "createdTime" || field == "modifiedTime") {
        const Token op = next();
        static const std::set<std::string> ops = {"<", "<=", ">", ">=", "=", "!="};
        if (op.kind != Token::Op || !ops.count(op.text)) {
          throw std::invalid_argument("bad operator for " + field);
        }
        const auto limit = parse_time(expect_string());
        if (!limit) throw std::invalid_argument("bad date-time");
        const std::string how = op.text;
        const std::int64_t bound = *limit;
        return [how, bound](const File& f) {
          long millis = 0;
          // A file whose created_time cannot be parsed matches no time condition, not even "!=". A
          // file made 250 ms after second 100 compares as 100250 with a bound of 100000, so ">"
          // holds and "<=" does not.
          const auto created = parse_time(f.created_time, &millis);
          // Compared to the millisecond, as Drive keeps times.
          return created && compare(how, *created * 1000 + millis, bound * 1000);
        };
      }
      // Accepts exactly the form appProperties has { key='a' and value='b' }, with key before
      // value. Inside the braces "and" belongs to the term and never reaches parse_and.
      if (field == "appProperties" || field == "properties") {
        expect_word("has");
        expect_op("{");
        expect_word("key");
        expect_op("=");
        const std::string key = expect_string();
        expect_word("and");
        expect_word("value");
        expect_op("=");
        const std::string value = expect_string();
        expect_op("}");
        // The term is read in full first, so a malformed one is still refused. A well-formed one
        // matches nothing, since File stores only app_properties.
        if (field == "properties") return [](const File&) { return false; };
        return [key, value](const File& f) {
          const auto it = f.app_properties.find(key);
          return it != f.app_properties.end() && it->second == value;
        };
      }
      throw std::invalid_argument("unknown query term " + field);
    }

    std::vector<Token> m_tokens;
    std::size_t m_at = 0;
  };

  // --- fields selection ------------------------------------------------------

  // "nextPageToken,files(id,name)" → {"nextPageToken": {}, "files": {"id", "name"}}
  struct Selection {
    // An empty set means the member was named without parentheses. Callers give that its own
    // meaning: list_files expands a bare "files" to all file fields.
    std::map<std::string, std::set<std::string>> members;
  };

  // Checks only the syntax; whether a name exists is left to the callers, who know which level
  // they are reading. Spaces are kept as part of a name, so "id, name" produces " name", which
  // those callers then refuse. A name given twice keeps the last selection.
  static Selection parse_fields(const std::string& text) {
    Selection out;
    std::size_t i = 0;
    while (i < text.size()) {
      std::size_t j = i;
      while (j < text.size() && text[j] != ',' && text[j] != '(') ++j;
      const std::string name = text.substr(i, j - i);
      if (name.empty()) throw std::invalid_argument("empty field");
      std::set<std::string> inner;
      if (j < text.size() && text[j] == '(') {
        // Stops at the first closing parenthesis, so one level of nesting is supported. In
        // files(a(b)) a second ")" is left over and fails the check for a comma below.
        const auto close = text.find(')', j);
        if (close == std::string::npos) throw std::invalid_argument("unclosed (");
        std::string list = text.substr(j + 1, close - j - 1);
        std::size_t k = 0;
        // The "<=" lets the loop run once more when the list is empty or ends in a comma. Both
        // files() and files(id,) therefore reach the empty member check and are refused.
        while (k <= list.size()) {
          auto comma = list.find(',', k);
          if (comma == std::string::npos) comma = list.size();
          const std::string member = list.substr(k, comma - k);
          if (member.empty()) throw std::invalid_argument("empty field");
          inner.insert(member);
          k = comma + 1;
        }
        j = close + 1;
      }
      out.members[name] = inner;
      if (j < text.size()) {
        if (text[j] != ',') throw std::invalid_argument("bad fields");
        ++j;
      }
      i = j;
    }
    return out;
  }

  // Serves as the list of permitted names in a selection and also as the full selection when
  // "files" is requested without members. A name added here is accepted at once, but appears in
  // answers only when file_json handles it.
  static const std::set<std::string>& file_fields() {
    static const std::set<std::string> known = {"kind",          "id",           "name",
                                                "mimeType",      "parents",      "trashed",
                                                "createdTime",   "modifiedTime", "thumbnailLink",
                                                "appProperties", "size",         "webContentLink"};
    return known;
  }

  // Builds a file resource with just the requested members. Some are left out even when requested,
  // so clients have to cope without them: the thumbnail link for anything but images,
  // appProperties when there are none, and the size of folders.
  Json file_json(const File& f, const std::set<std::string>& wanted) const {
    Json out = Json::object();
    auto want = [&](const char* name) { return wanted.count(name) > 0; };
    if (want("kind")) out["kind"] = "drive#file";
    if (want("id")) out["id"] = f.id;
    if (want("name")) out["name"] = f.name;
    if (want("mimeType")) out["mimeType"] = f.mime_type;
    if (want("parents")) out["parents"] = f.parents;
    if (want("trashed")) out["trashed"] = f.trashed;
    if (want("createdTime")) out["createdTime"] = f.created_time;
    if (want("modifiedTime")) out["modifiedTime"] = f.created_time;
    if (want("thumbnailLink") && f.mime_type.rfind("image/", 0) == 0) {
      out["thumbnailLink"] = base_url() + "/thumbnail/" + f.id;
    }
    if (want("appProperties") && !f.app_properties.empty()) {
      Json properties = Json::object();
      for (const auto& [k, v] : f.app_properties) properties[k] = v;
      out["appProperties"] = properties;
    }
    // Sent as a string, the way Google's JSON APIs write 64-bit integers.
    if (want("size") && f.mime_type != kFolderType) out["size"] = std::to_string(f.content.size());
    return out;
  }

  static std::set<std::string> default_file_fields() { return {"kind", "id", "name", "mimeType"}; }

  // The file members a request's "fields" asks for, checked against Drive's.
  static std::set<std::string> selected_file_fields(const httplib::Request& request) {
    // An absent parameter selects the short default set, so a client that needs parents or
    // appProperties has to ask for them.
    if (!request.has_param("fields")) return default_file_fields();
    const auto selection = parse_fields(request.get_param_value("fields"));
    std::set<std::string> out;
    for (const auto& [name, inner] : selection.members) {
      // Refuses a nested selection such as id(x) as well as unknown names. The exception is caught
      // by the calling handlers and answered with a 400.
      if (!inner.empty() || !file_fields().count(name)) {
        throw std::invalid_argument("Invalid field selection " + name);
      }
      out.insert(name);
    }
    return out;
  }

  // --- answers ---------------------------------------------------------------

  static void error(httplib::Response& response, int status, const std::string& reason,
                    const std::string& message) {
    response.status = status;
    // The extra braces around "errors" make it an array holding one object. The status appears
    // both as the HTTP status and as "code" in the body.
    response.set_content(Json{{"error",
                               {{"code", status},
                                {"message", message},
                                {"errors", {{{"message", message}, {"reason", reason}}}}}}}
                             .dump(),
                         "application/json; charset=UTF-8");
  }
  static void json(httplib::Response& response, int status, const Json& body) {
    response.status = status;
    response.set_content(body.dump(), "application/json; charset=UTF-8");
  }
  // The OAuth endpoints use a flat body with "error" as a plain string, unlike the nested object
  // that error() writes for Drive.
  static void oauth_error(httplib::Response& response, int status, const std::string& code,
                          const std::string& description) {
    json(response, status, {{"error", code}, {"error_description", description}});
  }

  // The argument counts random bytes, not characters: 24 bytes give 32 characters of Base64.
  // Callers here pass multiples of three, which need no padding, and the URL-safe alphabet has no
  // "/", so ids fit the "[^/]+" part of the routes.
  std::string random_text(std::size_t bytes) const {
#ifdef _WIN32
    const auto raw = platform::secure_random_bytes(bytes);
    if (!raw) throw std::runtime_error(raw.error());
    return pn::base64url(*raw);
#else
    std::vector<unsigned char> raw(bytes);
    RAND_bytes(raw.data(), static_cast<int>(raw.size()));
    return base64url(raw.data(), raw.size());
#endif
  }
  std::string new_id() const { return "1" + random_text(24); }
  static std::string now_text() {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    // Milliseconds since the epoch are split for time_text: 1700000000123 becomes 1700000000
    // seconds and 123 milliseconds.
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
    return time_text(millis / 1000, static_cast<long>(millis % 1000));
  }

  // Called with the lock held.
  bool authorized(const httplib::Request& request, httplib::Response& response) const {
    const std::string header = request.get_header_value("Authorization");
    // The prefix "Bearer " has 7 characters, and what follows must be in m_access_tokens exactly.
    // On failure the 401 is already written, so the caller just returns.
    if (header.rfind("Bearer ", 0) != 0 || !m_access_tokens.count(header.substr(7))) {
      error(response, 401, "authError", "Request had invalid authentication credentials.");
      return false;
    }
    return true;
  }

  // The file the address names, or nothing after answering 404.
  File* file_in_path(const httplib::Request& request, httplib::Response& response) {
    // The returned pointer leads into m_files. It is valid only while m_mutex is held and the
    // entry has not been erased.
    const auto it = m_files.find(request.matches[1]);
    if (it != m_files.end()) return &it->second;
    error(response, 404, "notFound", "File not found: " + std::string(request.matches[1]) + ".");
    return nullptr;
  }

  static bool is_json_body(const httplib::Request& request) {
    // Compares just the beginning, so "application/json; charset=UTF-8" passes too.
    return request.get_header_value("Content-Type").rfind("application/json", 0) == 0;
  }

  // Creates the tokens, registers them as valid and returns the answer body. The caller holds
  // m_mutex.
  Json token_answer(const std::string& scope, bool with_refresh) {
    Json answer = {{"access_token", "ya29." + random_text(30)},
                   {"expires_in", 3599},
                   {"scope", scope},
                   {"token_type", "Bearer"}};
    if (scope.find("openid") != std::string::npos) {
      // Has the three dot-separated sections of a JWT, but the middle one is random text and the
      // signature is empty, so it cannot be read for claims.
      answer["id_token"] = "eyJhbGciOiJub25lIn0." + random_text(24) + ".";
    }
    if (with_refresh) {
      const std::string refresh = "1//" + random_text(30);
      // Registered before the edit runs. If the edit writes another refresh token, the test has to
      // pass that one to accept_refresh_token itself, from outside the edit.
      m_refresh_tokens.insert(refresh);
      answer["refresh_token"] = refresh;
    }
    m_access_tokens.insert(answer["access_token"].get<std::string>());
    if (m_edit_token_answer) m_edit_token_answer(answer);
    // The edit may have replaced the access token, so the new value is registered as well. The
    // checks come first because the edit may also have removed it or made it something other than
    // a string.
    if (answer.contains("access_token") && answer["access_token"].is_string()) {
      m_access_tokens.insert(answer["access_token"].get<std::string>());
    }
    return answer;
  }

  static bool is_loopback_redirect(const std::string& uri) {
    const std::string prefix = "http://127.0.0.1:";
    if (uri.rfind(prefix, 0) != 0) return false;
    const std::string port = uri.substr(prefix.size());
    return !port.empty() && port.size() <= 5 &&
           std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; });
  }

  // Used for the challenge and the verifier, both 43 to 128 characters long. A SHA-256 digest of
  // 32 bytes is 43 characters in Base64 without padding, and a padding "=" is outside the
  // permitted set.
  static bool is_pkce_text(const std::string& text, std::size_t min, std::size_t max) {
    if (text.size() < min || text.size() > max) return false;
    return std::all_of(text.begin(), text.end(), [](char c) {
      return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_' ||
             c == '~';
    });
  }

  // What the consent step promised, kept until the code is exchanged so the token route can
  // compare the second request with the first. A used grant stays in the map with its flag set.
  struct Grant {
    std::string client_id;
    std::string redirect_uri;
    std::string challenge;
    std::string scope;
    bool offline = false;
    bool used = false;
  };

  // Registers the handlers, each of which holds m_mutex from start to finish, so requests to them
  // are handled one at a time. Helpers called from here must not lock it again.
  void routes() {
    m_server.Get(
        "/o/oauth2/auth", [this](const httplib::Request& request, httplib::Response& response) {
          std::lock_guard lock(m_mutex);
          record(request);
          m_last_consent = request.params;
          auto param = [&](const char* name) { return request.get_param_value(name); };
          // Google shows its own error page, not a redirect, for a bad client or
          // redirect address.
          if (param("client_id") != kClientId || !is_loopback_redirect(param("redirect_uri"))) {
            response.status = 400;
            response.set_content("Error 400: invalid_request", "text/plain");
            return;
          }
          const std::string redirect = param("redirect_uri");
          const std::string state = param("state");
          // httplib returns an empty string for a missing parameter, so "" in these two sets
          // stands for a parameter that was not sent.
          const std::set<std::string> prompts = {"", "none", "consent", "select_account"};
          const std::set<std::string> access_types = {"", "online", "offline"};
          if (param("response_type") != "code" || param("scope").empty() ||
              param("code_challenge_method") != "S256" ||
              !is_pkce_text(param("code_challenge"), 43, 128) || !prompts.count(param("prompt")) ||
              !access_types.count(param("access_type"))) {
            response.status = 400;
            response.set_content("Error 400: invalid_request", "text/plain");
            return;
          }
          // Needed because values here can contain reserved characters: the code begins with "4/",
          // scopes are separated by spaces, and the state is whatever the client chose.
          auto encode = [](const std::string& s) { return httplib::detail::encode_query_param(s); };
          // Comes after the parameter checks, so even a denied consent needs a well-formed
          // request. The state goes back with the error so the client can tie the answer to its
          // request.
          if (m_consent == Consent::Deny) {
            response.set_redirect(redirect + "?error=access_denied&state=" + encode(state));
            return;
          }
          const std::string code = "4/0A" + random_text(30);
          // The last value is offline, and used keeps its default of false. Only
          // access_type=offline earns a refresh token later; an absent value or "online" gives an
          // access token alone.
          m_grants[code] = {param("client_id"), redirect, param("code_challenge"), param("scope"),
                            param("access_type") == "offline"};
          response.set_redirect(redirect + "?state=" + encode(state) + "&code=" + encode(code) +
                                "&scope=" + encode(param("scope")));
        });

    m_server.Post("/token", [this](const httplib::Request& request, httplib::Response& response) {
      std::lock_guard lock(m_mutex);
      record(request);
      // An exact comparison, so a charset suffix is refused too. httplib adds the fields of such a
      // body to the request parameters, which is why param below can read them.
      if (request.get_header_value("Content-Type") != "application/x-www-form-urlencoded") {
        oauth_error(response, 400, "invalid_request", "form body expected");
        return;
      }
      auto param = [&](const char* name) { return request.get_param_value(name); };
      if (param("client_id") != kClientId || param("client_secret") != kClientSecret) {
        oauth_error(response, 401, "invalid_client", "The OAuth client was not found.");
        return;
      }
      const std::string grant_type = param("grant_type");
      if (grant_type == "authorization_code") {
        const auto grant = m_grants.find(param("code"));
        if (grant == m_grants.end() || grant->second.used) {
          oauth_error(response, 400, "invalid_grant", "Malformed auth code.");
          return;
        }
        // Set before the remaining checks, so a wrong redirect address or verifier uses up the
        // code as well. A client cannot try again with the same code; it has to ask for consent
        // again.
        grant->second.used = true;
        if (param("redirect_uri") != grant->second.redirect_uri) {
          oauth_error(response, 400, "redirect_uri_mismatch", "Bad Request");
          return;
        }
        const std::string verifier = param("code_verifier");
#ifdef _WIN32
        const std::string challenge = pn::base64url(pn::sha256(verifier));
#else
        unsigned char digest[SHA256_DIGEST_LENGTH];
        SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest);
        // Repeats the S256 computation of PKCE, Base64url of the SHA-256 of the verifier. The
        // result equals the stored challenge only if the client kept the same verifier since the
        // consent request.
        const std::string challenge = base64url(digest, sizeof digest);
#endif
        if (!is_pkce_text(verifier, 43, 128) || challenge != grant->second.challenge) {
          oauth_error(response, 400, "invalid_grant", "Invalid code verifier.");
          return;
        }
        json(response, 200, token_answer(grant->second.scope, grant->second.offline));
        return;
      }
      if (grant_type == "refresh_token") {
        if (!m_refresh_tokens.count(param("refresh_token"))) {
          oauth_error(response, 400, "invalid_grant", "Token has been expired or revoked.");
          return;
        }
        // The scope is fixed, whatever the original grant had. As it lacks "openid" and the last
        // argument is false, a refresh returns neither an id_token nor a new refresh token, and
        // the old one stays usable.
        json(response, 200, token_answer("https://www.googleapis.com/auth/drive.file", false));
        return;
      }
      oauth_error(response, 400, "unsupported_grant_type", "Invalid grant_type: " + grant_type);
    });

    m_server.Get("/oauth2/v2/userinfo",
                 [this](const httplib::Request& request, httplib::Response& response) {
                   std::lock_guard lock(m_mutex);
                   record(request);
                   if (!authorized(request, response)) return;
                   json(response, 200,
                        {{"id", "104242424242424242424"},
                         {"email", m_email},
                         {"verified_email", true},
                         {"picture", base_url() + "/photo.jpg"}});
                 });

    m_server.Get(R"(/drive/v3/files/([^/]+))",
                 [this](const httplib::Request& request, httplib::Response& response) {
                   std::lock_guard lock(m_mutex);
                   record(request);
                   if (!authorized(request, response)) return;
                   std::set<std::string> wanted;
                   try {
                     // The selection is checked before the file is looked up, so a wrong field
                     // name gives a 400 even when the id is unknown.
                     wanted = selected_file_fields(request);
                   } catch (const std::exception& e) {
                     error(response, 400, "invalidParameter", e.what());
                     return;
                   }
                   File* const found = file_in_path(request, response);
                   if (found == nullptr) return;
                   json(response, 200, file_json(*found, wanted));
                 });

    m_server.Get("/drive/v3/files",
                 [this](const httplib::Request& request, httplib::Response& response) {
                   std::lock_guard lock(m_mutex);
                   record(request);
                   if (!authorized(request, response)) return;
                   list_files(request, response);
                 });

    m_server.Post(
        "/drive/v3/files", [this](const httplib::Request& request, httplib::Response& response) {
          std::lock_guard lock(m_mutex);
          record(request);
          if (!authorized(request, response)) return;
          if (!is_json_body(request)) {
            error(response, 400, "badContent",
                  "Unsupported content with type: " + request.get_header_value("Content-Type"));
            return;
          }
          // With false as the last argument, invalid JSON gives a discarded value and no
          // exception. That is not an object, so create_file answers "Parse Error".
          const Json metadata = Json::parse(request.body, nullptr, false);
          create_file(request, response, metadata, "");
        });

    m_server.Post("/upload/drive/v3/files", [this](const httplib::Request& request,
                                                   httplib::Response& response) {
      std::lock_guard lock(m_mutex);
      record(request);
      if (!authorized(request, response)) return;
      if (request.get_param_value("uploadType") != "multipart") {
        error(response, 400, "invalid", "Invalid upload type");
        return;
      }
      const std::string type = request.get_header_value("Content-Type");
      const std::string prefix = "multipart/related; boundary=";
      // The boundary has to be the first and only parameter: everything after the prefix is taken
      // as its value, apart from the quotes removed below.
      if (type.rfind(prefix, 0) != 0 || type.size() == prefix.size()) {
        error(response, 400, "badContent",
              "Bad content type. Please use multipart/related. (" + type + ")");
        return;
      }
      std::string boundary = type.substr(prefix.size());
      if (boundary.size() > 1 && boundary.front() == '"' && boundary.back() == '"') {
        boundary = boundary.substr(1, boundary.size() - 2);
      }
      const auto parts = split_related(request.body, boundary);
      // Exactly two parts are expected, the JSON metadata first and the file's bytes second.
      if (!parts || parts->size() != 2 || (*parts)[0].first.rfind("application/json", 0) != 0) {
        error(response, 400, "badContent", "Malformed multipart body.");
        return;
      }
      const Json metadata = Json::parse((*parts)[0].second, nullptr, false);
      File media;
      media.mime_type = (*parts)[1].first;
      media.content = (*parts)[1].second;
      // The second part's content type becomes the file's type unless the metadata has a mimeType.
      // The bytes are moved, so media.content must not be read afterwards.
      create_file(request, response, metadata, (*parts)[1].first, std::move(media.content));
    });

    m_server.Post(R"(/drive/v3/files/([^/]+)/permissions)", [this](const httplib::Request& request,
                                                                   httplib::Response& response) {
      std::lock_guard lock(m_mutex);
      record(request);
      if (!authorized(request, response)) return;
      File* const found = file_in_path(request, response);
      if (found == nullptr) return;
      const Json body = Json::parse(request.body, nullptr, false);
      static const std::set<std::string> types = {"user", "group", "domain", "anyone"};
      static const std::set<std::string> roles = {"owner",  "organizer", "fileOrganizer",
                                                  "writer", "commenter", "reader"};
      // The order of these tests matters. value() throws on something that is not an object, so
      // is_object comes first; the null default makes a missing member fail is_string, and only
      // then is body["type"] read.
      if (!is_json_body(request) || !body.is_object() || !body.value("type", Json()).is_string() ||
          !types.count(body["type"].get<std::string>()) ||
          !body.value("role", Json()).is_string() ||
          !roles.count(body["role"].get<std::string>())) {
        error(response, 400, "invalid", "Invalid permission.");
        return;
      }
      // Stored as received and kept with the file, so file() shows it to the test.
      found->permissions.push_back(body);
      json(response, 200,
           {{"kind", "drive#permission"},
            {"id", "anyoneWithLink"},
            {"type", body["type"]},
            {"role", body["role"]},
            {"allowFileDiscovery", false}});
    });

    m_server.Patch(R"(/drive/v3/files/([^/]+))", [this](const httplib::Request& request,
                                                        httplib::Response& response) {
      std::lock_guard lock(m_mutex);
      record(request);
      if (!authorized(request, response)) return;
      File* const found = file_in_path(request, response);
      if (found == nullptr) return;
      const Json body = Json::parse(request.body, nullptr, false);
      if (!is_json_body(request) || !body.is_object()) {
        error(response, 400, "parseError", "Parse Error");
        return;
      }
      // Changes go to a copy that replaces the file only after the whole body has passed. With a
      // valid name and an unknown member in one request, the answer is a 400 and the name stays as
      // it was.
      File changed = *found;
      for (const auto& [key, value] : body.items()) {
        if (key == "appProperties" && value.is_object()) {
          // A null value removes the key; the others are set or replaced.
          for (const auto& [name, property] : value.items()) {
            if (property.is_null()) {
              changed.app_properties.erase(name);
            } else if (property.is_string()) {
              changed.app_properties[name] = property.get<std::string>();
            } else {
              error(response, 400, "invalid", "Invalid value for appProperties");
              return;
            }
          }
        } else if (key == "name" && value.is_string()) {
          changed.name = value.get<std::string>();
        } else if (key == "trashed" && value.is_boolean()) {
          changed.trashed = value.get<bool>();
        } else {
          // Also reached for a known member of the wrong type, such as a name that is a number.
          // Parents are not among the members handled here, so a request to move a file is
          // refused.
          error(response, 400, "fieldNotWritable", "The resource body includes " + key);
          return;
        }
      }
      *found = std::move(changed);
      json(response, 200, file_json(*found, default_file_fields()));
    });

    m_server.Delete(R"(/drive/v3/files/([^/]+))",
                    [this](const httplib::Request& request, httplib::Response& response) {
                      std::lock_guard lock(m_mutex);
                      record(request);
                      if (!authorized(request, response)) return;
                      File* const found = file_in_path(request, response);
                      if (found == nullptr) return;
                      const std::string id = found->id;  // the entry goes first
                      remove_with_children(id);
                      response.status = 204;
                    });
  }

  // Takes the id by value, so erasing the entry cannot invalidate it during the recursion.
  void remove_with_children(std::string id) {
    // Erased before the search for children, so folders that name each other as parents do not
    // cause endless recursion: once A is gone, the search from B no longer finds it.
    m_files.erase(id);
    // Ids are collected first because the recursive calls erase from the map this loop walks over.
    // A file with several parents goes as soon as one of them is deleted.
    std::vector<std::string> children;
    for (const auto& [child, f] : m_files) {
      if (std::find(f.parents.begin(), f.parents.end(), id) != f.parents.end()) {
        children.push_back(child);
      }
    }
    for (const auto& child : children) remove_with_children(child);
  }

  // Called with the lock held.
  void create_file(const httplib::Request& request, httplib::Response& response,
                   const Json& metadata, const std::string& media_type, std::string content = {}) {
    // Shared by the metadata and upload routes. All checks run before the file enters m_files, so
    // a refused request leaves nothing behind.
    std::set<std::string> wanted;
    try {
      wanted = selected_file_fields(request);
    } catch (const std::exception& e) {
      error(response, 400, "invalidParameter", e.what());
      return;
    }
    if (!metadata.is_object()) {
      error(response, 400, "parseError", "Parse Error");
      return;
    }
    File f;
    f.id = new_id();
    f.created_time = now_text();
    f.content = std::move(content);
    f.mime_type = media_type.empty() ? "application/octet-stream" : media_type;
    for (const auto& [key, value] : metadata.items()) {
      if (key == "name" && value.is_string()) {
        f.name = value.get<std::string>();
      } else if (key == "mimeType" && value.is_string()) {
        f.mime_type = value.get<std::string>();
      } else if (key == "parents" && value.is_array()) {
        for (const auto& parent : value) {
          // A parent that is not a string is treated like an unknown id. Parents must exist and be
          // folders, and there is no built-in root: a file created without parents keeps an empty
          // list.
          const auto it =
              parent.is_string() ? m_files.find(parent.get<std::string>()) : m_files.end();
          if (it == m_files.end() || it->second.mime_type != kFolderType) {
            error(response, 404, "notFound", "File not found: " + parent.dump() + ".");
            return;
          }
          f.parents.push_back(parent.get<std::string>());
        }
      } else if (key == "appProperties" && value.is_object()) {
        for (const auto& [name, property] : value.items()) {
          // Values that are not strings are skipped here without an error, whereas the PATCH route
          // refuses them.
          if (property.is_string()) f.app_properties[name] = property.get<std::string>();
        }
      } else {
        // Members the loop does not know end the request, among them an "id" chosen by the client.
        error(response, 400, "invalid", "Invalid metadata member " + key);
        return;
      }
    }
    if (f.name.empty()) f.name = "Untitled";
    // Kept because f is moved from on the next line.
    const std::string id = f.id;
    m_files[id] = std::move(f);
    m_order.push_back(id);
    json(response, 200, file_json(m_files[id], wanted));
  }

  // The parts of a multipart/related body: each part's content type and bytes.
  static std::optional<std::vector<std::pair<std::string, std::string>>> split_related(
      const std::string& body, const std::string& boundary) {
    const std::string first = "--" + boundary + "\r\n";
    const std::string delimiter = "\r\n--" + boundary;
    // The body has to begin with the first boundary line; text before it is not accepted.
    if (body.rfind(first, 0) != 0) return std::nullopt;
    std::vector<std::pair<std::string, std::string>> parts;
    // With the boundary "x", first is "--x" and a line break, 5 characters, so the first part's
    // headers start at index 5. From here on, at points to the start of the current part's
    // headers.
    std::size_t at = first.size();
    while (true) {
      const auto head_end = body.find("\r\n\r\n", at);
      if (head_end == std::string::npos) return std::nullopt;
      const std::string head = body.substr(at, head_end - at);
      std::string type;
      std::size_t line = 0;
      while (line < head.size()) {
        auto end = head.find("\r\n", line);
        // The last header line has no line break inside head, so it ends with the text. Then line
        // = end + 2 lies past the size and the loop stops.
        if (end == std::string::npos) end = head.size();
        const std::string header = head.substr(line, end - line);
        const auto colon = header.find(':');
        if (colon != std::string::npos) {
          std::string name = header.substr(0, colon);
          // Header names are case-insensitive, so they are lowered before the comparison. The
          // value keeps its case and loses only its leading spaces.
          std::transform(name.begin(), name.end(), name.begin(), ::tolower);
          std::string value = header.substr(colon + 1);
          while (!value.empty() && value.front() == ' ') value.erase(value.begin());
          if (name == "content-type") type = value;
        }
        line = end + 2;
      }
      const auto content_start = head_end + 4;
      // The delimiter begins with a line break, so the break before the boundary line is not
      // counted as content. Line breaks that belong to the file itself are kept.
      const auto end = body.find(delimiter, content_start);
      if (end == std::string::npos) return std::nullopt;
      parts.emplace_back(type, body.substr(content_start, end - content_start));
      at = end + delimiter.size();
      // After a delimiter, "--" closes the body and whatever follows is ignored. A line break
      // starts another part, and anything else makes the body malformed.
      if (body.compare(at, 2, "--") == 0) return parts;
      if (body.compare(at, 2, "\r\n") != 0) return std::nullopt;
      at += 2;
    }
  }

  struct OrderKey {
    std::string field;
    bool descending = false;
  };

  // Reads a list such as "createdTime desc,name" and throws on an unknown field or direction.
  // Empty text gives no keys, which leaves the id as the sole order.
  static std::vector<OrderKey> parse_order(const std::string& text) {
    std::vector<OrderKey> keys;
    std::size_t i = 0;
    // The "<=" gives a trailing comma one more round with an empty item, which is then refused as
    // an unknown field.
    while (i <= text.size() && !text.empty()) {
      auto comma = text.find(',', i);
      if (comma == std::string::npos) comma = text.size();
      std::string item = text.substr(i, comma - i);
      while (!item.empty() && item.front() == ' ') item.erase(item.begin());
      OrderKey key;
      const auto space = item.find(' ');
      // Without a space the position is npos, and substr then takes the whole item. In "name desc"
      // the space is at 4, so the field is "name" and the direction is "desc".
      key.field = item.substr(0, space);
      if (space != std::string::npos) {
        const std::string how = item.substr(space + 1);
        if (how != "desc" && how != "asc") throw std::invalid_argument("bad orderBy");
        key.descending = how == "desc";
      }
      if (key.field != "createdTime" && key.field != "modifiedTime" && key.field != "name") {
        throw std::invalid_argument("Invalid orderBy field " + key.field);
      }
      keys.push_back(key);
      i = comma + 1;
    }
    return keys;
  }

  // Sort position of a file: the values ordered on, then the id.
  struct Position {
    std::vector<std::string> values;
    std::string id;
  };

  static Position position_of(const File& f, const std::vector<OrderKey>& order) {
    Position p;
    for (const auto& key : order) p.values.push_back(key.field == "name" ? f.name : f.created_time);
    p.id = f.id;
    return p;
  }

  // Negative when `a` comes before `b`.
  static int compare_positions(const Position& a, const Position& b,
                               const std::vector<OrderKey>& order) {
    for (std::size_t i = 0; i < order.size(); ++i) {
      // Times are compared as text, like names, which works because time_text always writes the
      // same width in UTC.
      const int c = a.values[i].compare(b.values[i]);
      if (c != 0) return order[i].descending ? -c : c;
    }
    // Ids are unique, so no two files compare as equal. Paging depends on that: with equal
    // creation times and no tie-break, a cursor could not tell which files were already sent. The
    // id stays ascending even for descending keys.
    return a.id.compare(b.id);
  }

  // Called with the lock held.
  void list_files(const httplib::Request& request, httplib::Response& response) {
    Predicate matches = [](const File&) { return true; };
    Selection selection;
    std::vector<OrderKey> order;
    int page_size = 100;
    try {
      if (request.has_param("q")) matches = QueryParser(request.get_param_value("q")).parse();
      const std::string fields =
          request.has_param("fields")
              ? request.get_param_value("fields")
              : "kind,nextPageToken,incompleteSearch,files(kind,id,name,mimeType)";
      selection = parse_fields(fields);
      for (const auto& [name, inner] : selection.members) {
        static const std::set<std::string> top = {"kind", "nextPageToken", "incompleteSearch",
                                                  "files"};
        if (!top.count(name)) throw std::invalid_argument("Invalid field selection " + name);
        for (const auto& member : inner) {
          // Only "files" may have members in parentheses, so nextPageToken(x) is refused as well.
          if (name != "files" || !file_fields().count(member)) {
            throw std::invalid_argument("Invalid field selection " + member);
          }
        }
      }
      order = parse_order(request.has_param("orderBy") ? request.get_param_value("orderBy")
                                                       : "createdTime");
      if (request.has_param("pageSize")) {
        const std::string text = request.get_param_value("pageSize");
        // At most four digits get through, so std::stoi cannot overflow. The range from 1 to 1000
        // is then checked on the number, which refuses "0" and "1001".
        if (text.empty() || text.size() > 4 ||
            !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
          throw std::invalid_argument("Invalid pageSize");
        }
        page_size = std::stoi(text);
        if (page_size < 1 || page_size > 1000) throw std::invalid_argument("Invalid pageSize");
      }
    } catch (const std::exception& e) {
      error(response, 400, "invalid", std::string("Invalid Value: ") + e.what());
      return;
    }

    // A page token is a cursor after the last file of the previous page, for
    // the same query and order, so files deleted meanwhile shift nothing.
    const std::string query_key =
        request.get_param_value("q") + "\n" + request.get_param_value("orderBy");
    std::optional<Position> after;
    if (request.has_param("pageToken")) {
      // Looked up without being removed, so the same token can be sent again, as a client does
      // when it retries a page.
      const auto it = m_page_tokens.find(request.get_param_value("pageToken"));
      if (it == m_page_tokens.end() || it->second.first != query_key) {
        error(response, 400, "invalid", "Invalid Value: pageToken");
        return;
      }
      after = it->second.second;
    }

    // These pointers lead into m_files and stay valid because the caller holds the lock until the
    // answer is written.
    std::vector<const File*> found;
    for (const auto& [id, f] : m_files) {
      if (matches(f)) found.push_back(&f);
    }
    std::sort(found.begin(), found.end(), [&](const File* a, const File* b) {
      return compare_positions(position_of(*a, order), position_of(*b, order), order) < 0;
    });
    if (after) {
      found.erase(std::remove_if(found.begin(), found.end(),
                                 [&](const File* f) {
                                   // Drops what comes at or before the cursor. With files A, B and
                                   // C and a page size of 2, the first page ends at B; the second
                                   // request drops A and B and returns C.
                                   return compare_positions(position_of(*f, order), *after,
                                                            order) <= 0;
                                 }),
                  found.end());
    }

    Json out = Json::object();
    if (selection.members.count("kind")) out["kind"] = "drive#fileList";
    // Tested before the resize, which would otherwise hide that files are left over. A last page
    // that is exactly full gets no token, so no empty page follows it.
    const bool more = found.size() > static_cast<std::size_t>(page_size);
    if (more) found.resize(static_cast<std::size_t>(page_size));
    // A client that does not select nextPageToken gets no sign that the list was cut.
    if (more && selection.members.count("nextPageToken")) {
      const std::string token = random_text(18);
      m_page_tokens[token] = {query_key, position_of(*found.back(), order)};
      out["nextPageToken"] = token;
    }
    if (selection.members.count("incompleteSearch")) out["incompleteSearch"] = false;
    if (selection.members.count("files")) {
      const auto& inner = selection.members["files"];
      // A bare "files" selects all known members, unlike a request without "fields", which uses
      // the short default list above.
      const std::set<std::string> wanted = inner.empty() ? file_fields() : inner;
      Json list = Json::array();
      for (const File* f : found) list.push_back(file_json(*f, wanted));
      out["files"] = list;
    }
    json(response, 200, out);
  }

  // Guards the state below except m_seen, which belongs to m_seen_mutex. Both are mutable so that
  // const methods can lock them.
  mutable std::mutex m_mutex;
  mutable std::mutex m_seen_mutex;
  std::vector<Seen> m_seen;
  Consent m_consent = Consent::Grant;
  std::string m_email = "ada@example.com";
  // Empty by default, in which case token answers go out as they were built.
  std::function<void(Json&)> m_edit_token_answer;
  std::optional<httplib::Params> m_last_consent;
  // Keyed by authorization code.
  std::map<std::string, Grant> m_grants;
  std::set<std::string> m_access_tokens;
  std::set<std::string> m_refresh_tokens;
  std::map<std::string, File> m_files;
  // Ids in the order of creation, used by files(). Deleted ids stay in it.
  std::vector<std::string> m_order;
  // Maps a page token to the query key it was issued for and the position of the last file on that
  // page.
  std::map<std::string, std::pair<std::string, Position>> m_page_tokens;
  // The loopback server, last so that it stops before the state above goes.
  FakeHosting m_http;
  // Refers to the server inside m_http, so it must be declared after it: members are initialized
  // in the order of their declaration.
  httplib::Server& m_server = m_http.server();
};

}  // namespace pn::test
