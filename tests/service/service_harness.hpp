#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/diagnostics.hpp"
#include "core/json.hpp"
#include "hosting/hosting_service.hpp"

namespace pn::hosting::test {

// 2024-05-01T10:00:00Z, a Wednesday.
inline constexpr std::int64_t kStartTime = 1714557600;

class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::filesystem::path& path() const { return m_path; }

 private:
  std::filesystem::path m_path;
};

struct Answer {
  int status = 0;  // 0 when the request failed
  std::string body;
  httplib::Headers headers;
  Json json() const;
  std::string error() const;  // the RelayError code, or ""
  std::string header(const std::string& name) const;
};

// The service on a free loopback port with its own data folder, a clock that
// only the test moves and a log the test can read. With PN_TEST_STORAGE set to
// "postgresql" it keeps its records and captures in PostgreSQL and s3rver
// instead (see test_peers.hpp). The difficulty of the
// guest check is low so that tests solve it in no time.
class ServiceHarness {
 public:
  // Wraps the blob store the service opened, for tests that watch or hold
  // what the service writes.
  using WrapBlobs = std::function<std::unique_ptr<BlobStore>(std::unique_ptr<BlobStore>)>;

  explicit ServiceHarness(const std::function<void(ServiceOptions&)>& adjust = {},
                          const WrapBlobs& wrap_blobs = {});
  ~ServiceHarness();

  std::string base() const;
  httplib::Client client() const;
  void advance(std::int64_t seconds) { m_now += seconds; }
  std::int64_t now() const { return m_now; }
  void set_now(std::int64_t unix_seconds) { m_now = unix_seconds; }
  HostingService& service() { return *m_service; }
  const std::filesystem::path& data_dir() const { return m_dir.path(); }
  // What the service was started with, its storage included.
  const ServiceOptions& options() const { return m_options; }
  std::vector<std::string> log_lines() const;

  Answer send(const std::string& method, const std::string& path, const std::string& token = "",
              const std::string& body = "", const std::string& content_type = "application/json",
              const httplib::Headers& more_headers = {});
  Answer upload(const std::string& token, const std::string& png);

  // A new guest token, through the check as a client solves it.
  std::string guest_token();
  // The newest sign-in code mailed to `email` (from the outbox).
  std::string mailed_code(const std::string& email) const;
  // Signs in with an e-mail code and answers the session token.
  std::string sign_in(const std::string& email);
  // Captures stored, whichever storage the service runs on.
  std::size_t capture_files() const;

 private:
  TempDir m_dir;
  ServiceOptions m_options;
  std::atomic<std::int64_t> m_now{kStartTime};
  mutable std::mutex m_log_mutex;
  std::vector<std::string> m_log;
  Diagnostics m_diagnostics;
  std::unique_ptr<HostingService> m_service;
};

// A plain TCP connection to the service, for requests no HTTP client would
// send: dripped, oversized, contradictory.
class RawConnection {
 public:
  // Connects from `from`, any address of the loopback network.
  RawConnection(int port, const std::string& from = "127.0.0.1");
  ~RawConnection();
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  // False once the service has closed or reset the connection.
  bool send(std::string_view bytes);
  // What arrives within `wait`, up to the service closing the connection, or
  // up to the end of the first answer when `one_answer` (by Content-Length).
  std::string receive(std::chrono::milliseconds wait, bool one_answer = true);
  // Whether the service closed the connection within `wait` (bytes that
  // arrive meanwhile are dropped).
  bool closed_within(std::chrono::milliseconds wait);

 private:
  struct State;
  std::unique_ptr<State> m;
};

// The status code of the first answer in `raw`, or 0.
int status_of(const std::string& raw);

// Appends a chunk with its length and CRC.
void append_png_chunk(std::string& png, std::string_view type, std::string_view data);

// A valid PNG of exactly `size` bytes (at least 100): a 1 x 1 image padded
// with a private ancillary chunk.
std::string make_png(std::size_t size);

}  // namespace pn::hosting::test
