#pragma once

// Hosting services on the loopback address for tests: the real
// pixelnook-hosting started as a process, a scripted stand-in for the answers
// the real one never gives, and a headless shell whose security-check window
// behaves like the service's page.

#ifndef _WIN32
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/sha.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#endif
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <random>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/json.hpp"
#include "platform/headless/headless_shell.hpp"
#include "support/script_http.hpp"

namespace pn::test {

// A real PNG of `width` × `height` RGB pixels; `seed` varies the pixels so
// that two captures differ.
inline std::string make_png(std::uint32_t width, std::uint32_t height, std::uint32_t seed) {
  auto be32 = [](std::string& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>(v >> shift));
  };
  auto chunk = [&](std::string& out, const char* type, const std::string& data) {
    be32(out, static_cast<std::uint32_t>(data.size()));
    const std::string typed = std::string(type, 4) + data;
    out += typed;
    be32(out, static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(typed.data()),
                                               static_cast<uInt>(typed.size()))));
  };
  std::string raw;
  std::uint32_t state = seed * 2654435761u + 1;
  for (std::uint32_t y = 0; y < height; ++y) {
    raw.push_back('\0');
    for (std::uint32_t x = 0; x < width * 3; ++x) {
      state = state * 1103515245u + 12345u;
      raw.push_back(static_cast<char>(state >> 24));
    }
  }
  uLongf packed_size = compressBound(static_cast<uLong>(raw.size()));
  std::string packed(packed_size, '\0');
  compress(reinterpret_cast<Bytef*>(packed.data()), &packed_size,
           reinterpret_cast<const Bytef*>(raw.data()), static_cast<uLong>(raw.size()));
  packed.resize(packed_size);

  std::string header;
  be32(header, width);
  be32(header, height);
  header += std::string("\x08\x02\x00\x00\x00", 5);
  std::string png("\x89PNG\r\n\x1a\n", 8);
  chunk(png, "IHDR", header);
  chunk(png, "IDAT", packed);
  chunk(png, "IEND", "");
  return png;
}

// A scripted hosting service: each test registers the answers it needs on
// `server()`. Every request that arrives is recorded before it is answered.
class FakeHosting {
 public:
  struct Seen {
    std::string method;
    std::string path;
    std::string authorization;
  };

  FakeHosting() {
    m_server.set_pre_routing_handler([this](const httplib::Request& request, httplib::Response&) {
      std::lock_guard lock(m_mutex);
      m_seen.push_back({request.method, request.path, request.get_header_value("Authorization")});
      return httplib::Server::HandlerResponse::Unhandled;
    });
    m_port = m_server.bind_to_any_port("127.0.0.1");
    if (m_port <= 0) throw std::runtime_error("cannot bind a loopback port");
    m_thread = std::thread([this] { m_server.listen_after_bind(); });
    // Stopping a server that has not started its loop yet would not stop it.
    while (!m_server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~FakeHosting() {
    m_server.stop();
    m_thread.join();
  }
  FakeHosting(const FakeHosting&) = delete;
  FakeHosting& operator=(const FakeHosting&) = delete;

  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(m_port); }
  httplib::Server& server() { return m_server; }

  std::vector<Seen> requests() const {
    std::lock_guard lock(m_mutex);
    return m_seen;
  }
  std::vector<Seen> requests_to(const std::string& method, const std::string& path) const {
    std::vector<Seen> out;
    for (auto& seen : requests()) {
      if (seen.method == method && seen.path == path) out.push_back(seen);
    }
    return out;
  }

 private:
  httplib::Server m_server;
  int m_port = 0;
  std::thread m_thread;
  mutable std::mutex m_mutex;
  std::vector<Seen> m_seen;
};

inline void answer_json(httplib::Response& response, int status, const Json& body) {
  response.status = status;
  response.set_content(body.dump(), "application/json");
}

// A loopback address where nothing listens: requests to it cannot be sent.
#ifdef _WIN32
inline std::string closed_base_url() {
  return "http://127.0.0.1:" + std::to_string(script_http::unused_loopback_port());
}
#else
inline std::string closed_base_url() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
}
#endif

// The real pixelnook-hosting is a Linux program, started here as a child
// process: on Linux only.
#ifndef _WIN32

// The answer to the service's proof-of-work check: "<challenge>.<n>" whose
// SHA-256 begins with `difficulty` zero bits, found as the service's page does.
inline std::string solve_check(const std::string& challenge, unsigned difficulty) {
  for (std::uint64_t nonce = 0;; ++nonce) {
    const std::string answer = challenge + "." + std::to_string(nonce);
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(answer.data()), answer.size(), digest);
    unsigned zeros = 0;
    for (unsigned char byte : digest) {
      if (byte == 0) {
        zeros += 8;
        continue;
      }
      for (int bit = 7; bit >= 0 && !(byte >> bit & 1); --bit) ++zeros;
      break;
    }
    if (zeros >= difficulty) return answer;
  }
}

// The real pixelnook-hosting on a free loopback port with a data directory of
// its own; stopped by its process id when the object goes.
class HostingProcess {
 public:
  static std::filesystem::path binary() {
    return std::filesystem::path(PN_BINARY_DIR) / "pixelnook-hosting";
  }
  static bool available() { return std::filesystem::exists(binary()); }

  explicit HostingProcess(std::vector<std::string> extra = {}) {
    std::random_device seed;
    m_dir = std::filesystem::temp_directory_path() /
            ("pn-hosting-" + std::to_string(seed()) + std::to_string(seed()));
    std::filesystem::create_directories(m_dir);
    const auto log = m_dir / "service.log";
    std::vector<std::string> args = {binary().string(), "--listen", "127.0.0.1:0", "--data",
                                     data_dir().string()};
    args.insert(args.end(), extra.begin(), extra.end());
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    m_pid = ::fork();
    if (m_pid == 0) {
      // Only calls that are safe between fork and exec in a threaded program.
      ::dup2(out, 1);
      ::dup2(out, 2);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(out);
    // The service names its address once it listens.
    const std::regex listening("listening on (http://[^ ,\\s]+)");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      std::ifstream in(log);
      std::stringstream text;
      text << in.rdbuf();
      std::smatch match;
      const std::string content = text.str();
      if (std::regex_search(content, match, listening)) {
        m_base_url = match[1];
        while (!m_base_url.empty() && m_base_url.back() == '/') m_base_url.pop_back();
        return;
      }
      int status = 0;
      if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
        m_pid = -1;
        throw std::runtime_error("pixelnook-hosting ended at start:\n" + content);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    stop();
    throw std::runtime_error("pixelnook-hosting did not start listening");
  }

  ~HostingProcess() {
    stop();
    std::error_code ignored;
    std::filesystem::remove_all(m_dir, ignored);
  }
  HostingProcess(const HostingProcess&) = delete;
  HostingProcess& operator=(const HostingProcess&) = delete;

  const std::string& base_url() const { return m_base_url; }
  std::filesystem::path data_dir() const { return m_dir / "data"; }

  // A fresh guest token from the operator subcommand.
  std::string issue_guest() const {
    const std::string command =
        binary().string() + " issue-guest --data '" + data_dir().string() + "' 2>/dev/null";
    std::FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) throw std::runtime_error("cannot run issue-guest");
    std::string out;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
    ::pclose(pipe);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
  }

  // A solved check from the service's challenge, as its page would hand it over.
  std::string solved_check() const {
    httplib::Client client(m_base_url);
    const auto answer = client.Get("/guest/challenge");
    if (!answer || answer->status != 200) throw std::runtime_error("no challenge");
    const auto body = Json::parse(answer->body);
    return solve_check(body["challenge"].get<std::string>(), body["difficulty"].get<unsigned>());
  }

  // The code of the newest sign-in mail to `email` in the outbox, or "" when
  // there is none. Tests keep it to themselves: it never goes to a log.
  std::string mailed_code(const std::string& email) const {
    const std::regex six_digits("\\b([0-9]{6})\\b");
    std::string code;
    std::filesystem::file_time_type newest{};
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(data_dir() / "outbox", error)) {
      std::ifstream in(entry.path());
      std::stringstream text;
      text << in.rdbuf();
      std::smatch match;
      const std::string content = text.str();
      const auto written = entry.last_write_time();
      if ((code.empty() || written >= newest) &&
          content.find("To: " + email + "\r\n") != std::string::npos &&
          std::regex_search(content, match, six_digits)) {
        code = match[1];
        newest = written;
      }
    }
    return code;
  }

  // Signs `email` in as the app's settings would and answers the session token.
  std::string sign_in(const std::string& email) const {
    httplib::Client client(m_base_url);
    const httplib::Headers guest = {{"Authorization", "Bearer " + issue_guest()}};
    const auto asked =
        client.Post("/v1/login/code", guest, Json{{"email", email}, {"language", "en"}}.dump(),
                    "application/json");
    if (!asked || asked->status / 100 != 2) throw std::runtime_error("code request refused");
    const std::string code = mailed_code(email);
    const auto verified =
        client.Post("/v1/login/verify", guest, Json{{"email", email}, {"code", code}}.dump(),
                    "application/json");
    if (!verified || verified->status != 200) throw std::runtime_error("sign-in refused");
    return Json::parse(verified->body)["session_token"].get<std::string>();
  }

 private:
  void stop() {
    if (m_pid <= 0) return;
    ::kill(m_pid, SIGTERM);
    int status = 0;
    ::waitpid(m_pid, &status, 0);
    m_pid = -1;
  }

  std::filesystem::path m_dir;
  pid_t m_pid = -1;
  std::string m_base_url;
};

#endif  // _WIN32

// A headless shell whose security-check window behaves like the service's
// page: when it opens, `navigations(page_url)` says where the page goes, and
// the window follows that script. Counts the windows opened.
class CheckWindowShell : public platform::HeadlessShell {
 public:
  std::function<std::vector<std::string>(const std::string& page_url)> navigations;

  Result<void> open_guest_window(platform::GuestWindowRequest request) override {
    ++m_opened;
    if (navigations) script_guest_navigations(navigations(request.url));
    return HeadlessShell::open_guest_window(std::move(request));
  }
  int windows_opened() const { return m_opened; }

 private:
  std::atomic<int> m_opened = 0;
};

// Runs `work` on a thread of its own, as the worker pool would, while the
// calling thread serves the shell's main-thread queue until it is done.
template <typename Work>
auto run_off_main(platform::HeadlessShell& shell, Work work) {
  auto future = std::async(std::launch::async, std::move(work));
  while (future.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) {
    shell.run_pending();
  }
  shell.run_pending();
  return future.get();
}

}  // namespace pn::test
