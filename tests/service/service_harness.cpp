/*
 * Runs a real HostingService inside the test process, with its own temporary folder, a clock the
 * tests control and a log kept in memory, and offers two ways to talk to it. ServiceHarness::send
 * makes ordinary requests, and upload, guest_token and sign_in are built on it; RawConnection
 * moves plain bytes over a socket for requests an HTTP client would not send. Signing in has a
 * fixed order: a guest token first, then a mailed code read from the outbox folder, then its
 * verification. The PNG helpers at the end produce valid uploads of a chosen size.
 */
#include "service_harness.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <csignal>
#include <fstream>
#include <iterator>
#include <random>
#include <regex>

#include "hosting/human_check.hpp"
#include "hosting/storage.hpp"
#include "test_peers.hpp"

namespace pn::hosting::test {

namespace {

// The HTTP client library writes with plain send(): a service that closes a
// connection the client is still writing to would end the tests with SIGPIPE
// instead of a failed request.
const bool g_sigpipe_ignored = [] {
  // Runs while the globals are initialised and holds for the whole process, service threads
  // included. Writing to a closed socket then returns an error the caller can handle.
  std::signal(SIGPIPE, SIG_IGN);
  return true;
}();

}  // namespace

TempDir::TempDir() {
  std::random_device random;
  // Two random numbers in the name keep test processes that run side by side out of each other's
  // folders.
  m_path = std::filesystem::temp_directory_path() /
           ("pn-hosting-test-" + std::to_string(random()) + std::to_string(random()));
  std::filesystem::create_directories(m_path);
}

TempDir::~TempDir() {
  // The overload with an error code is used because a destructor must not throw; a folder that
  // cannot be removed is left behind.
  std::error_code ignored;
  std::filesystem::remove_all(m_path, ignored);
}

Json Answer::json() const {
  // The last argument turns off exceptions: a malformed body comes back as a discarded value,
  // which is swapped for null. error() can then probe the result whatever the service sent.
  auto parsed = Json::parse(body, nullptr, false);
  return parsed.is_discarded() ? Json() : parsed;
}

// Empty unless the body is an object with a string under "error", so a comparison in a test fails
// plainly instead of throwing.
std::string Answer::error() const {
  const auto parsed = json();
  return parsed.is_object() && parsed.contains("error") && parsed["error"].is_string()
             ? parsed["error"].get<std::string>()
             : std::string();
}

// A missing header and one with an empty value both give an empty string.
std::string Answer::header(const std::string& name) const {
  const auto found = headers.find(name);
  return found == headers.end() ? std::string() : found->second;
}

// Throws when storage or service cannot be set up, so no test runs against a half-built service.
// The order of the settings matters: harness defaults first, then shared storage, then the test's
// own adjustments, which have the last word.
ServiceHarness::ServiceHarness(const std::function<void(ServiceOptions&)>& adjust,
                               const WrapBlobs& wrap_blobs)
    : m_diagnostics([this](std::string_view line) {
        // Lines can come from several service threads at once, while log_lines reads the same
        // vector from the test thread.
        std::lock_guard lock(m_log_mutex);
        m_log.emplace_back(line);
      }) {
  ServiceOptions options;
  // Port 0 lets the system pick a free one, so harnesses can run at the same time. The real number
  // has to be asked from the service after the start.
  options.listen_port = 0;
  options.data_dir = m_dir.path() / "data";
  options.check_difficulty = 4;
  options.guest_rate = 0;
  options.code_rate = 0;
  options.sweep_interval = 3600;  // tests sweep when they want to
  options.threads = 4;
  if (shared_storage_wanted()) use_shared_storage(options);
  if (adjust) adjust(options);
  // Kept after the adjustments, because capture_files must count in the storage the service really
  // uses.
  m_options = options;
  auto store = open_records(options);
  if (!store) throw std::runtime_error(store.error());
  auto blobs = open_blobs(options);
  if (!blobs) throw std::runtime_error(blobs.error());
  // The clock is read through m_now on each call, so a test moves the service's time by changing
  // that value. Both this callback and the log sink hold the harness's address, so the service
  // must not outlive it.
  auto service = HostingService::create(
      options, [this] { return m_now.load(); }, m_diagnostics, std::move(*store),
      wrap_blobs ? wrap_blobs(std::move(*blobs)) : std::move(*blobs));
  if (!service) throw std::runtime_error(service.error());
  m_service = std::move(*service);
  if (auto started = m_service->start(); !started) throw std::runtime_error(started.error());
}

// Stops the service before any member is destroyed, as its threads may still use the clock and the
// log.
ServiceHarness::~ServiceHarness() { m_service->stop(); }

std::string ServiceHarness::base() const { return m_service->base_url(); }

httplib::Client ServiceHarness::client() const {
  httplib::Client client("127.0.0.1", m_service->port());
  client.set_read_timeout(30);
  client.set_write_timeout(30);
  return client;
}

std::vector<std::string> ServiceHarness::log_lines() const {
  // Returns a copy made under the lock, so a test can walk the lines while the service goes on
  // logging.
  std::lock_guard lock(m_log_mutex);
  return m_log;
}

// Each call uses a client of its own, so no connection is carried over between requests. An empty
// token sends no Authorization header, and a method other than POST, PUT or DELETE becomes a GET
// without the body. When no answer arrives, the Answer keeps its initial values.
Answer ServiceHarness::send(const std::string& method, const std::string& path,
                            const std::string& token, const std::string& body,
                            const std::string& content_type, const httplib::Headers& more_headers) {
  auto http = client();
  httplib::Headers headers = more_headers;
  if (!token.empty()) headers.emplace("Authorization", "Bearer " + token);
  auto result = [&] {
    if (method == "POST") return http.Post(path, headers, body, content_type);
    if (method == "PUT") return http.Put(path, headers, body, content_type);
    if (method == "DELETE") return http.Delete(path, headers, body, content_type);
    return http.Get(path, headers);
  }();
  Answer answer;
  if (result) {
    answer.status = result->status;
    answer.body = result->body;
    answer.headers = result->headers;
  }
  return answer;
}

Answer ServiceHarness::upload(const std::string& token, const std::string& png) {
  return send("POST", "/v1/captures", token, png, "image/png");
}

// Goes through the real guest check: fetch a challenge, solve it at the difficulty the service
// states, trade the answer for a token. The work grows with check_difficulty, which the harness
// sets low.
std::string ServiceHarness::guest_token() {
  const auto challenge = send("GET", "/guest/challenge").json();
  const auto answer = solve_check(challenge["challenge"].get<std::string>(),
                                  challenge["difficulty"].get<unsigned>());
  const auto created = send("POST", "/v1/guests", "", Json{{"turnstile", answer}}.dump());
  EXPECT_EQ(created.status, 200) << created.body;
  return created.json().value("guest_token", "");
}

// Picks the most recently written mail to this address and returns the first six-digit number in
// its body. The result is empty without such a mail, and also when a test has moved data_dir,
// since the path is built from the harness's default.
std::string ServiceHarness::mailed_code(const std::string& email) const {
  std::filesystem::path newest;
  std::string newest_text;
  std::error_code error;
  for (const auto& entry :
       std::filesystem::directory_iterator(m_dir.path() / "data" / "outbox", error)) {
    std::ifstream in(entry.path(), std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (text.find("To: " + email + "\r\n") == std::string::npos) continue;
    // Names start with the time, and the random part breaks ties within a
    // second; tests that ask for several codes read the file they just made.
    if (newest.empty() || std::filesystem::last_write_time(entry.path()) >=
                              std::filesystem::last_write_time(newest)) {
      newest = entry.path();
      newest_text = text;
    }
  }
  // Skips the mail headers, where a date or an identifier could hold six digits too. The word
  // boundaries in the pattern below keep it from matching inside a longer number.
  const auto body_start = newest_text.find("\r\n\r\n");
  if (body_start == std::string::npos) return {};
  const std::string body = newest_text.substr(body_start);
  std::smatch match;
  if (!std::regex_search(body, match, std::regex("\\b([0-9]{6})\\b"))) return {};
  return match[1].str();
}

std::string ServiceHarness::sign_in(const std::string& email) {
  const auto guest = guest_token();
  const auto asked =
      send("POST", "/v1/login/code", guest, Json{{"email", email}, {"language", "en"}}.dump());
  EXPECT_EQ(asked.status, 204) << asked.body;
  // The code is read right after the 204 with no waiting, so this relies on the mail being in the
  // outbox before that answer is sent.
  const auto verified = send("POST", "/v1/login/verify", guest,
                             Json{{"email", email}, {"code", mailed_code(email)}}.dump());
  EXPECT_EQ(verified.status, 200) << verified.body;
  return verified.json().value("session_token", "");
}

std::size_t ServiceHarness::capture_files() const { return stored_blobs(m_options); }

// The socket is built on io and must be destroyed before it, which the order of declaration
// ensures. Once closed is true it stays true, and the methods below then return without touching
// the socket.
struct RawConnection::State {
  boost::asio::io_context io;
  boost::asio::ip::tcp::socket socket{io};
  bool closed = false;
};

// Binding to another loopback address before connecting makes the service see a different client
// address; port 0 leaves the local port to the system. A failed connect does not throw but marks
// the connection closed, so send returns false and receive an empty string.
RawConnection::RawConnection(int port, const std::string& from) : m(std::make_unique<State>()) {
  namespace ip = boost::asio::ip;
  boost::system::error_code error;
  m->socket.open(ip::tcp::v4(), error);
  m->socket.bind(ip::tcp::endpoint(ip::make_address(from), 0), error);
  m->socket.connect(
      ip::tcp::endpoint(ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)), error);
  m->closed = static_cast<bool>(error);
}

// Defined here because destroying the unique_ptr needs the complete State type.
RawConnection::~RawConnection() = default;

// Blocks until all bytes are handed to the system. With TCP a write can still succeed after the
// peer has closed, so true does not mean that the service has read anything.
bool RawConnection::send(std::string_view bytes) {
  if (m->closed) return false;
  boost::system::error_code error;
  boost::asio::write(m->socket, boost::asio::buffer(bytes.data(), bytes.size()), error);
  if (error) m->closed = true;
  return !error;
}

// Returns what has arrived by the time one answer is complete, the wait is over or the connection
// ends; a partial answer is returned as it is. Bytes that came in behind the first answer stay in
// the result and are not kept for the next call.
std::string RawConnection::receive(std::chrono::milliseconds wait, bool one_answer) {
  std::string received;
  const auto deadline = std::chrono::steady_clock::now() + wait;
  auto complete = [&] {
    if (!one_answer) return false;
    const auto head_end = received.find("\r\n\r\n");
    if (head_end == std::string::npos) return false;
    std::smatch match;
    const std::string head = received.substr(0, head_end);
    if (head.starts_with("HTTP/1.1 100")) return true;  // an interim answer of its own
    std::size_t length = 0;
    if (std::regex_search(head, match, std::regex("Content-Length: ([0-9]+)", std::regex::icase))) {
      length = std::stoul(match[1].str());
    }
    // Header block, its 4-byte blank-line ending, then the body: 80 header bytes with
    // Content-Length 23 are complete at 107. Without that header the length stays 0 and the answer
    // ends with its headers.
    return received.size() >= head_end + 4 + length;
  };
  char buffer[16384];
  while (!m->closed && !complete()) {
    // Worked out anew for each read, so a service that sends a byte at a time cannot stretch the
    // wait.
    const auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) break;
    bool done = false;
    m->socket.async_read_some(boost::asio::buffer(buffer),
                              [&](boost::system::error_code error, std::size_t n) {
                                done = true;
                                received.append(buffer, n);
                                // A read given up on is not a closed connection.
                                if (error && error != boost::asio::error::operation_aborted) {
                                  m->closed = true;
                                }
                              });
    // A context that has run out of work stays stopped, and without restart the next run_for would
    // return at once.
    m->io.restart();
    m->io.run_for(left);
    if (!done) {
      // The pending read still refers to buffer, done and received on this stack frame. Cancelling
      // it and running the context again makes the handler finish before they go away.
      m->socket.cancel();
      m->io.restart();
      m->io.run();
      break;
    }
  }
  return received;
}

// A close by the peer shows up only through a read, so this keeps reading, past complete answers
// too, until the end or the deadline. What it reads is dropped: call receive first if the answer
// matters.
bool RawConnection::closed_within(std::chrono::milliseconds wait) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  while (!m->closed && std::chrono::steady_clock::now() < deadline) {
    (void)receive(std::chrono::duration_cast<std::chrono::milliseconds>(
                      deadline - std::chrono::steady_clock::now()),
                  false);
  }
  return m->closed;
}

// Gives the status of the first answer in the text, so an interim 100 hides a later one. Text
// without a status line gives 0, which no expected status equals.
int status_of(const std::string& raw) {
  std::smatch match;
  if (!std::regex_search(raw, match, std::regex("^HTTP/1\\.[01] ([0-9]{3})"))) return 0;
  return std::stoi(match[1].str());
}

// Writes length, type, data and CRC. The length counts the data alone, while the CRC covers type
// and data, which is why these two are joined first. Empty data still makes a chunk of 12 bytes.
void append_png_chunk(std::string& png, std::string_view type, std::string_view data) {
  const auto length = static_cast<std::uint32_t>(data.size());
  for (int shift = 24; shift >= 0; shift -= 8) png.push_back(static_cast<char>(length >> shift));
  std::string typed = std::string(type) + std::string(data);
  png += typed;
  const auto crc = static_cast<std::uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(typed.data()), static_cast<uInt>(typed.size())));
  for (int shift = 24; shift >= 0; shift -= 8) png.push_back(static_cast<char>(crc >> shift));
}

std::string make_png(std::size_t size) {
  std::string png("\x89PNG\r\n\x1a\n", 8);
  // 1 x 1, 8-bit greyscale.
  append_png_chunk(png, "IHDR", std::string("\0\0\0\x01\0\0\0\x01\x08\0\0\0\0", 13));
  // A row of one grey pixel: filter byte 0, then the sample. The explicit length is needed because
  // the literal starts with a zero byte.
  const std::string raw("\0\x80", 2);
  std::string compressed(64, '\0');
  uLongf compressed_size = compressed.size();
  compress(reinterpret_cast<Bytef*>(compressed.data()), &compressed_size,
           reinterpret_cast<const Bytef*>(raw.data()), raw.size());
  compressed.resize(compressed_size);
  append_png_chunk(png, "IDAT", compressed);
  // The result has exactly the requested size once that size holds the image, an empty padding
  // chunk and IEND. Below that the padding is left out and the smallest image is returned,
  // whatever was asked for.
  const std::size_t fixed = png.size() + 12 + 12;  // the padding chunk's frame and IEND
  // The lowercase first letter marks the chunk as ancillary, so a decoder that does not know it
  // may skip it.
  if (size >= fixed) append_png_chunk(png, "pnPd", std::string(size - fixed, 'x'));
  append_png_chunk(png, "IEND", "");
  return png;
}

}  // namespace pn::hosting::test
